/* The camera-cut decision as the drawing patches see it: the frame's projection group and the flag
   that switches their own groups to the camera-cut flags. */
#include "patches.h"

u32 camera_cut_flag;

void patch_open_group_or_cut(u32 id, u32 flags) {
    patch_open_group(id, camera_cut_flag != 0 ? GROUP_CAMERA_CUT : flags);
}

void projection_group_for_frame(u32 cut, u32* cut_count) {
    patch_open_group(GROUP_ID_PLAY_VIEW_PROJECTION, cut ? GROUP_PROJECTION_CUT : GROUP_PROJECTION);
    if (cut) {
        zorvek_printf("CAMERA 1 SKIPED: %d\n", *cut_count);
        *cut_count += 1;
    }
    camera_cut_flag = cut;
}

/* Section 7's posed objects (kinds 103 and 104): each poses the stage's animation at its own frame
   and hands the pose to the grouping skeleton draw keyed by the object's address, so that every
   such object is followed between frames in groups of its own. */
#include "drawing.h"

#define POSED_ANIMATION 0x06014658u
#define POSED_SKELETON 0x06014844u
#define POSED_LIMB_CALLBACK 0x8018767Cu
#define POSED_MATRIX 0x800C4660u
#define POSED_JOINTS 20u

PATCH_REPLACEMENT(patch_draw_object_8018769c, 7, 0x8018769C, void, (u32 object)) {
    f32 joints[POSED_JOINTS][3];
    game_8009AA20(POSED_ANIMATION, (u32)(s32)load_s16(object + 0xB6), GUEST_ADDRESS(joints));
    patch_draw_skeleton_8009a72c(1, POSED_SKELETON, GUEST_ADDRESS(joints), POSED_LIMB_CALLBACK, 0,
                                 object + 0x0C, POSED_MATRIX);
}

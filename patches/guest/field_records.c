/* Records placed in the playing field, drawn in one group each, keyed by kind and slot, once they
   are found in view; a record out of view gets no group. The billboards' groups carry their own top
   byte, so they never share an id with the field objects'. */
#include "drawing.h"

#define VIEW_POSITION 0x8015F950u
#define CAMERA_Z_OFFSET 0x80177D20u
#define SECOND_PANEL_MODE 0x801778E8u
#define FARTHEST_IN_VIEW -10000.0f

/* Moves the display matrix to the record and says whether its view position is in view, with the
   sideways reach kx. */
static u32 place_in_view(u32 record, f32 kx) {
    display_translate(load_f32(record + 0x04), load_f32(record + 0x08),
                      load_f32(record + 0x0C) + load_f32(CAMERA_Z_OFFSET));
    view_position_of_origin(VIEW_POSITION);
    f32 z = load_f32(VIEW_POSITION + 8);
    return in_view(VIEW_POSITION, 0.0f, FARTHEST_IN_VIEW, 0.5f, 500.0f, __builtin_fabsf(kx * z) + 500.0f);
}

static u32 field_tag(u32 record) {
    return GROUP_ID_TAG(load_u16(record + 0x02), load_u32(record + 0x1C));
}

PATCH_REPLACEMENT(patch_draw_field_billboard_80038f34, 1, 0x80038F34, void, (u32 record)) {
    if (!place_in_view(record, 0.5f)) {
        if (load_u32(SECOND_PANEL_MODE) == 0) {
            game_80060FBC(record, record + 0x38);
        }
        return;
    }
    patch_open_group_or_cut(GROUP_ID_FIELD_BILLBOARD | field_tag(record), GROUP_OBJECT);
    f32 yaw = -load_f32(viewing_player() + 0x58);
    store_f32(record + 0x14, yaw);
    display_rotate_y(yaw);
    display_scale_uniform(2.0f);
    if (load_u16(record + 0x02) == 7) {
        display_scale_uniform(0.2f);
    }
    append_matrix();
    game_800B99C0();
    switch (load_u32(record + 0x60)) {
    case 0:
        call_list(0x01026090u);
        break;
    case 1:
        call_list(0x01025800u);
        break;
    case 2:
        display_scale(1.5f, 0.7f, 1.0f);
        append_matrix();
        call_list(0x01025800u);
        break;
    default:
        break;
    }
    patch_close_group();
}

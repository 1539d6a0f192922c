/* Records placed in the playing field, drawn in one group each, keyed by kind and slot, once they
   are found in view; a record out of view gets no group. The billboards' groups carry their own top
   byte, so they never share an id with the field objects'. A field object is drawn by its kind (the
   names are the models'), some of its parts again from the matrix it was placed in. */
#include "drawing.h"

/* Draws one record per call through a shared sequence: the display matrix is moved to the record
   and the position tested, a group is opened, the matrix is turned and scaled, and the model lists
   are called before the group closes. An out-of-view record returns before the group opens, so
   opens and closes stay paired. The helpers for the kinds work on the same matrix stack and leave
   their changes on it. Some of them go back to the saved matrix with a pop, so a matrix must
   already be pushed when a field object is drawn. */
#define VIEW_POSITION 0x8015F950u
#define CAMERA_Z_OFFSET 0x80177D20u
#define FARTHEST_IN_VIEW -10000.0f

/* Moves the display matrix to the record and says whether its view position is in view, with the
   sideways reach kx. */
static u32 place_in_view(u32 record, f32 kx) {
    /* The move happens before the test and is not undone when the answer is no, so the matrix is
       changed either way. */
    display_translate(load_f32(record + 0x04), load_f32(record + 0x08),
                      load_f32(record + 0x0C) + load_f32(CAMERA_Z_OFFSET));
    view_position_of_origin(VIEW_POSITION);
    f32 z = load_f32(VIEW_POSITION + 8);
    /* The sideways limit widens with depth, plus a margin of 500: with kx 1.5 and z -4000 it is
       6000 + 500 = 6500. The absolute value is needed because z is negative in front of the
       camera. */
    return in_view(VIEW_POSITION, 0.0f, FARTHEST_IN_VIEW, 0.5f, 500.0f, __builtin_fabsf(kx * z) + 500.0f);
}

static u32 field_tag(u32 record) {
    return GROUP_ID_TAG(load_u16(record + 0x02), load_u32(record + 0x1C));
}

#define DEPTH_OFFSETS 0x800C9BD8u
#define OWNER_RED 0x800C9C00u
#define OWNER_GREEN 0x800C9C04u
#define OWNER_BLUE 0x800C9C08u
#define PLAYER_FLAGS 0x80161AA8u
#define GROUND_HEIGHT 0x80177940u
#define MODE 0x5Cu
#define OWNER 0x68u
#define SIZE 0x44u
#define WHITE 0xFFFFFFFFu

static u32 kind_of(u32 record) {
    return load_u16(record + 0x02);
}
static u32 owner_of(u32 record) {
    return load_u32(record + OWNER);
}
static u32 alpha_of(u32 record) {
    return load_u8(record + 0x5B);
}
/* The owner's colour from the game's tables, opaque. */
static u32 owner_colour(u32 record) {
    u32 owner = owner_of(record);
    /* Table bytes 0xFF, 0x20 and 0x10 give 0xFF2010FF. The three tables start four bytes apart, so
       an owner above 3 would read into the next colour's entries. */
    return (u32)load_u8(OWNER_RED + owner) << 24 | (u32)load_u8(OWNER_GREEN + owner) << 16 |
           (u32)load_u8(OWNER_BLUE + owner) << 8 | 0xFFu;
}
static u32 owner_flagged(u32 record) {
    return load_u32(PLAYER_FLAGS + 4 * owner_of(record)) != 0;
}
static f32 spin(f32 degrees_a_frame) {
    return frame_number() * degrees_a_frame * DEGREES;
}
static f32 every_other_frame(f32 even, f32 odd) {
    return even_frame() ? even : odd;
}

/* Back to the matrix the record was placed in, then to the record's position again. */
static void replace_at_record(u32 record, f32 y) {
    /* The pop drops every turn and scale made since the record was placed, and the push saves the
       same matrix again, leaving the stack depth unchanged. The height is a parameter so that a
       caller can use something other than the record's own. */
    display_pop();
    display_push();
    display_translate(load_f32(record + 0x04), y, load_f32(record + 0x0C) + load_f32(CAMERA_Z_OFFSET));
}
static void face_camera(void) {
    u32 viewer = viewing_player();
    /* These angles go in without the DEGREES factor used for the record's angles, so the viewer's
       fields must already be in the unit the rotate calls take. */
    display_rotate_y(-load_f32(viewer + 0x58));
    display_rotate_x(load_f32(viewer + 0x5C));
}
static void sprite_colours(u32 primitive) {
    render_preset(0x31);
    primitive_colour(primitive);
}
static void draw_flare(void) {
    append_matrix();
    call_list(0x01024AC0u);
}

/* Out of line: inlined beside a guest table indexed alike, the compiler would address the tints
   from that table's address, a relocation pointing outside the image. */
void owner_environment_colour(u32 owner, u32 plain, const u32* tints) {
    if (load_u32(SECOND_PANEL_MODE) == 0) {
        environment_colour(plain);
    } else if (owner < 4) {
        /* An owner of 4 or more sets nothing here, so the environment colour set earlier stays in
           force. */
        environment_colour(tints[owner]);
    }
}

void patch_draw_sparkle(f32 spin_count) {
    display_rotate_z(spin_count * 53.0f * DEGREES);
    append_matrix();
    call_list(0x0101C2E0u);
    /* The turn adds to the one above: 53 - 106 = -53 degrees a count, so the second copy turns
       against the first. The matrix is left in that position, and a caller that draws more must
       push before and pop after. */
    display_rotate_z(spin_count * -106.0f * DEGREES);
    append_matrix();
    call_list(0x0101C2E0u);
}

/* Two copies of a model, up and down from the record, each turned and doubled in size or not. */
static void draw_copies(u32 model, f32 apart, u32 turned) {
    for (s32 side = 1; side >= -1; side -= 2) {
        display_push();
        display_translate(0.0f, apart * (f32)side, 0.0f);
        if (turned) {
            /* Turning after the move spins each copy about its own centre. The caller's earlier
               turn also carries both copies around the record. */
            display_rotate_z(spin(70.0f));
            display_scale_uniform(2.0f);
        }
        append_matrix();
        call_list(model);
        display_pop();
    }
}

const u32 patch_player_glow_tints[4] = {0xFFFF2080u, 0xFF202080u, 0x20FF2080u, 0x2020FF80u};

static void draw_camera_facing_glow(u32 record) {
    replace_at_record(record, load_f32(record + 0x08));
    face_camera();
    display_rotate_z(spin(40.0f));
    display_scale_uniform(every_other_frame(1.7f, 1.2f));
    sprite_colours(WHITE);
    owner_environment_colour(owner_of(record), 0x0080FFFFu, patch_player_glow_tints);
    draw_flare();
}

static void draw_beacon(u32 record) {
    static const u32 tints[4] = {0xFFFF2000u, 0xFF202000u, 0x20FF2000u, 0x2020FF00u};
    if (load_u32(record + MODE) == 0) {
        /* No matrix is appended first: this list uses the one the field object's draw appended
           just before choosing the kind. */
        render_preset(0x1D);
        call_list(0x010231A0u);
        draw_camera_facing_glow(record);
        return;
    }
    display_scale_uniform(load_f32(record + SIZE));
    append_matrix();
    /* Only the low byte survives the OR, which makes the colour white with the record's alpha:
       0x00000080 becomes 0xFFFFFF80. */
    u32 colour = load_u32(record + 0x58) | 0xFFFFFF00u;
    if (load_u32(SECOND_PANEL_MODE) == 0) {
        game_800BA170();
        primitive_colour(colour);
    } else {
        game_800BA5B0();
        primitive_colour(colour);
        if (owner_of(record) < 4) {
            /* The tints end in 00 so that the alpha can be ORed in. A tint with its own low byte
               would mix with it. */
            environment_colour(tints[owner_of(record)] | alpha_of(record));
        }
    }
    call_list(0x01031EC0u);
}

static void draw_ring(u32 record) {
    geometry_mode(0, 0x00002000u);
    game_800B99C0();
    if (load_u32(SECOND_PANEL_MODE) == 0) {
        /* The half turn on alternate frames makes the model flip between its two sides. */
        display_rotate_y(every_other_frame(PI, 0.0f));
        display_rotate_z(PI / 6.0f);
        display_scale(1.0f, 0.65f, 1.0f);
        append_matrix();
        game_800BA580();
        primitive_colour(WHITE);
        environment_colour(0x00FF0000u);
        geometry_mode(0, 0x00002000u);
        call_list(0x03006940u);
        return;
    }
    primitive_colour(WHITE);
    environment_colour(owner_colour(record));
    render_preset(0x31);
    if (owner_flagged(record)) {
        display_rotate_z(spin(48.0f));
        draw_copies(0x0301AD60u, 50.0f, 1);
        return;
    }
    display_rotate_y(every_other_frame(PI, 0.0f));
    display_rotate_z(PI / 6.0f);
    display_scale_uniform(2.0f);
    append_matrix();
    call_list(0x0301AD60u);
}

static void draw_owned_star(u32 record) {
    display_scale_uniform(load_f32(record + SIZE));
    append_matrix();
    sprite_colours(WHITE);
    environment_colour(owner_colour(record));
    if (owner_flagged(record)) {
        display_rotate_z(spin(48.0f));
        /* The copies inherit the scale set above, so their distance grows with it: at size 2 they
           sit 80 units from the record instead of 40. */
        draw_copies(0x0301AEF0u, 40.0f, 0);
    } else {
        call_list(0x0301AEF0u);
    }
}

static void draw_marker_light(u32 record) {
    static const u32 tints[4] = {0xFFFF20FFu, 0xFF2020FFu, 0x20FF20FFu, 0x2020FFFFu};
    display_rotate_y(PI);
    append_matrix();
    if (load_u32(STAGE) == 0x0D) {
        render_preset(0x3C);
        call_list(0x0600DB80u);
        replace_at_record(record, load_f32(GROUND_HEIGHT));
        /* The same three fields are scales here but angles in degrees for kind 3, so their meaning
           depends on the kind. */
        display_scale(load_f32(record + 0x2C), load_f32(record + 0x30), load_f32(record + 0x34));
        sprite_colours(0x20200000u | alpha_of(record));
        environment_colour(0x20101000u | alpha_of(record));
        draw_flare();
    } else if (load_u32(record + MODE) != 0) {
        render_preset(0x1D);
        call_list(0x010231A0u);
        replace_at_record(record, load_f32(record + 0x08));
        face_camera();
        display_scale_uniform(every_other_frame(1.2f, 1.5f));
        sprite_colours(0xFFFF00FFu);
        environment_colour(0xFF8080FFu);
        /* A record with mode 0 and a size above 1.5 reaches none of these branches and draws
           nothing, though its group is still opened and closed. */
        draw_flare();
    } else if (load_f32(record + SIZE) <= 1.5f) {
        replace_at_record(record, load_f32(record + 0x08));
        face_camera();
        /* The sparkle needs a scale of 20 and leaves its turns behind, so it gets its own push,
           and the flare below starts again from the camera-facing matrix. */
        display_push();
        display_scale_uniform(20.0f);
        sprite_colours(WHITE);
        owner_environment_colour(owner_of(record), 0x00FF00FFu, tints);
        patch_draw_sparkle(frame_number());
        display_pop();
        display_scale_uniform(every_other_frame(1.7f, 1.3f));
        draw_flare();
    }
}

static void draw_gate(void) {
    display_rotate_y(PI);
    display_scale(3.0f, 3.0f, 20.0f);
    append_matrix();
    game_800B99C0();
    call_list(0x0E00DFB0u);
}

PATCH_REPLACEMENT(patch_draw_field_object_80039a50, 1, 0x80039A50, void, (u32 record)) {
    u32 kind = kind_of(record);
    if (!place_in_view(record, 1.5f)) {
        if (kind != 3 && load_s32(record + 0x64) < 10 && load_u32(SECOND_PANEL_MODE) == 0) {
            game_80060FBC(record, record + 0x38);
        }
        return;
    }
    patch_open_group_or_cut(GROUP_ID_FIELD_OBJECT | field_tag(record), GROUP_OBJECT);
    if (kind == 5 || kind == 6 || kind == 7) {
        face_viewing_camera(record);
    }
    if (kind != 2) {
        display_rotate_by_record(record);
        if (kind == 3 && load_u32(record + MODE) == 0) {
            display_rotate_z(load_f32(record + 0x34) * DEGREES);
            display_rotate_y(load_f32(record + 0x30) * DEGREES);
            display_rotate_x(load_f32(record + 0x2C) * DEGREES);
        }
    }
    /* The depth table runs from 0x800C9BD8 to the red table at 0x800C9C00, 40 bytes or ten floats,
       so it serves kinds 0 to 9 and a higher kind would read colour bytes. */
    display_translate(0.0f, 0.0f, load_f32(DEPTH_OFFSETS + 4 * kind));
    append_matrix();
    switch (kind) {
    case 0:
    case 1:
        game_80039210(record);
        break;
    case 3:
        draw_beacon(record);
        break;
    case 5:
        draw_ring(record);
        break;
    case 6:
    case 7:
        draw_owned_star(record);
        break;
    case 8:
        draw_marker_light(record);
        break;
    case 9:
        draw_gate();
        break;
    /* Kinds 2 and 4 land here: they are placed and get a group but call no model list. */
    default:
        break;
    }
    patch_close_group();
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
        /* The scales multiply, so kind 7 is drawn at 2.0 * 0.2 = 0.4. */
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
        /* The matrix appended earlier does not follow later changes, so the stretch needs a second
           append. With the base scale of 2 it comes to 3.0 by 1.4 by 2.0. */
        append_matrix();
        call_list(0x01025800u);
        break;
    default:
        break;
    }
    patch_close_group();
}

/* The map panel: its background, a stage's image, and a marker for each active entry of the game's
   marker table, each in a group keyed by its entry's address so a marker that keeps its entry is
   followed from frame to frame. The table is consumed: a drawn marker is deactivated. */
#include "drawing.h"

#define MARKER_TABLE 0x80175A10u
#define MARKER_SIZE 40u
#define MARKERS 65
#define SLIDE_OFFSET 0x800D1E10u
#define SLIDE_HIDDEN 60.0f
#define BEACON_KIND 0x67u

/* One row per panel layout. marker_scale sizes the drawn markers, and range is the distance on
   either axis at which a marker is left out. With slide_factor 4.7 and x 330, a slide of 60 puts
   the panel at x 612 and a slide of 0 at 330. */
typedef struct {
    f32 marker_scale, range;
    f32 slide_factor, x, y, z; /* panel x = slide × factor + x */
} PanelRow;

enum { PANEL_SECOND_MODE, PANEL_STAGE_0, PANEL_STAGE_17, PANEL_STAGE_18, PANEL_OTHER_STAGES };
static const PanelRow panels[] = {
    [PANEL_SECOND_MODE] = {0.03f, 14000.0f, 0.0f, -274.0f, -166.0f, -885.0f},
    [PANEL_STAGE_0] = {0.008f, 9000.0f, 3.0f, 214.0f, -142.0f, -626.0f},
    [PANEL_STAGE_17] = {0.01f, 11000.0f, 3.7f, 268.0f, -178.0f, -784.0f},
    [PANEL_STAGE_18] = {0.02f, 21000.0f, 7.5f, 542.0f, -360.0f, -1584.0f},
    [PANEL_OTHER_STAGES] = {0.013f, 13500.0f, 4.7f, 330.0f, -220.0f, -970.0f},
};

typedef struct {
    u32 stage, image, width, height;
    f32 x, y, scale; /* x from the slide offset */
} StageImage;
static const StageImage stage_images[] = {
    {5, 0x06000840u, 64, 64, 250.0f, 150.0f, 0.25f}, {14, 0x06001260u, 16, 16, 251.0f, 178.0f, 1.0f},
    {16, 0x06001260u, 8, 8, 254.0f, 182.0f, 1.0f},   {17, 0x06000C80u, 16, 16, 251.0f, 178.0f, 1.0f},
    {18, 0x060012D0u, 16, 9, 251.0f, 181.0f, 1.0f},  {19, 0x06002890u, 16, 16, 251.0f, 178.0f, 1.0f},
};

/* Tests a square, not a circle, and excludes its edge: with a range of 13500, x and z of 13000
   both pass, while an x of exactly 13500 fails. */
static u32 within(f32 x, f32 z, f32 range) {
    return __builtin_fabsf(x) < range && __builtin_fabsf(z) < range;
}

/* Draws at most one image: the loop ends at the first row for the stage, and a stage without a row
   draws nothing. */
static void draw_stage_image(u32 stage, f32 slide, f32 range) {
    for (u32 i = 0; i < sizeof stage_images / sizeof stage_images[0]; i++) {
        const StageImage* image = &stage_images[i];
        if (image->stage != stage) {
            continue;
        }
        f32 y = image->y;
        if (stage == 5) {
            /* Stage 5's image follows the z of a record reached through a pointer, which is loaded
               afresh on every draw. A z of -12500 leaves y at 150, 0 gives about 178 and 12500
               about 206; a record out of range drops the image altogether. */
            u32 record = load_u32(0x801782A8u);
            f32 z = load_f32(record + 0x0C);
            if (!within(load_f32(record + 0x04), z, range)) {
                return;
            }
            y += (z + 12500.0f) / 446.42f;
        }
        render_preset(0x4C);
        primitive_colour(0x808080FFu);
        game_8009D994(DISPLAY_LIST_CURSOR, image->image, image->width, image->height, slide + image->x, y,
                      image->scale, image->scale);
        return;
    }
}

static void draw_markers(f32 scale, f32 range) {
    /* The index is signed so that the loop can end below zero. */
    for (s32 j = MARKERS - 1; j >= 0; j--) {
        u32 entry = MARKER_TABLE + MARKER_SIZE * (u32)j;
        f32 x = load_f32(entry + 0x04), z = load_f32(entry + 0x0C);
        /* An entry out of range keeps its active byte, since only a drawn entry reaches the store
           that clears it. */
        if (load_u8(entry) == 0 || !within(x, z, range)) {
            continue;
        }
        display_push();
        /* World x and z become panel x and y at 0.008, with z negated: x 5000 and z -5000 land at
           40, 40. */
        display_translate(x * 0.008f, z * -0.008f, 0.0f);
        u32 kind = load_u16(entry + 0x02);
        if (kind == BEACON_KIND) {
            store_f32(entry + 0x10, 45.0f);
        }
        display_rotate_z(load_f32(entry + 0x10) * DEGREES);
        display_scale(scale, scale, 1.0f);
        append_matrix();
        patch_open_group(entry, GROUP_OBJECT);
        game_80089E98(kind);
        patch_close_group();
        display_pop();
        store_u8(entry, 0);
    }
}

PATCH_REPLACEMENT(patch_draw_interpolated_8008a4dc, 1, 0x8008A4DC, u32, (void)) {
    u32 second_mode = load_u32(0x801778E8u) != 0;
    u32 stage = load_u32(STAGE);
    const PanelRow* panel;
    f32 slide = 0.0f, background_x = 0.0f, background_y = 0.0f;
    if (second_mode) {
        if (load_u32(0x80177E7Cu) == 0 || load_u32(0x80178750u) != 0) {
            return 0;
        }
        panel = &panels[PANEL_SECOND_MODE];
    } else {
        if (load_u32(0x80177880u) != 1 || load_u8(0x80177AB0u) >= 5) {
            return 0;
        }
        if (load_u32(0x80177838u) != 0) {
            store_f32(SLIDE_OFFSET, SLIDE_HIDDEN);
            return 0;
        }
        /* The call gets the offset's address, so the slide is loaded only after it. The test below
           is an exact comparison with the constant stored above, and while it holds the panel is
           skipped. */
        game_8009BC2C(SLIDE_OFFSET, 0.0f, 0.3f, 10.0f, 0.1f);
        slide = load_f32(SLIDE_OFFSET);
        if (slide == SLIDE_HIDDEN) {
            return 0;
        }
        panel = &panels[stage == 0    ? PANEL_STAGE_0
                        : stage == 17 ? PANEL_STAGE_17
                        : stage == 18 ? PANEL_STAGE_18
                                      : PANEL_OTHER_STAGES];
        background_x = slide + 254.0f;
        background_y = 162.0f;
    }
    game_8008A240();
    game_8008A07C(background_x, background_y);
    if (!second_mode) {
        draw_stage_image(stage, slide, panel->range);
    }
    display_push();
    display_translate(slide * panel->slide_factor + panel->x, panel->y, panel->z);
    /* This counter drops by one for each panel drawn, not for each frame: the early returns above
       leave it alone. */
    if (stage == 18 && load_u32(0x80161710u) != 0) {
        display_push();
        game_80089D28();
        display_pop();
        store_u32(0x80161710u, load_u32(0x80161710u) - 1);
    }
    draw_markers(panel->marker_scale, panel->range);
    display_pop();
    return 0;
}

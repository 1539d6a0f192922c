/* Skinned models drawn limb by limb, each limb's matrix and display list in a group of its own whose
   id stays the same from frame to frame for the same model instance. The game's skeleton and limb
   routines are replaced; three more pairs walk skeletons alike and differ only in the groups they
   write. Groups never nest: the hierarchy lives in the calculation stack alone. */
#include "drawing.h"

u32 patch_figure_record[16];

typedef enum { LIMBS_GROUPED, LIMBS_VERTEX_BLENDED, LIMBS_UNTAGGED, LIMBS_TILE_ONLY } LimbTagging;

/* What each pair writes around a limb: flags in a normal frame and in a cut frame, and whether the
   figure record's object goes into the ids. */
typedef struct {
    u32 tagged;
    u32 flags, cut_flags;
    u32 figure_in_id;
} LimbGroups;
static const LimbGroups limb_groups[] = {
    [LIMBS_GROUPED] = {1, GROUP_OBJECT, GROUP_CAMERA_CUT, 1},
    [LIMBS_VERTEX_BLENDED] = {1, GROUP_VERTEX_BLENDED, GROUP_CAMERA_CUT, 1},
    [LIMBS_UNTAGGED] = {0, 0, 0, 0},
    [LIMBS_TILE_ONLY] = {1, GROUP_HELD, GROUP_HELD, 0},
};

#define SEGMENT_OFFSET 0x00FFFFFFu
#define LIMB_LIST 0x00u
#define LIMB_TRANSLATION 0x04u
#define LIMB_SIBLING 0x18u
#define LIMB_CHILD 0x1Cu
#define JOINT_SIZE 12u
#define LIGHTING_OFF_MODE 5

typedef u32 (*LimbOverride)(s32 index, u32 list_word, u32 translation, u32 rotation, u32 data);
typedef void (*LimbPost)(s32 index, u32 rotation, u32 data);

/* What every limb of one walk shares. */
typedef struct {
    LimbTagging tagging;
    s32 mode;
    u32 skeleton; /* resolved */
    u32 joints, override, post, data;
    u32 figure; /* the figure record's object, or 0 */
} SkeletonWalk;

/* The limb being drawn: what the override may change, in this frame so it has guest addresses. */
typedef struct {
    u32 list;
    f32 translation[3];
    f32 rotation[3];
    s32 index;
    u32 address; /* resolved */
} Limb;

static u32 figure_of(LimbTagging tagging, u32 data) {
    return limb_groups[tagging].figure_in_id && data == GUEST_ADDRESS(patch_figure_record)
               ? patch_figure_record[15]
               : 0;
}

static void copy_vector(f32* to, u32 from) {
    for (u32 i = 0; i < 3; i++) {
        to[i] = load_f32(from + 4 * i);
    }
}

/* The limb at `segmented`; 0 when it resolves outside guest memory, which draws nothing. */
static u32 read_limb(const SkeletonWalk* walk, u32 segmented, Limb* limb) {
    limb->address = patch_segmented_address(segmented, SEGMENT_OFFSET);
    if (limb->address == 0) {
        return 0;
    }
    limb->index = (s32)game_8009A400(segmented, walk->skeleton);
    limb->list = load_u32(limb->address + LIMB_LIST);
    copy_vector(limb->rotation, walk->joints + JOINT_SIZE * (u32)limb->index);
    copy_vector(limb->translation, limb->address + LIMB_TRANSLATION);
    return 1;
}

static void open_limb_group(const SkeletonWalk* walk, const Limb* limb) {
    const LimbGroups* groups = &limb_groups[walk->tagging];
    if (!groups->tagged) {
        return;
    }
    u32 id = ((limb->address << 16) | (walk->data & 0xFFFFu) | GROUP_ID_LIMB) + (u32)limb->index;
    patch_open_group(id | walk->figure, camera_cut_flag != 0 ? groups->cut_flags : groups->flags);
}

static void close_limb_group(const SkeletonWalk* walk) {
    if (limb_groups[walk->tagging].tagged) {
        patch_close_group();
    }
}

/* The override's answer; 0 without one. */
static u32 override_limb(const SkeletonWalk* walk, Limb* limb) {
    if (walk->override == 0) {
        return 0;
    }
    LimbOverride override = (LimbOverride)(uintptr_t)(walk->override - PATCH_ADDRESS_BIAS);
    return override(limb->index - 1, GUEST_ADDRESS(&limb->list), GUEST_ADDRESS(limb->translation),
                    GUEST_ADDRESS(limb->rotation), walk->data);
}

static void post_limb(const SkeletonWalk* walk, Limb* limb) {
    if (walk->post != 0) {
        LimbPost post = (LimbPost)(uintptr_t)(walk->post - PATCH_ADDRESS_BIAS);
        post(limb->index - 1, GUEST_ADDRESS(limb->rotation), walk->data);
    }
}

static void place_limb(const Limb* limb) {
    u32 matrix = calculation_top();
    game_80005B00(matrix, limb->translation[0], limb->translation[1], limb->translation[2], MULTIPLY);
    game_80005FE0(matrix, limb->rotation[2] * DEGREES, MULTIPLY);
    game_80005E90(matrix, limb->rotation[1] * DEGREES, MULTIPLY);
    game_80005D44(matrix, limb->rotation[0] * DEGREES, MULTIPLY);
}

static void fold_calculation_into_display(void) {
    game_80005754(display_top(), calculation_top(), MULTIPLY);
}

static void draw_limb_list(const Limb* limb) {
    fold_calculation_into_display();
    append_matrix();
    call_list(limb->list);
}

/* Each limb routine stays a call of its own, never folded into its caller, so that a hook on it sees
   every limb of its walks. */
#define LIMB_ROUTINE __attribute__((noipa)) void
LIMB_ROUTINE patch_draw_limb_8009a440(s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override, u32 post,
                                      u32 data);
LIMB_ROUTINE patch_draw_limb_vertex_interp(s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override,
                                           u32 post, u32 data);
LIMB_ROUTINE patch_draw_limb_untagged(s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override, u32 post,
                                      u32 data);
LIMB_ROUTINE patch_draw_limb_tile_only(s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override, u32 post,
                                       u32 data);

/* Each pair's limb routine calls itself, so that a hook on one sees every limb of its walks; the
   choice lies in the limb's own frame, which each level of the recursion takes on the stack. */
static inline __attribute__((always_inline)) void draw_next_limb(const SkeletonWalk* walk, u32 segmented) {
    switch (walk->tagging) {
    case LIMBS_GROUPED:
        patch_draw_limb_8009a440(walk->mode, segmented, walk->skeleton, walk->joints, walk->override,
                                 walk->post, walk->data);
        break;
    case LIMBS_VERTEX_BLENDED:
        patch_draw_limb_vertex_interp(walk->mode, segmented, walk->skeleton, walk->joints, walk->override,
                                      walk->post, walk->data);
        break;
    case LIMBS_UNTAGGED:
        patch_draw_limb_untagged(walk->mode, segmented, walk->skeleton, walk->joints, walk->override,
                                 walk->post, walk->data);
        break;
    case LIMBS_TILE_ONLY:
        patch_draw_limb_tile_only(walk->mode, segmented, walk->skeleton, walk->joints, walk->override,
                                  walk->post, walk->data);
        break;
    }
}

static void draw_limb(const SkeletonWalk* walk, u32 segmented) {
    Limb limb;
    game_80005708(CALCULATION_MATRIX);
    if (!read_limb(walk, segmented, &limb)) {
        game_80005740(CALCULATION_MATRIX);
        return;
    }
    display_push();
    open_limb_group(walk, &limb);
    if (override_limb(walk, &limb) == 0) {
        place_limb(&limb);
        if (limb.list != 0) {
            if (walk->mode >= 2) {
                static const f32 origin[3] = {0.0f, 0.0f, 0.0f};
                f32 position[3];
                game_80006970(calculation_top(), GUEST_ADDRESS(origin), GUEST_ADDRESS(position));
                if (walk->mode != LIGHTING_OFF_MODE) {
                    game_8005F670(GUEST_ADDRESS(position));
                }
            }
            draw_limb_list(&limb);
        }
    }
    close_limb_group(walk);
    post_limb(walk, &limb);
    display_pop();
    u32 child = load_u32(limb.address + LIMB_CHILD);
    u32 sibling = load_u32(limb.address + LIMB_SIBLING);
    if (child != 0) {
        draw_next_limb(walk, child);
    }
    game_80005740(CALCULATION_MATRIX);
    /* After the pop: a sibling starts from the parent's matrix. */
    if (sibling != 0) {
        draw_next_limb(walk, sibling);
    }
}

static void draw_skeleton(LimbTagging tagging, s32 mode, u32 skeleton, u32 joints, u32 override, u32 post,
                          u32 data, u32 matrix) {
    SkeletonWalk walk = {tagging, mode, 0, joints, override, post, data, figure_of(tagging, data)};
    game_80005708(CALCULATION_MATRIX);
    game_80005680(calculation_top(), matrix);
    walk.skeleton = patch_segmented_address(skeleton, SEGMENT_OFFSET);
    Limb root;
    if (walk.skeleton != 0 && read_limb(&walk, load_u32(walk.skeleton), &root)) {
        if ((mode & 1) == 0) {
            copy_vector(root.translation, joints);
        }
        display_push();
        open_limb_group(&walk, &root);
        if (override_limb(&walk, &root) == 0) {
            place_limb(&root);
            if (root.list != 0) {
                draw_limb_list(&root);
            }
        }
        /* The root's post runs inside its group, every other limb's after. */
        post_limb(&walk, &root);
        close_limb_group(&walk);
        display_pop();
        u32 child = load_u32(root.address + LIMB_CHILD);
        if (child != 0) {
            draw_next_limb(&walk, child);
        }
    }
    game_80005740(CALCULATION_MATRIX);
    if (mode >= 2) {
        fold_calculation_into_display();
    }
}

static void walk_limb(LimbTagging tagging, s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override,
                      u32 post, u32 data) {
    const SkeletonWalk walk = {tagging,  mode, skeleton, joints,
                               override, post, data,     figure_of(tagging, data)};
    draw_limb(&walk, limb);
}

PATCH_REPLACEMENT(patch_draw_skeleton_8009a72c, 1, 0x8009A72C, void,
                  (s32 mode, u32 skeleton, u32 joints, u32 override, u32 post, u32 data, u32 matrix)) {
    draw_skeleton(LIMBS_GROUPED, mode, skeleton, joints, override, post, data, matrix);
}

PATCH_REPLACEMENT(patch_draw_limb_8009a440, 1, 0x8009A440, void,
                  (s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override, u32 post, u32 data)) {
    walk_limb(LIMBS_GROUPED, mode, limb, skeleton, joints, override, post, data);
}

/* The new pairs, named as a skeleton and a limb routine, each walking with its own groups. */
#define SKELETON_PAIR(skeleton_routine, limb_routine, tagging)                                               \
    void skeleton_routine(s32 mode, u32 skeleton, u32 joints, u32 override, u32 post, u32 data,              \
                          u32 matrix) {                                                                      \
        draw_skeleton(tagging, mode, skeleton, joints, override, post, data, matrix);                        \
    }                                                                                                        \
    void limb_routine(s32 mode, u32 limb, u32 skeleton, u32 joints, u32 override, u32 post, u32 data) {      \
        walk_limb(tagging, mode, limb, skeleton, joints, override, post, data);                              \
    }
SKELETON_PAIR(patch_draw_skeleton_vertex_interp, patch_draw_limb_vertex_interp, LIMBS_VERTEX_BLENDED)
SKELETON_PAIR(patch_draw_skeleton_untagged, patch_draw_limb_untagged, LIMBS_UNTAGGED)
SKELETON_PAIR(patch_draw_skeleton_tile_only, patch_draw_limb_tile_only, LIMBS_TILE_ONLY)

/* The section-7 model with its own animation, drawn without groups. */
#define SKINNED_JOINTS 20u
PATCH_REPLACEMENT(patch_draw_skinned_object_801935d4, 7, 0x801935D4, void, (u32 object)) {
    f32 joints[SKINNED_JOINTS][3];
    game_8009AA20(0x06014658u, load_u32(object + 0x44), GUEST_ADDRESS(joints));
    if (load_u32(0x80177880u) == 1) {
        display_list_append(0xB6000000u, 0x00002000u);
    }
    patch_draw_skeleton_untagged(1, 0x06014844u, GUEST_ADDRESS(joints), 0x801935B4u, 0, 0, 0x800C4660u);
}

/* One of four scenery models tagged by kind and slot, turned to face away from the first player's
   side; the frame after a turn holds its rotation so the jump is not blended. */
#define TURNED_ROTATION 271.0f
void patch_tag_stage_object(u32 object) {
    u32 kind = load_u16(object + 0x02);
    patch_open_group(GROUP_ID_SCENERY | GROUP_ID_TAG(kind, load_u32(object + 0x40)),
                     load_u32(object + 0x7C) == 0 ? GROUP_OBJECT : GROUP_FLIPPED);
    f32 turned = load_f32(object + 0x04) > load_f32(load_u32(PLAYER_RECORDS) + 0x40) ? TURNED_ROTATION : 0.0f;
    f32 old = load_f32(object + 0x14);
    store_f32(object + 0x14, turned);
    /* An old value that is not a number counts as unchanged. */
    store_u32(object + 0x7C, old == old && old != turned);
    static const u32 models[] = {0x0601B560u, 0x060361F0u, 0x06018E80u, 0x06035F10u};
    if (kind >= 14 && kind <= 17) {
        call_list(models[kind - 14]);
    }
    patch_close_group();
    display_list_append(0xB6000000u, 0x00040000u);
}

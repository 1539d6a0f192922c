/* Object set-up and display-list routines. */
#include "f3dex.h"
#include "patches.h"

/* The game's entity parts and the records whose address words they re-target. */
#define ENTITY_COUNT_POINTER 0x80155C60u
#define ENTITY_TABLE_POINTER 0x80155C70u
#define ENTITY_LEVELS 0x8014D3E8u
#define RECORD_COUNT 0x8014CE50u
#define RECORDS 0x8014C950u
#define NO_FILTER 0xFFu

/* The entity's 12-byte entry, read again after every game call, which may move the table. */
static u32 entity(u32 i) {
    return load_u32(ENTITY_TABLE_POINTER) + 12 * i;
}

static void retarget_parts(u32 i, u32 record) {
    for (u32 k = 0; k < load_u8(entity(i) + 0); k++) {
        u32 part = game_80011D4C(i, k);
        if (part != 0) {
            if (load_u8(part + 1) != 0) {
                game_8000E1C4(record, load_u32(part + 0x08));
            }
            if (load_u8(part + 2) != 0x7F) {
                game_8000E1C4(record, load_u32(part + 0x18));
            }
            game_8000E1C4(record, load_u32(part + 0x10));
        }
    }
    for (u32 k = 0; k < load_u8(entity(i) + 1); k++) {
        u32 part = game_80011DFC(i, k);
        if (part != 0) {
            game_8000E1C4(record, load_u32(part + 0x04));
        }
    }
}

PATCH_REPLACEMENT(patch_retarget_refs_8000e290, 1, 0x8000E290, void, (void)) {
    s32 count = load_s16(load_u32(ENTITY_COUNT_POINTER));
    for (s32 i = 0; i < count; i++) {
        u8 filter_1 = load_u8(entity(i) + 2), filter_2 = load_u8(entity(i) + 3);
        if (filter_1 == NO_FILTER && filter_2 == NO_FILTER) {
            continue;
        }
        if (game_8000C990(1, 3, i) == 0 || load_u8(ENTITY_LEVELS + i) < 2) {
            continue;
        }
        for (s32 j = 0; j < load_s32(RECORD_COUNT); j++) {
            u32 record = RECORDS + 20 * j;
            u8 filter = load_u8(record + 2);
            if (filter != 0 && filter != filter_1 && filter != filter_2) {
                break;
            }
            retarget_parts(i, record);
        }
    }
}

/* The model's display list, in the stage's segment 6. */
#define MODEL_DISPLAY_LIST 0x0602DA20u

PATCH_REPLACEMENT(patch_call_model_dl_80059fdc, 1, 0x80059FDC, void, (void)) {
    display_list_append(F3DEX_CALL_WORD0, MODEL_DISPLAY_LIST);
}

/* Placement rows {x, y, z, value for +0x10, value for +0x14, 0} of the two kind-0xB6 helpers; the
   stage scenes place their escorts from the same rows. */
const PlacementRow placement_rows_a[PLACEMENT_ROWS_A] = {
    {-751.610779f, 895.229431f, -14118.5596f, 246.69281f, 252.189011f, 0},
    {-1496.61682f, -237.345093f, -13889.7148f, 240.222717f, 204.470245f, 0},
    {-2340.73389f, 671.444031f, -13942.2656f, 224.260315f, 213.531525f, 0},
    {-872.569824f, 515.99939f, -13978.043f, 353.063599f, 196.916153f, 0},
    {-1244.15918f, -568.048401f, -13831.0645f, 197.28978f, 116.560478f, 0},
    {-1766.43274f, 71.1709595f, -13912.8193f, 276.255524f, 353.187103f, 0},
    {-1174.72461f, -202.646606f, -14182.9707f, 92.3756256f, 72.0476532f, 0},
    {-2022.51196f, -378.516357f, -14139.0684f, 224.973175f, 315.608368f, 0},
    {-1707.86145f, 1120.32812f, -13761.3457f, 298.162506f, 235.397705f, 0},
    {-1883.77197f, -502.502319f, -14215.6113f, 178.305359f, 92.2616425f, 0},
};
const PlacementRow placement_rows_b[PLACEMENT_ROWS_B] = {
    {182.362061f, 170.138458f, -7205.53271f, 231.369064f, 257.044342f, 0},
    {335.380554f, -309.073853f, -7308.59668f, 324.552704f, 51.6628227f, 0},
    {-1299.85669f, 1078.99341f, -7368.67969f, 130.72348f, 213.80159f, 0},
    {196.442139f, 312.897308f, -7504.875f, 68.6653214f, 15.9566975f, 0},
    {-1016.86859f, 662.603943f, -7195.01465f, 152.309296f, 240.838593f, 0},
};

#define PLACED_KIND 0xB6u

/* Rows outside the table place nothing: the object is left as it was. */
static void place_object(u32 object, const PlacementRow* rows, u32 first, u32 count, u32 row) {
    if (row < first || row - first >= count) {
        return;
    }
    const PlacementRow* placed = &rows[row - first];
    game_800613C4(object);
    store_u16(object + 0x02, PLACED_KIND);
    store_u8(object + 0x00, 1);
    store_f32(object + 0x04, placed->x);
    store_f32(object + 0x08, placed->y);
    store_f32(object + 0x0C, placed->z);
    store_f32(object + 0x14, placed->value_14);
    store_f32(object + 0x10, placed->value_10);
    store_f32(object + 0xF0, 30.0f);
    store_u16(object + 0xC2, 10000);
    game_800612B8(object + 0x1C, PLACED_KIND);
}

void patch_place_object_80802500(u32 object, u32 unused, u32 row) {
    (void)unused;
    place_object(object, placement_rows_a, PLACEMENT_FIRST_ROW_A, PLACEMENT_ROWS_A, row);
}

void patch_place_object_8080259c(u32 object, u32 unused, u32 row) {
    (void)unused;
    place_object(object, placement_rows_b, PLACEMENT_FIRST_ROW_B, PLACEMENT_ROWS_B, row);
}

/* The non-negative remainder of x by y (by a negative y as by its size); by 0, x itself. A quotient
   outside 32 bits (or not a number) has no remainder single precision could tell: 0. */
f32 patch_wrap_float(f32 x, f32 y) {
    if (y == 0.0f) {
        return x;
    }
    f32 ratio = x / y;
    if (!(ratio > -2147483648.0f && ratio < 2147483648.0f)) {
        return 0.0f;
    }
    s32 quotient = (s32)ratio;
    f32 remainder = x - (f32)quotient * y;
    return remainder < 0.0f ? remainder + (y < 0.0f ? -y : y) : remainder;
}

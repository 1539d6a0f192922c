/* The game's bump allocator and segment loading, both moved above the console's 8 MB: the
   allocator's arena and the staging buffer of compressed segments lie in the patch set's
   zero-initialised data. */
#include "patches.h"

#define BUMP_ALLOCATOR_NEXT 0x80144BD0u
#define FILE_SEGMENT_TABLE 0x80178A70u
#define SEGMENT_ENTRY_SIZE 16u
#define COMPRESSED_LOAD_BYTE_A 0x80161A39u
#define COMPRESSED_LOAD_BYTE_B 0x800CA3B0u

#define ARENA_SIZE 0x1FF00u
#define STAGING_SIZE 0x70800u

static u8 arena[ARENA_SIZE] __attribute__((aligned(16)));
static u8 staging[STAGING_SIZE] __attribute__((aligned(16)));

PATCH_REPLACEMENT(patch_set_extra_buffer_80006f20, 1, 0x80006F20, void, (void)) {
    store_u32(BUMP_ALLOCATOR_NEXT, GUEST_ADDRESS(arena));
}

/* The entry of the segment table whose key is `key`, or 0: the table ends at the first entry whose
   cartridge end is 0. */
static u32 find_segment(u32 key) {
    for (u32 entry = FILE_SEGMENT_TABLE; load_u32(entry + 8) != 0; entry += SEGMENT_ENTRY_SIZE) {
        if (load_u32(entry) == key) {
            return entry;
        }
    }
    return 0;
}

PATCH_REPLACEMENT(patch_load_overlay_80058b80, 1, 0x80058B80, void, (u32 key, u32 destination, u32 size)) {
    /* The host maps the code first, so a key the table lacks still maps its sections. */
    zorvek_load_overlays(key, destination, size);
    u32 entry = find_segment(key);
    if (entry == 0) {
        return;
    }
    u32 start = load_u32(entry + 4), end = load_u32(entry + 8);
    if (load_u32(entry + 12) == 0) {
        game_800033E0(start, destination, size);
        return;
    }
    /* An end before the start wraps to a size no buffer holds. */
    u32 compressed_size = end - start;
    if (compressed_size > STAGING_SIZE) {
        zorvek_printf("Compressed segment 0x%08X of 0x%X bytes does not fit the 0x%X-byte staging buffer\n",
                      key, compressed_size, STAGING_SIZE);
        __asm__ volatile("break");
    }
    game_800034E8(1);
    store_u8(COMPRESSED_LOAD_BYTE_A, 1);
    store_u8(COMPRESSED_LOAD_BYTE_B, 3);
    game_800033E0(start, GUEST_ADDRESS(staging), compressed_size);
    game_8001EE70(GUEST_ADDRESS(staging), destination);
}

/* Runs the drawing cartridge's frame code on the console's CPU under qemu-mips. Arguments: the frame
   number and the physical addresses of the colour image, the records and the texture. Writes to
   standard output, in the console's byte order: the list's word count, the list, the frame's records
   and the texture. */
#include "frame_list.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    static uint32_t words[FRAME_LIST_WORDS];
    static uint8_t records[FRAME_RECORDS_SIZE];
    static uint8_t texture[FRAME_TEXTURE_BYTES];
    const struct frame_places places = {(uint32_t)strtoul(argv[2], 0, 0), DRAWING_DEPTH_IMAGE,
                                        (uint32_t)strtoul(argv[4], 0, 0), (uint32_t)strtoul(argv[3], 0, 0)};
    const uint32_t count = frame_encode(words, records, &places, (uint32_t)strtoul(argv[1], 0, 0));
    frame_fill_texture(texture);
    return fwrite(&count, sizeof count, 1, stdout) == 1 &&
                   fwrite(words, sizeof(words[0]), count, stdout) == count &&
                   fwrite(records, 1, sizeof records, stdout) == sizeof records &&
                   fwrite(texture, 1, sizeof texture, stdout) == sizeof texture
               ? 0
               : 1;
}

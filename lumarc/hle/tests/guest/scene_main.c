/* Runs the test cartridge's scene code on the console's CPU under qemu-mips: prints the main list's
   words (segment 6 at the tests' scene address) and the segment's bytes, both in the console's byte
   order, to standard output. */
#include "scene.h"

#include <stdio.h>

int main(void) {
    static uint32_t words[SCENE_LIST_WORDS];
    static uint8_t segment[SCENE_SEGMENT_SIZE];
    const uint32_t count = scene_encode_list(words, 0x530000);
    scene_fill_segment(segment);
    return fwrite(words, sizeof(words[0]), count, stdout) == count &&
                   fwrite(segment, 1, sizeof(segment), stdout) == sizeof(segment)
               ? 0
               : 1;
}

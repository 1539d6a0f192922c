/* The drawing cartridge's display list of one frame and the records it reads, written with the
   console's encodings. Plain code without system calls: the renderer's tests run it under qemu-mips. */
#ifndef DRAWING_CARTRIDGE_FRAME_LIST_H
#define DRAWING_CARTRIDGE_FRAME_LIST_H

#include "drawing.h"

/* The records of one frame: viewport, the two matrices and the cube's 24 vertices. */
#define FRAME_VIEWPORT 0x000
#define FRAME_PROJECTION 0x010
#define FRAME_MODEL_VIEW 0x050
#define FRAME_VERTICES 0x090
#define FRAME_RECORDS_SIZE (FRAME_VERTICES + 24 * 16)
#define FRAME_LIST_WORDS 160
#define FRAME_TEXTURE_BYTES (DRAWING_TEXTURE_SIZE * DRAWING_TEXTURE_SIZE * 2)

/* Physical addresses of what a frame's list names. */
struct frame_places {
    uint32_t color_image;
    uint32_t depth_image;
    uint32_t texture;
    uint32_t records;
};

/* Writes the frame's records (FRAME_RECORDS_SIZE bytes, the console's byte order) and its list;
   returns the list's word count. */
uint32_t frame_encode(uint32_t* words, uint8_t* records, const struct frame_places* places, uint32_t frame);
/* The texture, FRAME_TEXTURE_BYTES bytes of RGBA5551 texels in the console's byte order. */
void frame_fill_texture(uint8_t* texels);

#endif

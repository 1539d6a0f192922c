/* The cartridge's F3DEX2 scene: a display list of segments, matrices, lights, modes, colours, tiles,
   images, a sub-list, vertices, triangles, the renderer's extended commands, a palette and a texture
   loaded into texture memory and a textured rectangle, written with the
   console's display-list encodings, and the segment of records it reads (viewport, matrices,
   lights, vertices and the sub-list). The renderer's tests build the
   same code for the console's CPU and run it under qemu-mips. */
#ifndef CARTRIDGE_SCENE_H
#define CARTRIDGE_SCENE_H

#include <stdint.h>

#define SCENE_SEGMENT 6
#define SCENE_VIEWPORT 0x0000
#define SCENE_PROJECTION 0x0040
#define SCENE_MODEL_VIEW 0x0080
#define SCENE_LIGHT 0x00C0
#define SCENE_AMBIENT 0x00D0
#define SCENE_VERTICES 0x0100
#define SCENE_EXTENDED_VERTICES 0x0200
#define SCENE_SUB_LIST 0x1000
#define SCENE_SEGMENT_SIZE 0x1100
#define SCENE_COLOR_IMAGE 0x600000
#define SCENE_DEPTH_IMAGE 0x640000
#define SCENE_TEXTURE_IMAGE 0x680000
#define SCENE_PALETTE_IMAGE 0x690000
#define SCENE_LIST_WORDS 128

/* Writes the main list, whose segment 6 starts at the physical address segment_base; returns its
   word count. */
uint32_t scene_encode_list(uint32_t* words, uint32_t segment_base);
/* Writes the records into the segment's SCENE_SEGMENT_SIZE bytes, in the console's byte order; the
   bytes between them are left as they are (zero in a fresh segment). */
void scene_fill_segment(uint8_t* segment);

#endif

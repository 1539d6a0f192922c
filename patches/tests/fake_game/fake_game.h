/* The fake game: C models of the game routines the patch set relies on (matrices, arithmetic and
   random generators, render set-ups, formatted output), built for the console CPU like the patches
   and translated the same way; the harness registers each model at its routine's section and
   address. A model sees the patches' header, so its prototype is its routine row's. It reaches a
   routine of the game it does not model (or one a patch replaces) through the function table, as
   the game's own call would. */
#ifndef PATCHES_FAKE_GAME_H
#define PATCHES_FAKE_GAME_H

#include "patches.h"

typedef double f64;

/* A call of the game routine at `vram`, of the given function type, through the function table. */
#define GAME_CALL(type, vram) ((type)(uintptr_t)((u32)(vram)-PATCH_ADDRESS_BIAS))

/* The frame's pool of microcode matrices and its cursor word. The game's memory map leaves 512
   matrices' room before the first frame buffer, fewer than a frame of 3000 stars takes, so the
   model's pool runs on over the frame buffers (no test reads them) to their end. */
#define MATRIX_POOL 0x80387800u
#define MATRIX_POOL_END 0x80400000u
#define MATRIX_POOL_CURSOR 0x80137E74u

f32 fake_sqrt(f32 value);
void fake_identity_matrix(u32 address);

/* Limb callbacks driven by a table at their data argument (skeletons.c). */
u32 fake_limb_override(s32 index, u32 list, u32 translation, u32 rotation, u32 table);
void fake_limb_post(s32 index, u32 rotation, u32 table);

/* Puts the game's state the models rely on in place: matrix stacks, the render set-up lists. */
void fake_game_start(void);

#endif

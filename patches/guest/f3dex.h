/* The ordinary display-list commands the patch set writes, in the game's microcode's numbering. */
#ifndef PATCHES_F3DEX_H
#define PATCHES_F3DEX_H

#define F3DEX_NOOP 0x00u
#define F3DEX_VERTEX 0x04u
#define F3DEX_DISPLAY_LIST 0x06u /* word 0 bit 16: branch (no return), else call */
#define F3DEX_TRIANGLE 0xBFu
#define F3DEX_MOVE_WORD 0xBCu
#define F3DEX_END_DISPLAY_LIST 0xB8u
#define F3DEX_FULL_SYNC 0xE9u
#define F3DEX_SET_TILE_SIZE 0xF2u
#define F3DEX_SET_PRIMITIVE_COLOR 0xFAu
#define F3DEX_SET_TEXTURE_IMAGE 0xFDu
#define F3DEX_SET_ENVIRONMENT_COLOR 0xFBu

#define F3DEX_WORD0(opcode) ((opcode) << 24)
#define F3DEX_CALL_WORD0 F3DEX_WORD0(F3DEX_DISPLAY_LIST)
#define F3DEX_BRANCH_WORD0 (F3DEX_WORD0(F3DEX_DISPLAY_LIST) | 0x00010000u)

#endif

/* Models of the game's render set-ups and the state its drawing starts from. */
#include "f3dex.h"
#include "fake_game.h"

/* The game's numbered render set-ups: display lists of nine commands from 0x800D31B0. Those the
   patch set calls lie below 0x800D4A70, where the game's data goes on. */
#define RENDER_SETUPS 0x800D31B0u
#define RENDER_SETUP_SIZE 72u
#define RENDER_SETUP_COUNT 88u
#define F3DEX_PIPE_SYNC 0xE7u

void game_800B8DD0(u32 cursor, u32 setup) {
    u32 at = load_u32(cursor);
    store_u32(cursor, at + 8);
    store_u32(at, F3DEX_CALL_WORD0);
    store_u32(at + 4, RENDER_SETUPS + RENDER_SETUP_SIZE * setup);
}

#define DISPLAY_STACK 0x8013B3C8u
#define CALCULATION_STACK 0x8013BBD0u

void fake_game_start(void) {
    for (u32 setup = 0; setup < RENDER_SETUP_COUNT; setup++) {
        u32 list = RENDER_SETUPS + RENDER_SETUP_SIZE * setup;
        for (u32 at = list; at < list + RENDER_SETUP_SIZE - 8; at += 8) {
            store_u32(at, F3DEX_WORD0(F3DEX_PIPE_SYNC));
            store_u32(at + 4, setup);
        }
        store_u32(list + RENDER_SETUP_SIZE - 8, F3DEX_WORD0(F3DEX_END_DISPLAY_LIST));
        store_u32(list + RENDER_SETUP_SIZE - 4, 0);
    }
    store_u32(0x8013B3C0u, DISPLAY_STACK);
    store_u32(0x8013BBC8u, CALCULATION_STACK);
    store_u32(MATRIX_POOL_CURSOR, MATRIX_POOL);
    fake_identity_matrix(DISPLAY_STACK);
    fake_identity_matrix(CALCULATION_STACK);
}

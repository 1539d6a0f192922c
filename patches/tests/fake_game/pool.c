/* A model of the game's bump allocator: blocks handed out one after another from the pool whose next
   free address is the word at 0x80144BD0, each rounded up to 16 bytes. */
#include "fake_game.h"

#define POOL_NEXT 0x80144BD0u

u32 game_80006F38(u32 size) {
    u32 block = load_u32(POOL_NEXT);
    store_u32(POOL_NEXT, block + ((size + 15u) & ~15u));
    return block;
}

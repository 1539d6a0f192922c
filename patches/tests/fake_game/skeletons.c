/* The game's skeleton lookup: a limb's place in its skeleton, the array of segmented limb addresses
   that ends with 0. */
#include "fake_game.h"

u32 game_8009A400(u32 limb, u32 skeleton) {
    for (u32 i = 0;; i++) {
        u32 entry = load_u32(skeleton + 4 * i);
        if (entry == 0) {
            return 0;
        }
        if (entry == limb) {
            return i + 1;
        }
    }
}

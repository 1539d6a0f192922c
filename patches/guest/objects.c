/* Object set-up and display-list routines. */
#include "f3dex.h"
#include "patches.h"

/* The model's display list, in the stage's segment 6. */
#define MODEL_DISPLAY_LIST 0x0602DA20u

PATCH_REPLACEMENT(patch_call_model_dl_80059fdc, 1, 0x80059FDC, void, (void)) {
    display_list_append(F3DEX_CALL_WORD0, MODEL_DISPLAY_LIST);
}

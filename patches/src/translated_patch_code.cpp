#include "zorvek/patches/translated_patch_code.hpp"

extern const zorvek::TranslatedPatchCode zorvek_patches_patch_code;

namespace zorvek {

const TranslatedPatchCode* translated_patch_code() {
    return &zorvek_patches_patch_code;
}

} // namespace zorvek

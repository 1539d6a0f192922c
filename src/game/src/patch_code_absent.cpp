// Built when no translated patch image is given to the build.
#include "zorvek/game/translated_code.hpp"

namespace zorvek {

const TranslatedPatchCode* translated_patch_code() {
    return nullptr;
}

} // namespace zorvek

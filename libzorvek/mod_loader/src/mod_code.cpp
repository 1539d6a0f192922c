#include "zorvek/mod_loader/mod_code.hpp"

namespace zorvek::mods {

namespace {

void destroy_mod_code(ModCode* code) {
    delete code;
}

} // namespace

ModCode& mod_code(ModHandle& mod) {
    if (!mod.code) {
        mod.code = ModCodeOwner(new ModCode, ModCodeDeleter{destroy_mod_code});
    }
    return *mod.code;
}

const ModCode* find_mod_code(const ModHandle& mod) {
    return mod.code.get();
}

} // namespace zorvek::mods

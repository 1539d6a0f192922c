#include "zorvek/mod_loader/dynamic_library.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <system_error>

namespace zorvek::mods {

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        std::fprintf(stderr, "Cannot make the library path %s absolute: %s\n", path.c_str(),
                     ec.message().c_str());
        return;
    }
    handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return;
    }
    if (const auto* version = static_cast<const int32_t*>(get_symbol("zorvek_api_version"))) {
        api_version = *version;
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle != nullptr) {
        dlclose(handle);
    }
}

void* DynamicLibrary::get_symbol(const char* name) const {
    return handle == nullptr ? nullptr : dlsym(handle, name);
}

} // namespace zorvek::mods

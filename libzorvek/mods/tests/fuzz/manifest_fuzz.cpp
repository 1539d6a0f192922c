// Fuzz target: "mod.json" parsing.
#include "zorvek/mods/manifest.hpp"

// The result is ignored, as rejecting malformed input is a normal outcome here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvek::mods::ModManifest manifest;
    std::string param;
    zorvek::mods::parse_manifest(manifest, std::vector<uint8_t>(data, data + size), param);
    return 0;
}

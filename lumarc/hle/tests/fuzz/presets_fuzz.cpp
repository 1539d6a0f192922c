// Fuzz target: the presets' readers over any JSON text. Each kind reads the document; a read may
// raise the JSON library's errors or return false, and then leaves the preset as it was; a read
// that works writes what reads back to the same document.
//
// Input: JSON text; text that does not parse is skipped.
#include "lumarc/presets.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace Lumarc;
using nlohmann::json;

json written(const PresetBase& preset) {
    json object;
    preset.writeJson(object);
    return object;
}

template <typename Preset>
void readAndRewrite(const json& document) {
    Preset preset;
    const json before = written(preset);
    bool read = false;
    try {
        read = preset.readJson(document);
    } catch (const json::exception&) {
    }
    const json after = written(preset);
    if (!read) {
        if (after != before) {
            std::abort(); // a failed read changed the preset
        }
        return;
    }
    Preset again;
    if (!again.readJson(after) || written(again) != after) {
        std::abort(); // what was written does not read back
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const json document = json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    readAndRewrite<PresetScene>(document);
    readAndRewrite<PresetDrawCall>(document);
    readAndRewrite<PresetMaterial>(document);
    readAndRewrite<PresetLights>(document);
    return 0;
}

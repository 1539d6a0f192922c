// Fuzz target: pack databases ("lumarc.json"). A database that reads must write a text that reads
// back to the same database.
#include "lumarc/textures/replacement_database.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Lumarc::ReplacementDatabase;
    ReplacementDatabase database;
    std::string error;
    if (!ReplacementDatabase::fromText(std::string_view(reinterpret_cast<const char*>(data), size), database,
                                       error)) {
        return 0;
    }
    std::string text;
    ReplacementDatabase again;
    if (!database.toText(text, error) || !ReplacementDatabase::fromText(text, again, error) ||
        again.configuration != database.configuration || again.textures != database.textures ||
        again.operationFilters != database.operationFilters || again.shiftFilters != database.shiftFilters ||
        again.extraFiles != database.extraFiles || again.hashMap != database.hashMap) {
        std::abort();
    }
    return 0;
}

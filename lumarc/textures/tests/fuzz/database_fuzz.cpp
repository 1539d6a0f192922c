// Fuzz target: pack databases ("lumarc.json"). A text must read as the JSON layer's own tree reads
// (the same database or the same message), and a database that reads must write a text that reads
// back to the same database.
#include "lumarc/textures/replacement_database.hpp"

#include <cstdlib>

namespace {

using Lumarc::ReplacementDatabase;

bool sameDatabase(const ReplacementDatabase& a, const ReplacementDatabase& b) {
    return a.configuration == b.configuration && a.textures == b.textures &&
           a.operationFilters == b.operationFilters && a.shiftFilters == b.shiftFilters &&
           a.extraFiles == b.extraFiles && a.hashMap == b.hashMap;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ReplacementDatabase database;
    std::string error;
    const bool read = ReplacementDatabase::fromText(input, database, error);
    if (error.rfind("nesting deeper than", 0) != 0) {
        ReplacementDatabase tree;
        std::string treeError;
        bool treeRead = false;
        try {
            treeRead = ReplacementDatabase::fromJson(nlohmann::json::parse(input), tree, treeError);
        } catch (const nlohmann::json::exception& exception) {
            treeError = exception.what();
        }
        if (treeRead != read || treeError != error || (read && !sameDatabase(tree, database))) {
            std::abort();
        }
    }
    if (!read) {
        return 0;
    }
    std::string text;
    ReplacementDatabase again;
    if (!database.toText(text, error) || !ReplacementDatabase::fromText(text, again, error) ||
        !sameDatabase(again, database)) {
        std::abort();
    }
    return 0;
}

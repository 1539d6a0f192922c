#include "lumarc/textures/replacement_database.hpp"

#include "pack_paths.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace Lumarc {

namespace {

template <typename Enum>
struct EnumText {
    Enum value;
    std::string_view text;
};

// The file's text of every value. A text that names no value reads as the first row.
constexpr std::array operationTexts{
    EnumText<ReplacementOperation>{ReplacementOperation::Preload, "preload"},
    EnumText<ReplacementOperation>{ReplacementOperation::Stream, "stream"},
    EnumText<ReplacementOperation>{ReplacementOperation::Stall, "stall"},
    EnumText<ReplacementOperation>{ReplacementOperation::Auto, "auto"},
};
constexpr std::array shiftTexts{
    EnumText<ReplacementShift>{ReplacementShift::None, "none"},
    EnumText<ReplacementShift>{ReplacementShift::Half, "half"},
    EnumText<ReplacementShift>{ReplacementShift::Auto, "auto"},
};
constexpr std::array autoPathTexts{
    EnumText<ReplacementAutoPath>{ReplacementAutoPath::Lumarc, "lumarc"},
    EnumText<ReplacementAutoPath>{ReplacementAutoPath::Rice, "rice"},
};

template <typename Enum, size_t N>
constexpr bool rowsInValueOrder(const std::array<EnumText<Enum>, N>& table) {
    for (size_t i = 0; i < N; i++) {
        if (static_cast<size_t>(table[i].value) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInValueOrder(operationTexts) && rowsInValueOrder(shiftTexts) &&
              rowsInValueOrder(autoPathTexts));

template <typename Enum, size_t N>
std::string_view textOf(const std::array<EnumText<Enum>, N>& table, Enum value) {
    const auto index = static_cast<size_t>(value);
    return index < N ? table[index].text : table[0].text;
}

template <typename Enum, size_t N>
Enum valueOf(const std::array<EnumText<Enum>, N>& table, const nlohmann::json& json) {
    if (json.is_string()) {
        const std::string& text = json.get_ref<const std::string&>();
        for (const EnumText<Enum>& row : table) {
            if (row.text == text) {
                return row.value;
            }
        }
    }
    return table[0].value;
}

// Reads the members of one JSON object; the first fault ends the read with a message that names
// the value's place in the file.
class ObjectReader {
public:
    ObjectReader(const nlohmann::json& object, std::string place, std::string& error)
        : object_(object), place_(std::move(place)), error_(error) {}

    bool isObject() {
        if (object_.is_object()) {
            return true;
        }
        return fail(place_.empty() ? "the root" : place_, "must be an object");
    }
    const nlohmann::json* find(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    std::string placeOf(const char* key) const { return place_.empty() ? key : place_ + "." + key; }

    bool readString(const char* key, std::string& out) {
        const nlohmann::json* value = find(key);
        if (value == nullptr) {
            return true;
        }
        if (!value->is_string()) {
            return fail(placeOf(key), "must be a string");
        }
        out = value->get<std::string>();
        return true;
    }
    bool readNumber(const char* key, uint32_t& out) {
        const nlohmann::json* value = find(key);
        if (value == nullptr) {
            return true;
        }
        // Signed and unsigned integers are both kept exactly by the JSON layer; anything else,
        // or a value beyond 32 bits, is refused rather than converted or wrapped.
        if (value->is_number_unsigned()) {
            const uint64_t number = value->get<uint64_t>();
            if (number <= std::numeric_limits<uint32_t>::max()) {
                out = static_cast<uint32_t>(number);
                return true;
            }
        } else if (value->is_number_integer() && value->get<int64_t>() >= 0) {
            const int64_t number = value->get<int64_t>();
            if (number <= int64_t{std::numeric_limits<uint32_t>::max()}) {
                out = static_cast<uint32_t>(number);
                return true;
            }
        }
        return fail(placeOf(key), "must be an unsigned 32-bit integer");
    }
    template <typename Enum, size_t N>
    void readEnum(const char* key, const std::array<EnumText<Enum>, N>& table, Enum& out) const {
        if (const nlohmann::json* value = find(key)) {
            out = valueOf(table, *value);
        }
    }
    // Each element of the array under `key` through `readElement(element, place)`.
    template <typename ReadElement>
    bool readArray(const char* key, ReadElement readElement) {
        const nlohmann::json* value = find(key);
        if (value == nullptr) {
            return true;
        }
        if (!value->is_array()) {
            return fail(placeOf(key), "must be an array");
        }
        for (size_t i = 0; i < value->size(); i++) {
            if (!readElement((*value)[i], placeOf(key) + "[" + std::to_string(i) + "]")) {
                return false;
            }
        }
        return true;
    }
    bool fail(const std::string& place, const char* what) {
        error_ = place + " " + what;
        return false;
    }

private:
    const nlohmann::json& object_;
    std::string place_;
    std::string& error_;
};

bool readConfiguration(const nlohmann::json& json, ReplacementConfiguration& configuration,
                       std::string& error) {
    ObjectReader reader(json, "configuration", error);
    if (!reader.isObject()) {
        return false;
    }
    // Inside a "configuration" object the versions default to 1: such files predate both keys.
    configuration.configurationVersion = 1;
    configuration.hashVersion = 1;
    if (!reader.readNumber("configurationVersion", configuration.configurationVersion) ||
        !reader.readNumber("hashVersion", configuration.hashVersion)) {
        return false;
    }
    reader.readEnum("autoPath", autoPathTexts, configuration.autoPath);
    reader.readEnum("defaultOperation", operationTexts, configuration.defaultOperation);
    // Before version 3 no shift was the default.
    configuration.defaultShift =
        configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    reader.readEnum("defaultShift", shiftTexts, configuration.defaultShift);
    return true;
}

bool readTexture(const nlohmann::json& json, const std::string& place, ReplacementTexture& texture,
                 std::string& error) {
    ObjectReader reader(json, place, error);
    if (!reader.isObject() || !reader.readString("path", texture.path)) {
        return false;
    }
    if (const nlohmann::json* hashes = reader.find("hashes")) {
        ObjectReader hashReader(*hashes, reader.placeOf("hashes"), error);
        // The older key is read first; "lumarc", when present, replaces it.
        if (!hashReader.isObject() || !hashReader.readString("lumarcv1", texture.hashes.lumarc) ||
            !hashReader.readString("lumarc", texture.hashes.lumarc) ||
            !hashReader.readString("rice", texture.hashes.rice)) {
            return false;
        }
    }
    reader.readEnum("operation", operationTexts, texture.operation);
    reader.readEnum("shift", shiftTexts, texture.shift);
    return true;
}

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it; stops
// counting once `limit` is passed.
uint32_t jsonDepth(std::string_view text, uint32_t limit) {
    uint32_t depth = 0;
    uint32_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size() && deepest <= limit; i++) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            depth++;
            deepest = std::max(deepest, depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return deepest;
}

} // namespace

std::string_view toString(ReplacementOperation operation) {
    return textOf(operationTexts, operation);
}
std::string_view toString(ReplacementShift shift) {
    return textOf(shiftTexts, shift);
}
std::string_view toString(ReplacementAutoPath autoPath) {
    return textOf(autoPathTexts, autoPath);
}

bool matchWildcard(std::string_view text, std::string_view pattern) {
    size_t t = 0;
    size_t p = 0;
    size_t starPattern = std::string_view::npos;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            p++;
            t++;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        p++;
    }
    return p == pattern.size();
}

bool ReplacementDatabase::fromJson(const nlohmann::json& json, ReplacementDatabase& out, std::string& error) {
    ReplacementDatabase database;
    ObjectReader root(json, "", error);
    if (!root.isObject()) {
        return false;
    }
    if (const nlohmann::json* configuration = root.find("configuration")) {
        if (!readConfiguration(*configuration, database.configuration, error)) {
            return false;
        }
    }
    const bool read = root.readArray("textures", [&](const nlohmann::json& element,
                                                     const std::string& place) {
        ReplacementTexture texture;
        if (!readTexture(element, place, texture, error)) {
            return false;
        }
        database.textures.push_back(std::move(texture));
        return true;
    }) && root.readArray("operationFilters", [&](const nlohmann::json& element, const std::string& place) {
        ObjectReader reader(element, place, error);
        ReplacementOperationFilter filter;
        if (!reader.isObject() || !reader.readString("wildcard", filter.wildcard)) {
            return false;
        }
        reader.readEnum("operation", operationTexts, filter.operation);
        filter.wildcard = withForwardSlashes(filter.wildcard);
        database.operationFilters.push_back(std::move(filter));
        return true;
    }) && root.readArray("shiftFilters", [&](const nlohmann::json& element, const std::string& place) {
        ObjectReader reader(element, place, error);
        ReplacementShiftFilter filter;
        if (!reader.isObject() || !reader.readString("wildcard", filter.wildcard)) {
            return false;
        }
        reader.readEnum("shift", shiftTexts, filter.shift);
        filter.wildcard = withForwardSlashes(filter.wildcard);
        database.shiftFilters.push_back(std::move(filter));
        return true;
    }) && root.readArray("extraFiles", [&](const nlohmann::json& element, const std::string& place) {
        if (!element.is_string()) {
            return root.fail(place, "must be a string");
        }
        database.extraFiles.push_back(element.get<std::string>());
        return true;
    });
    if (!read) {
        return false;
    }
    database.buildHashMap();
    // The version read only chose the default shift; the database now holds the current meaning.
    database.configuration.configurationVersion = 3;
    out = std::move(database);
    return true;
}

bool ReplacementDatabase::fromText(std::string_view text, ReplacementDatabase& out, std::string& error) {
    if (jsonDepth(text, MaxJsonDepth) > MaxJsonDepth) {
        error = "nesting deeper than " + std::to_string(MaxJsonDepth) + " levels";
        return false;
    }
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    return fromJson(json, out, error);
}

nlohmann::json ReplacementDatabase::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["configuration"] = {
        {"autoPath", toString(configuration.autoPath)},
        {"defaultOperation", toString(configuration.defaultOperation)},
        {"defaultShift", toString(configuration.defaultShift)},
        {"configurationVersion", 3},
        {"hashVersion", configuration.hashVersion},
    };
    nlohmann::json& texturesJson = json["textures"] = nlohmann::json::array();
    for (const ReplacementTexture& texture : textures) {
        nlohmann::json entry = {
            {"path", texture.path},
            {"hashes", {{"lumarc", texture.hashes.lumarc}, {"rice", texture.hashes.rice}}},
        };
        if (texture.operation != ReplacementOperation::Auto) {
            entry["operation"] = toString(texture.operation);
        }
        if (texture.shift != ReplacementShift::Auto) {
            entry["shift"] = toString(texture.shift);
        }
        texturesJson.push_back(std::move(entry));
    }
    nlohmann::json& operationFiltersJson = json["operationFilters"] = nlohmann::json::array();
    for (const ReplacementOperationFilter& filter : operationFilters) {
        operationFiltersJson.push_back(
            {{"wildcard", filter.wildcard}, {"operation", toString(filter.operation)}});
    }
    nlohmann::json& shiftFiltersJson = json["shiftFilters"] = nlohmann::json::array();
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        shiftFiltersJson.push_back({{"wildcard", filter.wildcard}, {"shift", toString(filter.shift)}});
    }
    json["extraFiles"] = extraFiles;
    return json;
}

bool ReplacementDatabase::toText(std::string& out, std::string& error) const {
    try {
        out = toJson().dump(4);
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    out += '\n';
    return true;
}

uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const uint64_t hash = stringToHash(texture.hashes.lumarc);
    if (const auto it = hashMap.find(hash); it != hashMap.end()) {
        textures[it->second] = texture;
        return it->second;
    }
    const auto index = static_cast<uint32_t>(textures.size());
    textures.push_back(texture);
    hashMap[hash] = index;
    return index;
}

ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    const auto it = hashMap.find(hash);
    return it == hashMap.end() ? ReplacementTexture{} : textures[it->second];
}

void ReplacementDatabase::buildHashMap() {
    hashMap.clear();
    for (size_t i = 0; i < textures.size(); i++) {
        if (!textures[i].hashes.lumarc.empty()) {
            hashMap[stringToHash(textures[i].hashes.lumarc)] = static_cast<uint32_t>(i);
        }
    }
}

ReplacementOperation ReplacementDatabase::resolveOperation(std::string_view relativePath,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) {
        return operation;
    }
    ReplacementOperation result = configuration.defaultOperation;
    for (const ReplacementOperationFilter& filter : operationFilters) {
        if (matchWildcard(relativePath, filter.wildcard)) {
            result = filter.operation;
        }
    }
    return result;
}

ReplacementShift ReplacementDatabase::resolveShift(std::string_view relativePath,
                                                   ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) {
        return shift;
    }
    ReplacementShift result = configuration.defaultShift;
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        if (matchWildcard(relativePath, filter.wildcard)) {
            result = filter.shift;
        }
    }
    return result;
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, resolved] : resolvedPaths) {
        resolved.operation = resolveOperation(resolved.relativePath, resolved.databaseOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, resolved] : resolvedPaths) {
        resolved.shift = resolveShift(resolved.relativePath, resolved.databaseShift);
    }
}

std::string ReplacementDatabase::hashToString(uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

uint64_t ReplacementDatabase::stringToHash(std::string_view text) {
    uint64_t value = 0;
    size_t digits = 0;
    for (const char c : text) {
        uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            break;
        }
        // A seventeenth digit names no 64-bit hash: no value rather than a wrapped one.
        if (++digits > 16) {
            return 0;
        }
        value = (value << 4) | digit;
    }
    return value;
}

std::string ReplacementDatabase::removeKnownExtension(std::string_view path) {
    if (path.size() >= 4) {
        const std::string ending = asciiLowerCase(path.substr(path.size() - 4));
        if (ending == ".dds" || ending == ".png") {
            return std::string(path.substr(0, path.size() - 4));
        }
    }
    return std::string(path);
}

} // namespace Lumarc

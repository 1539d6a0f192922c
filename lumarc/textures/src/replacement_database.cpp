/*
 * Reads a texture pack's database from JSON, writes it back, and answers lookups by hash and by
 * path. A text and a parsed tree go through the same templates, readDatabase and those it calls,
 * each behind a small adapter with the same methods, so both follow one set of rules. A read fills
 * a local database and replaces the caller's only when the whole input is good. The hash map holds
 * indices into the list of textures, so reordering or removing textures calls for buildHashMap.
 * Operations and shifts are settled afterwards, from the entry's own value, the filters and the
 * default.
 */
#include "lumarc/textures/replacement_database.hpp"

#include "json_outline.hpp"
#include "pack_paths.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

namespace Lumarc {

namespace {

// One row of a table used in both directions: textOf takes the value as an index, valueOf searches
// for the text.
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

// textOf indexes a table by value, so row i must hold the value i. Checking this at compile time
// stops the build when an enumerator is added or moved without its row.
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

// A value outside the table gets the first row's text instead of a read past the end.
template <typename Enum, size_t N>
std::string_view textOf(const std::array<EnumText<Enum>, N>& table, Enum value) {
    const auto index = static_cast<size_t>(value);
    return index < N ? table[index].text : table[0].text;
}

// The members of the file; each key's text is written once, here, for the reader and for toJson.
enum class Key : uint8_t {
    // The number 0 is also what keyOf returns for a key it does not know, and what the outline
    // gives to array elements.
    Other = 0,
    Configuration,
    Textures,
    OperationFilters,
    ShiftFilters,
    ExtraFiles,
    ConfigurationVersion,
    HashVersion,
    AutoPath,
    DefaultOperation,
    DefaultShift,
    Path,
    Hashes,
    Operation,
    Shift,
    LumarcV1,
    Lumarc,
    Rice,
    Wildcard,
    Count
};
// The texts stand in the order of Key. A new key needs its text at the same position; a list left
// too short would end in a null pointer.
constexpr std::array<const char*, size_t(Key::Count)> keyTexts{
    "",
    "configuration",
    "textures",
    "operationFilters",
    "shiftFilters",
    "extraFiles",
    "configurationVersion",
    "hashVersion",
    "autoPath",
    "defaultOperation",
    "defaultShift",
    "path",
    "hashes",
    "operation",
    "shift",
    "lumarcv1",
    "lumarc",
    "rice",
    "wildcard",
};

const char* textOf(Key key) {
    return keyTexts[size_t(key)];
}

// The search begins at 1 because slot 0 belongs to Other. The comparison is exact, letter case
// included, so "Path" is as unknown as any foreign key and its member is passed over.
uint8_t keyOf(std::string_view text) {
    for (size_t key = 1; key < keyTexts.size(); key++) {
        if (std::string_view(keyTexts[key]) == text) {
            return uint8_t(key);
        }
    }
    return 0;
}

// A parsed value as the JSON layer's tree holds it: the reference reading (fromJson).
class TreeValue {
public:
    // Only a pointer is kept: the tree must outlive every value made from it.
    explicit TreeValue(const nlohmann::json& json) : json_(&json) {}

    nlohmann::json::value_t type() const { return json_->type(); }
    std::optional<TreeValue> find(Key key) const {
        const auto it = json_->find(textOf(key));
        return it == json_->end() ? std::nullopt : std::optional<TreeValue>(TreeValue(*it));
    }
    template <typename Visit>
    bool forEachElement(Visit visit) const {
        for (size_t i = 0; i < json_->size(); i++) {
            if (!visit(TreeValue((*json_)[i]), i)) {
                return false;
            }
        }
        return true;
    }
    uint64_t unsignedValue() const { return json_->get<uint64_t>(); }
    int64_t integerValue() const { return json_->get<int64_t>(); }
    // get_ref throws when the value is not a string, so the type has to be checked first, as
    // valueOf does.
    std::string_view stringView() const { return json_->get_ref<const std::string&>(); }
    // A copy, since the tree is const here; the outline's version moves its string out instead.
    std::string takeString() const { return json_->get<std::string>(); }

private:
    const nlohmann::json* json_;
};

// The same in the outline of a text (fromText).
class OutlineValue {
public:
    explicit OutlineValue(JsonOutline::Value value) : value_(value) {}

    nlohmann::json::value_t type() const { return value_.type(); }
    std::optional<OutlineValue> find(Key key) const {
        // The parse stored keyOf's number in each node, so this lookup compares small numbers and
        // no texts.
        const std::optional<JsonOutline::Value> member = value_.find(uint8_t(key));
        return member ? std::optional<OutlineValue>(OutlineValue(*member)) : std::nullopt;
    }
    template <typename Visit>
    bool forEachElement(Visit visit) const {
        return value_.forEachElement(
            [&](JsonOutline::Value element, size_t i) { return visit(OutlineValue(element), i); });
    }
    uint64_t unsignedValue() const { return value_.unsignedValue(); }
    int64_t integerValue() const { return value_.integerValue(); }
    std::string_view stringView() const { return value_.stringView(); }
    std::string takeString() const { return value_.takeString(); }

private:
    JsonOutline::Value value_;
};

// Reading an enum cannot fail: an unknown text, or a value that is no string at all, gives the
// first row. An "operation" of 5 reads as Preload.
template <typename Enum, size_t N, typename Value>
Enum valueOf(const std::array<EnumText<Enum>, N>& table, const Value& value) {
    if (value.type() == nlohmann::json::value_t::string) {
        const std::string_view text = value.stringView();
        for (const EnumText<Enum>& row : table) {
            if (row.text == text) {
                return row.value;
            }
        }
    }
    return table[0].value;
}

// Where a value lies in the file ("textures[3].hashes"), spelled out only for a message.
struct Place {
    // The largest size_t marks a place that is a member and not an element.
    static constexpr size_t NoIndex = ~size_t{0};

    // Places form a chain through pointers to their parents, so each parent must stay alive while
    // a child is in use. No text is built unless a read fails.
    const Place* parent = nullptr;
    Key key = Key::Other;   // a member of the parent's object
    size_t index = NoIndex; // or an element of the parent's array

    // Builds the text from the root down. For the hashes of the fourth texture the steps are an
    // empty text for the root, "textures", "textures[3]" and "textures[3].hashes"; a member
    // directly under the root gets no leading dot.
    std::string text() const {
        if (parent == nullptr) {
            return {};
        }
        std::string text = parent->text();
        if (index != NoIndex) {
            return text + "[" + std::to_string(index) + "]";
        }
        return text.empty() ? std::string(textOf(key)) : text + "." + std::string(textOf(key));
    }
};

// Reads the members of one JSON object; the first fault ends the read with a message that names
// the value's place in the file.
template <typename Value>
class ObjectReader {
public:
    // The value is kept as a copy, but the place and the error are references and must outlive the
    // reader.
    ObjectReader(const Value& object, const Place& place, std::string& error)
        : object_(object), place_(place), error_(error) {}

    // Reports as well as tests: on false the message is already set.
    bool isObject() {
        return object_.type() == nlohmann::json::value_t::object || fail(place_, "must be an object");
    }
    std::optional<Value> find(Key key) const { return object_.find(key); }
    Place placeOf(Key key) const { return {&place_, key}; }

    // A missing member counts as success and leaves `out` alone, so a default set by the caller
    // stands. readNumber and readArray treat an absent key the same way.
    bool readString(Key key, std::string& out) {
        const std::optional<Value> value = find(key);
        if (!value) {
            return true;
        }
        if (value->type() != nlohmann::json::value_t::string) {
            return fail(placeOf(key), "must be a string");
        }
        out = value->takeString();
        return true;
    }
    // 3 is accepted; -1, 3.0, "3" and 4294967296 are refused.
    bool readNumber(Key key, uint32_t& out) {
        const std::optional<Value> value = find(key);
        if (!value) {
            return true;
        }
        // Signed and unsigned integers are both kept exactly by the JSON layer; anything else,
        // or a value beyond 32 bits, is refused rather than converted or wrapped.
        if (value->type() == nlohmann::json::value_t::number_unsigned) {
            const uint64_t number = value->unsignedValue();
            if (number <= std::numeric_limits<uint32_t>::max()) {
                out = static_cast<uint32_t>(number);
                return true;
            }
        } else if (value->type() == nlohmann::json::value_t::number_integer && value->integerValue() >= 0) {
            // A non-negative integer parsed from text arrives as unsigned. This branch serves
            // trees built in code, where a plain int, such as the version toJson writes, is stored
            // as signed.
            const int64_t number = value->integerValue();
            if (number <= int64_t{std::numeric_limits<uint32_t>::max()}) {
                out = static_cast<uint32_t>(number);
                return true;
            }
        }
        // Numbers that are too large fall through to here from both branches, along with the wrong
        // types.
        return fail(placeOf(key), "must be an unsigned 32-bit integer");
    }
    // An absent key keeps what `out` held, while a present but unknown text sets the table's first
    // row, so a misspelt value is not the same as a missing one.
    template <typename Enum, size_t N>
    void readEnum(Key key, const std::array<EnumText<Enum>, N>& table, Enum& out) const {
        if (const std::optional<Value> value = find(key)) {
            out = valueOf(table, *value);
        }
    }
    // Each element of the array under `key` through `readElement(element, place)`.
    template <typename ReadElement>
    bool readArray(Key key, ReadElement readElement) {
        const std::optional<Value> value = find(key);
        if (!value) {
            return true;
        }
        // Kept in a named variable because the place of every element points to it as its parent.
        const Place array = placeOf(key);
        if (value->type() != nlohmann::json::value_t::array) {
            return fail(array, "must be an array");
        }
        // The first element that returns false ends the loop, so its message is the one that
        // remains.
        return value->forEachElement([&](const Value& element, size_t i) {
            return readElement(element, Place{&array, Key::Other, i});
        });
    }
    // The message joins the place and the complaint, as in "textures[3].path must be a string".
    // The root has no text of its own and is named in words.
    bool fail(const Place& place, const char* what) {
        const std::string text = place.text();
        error_ = (text.empty() ? std::string("the root") : text) + " " + what;
        return false;
    }

private:
    Value object_;
    const Place& place_;
    std::string& error_;
};

template <typename Value>
bool readConfiguration(const Value& json, const Place& place, ReplacementConfiguration& configuration,
                       std::string& error) {
    ObjectReader reader(json, place, error);
    if (!reader.isObject()) {
        return false;
    }
    // Inside a "configuration" object the versions default to 1: such files predate both keys.
    configuration.configurationVersion = 1;
    configuration.hashVersion = 1;
    // The versions are read before the rest because the configuration version decides the default
    // shift below.
    if (!reader.readNumber(Key::ConfigurationVersion, configuration.configurationVersion) ||
        !reader.readNumber(Key::HashVersion, configuration.hashVersion)) {
        return false;
    }
    reader.readEnum(Key::AutoPath, autoPathTexts, configuration.autoPath);
    reader.readEnum(Key::DefaultOperation, operationTexts, configuration.defaultOperation);
    // Before version 3 no shift was the default.
    configuration.defaultShift =
        configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
    // Read after the default chosen by version, so an explicit value wins: a version 2 file that
    // says "half" gets Half.
    reader.readEnum(Key::DefaultShift, shiftTexts, configuration.defaultShift);
    return true;
}

template <typename Value>
bool readTexture(const Value& json, const Place& place, ReplacementTexture& texture, std::string& error) {
    ObjectReader reader(json, place, error);
    // The path is stored as the file spells it; unlike a filter's wildcard, its separators are not
    // changed here.
    if (!reader.isObject() || !reader.readString(Key::Path, texture.path)) {
        return false;
    }
    if (const std::optional<Value> hashes = reader.find(Key::Hashes)) {
        // A named variable, since hashReader keeps a reference to the place and uses it in several
        // calls.
        const Place hashesPlace = reader.placeOf(Key::Hashes);
        ObjectReader hashReader(*hashes, hashesPlace, error);
        // The older key is read first; "lumarc", when present, replaces it.
        if (!hashReader.isObject() || !hashReader.readString(Key::LumarcV1, texture.hashes.lumarc) ||
            !hashReader.readString(Key::Lumarc, texture.hashes.lumarc) ||
            !hashReader.readString(Key::Rice, texture.hashes.rice)) {
            return false;
        }
    }
    reader.readEnum(Key::Operation, operationTexts, texture.operation);
    reader.readEnum(Key::Shift, shiftTexts, texture.shift);
    return true;
}

// A filter object: its wildcard ("\" read as "/") and its value under `valueKey`.
template <typename Filter, typename Value, typename Enum, size_t N>
bool readFilter(const Value& json, const Place& place, Key valueKey,
                const std::array<EnumText<Enum>, N>& table, Enum Filter::*value, std::vector<Filter>& filters,
                std::string& error) {
    ObjectReader reader(json, place, error);
    Filter filter;
    if (!reader.isObject() || !reader.readString(Key::Wildcard, filter.wildcard)) {
        return false;
    }
    // The pointer to member lets one template fill both kinds of filter, whose value fields differ
    // in name and type.
    reader.readEnum(valueKey, table, filter.*value);
    filter.wildcard = withForwardSlashes(filter.wildcard);
    // Filters keep the order of the file, which matters because a later match overrides an earlier
    // one.
    filters.push_back(std::move(filter));
    return true;
}

// The whole database, with fromJson's rules, from either kind of parsed value.
template <typename Value>
bool readDatabase(const Value& json, ReplacementDatabase& out, std::string& error) {
    ReplacementDatabase database;
    const Place rootPlace;
    ObjectReader root(json, rootPlace, error);
    if (!root.isObject()) {
        return false;
    }
    // Without this object readConfiguration does not run, so its version defaults do not apply and
    // the configuration keeps its initial values.
    if (const std::optional<Value> configuration = root.find(Key::Configuration)) {
        if (!readConfiguration(*configuration, root.placeOf(Key::Configuration), database.configuration,
                               error)) {
            return false;
        }
    }
    // The arrays are read in this fixed order and the chain stops at the first fault, so the
    // message names the first fault in this order, which need not be the first in the file.
    const bool read = root.readArray(Key::Textures, [&](const Value& element, const Place& place) {
        ReplacementTexture texture;
        if (!readTexture(element, place, texture, error)) {
            return false;
        }
        database.textures.push_back(std::move(texture));
        return true;
    }) && root.readArray(Key::OperationFilters, [&](const Value& element, const Place& place) {
        return readFilter(element, place, Key::Operation, operationTexts,
                          &ReplacementOperationFilter::operation, database.operationFilters, error);
    }) && root.readArray(Key::ShiftFilters, [&](const Value& element, const Place& place) {
        return readFilter(element, place, Key::Shift, shiftTexts, &ReplacementShiftFilter::shift,
                          database.shiftFilters, error);
    }) && root.readArray(Key::ExtraFiles, [&](const Value& element, const Place& place) {
        if (element.type() != nlohmann::json::value_t::string) {
            return root.fail(place, "must be a string");
        }
        database.extraFiles.push_back(element.takeString());
        return true;
    });
    if (!read) {
        return false;
    }
    // Built once the list is complete, because the map stores positions in it.
    database.buildHashMap();
    // The version read only chose the default shift; the database now holds the current meaning.
    database.configuration.configurationVersion = 3;
    out = std::move(database);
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
                // Skips the escaped character, so that \" does not end the string and the brackets
                // after it stay uncounted.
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
            // Closing brackets without an opening one are ignored here; refusing them is left to
            // the parser.
            depth--;
        }
    }
    // Exact up to the limit; beyond it the count has stopped at limit + 1, which is enough to
    // refuse the text. The text [{"a":"]"}] gives 2, as the bracket inside the string does not
    // count.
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

// Matches the whole text: "*" stands for any run of characters, an empty one and "/" included, "?"
// for exactly one, and letter case counts. Only the latest star is remembered, so there is no
// recursion. With "a*b" and "abcb" the star first takes nothing and "b" matches too early; it then
// grows to "b" and to "bc", after which the last "b" fits.
bool matchWildcard(std::string_view text, std::string_view pattern) {
    size_t t = 0;
    size_t p = 0;
    size_t starPattern = std::string_view::npos;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Notes where the star stands and first lets it match nothing.
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            p++;
            t++;
        } else if (starPattern != std::string_view::npos) {
            // After a mismatch, the star takes one character more and the rest of the pattern is
            // tried again from there.
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing, so "a**" fits "a"; anything else left over is a
    // mismatch.
    while (p < pattern.size() && pattern[p] == '*') {
        p++;
    }
    return p == pattern.size();
}

bool ReplacementDatabase::fromJson(const nlohmann::json& json, ReplacementDatabase& out, std::string& error) {
    return readDatabase(TreeValue(json), out, error);
}

bool ReplacementDatabase::fromText(std::string_view text, ReplacementDatabase& out, std::string& error) {
    // Checked on the raw text, so one that is nested too deeply is refused before any node is
    // built.
    if (jsonDepth(text, MaxJsonDepth) > MaxJsonDepth) {
        error = "nesting deeper than " + std::to_string(MaxJsonDepth) + " levels";
        return false;
    }
    JsonOutline outline;
    // The values point into `outline`, which must live until the read is done. The && keeps root()
    // from being used after a failed parse.
    return outline.parse(text, keyOf, error) && readDatabase(OutlineValue(outline.root()), out, error);
}

// Writes the current form whatever was read: version 3, and the hash under "lumarc" even if it
// came from the older key.
nlohmann::json ReplacementDatabase::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json[textOf(Key::Configuration)] = {
        {textOf(Key::AutoPath), toString(configuration.autoPath)},
        {textOf(Key::DefaultOperation), toString(configuration.defaultOperation)},
        {textOf(Key::DefaultShift), toString(configuration.defaultShift)},
        {textOf(Key::ConfigurationVersion), 3},
        {textOf(Key::HashVersion), configuration.hashVersion},
    };
    nlohmann::json& texturesJson = json[textOf(Key::Textures)] = nlohmann::json::array();
    for (const ReplacementTexture& texture : textures) {
        nlohmann::json entry = {
            {textOf(Key::Path), texture.path},
            {textOf(Key::Hashes),
             {{textOf(Key::Lumarc), texture.hashes.lumarc}, {textOf(Key::Rice), texture.hashes.rice}}},
        };
        // Auto is expressed by leaving the key out. Any other value is written, even one equal to
        // the configuration's default.
        if (texture.operation != ReplacementOperation::Auto) {
            entry[textOf(Key::Operation)] = toString(texture.operation);
        }
        if (texture.shift != ReplacementShift::Auto) {
            entry[textOf(Key::Shift)] = toString(texture.shift);
        }
        texturesJson.push_back(std::move(entry));
    }
    nlohmann::json& operationFiltersJson = json[textOf(Key::OperationFilters)] = nlohmann::json::array();
    for (const ReplacementOperationFilter& filter : operationFilters) {
        operationFiltersJson.push_back(
            {{textOf(Key::Wildcard), filter.wildcard}, {textOf(Key::Operation), toString(filter.operation)}});
    }
    nlohmann::json& shiftFiltersJson = json[textOf(Key::ShiftFilters)] = nlohmann::json::array();
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        shiftFiltersJson.push_back(
            {{textOf(Key::Wildcard), filter.wildcard}, {textOf(Key::Shift), toString(filter.shift)}});
    }
    json[textOf(Key::ExtraFiles)] = extraFiles;
    return json;
}

bool ReplacementDatabase::toText(std::string& out, std::string& error) const {
    try {
        // dump throws on a string that is not valid UTF-8. The assignment comes after it, so `out`
        // then keeps its old text.
        out = toJson().dump(4);
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    out += '\n';
    return true;
}

// Returns the texture's index. An entry with the same hash is replaced in its place, so the
// indices held by the map stay right.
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

// Returns a copy, and a default-constructed entry when the hash is not known.
ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const {
    const auto it = hashMap.find(hash);
    return it == hashMap.end() ? ReplacementTexture{} : textures[it->second];
}

void ReplacementDatabase::buildHashMap() {
    hashMap.clear();
    for (size_t i = 0; i < textures.size(); i++) {
        // Textures without this hash, such as those with only a "rice" one, stay in the list but
        // cannot be found by hash. When two share a hash, the later one is found.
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
    // The loop does not stop at a match, since later filters override earlier ones.
    for (const ReplacementOperationFilter& filter : operationFilters) {
        if (matchWildcard(relativePath, filter.wildcard)) {
            result = filter.operation;
        }
    }
    return result;
}

// The same order of precedence as in resolveOperation, applied to the shift filters.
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

// Starts from the value stored from the database, not from the last result, so it can be run again
// after the filters or the default change.
void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, resolved] : resolvedPaths) {
        resolved.operation = resolveOperation(resolved.relativePath, resolved.databaseOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, resolved] : resolvedPaths) {
        // As with operations, databaseShift stays untouched, and a repeated call gives a fresh
        // answer.
        resolved.shift = resolveShift(resolved.relativePath, resolved.databaseShift);
    }
}

std::string ReplacementDatabase::hashToString(uint64_t hash) {
    // Sixteen digits and the terminating NUL. Short values are padded with zeros, so 255 becomes
    // "00000000000000ff".
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

// Reads hexadecimal digits of either case up to the first other character, so "1fg" gives 31. A
// text that starts with no digit gives 0, and "0x1f" also gives 0 because reading stops at the
// "x".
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
        // Each digit moves the earlier ones up by four bits: "1f" goes from 1 to 16 + 15 = 31.
        value = (value << 4) | digit;
    }
    return value;
}

// Removes one ending at most and ignores its letter case: "a.DDS" becomes "a" and "a.png.dds"
// becomes "a.png".
std::string ReplacementDatabase::removeKnownExtension(std::string_view path) {
    // Keeps the subtraction below from wrapping for a path shorter than an extension.
    if (path.size() >= 4) {
        const std::string ending = asciiLowerCase(path.substr(path.size() - 4));
        if (ending == ".dds" || ending == ".png") {
            return std::string(path.substr(0, path.size() - 4));
        }
    }
    return std::string(path);
}

} // namespace Lumarc

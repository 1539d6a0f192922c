/*
 * Turns the bytes of a mod's JSON manifest into a ModManifest and stops at the first fault, which
 * it reports as a ModOpenError plus a parameter string. parse_manifest drives the work in a fixed
 * sequence and hands the helpers a KeyReader bound to its own error and parameter variables, so a
 * helper that returns Failed has already stored the code to return. Config options get a KeyReader
 * of their own for each array element. Lists are appended to as they are read, so a failed parse
 * leaves the manifest partly filled.
 */
#include "zorvek/mods/manifest.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace zorvek::mods {

using nlohmann::json;

ModManifest::ModManifest() = default;
ModManifest::ModManifest(ModManifest&&) noexcept = default;
ModManifest& ModManifest::operator=(ModManifest&&) noexcept = default;
ModManifest::~ModManifest() = default;

namespace {

// The outcome of reading one key: present and taken, absent, or a fault already reported.
enum class Read { Taken, Absent, Failed };

// Looks up keys of one JSON object and records a fault in variables the caller owns. It holds
// references only, so the object, the error and the parameter must outlive it.
class KeyReader {
public:
    KeyReader(const json& object, ModOpenError& error, std::string& param)
        : object_(object), error_(error), param_(param) {}

    // The pointer leads into the JSON object itself and is valid only while that lives. A key
    // holding JSON null gives a non-null pointer, so it counts as present and fails the type
    // checks.
    const json* find(const char* key) const {
        const auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }
    Read fail(ModOpenError error, const std::string& param) {
        error_ = error;
        param_ = param;
        return Read::Failed;
    }
    // A string value; `missing` is the code for an absent required key (Good: optional).
    Read string(const char* key, std::string& out, ModOpenError missing, ModOpenError wrong_type) {
        const json* value = find(key);
        if (value == nullptr) {
            // An absent optional key leaves `out` untouched, so the value it held before the call
            // stands.
            return missing == ModOpenError::Good ? Read::Absent : fail(missing, key);
        }
        if (!value->is_string()) {
            return fail(wrong_type, key);
        }
        out = value->get<std::string>();
        return Read::Taken;
    }

private:
    const json& object_;
    ModOpenError& error_;
    std::string& param_;
};

// Accepts "*" and "." as whole ids; anything else must be an identifier that starts with a letter
// or underscore. "my_mod2" passes, while "2mod" and "my-mod" do not.
bool is_dependency_id(const std::string& id) {
    if (id == "*" || id == ".") {
        return true;
    }
    // Plain ASCII ranges, so the answer does not depend on the locale and bytes of a non-ASCII
    // character are refused.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (id.empty() || !letter(id[0])) {
        return false;
    }
    for (char c : id) {
        if (!letter(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

// Any JSON number as a double; absent gives 0.
Read number(KeyReader& reader, const char* key, double& out) {
    const json* value = reader.find(key);
    if (value == nullptr) {
        return Read::Absent;
    }
    // Whole numbers and fractions both pass, but a number written as text, such as "5", is
    // refused.
    if (!value->is_number()) {
        return reader.fail(ModOpenError::IncorrectConfigSchemaType, key);
    }
    out = value->get<double>();
    return Read::Taken;
}

// Reads one element of the options array and appends it to the schema only after all its keys were
// accepted, so a failure adds nothing for that element.
ModOpenError parse_config_option(const json& element, ConfigSchema& schema, std::string& param) {
    ModOpenError error = ModOpenError::Good;
    if (!element.is_object()) {
        // An element that is not an object is reported as lacking "id", the first key that would
        // be looked up in it.
        param = "id";
        return ModOpenError::MissingConfigSchemaField;
    }
    KeyReader reader(element, error, param);
    ConfigOption option;
    std::string type_name;
    // The chain stops at the first failure, so `param` names the first faulty key in this order.
    // The reader is bound to the local `error`, which is why returning it gives the stored code.
    if (reader.string("id", option.id, ModOpenError::MissingConfigSchemaField,
                      ModOpenError::IncorrectConfigSchemaType) == Read::Failed ||
        reader.string("name", option.name, ModOpenError::MissingConfigSchemaField,
                      ModOpenError::IncorrectConfigSchemaType) == Read::Failed ||
        reader.string("description", option.description, ModOpenError::Good,
                      ModOpenError::IncorrectConfigSchemaType) == Read::Failed ||
        reader.string("type", type_name, ModOpenError::MissingConfigSchemaField,
                      ModOpenError::IncorrectConfigSchemaType) == Read::Failed) {
        return error;
    }

    if (type_name == "Enum") {
        option.type = ConfigOptionType::Enum;
        ConfigOptionEnum choices;
        // An enum without "options" is accepted with an empty list, but a "default" beside it then
        // fails below because no choice can match.
        if (const json* options = reader.find("options");
            options != nullptr && !get_string_array(*options, choices.options)) {
            reader.fail(ModOpenError::IncorrectConfigSchemaType, "options");
            return error;
        }
        std::string default_text;
        const Read read_default = reader.string("default", default_text, ModOpenError::Good,
                                                ModOpenError::IncorrectConfigSchemaType);
        if (read_default == Read::Failed) {
            return error;
        }
        if (read_default == Read::Taken) {
            size_t index = 0;
            // The default is written as text but kept as the position of the first equal choice.
            // With options "Low", "High" and default "High" the index stops at 1; reaching 2, the
            // size, would mean no match.
            while (index < choices.options.size() && choices.options[index] != default_text) {
                ++index;
            }
            if (index == choices.options.size()) {
                reader.fail(ModOpenError::InvalidConfigSchemaDefault, "default");
                return error;
            }
            choices.default_value = static_cast<uint32_t>(index);
        }
        option.variant = std::move(choices);
    } else if (type_name == "Number") {
        option.type = ConfigOptionType::Number;
        ConfigOptionNumber number_option;
        if (number(reader, "min", number_option.min) == Read::Failed ||
            number(reader, "max", number_option.max) == Read::Failed ||
            number(reader, "step", number_option.step) == Read::Failed) {
            return error;
        }
        // The library keeps non-negative whole numbers as unsigned and negative ones as signed,
        // and is_number_integer is true for both, hence the two-part test. 3 passes the first part
        // and -1 the second; 2147483648 is too large, and 2.0 is a float and fails both.
        if (const json* precision = reader.find("precision"); precision != nullptr) {
            // A whole number that fits in 32 bits; anything else is refused, never cut.
            const bool fits =
                (precision->is_number_unsigned() &&
                 precision->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) ||
                (precision->is_number_integer() && !precision->is_number_unsigned() &&
                 precision->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                 precision->get<int64_t>() <= std::numeric_limits<int32_t>::max());
            if (!fits) {
                reader.fail(ModOpenError::IncorrectConfigSchemaType, "precision");
                return error;
            }
            // The range was checked above, so neither conversion can change the value.
            number_option.precision = static_cast<int32_t>(precision->get<int64_t>());
        }
        if (const json* percent = reader.find("percent"); percent != nullptr) {
            if (!percent->is_boolean()) {
                reader.fail(ModOpenError::IncorrectConfigSchemaType, "percent");
                return error;
            }
            number_option.percent = percent->get<bool>();
        }
        if (number(reader, "default", number_option.default_value) == Read::Failed) {
            return error;
        }
        option.variant = number_option;
    } else if (type_name == "String") {
        option.type = ConfigOptionType::String;
        ConfigOptionString string_option;
        if (reader.string("default", string_option.default_value, ModOpenError::Good,
                          ModOpenError::IncorrectConfigSchemaType) == Read::Failed) {
            return error;
        }
        option.variant = std::move(string_option);
    } else {
        // A missing "type" was refused earlier, so this is text that matches none of the three
        // names. The comparison is exact: "enum" ends up here.
        param = "type";
        return ModOpenError::IncorrectConfigSchemaType;
    }

    // Must come before the push: the current size is the position the option is about to take, and
    // the next line moves the id away. For a repeated id the map keeps the first position,
    // although the later option still joins the list.
    schema.options_by_id.try_emplace(option.id, schema.options.size());
    schema.options.push_back(std::move(option));
    return ModOpenError::Good;
}

// Reads a required version key, so the result is Taken or Failed and not Absent. Text that does
// not parse is reported with the text itself as the parameter, where a missing or mistyped key is
// reported by its name.
Read version_field(KeyReader& reader, const char* key, Version& out, ModOpenError invalid) {
    std::string text;
    const Read read = reader.string(key, text, ModOpenError::MissingManifestField,
                                    ModOpenError::IncorrectManifestFieldType);
    if (read != Read::Taken) {
        return read;
    }
    if (!Version::from_string(text, out)) {
        return reader.fail(invalid, text);
    }
    return Read::Taken;
}

// Serves both dependency lists, which share one vector and differ in the `optional` flag. When an
// id appears twice, both entries stay in the vector while dependencies_by_id keeps the first. A
// required entry therefore wins over an optional one, because parse_manifest reads "dependencies"
// first.
Read dependency_list(KeyReader& reader, const char* key, bool optional, ModManifest& manifest) {
    const json* value = reader.find(key);
    if (value == nullptr) {
        return Read::Absent;
    }
    std::vector<std::string> texts;
    if (!get_string_array(*value, texts)) {
        return reader.fail(ModOpenError::IncorrectManifestFieldType, key);
    }
    for (const std::string& text : texts) {
        Dependency dependency;
        if (!parse_dependency(text, dependency)) {
            return reader.fail(ModOpenError::InvalidDependencyString, text);
        }
        dependency.optional = optional;
        manifest.dependencies_by_id.try_emplace(dependency.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dependency));
    }
    return Read::Taken;
}

// Expects an object that maps each library name to an array of export names, such as {"mylib":
// ["func_a"]}. The library's default object type is sorted by key, so the entries are recorded in
// name order rather than in file order.
Read native_libraries(KeyReader& reader, ModManifest& manifest) {
    const json* value = reader.find("native_libraries");
    if (value == nullptr) {
        return Read::Absent;
    }
    if (!value->is_object()) {
        return reader.fail(ModOpenError::IncorrectManifestFieldType, "native_libraries");
    }
    for (const auto& [name, exports] : value->items()) {
        NativeLibraryManifest library{name, {}};
        if (!get_string_array(exports, library.exports)) {
            return reader.fail(ModOpenError::IncorrectManifestFieldType, "native_libraries");
        }
        // The name is looked up as a file beside the mod: one plain file name only.
        if (!is_plain_file_name(name)) {
            return reader.fail(ModOpenError::InvalidManifestSchema, "native_libraries");
        }
        manifest.native_libraries.push_back(std::move(library));
    }
    return Read::Taken;
}

// Takes `error` and `param` beside the reader because parse_config_option reports through its own
// reader. In parse_manifest they are the same variables the root reader writes to, so both routes
// end in one place.
Read config_schema(KeyReader& reader, ConfigSchema& schema, ModOpenError& error, std::string& param) {
    const json* value = reader.find("config_schema");
    if (value == nullptr) {
        return Read::Absent;
    }
    if (!value->is_object()) {
        return reader.fail(ModOpenError::IncorrectManifestFieldType, "config_schema");
    }
    const auto options = value->find("options");
    // The whole schema may be left out, but once it is present "options" is required; an empty
    // array is accepted.
    if (options == value->end()) {
        return reader.fail(ModOpenError::MissingConfigSchemaField, "options");
    }
    if (!options->is_array()) {
        return reader.fail(ModOpenError::IncorrectManifestFieldType, "options");
    }
    for (const json& element : *options) {
        error = parse_config_option(element, schema, param);
        if (error != ModOpenError::Good) {
            return Read::Failed;
        }
    }
    return Read::Taken;
}

} // namespace

// Refuses names that could point at another directory, and control characters. "lib.so" passes;
// "..", "a/b" and "a\b" do not. Both kinds of slash are refused on every platform, so a manifest
// gets the same answer everywhere.
bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and be refused as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// Gives the whole array or nothing: one element that is not a string empties `out` and fails. A
// value that is not an array leaves `out` as it was, and an empty array succeeds with an empty
// list.
bool get_string_array(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    out.clear();
    for (const json& element : value) {
        if (!element.is_string()) {
            out.clear();
            return false;
        }
        out.push_back(element.get<std::string>());
    }
    return true;
}

// Splits "id" or "id:version" at the first colon. "my_mod:1.2.0" gives both parts; for plain
// "my_mod" the colon is npos, so substr takes the whole text and the version stays 0.0.0. `out` is
// written only after both parts pass, and its `optional` flag is left to the caller.
bool parse_dependency(const std::string& text, Dependency& out) {
    const size_t colon = text.find(':');
    Dependency dependency;
    dependency.version = Version{0, 0, 0, ""};
    dependency.mod_id = text.substr(0, colon);
    if (colon != std::string::npos && !Version::from_string(text.substr(colon + 1), dependency.version)) {
        return false;
    }
    if (!is_dependency_id(dependency.mod_id)) {
        return false;
    }
    out.mod_id = std::move(dependency.mod_id);
    out.version = std::move(dependency.version);
    return true;
}

std::string version_number_text(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

std::string version_text(const Version& version) {
    // No separator is added, so a suffix has to bring its own: 1.2.3 with "-rc" gives "1.2.3-rc".
    return version_number_text(version) + version.suffix;
}

// Expects a fresh manifest, since game ids, dependencies, libraries and options are added to what
// is there. The root path and file handle are not touched. Returns Good only when every step has
// passed.
ModOpenError parse_manifest(ModManifest& manifest, const std::vector<uint8_t>& manifest_data,
                            std::string& error_param) {
    // The last two arguments turn off exceptions and comment support: broken JSON comes back as a
    // discarded value instead of throwing, and a comment in the file counts as broken.
    const json root = json::parse(manifest_data.begin(), manifest_data.end(), nullptr, false, false);
    if (root.is_discarded()) {
        return ModOpenError::ManifestParseFailed;
    }
    if (!root.is_object()) {
        return ModOpenError::InvalidManifestSchema;
    }
    ModOpenError error = ModOpenError::Good;
    KeyReader reader(root, error, error_param);
    constexpr ModOpenError missing = ModOpenError::MissingManifestField;
    constexpr ModOpenError wrong_type = ModOpenError::IncorrectManifestFieldType;

    std::string game_id;
    if (reader.string("game_id", game_id, missing, wrong_type) == Read::Failed) {
        return error;
    }
    // A manifest names exactly one game. The list form serves mods without a manifest, which
    // open_mod_from_manifest assigns to every registered game.
    manifest.mod_game_ids.push_back(std::move(game_id));
    if (reader.string("id", manifest.mod_id, missing, wrong_type) == Read::Failed) {
        return error;
    }
    // The id names the mod's configuration file and staged files: it must be one plain name, short
    // enough for the longest of them.
    if (!is_plain_file_name(manifest.mod_id)) {
        error_param = "id";
        return ModOpenError::InvalidManifestSchema;
    }
    // The size counts bytes, so an id with non-ASCII characters reaches the limit with fewer
    // characters.
    if (manifest.mod_id.size() > max_mod_id_bytes) {
        error_param = "id: longer than " + std::to_string(max_mod_id_bytes) + " bytes";
        return ModOpenError::InvalidManifestSchema;
    }
    if (reader.string("display_name", manifest.display_name, missing, wrong_type) == Read::Failed ||
        reader.string("description", manifest.description, ModOpenError::Good, wrong_type) == Read::Failed ||
        reader.string("short_description", manifest.short_description, ModOpenError::Good, wrong_type) ==
            Read::Failed ||
        version_field(reader, "version", manifest.version, ModOpenError::InvalidVersionString) ==
            Read::Failed) {
        return error;
    }
    // The key is required, though an empty array is accepted.
    const json* authors = reader.find("authors");
    if (authors == nullptr) {
        reader.fail(missing, "authors");
        return error;
    }
    if (!get_string_array(*authors, manifest.authors)) {
        reader.fail(wrong_type, "authors");
        return error;
    }
    if (version_field(reader, "minimum_zorvek_version", manifest.minimum_zorvek_version,
                      ModOpenError::InvalidMinimumZorvekVersionString) == Read::Failed) {
        return error;
    }
    // Set before the lookup, so a manifest without the key gives an enabled mod.
    manifest.enabled_by_default = true;
    if (const json* enabled = reader.find("enabled_by_default"); enabled != nullptr) {
        if (!enabled->is_boolean()) {
            reader.fail(wrong_type, "enabled_by_default");
            return error;
        }
        manifest.enabled_by_default = enabled->get<bool>();
    }
    // The order matters for ids found in both lists: the required entry has to be indexed first.
    if (dependency_list(reader, "dependencies", false, manifest) == Read::Failed ||
        dependency_list(reader, "optional_dependencies", true, manifest) == Read::Failed ||
        native_libraries(reader, manifest) == Read::Failed ||
        config_schema(reader, manifest.config_schema, error, error_param) == Read::Failed) {
        return error;
    }
    return ModOpenError::Good;
}

} // namespace zorvek::mods

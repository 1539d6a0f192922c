// Each settings file is read in two steps: the JSON is turned into the values it holds (which
// throws for a value of the wrong type, so nothing is applied from a bad file), and only then are
// the values applied. Reading an empty value gives every key its default, which is also how
// defaults are applied when neither the file nor its ".bak" can be read.
#include "zorvek/game/settings_files.hpp"

#include "zorvek/backup_file.hpp"
#include "zorvek/game/game_options.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
namespace zorvek {
namespace {

namespace fs = std::filesystem;
using kavrin::renderer::GraphicsConfig;
using nlohmann::json;

// A value whose JSON type does not fit its setting; the file it came from counts as unreadable.
struct WrongType : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An integer outside the limits is clamped, while a value of another type throws. With limits 0
// and 100, 250 becomes 100 and -5 becomes 0, but 50.0 is a JSON float and is refused.
int32_t read_int(const json& value, std::string_view key, int32_t lowest, int32_t highest) {
    if (!value.is_number_integer()) {
        throw WrongType(std::string{key} + " is not an integer");
    }
    // The parser keeps non-negative integers as unsigned 64-bit. Converted directly,
    // 18446744073709551615 would become -1 and be clamped to the lowest value; capping it at
    // INT64_MAX first makes it end at the highest.
    int64_t number = value.is_number_unsigned()
                         ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                         : value.get<int64_t>();
    return static_cast<int32_t>(std::clamp<int64_t>(number, lowest, highest));
}

// Nothing is converted: 0, 1 and the string "true" throw.
bool read_bool(const json& value, std::string_view key) {
    if (!value.is_boolean()) {
        throw WrongType(std::string{key} + " is not a boolean");
    }
    return value.get<bool>();
}

// Reads the key's value with `read` when the key is present; the top level may be anything.
template <typename T, typename Read>
void read_key(const json& object, std::string_view key, T& out, Read read) {
    // On a missing key or a non-object top level `out` keeps its value, so the caller has to put
    // the default there first.
    if (!object.is_object()) {
        return;
    }
    auto found = object.find(key);
    if (found != object.end()) {
        out = read(*found);
    }
}

// The files of the game options.
enum class OptionFile { General, Sound };

// One member for each row of game_options.inc, starting at the row's default. The file argument is
// ignored here, so the struct holds the options of both files, and `which` decides later which of
// them are read and applied.
struct GameOptionValues {
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file) type name = type::default_value;
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file) int32_t name = default_value;
#define ZORVEK_BOOL_OPTION(name, key, default_value, file) bool name = default_value;
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION
};

// Rows that belong to the other file keep their defaults in the result. The lambdas capture
// nothing, so the key and limits in the .inc rows have to be constants.
GameOptionValues read_game_options(const json& object, OptionFile which) {
    GameOptionValues values;
// The row's last argument is pasted behind OptionFile::, so it has to be the name of an
// enumerator, General or Sound.
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file)                                             \
    if (OptionFile::file == which) {                                                                         \
        read_key(object, key, values.name, [](const json& v) { return option_from_json<type>(v); });         \
    }
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file)                                   \
    if (OptionFile::file == which) {                                                                         \
        read_key(object, key, values.name, [](const json& v) { return read_int(v, key, lowest, highest); }); \
    }
#define ZORVEK_BOOL_OPTION(name, key, default_value, file)                                                   \
    if (OptionFile::file == which) {                                                                         \
        read_key(object, key, values.name, [](const json& v) { return read_bool(v, key); });                 \
    }
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION
    return values;
}

// Must get the same `which` as the read that produced the values: the members of the other file
// hold only defaults, and applying them would overwrite live settings.
void apply_game_options(const GameOptionValues& values, OptionFile which) {
// The setter's name is pasted together, so each row needs a function named set_ followed by the
// option's name.
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file)                                             \
    if (OptionFile::file == which) {                                                                         \
        set_##name(values.name);                                                                             \
    }
// Numbers and flags need the same setter call, so they reuse the enum form, which ignores its type
// and default here. The inner macro is expanded only where a row is used, so it must stay defined
// until the include is done.
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file)                                   \
    ZORVEK_ENUM_OPTION(int32_t, name, key, default_value, file)
#define ZORVEK_BOOL_OPTION(name, key, default_value, file)                                                   \
    ZORVEK_ENUM_OPTION(bool, name, key, default_value, file)
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION
}

// Takes the values from the live getters and not from a GameOptionValues, so newly read values
// show up here only after apply_game_options has run.
json game_options_json(OptionFile which) {
    json object = json::object();
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file)                                             \
    if (OptionFile::file == which) {                                                                         \
        object[key] = option_json_name(get_##name());                                                        \
    }
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file)                                   \
    if (OptionFile::file == which) {                                                                         \
        object[key] = get_##name();                                                                          \
    }
// The two zeros only fill the places of the limits, which this expansion ignores. A getter that
// returns bool gives a JSON boolean, the one type read_bool accepts.
#define ZORVEK_BOOL_OPTION(name, key, default_value, file)                                                   \
    ZORVEK_INT_OPTION(name, key, default_value, 0, 0, file)
#include "zorvek/game/game_options.inc"
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION
    return object;
}

// The graphics settings, in the record's field order; each key is the field's name.
//   GRAPHICS_ENUM(field, default), GRAPHICS_INT(field, default, lowest), GRAPHICS_BOOL(field, default)
#define ZORVEK_GRAPHICS_FIELDS(GRAPHICS_ENUM, GRAPHICS_INT, GRAPHICS_BOOL)                                   \
    GRAPHICS_BOOL(developer_mode, false)                                                                     \
    GRAPHICS_ENUM(res_option, Auto)                                                                          \
    GRAPHICS_ENUM(wm_option, Windowed)                                                                       \
    GRAPHICS_ENUM(hr_option, Clamp16x9)                                                                      \
    GRAPHICS_ENUM(api_option, Auto)                                                                          \
    GRAPHICS_ENUM(ar_option, Expand)                                                                         \
    GRAPHICS_ENUM(msaa_option, MSAA2X)                                                                       \
    GRAPHICS_ENUM(rr_option, Display)                                                                        \
    GRAPHICS_ENUM(hpfb_option, Auto)                                                                         \
    GRAPHICS_INT(rr_manual_value, 60, 1)                                                                     \
    GRAPHICS_INT(ds_option, 1, 1)

// Each field gets its default before its key is looked up, so json{} yields a complete default
// configuration. A new field has to be added to ZORVEK_GRAPHICS_FIELDS, or it is neither read nor
// saved.
GraphicsConfig read_graphics(const json& object) {
    GraphicsConfig config;
// The enum type comes from the field itself, so the list needs only the enumerator's name. Inside
// the lambda `config` appears only within decltype, which needs no capture. The key is the field's
// name, so renaming a field makes existing files lose that setting.
#define GRAPHICS_ENUM(field, default_value)                                                                  \
    config.field = decltype(config.field)::default_value;                                                    \
    read_key(object, #field, config.field,                                                                   \
             [](const json& v) { return option_from_json<decltype(config.field)>(v); });
// Only the lower limit varies: with a lowest value of 1, a stored 0 becomes 1 and 240 is kept.
#define GRAPHICS_INT(field, default_value, lowest)                                                           \
    config.field = default_value;                                                                            \
    read_key(object, #field, config.field, [](const json& v) {                                               \
        return read_int(v, #field, lowest, std::numeric_limits<int32_t>::max());                             \
    });
#define GRAPHICS_BOOL(field, default_value)                                                                  \
    config.field = default_value;                                                                            \
    read_key(object, #field, config.field, [](const json& v) { return read_bool(v, #field); });
    // The list calls the three macros it is given by name. graphics_json passes writers to the
    // same list, so the keys that are read and those that are written cannot drift apart.
    ZORVEK_GRAPHICS_FIELDS(GRAPHICS_ENUM, GRAPHICS_INT, GRAPHICS_BOOL)
#undef GRAPHICS_ENUM
#undef GRAPHICS_INT
#undef GRAPHICS_BOOL
    return config;
}

json graphics_json(const GraphicsConfig& config) {
    json object = json::object();
#define GRAPHICS_ENUM(field, default_value) object[#field] = option_json_name(config.field);
#define GRAPHICS_INT(field, default_value, lowest) object[#field] = config.field;
#define GRAPHICS_BOOL(field, default_value) object[#field] = config.field;
    ZORVEK_GRAPHICS_FIELDS(GRAPHICS_ENUM, GRAPHICS_INT, GRAPHICS_BOOL)
#undef GRAPHICS_ENUM
#undef GRAPHICS_INT
#undef GRAPHICS_BOOL
    return object;
}

#undef ZORVEK_GRAPHICS_FIELDS

// What one device member of "controls.json" says about each slot: a binding to store, or nothing
// (the slot keeps its value).
using SlotValues = std::array<std::optional<InputField>, bindings_per_input>;
using DeviceBindings = std::array<SlotValues, static_cast<size_t>(GameInput::COUNT)>;

// Unlike read_int, this throws for a number out of range, because a clamped id would silently be a
// different binding. One bad element rejects the whole controls file.
InputField read_binding(const json& element) {
    if (!element.is_object()) {
        throw WrongType("a binding is not an object");
    }
    auto type = element.find("input_type");
    auto id = element.find("input_id");
    // A negative type is not stored as unsigned and fails here. 4294967295 is the largest type
    // accepted; 4294967296 would wrap to 0 in the 32-bit conversion.
    if (type == element.end() || !type->is_number_unsigned() ||
        type->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        throw WrongType("a binding has no valid input_type");
    }
    // Unsigned numbers are compared as uint64_t, since 18446744073709551615 read as int64_t would
    // be -1 and pass. The accepted range runs from -2147483648 to 2147483647.
    if (id == element.end() || !id->is_number_integer() ||
        (id->is_number_unsigned() ? id->get<uint64_t>() > uint64_t{INT32_MAX}
                                  : id->get<int64_t>() < INT32_MIN || id->get<int64_t>() > INT32_MAX)) {
        throw WrongType("a binding has no valid input_id");
    }
    // The sign has to survive: capture_axis stores a stick pushed the negative way as -(axis + 1),
    // so axis 0 gives -1.
    return {type->get<uint32_t>(), static_cast<int32_t>(id->get<int64_t>())};
}

// Empty when the member is missing or the top level is not an object.
std::optional<DeviceBindings> read_device_bindings(const json& controls, std::string_view member,
                                                   InputDevice device) {
    // An empty result makes apply_device_bindings reset the device. A member that is present but
    // null does not count as missing: it fails the object check below and throws.
    if (!controls.is_object() || !controls.contains(member)) {
        return std::nullopt;
    }
    const json& inputs = controls.at(member);
    if (!inputs.is_object()) {
        throw WrongType(std::string{member} + " is not an object");
    }
    // Each slot starts without a value, which later means "leave this slot alone".
    DeviceBindings bindings{};
    // The array has GameInput::COUNT elements, so get_num_inputs() must not exceed that number.
    for (int input = 0; input < get_num_inputs(); ++input) {
        SlotValues& slots = bindings[static_cast<size_t>(input)];
        auto found = inputs.find(get_input_enum_name(input));
        // An input the file does not mention, such as one added after the file was written, gets
        // its default bindings.
        if (found == inputs.end()) {
            auto defaults = default_bindings(device, input);
            for (size_t slot = 0; slot < bindings_per_input; ++slot) {
                // Slots past the end of the default list get an empty InputField and not nullopt,
                // so that an older binding there is overwritten.
                slots[slot] = slot < defaults.size() ? defaults[slot] : InputField{};
            }
        } else if (found->is_array()) {
            // A short array leaves the remaining slots without a value: with one element, only
            // slot 0 changes. Elements beyond bindings_per_input are ignored without being
            // checked.
            for (size_t slot = 0; slot < std::min(found->size(), bindings_per_input); ++slot) {
                slots[slot] = read_binding((*found)[slot]);
            }
        } else if (!found->is_null()) {
            // A null input is allowed and reaches neither this throw nor the branches above, so
            // its slots keep their bindings.
            throw WrongType(get_input_enum_name(input) + " is neither an array nor null");
        }
    }
    return bindings;
}

// Two kinds of absence are handled differently: with no bindings at all the device is reset, while
// an empty slot inside them is skipped.
void apply_device_bindings(const std::optional<DeviceBindings>& bindings, InputDevice device) {
    if (!bindings) {
        reset_input_bindings(device);
        return;
    }
    for (int input = 0; input < get_num_inputs(); ++input) {
        for (size_t slot = 0; slot < bindings_per_input; ++slot) {
            // Tests whether the optional holds a value, not what the binding is, so an empty
            // InputField is still stored.
            if (const auto& value = (*bindings)[static_cast<size_t>(input)][slot]) {
                set_input_binding(input, slot, device, *value);
            }
        }
    }
}

// Holds both devices, parsed, before either is applied, so an error in the controller member
// leaves the keyboard bindings unchanged too.
struct ControlsValues {
    std::optional<DeviceBindings> keyboard;
    std::optional<DeviceBindings> controller;
};

// For json{} both members come back empty, and apply_controls then resets both devices. That is
// how this file gets its defaults.
ControlsValues read_controls(const json& controls) {
    return {read_device_bindings(controls, "keyboard", InputDevice::Keyboard),
            read_device_bindings(controls, "controller", InputDevice::Controller)};
}

void apply_controls(const ControlsValues& values) {
    apply_device_bindings(values.keyboard, InputDevice::Keyboard);
    apply_device_bindings(values.controller, InputDevice::Controller);
}

// Writes out each slot, unused ones included. On reading, a missing input would get its defaults
// and a short array would keep old bindings, so leaving slots out would not restore the saved
// state.
json controls_json() {
    // The null members turn into objects on the first indexing with an input's name below.
    json object = {{"keyboard", nullptr}, {"controller", nullptr}};
    for (int input = 0; input < get_num_inputs(); ++input) {
        for (auto [member, device] : {std::pair{"keyboard", InputDevice::Keyboard},
                                      std::pair{"controller", InputDevice::Controller}}) {
            json slots = json::array();
            for (size_t slot = 0; slot < bindings_per_input; ++slot) {
                InputField binding = get_input_binding(input, slot, device);
                // The inner pairs start with strings, so the braces build a JSON object with the
                // two keys read_binding looks for.
                slots.push_back({{"input_type", binding.input_type}, {"input_id", binding.input_id}});
            }
            object[member][get_input_enum_name(input)] = std::move(slots);
        }
    }
    return object;
}

// The values of the file, else of its ".bak"; empty when neither can be read.
template <typename Read>
auto read_with_backup(const fs::path& path, Read read) -> std::optional<decltype(read(json{}))> {
    std::optional<decltype(read(json{}))> values;
    read_file_with_backup(path, [&](const std::string& text) {
        // The parser and the readers report bad content by throwing; here that becomes a false
        // result, which marks this text as unusable. `values` is assigned only after a complete
        // read, so it stays empty on failure.
        try {
            values = read(json::parse(text));
            return true;
        } catch (const std::exception& error) {
            // The callback is not told which of the two copies it was given, hence the wording of
            // the message.
            std::fprintf(stderr, "[Warn] Settings file \"%s\" or its backup is unreadable: %s\n",
                         path.c_str(), error.what());
            return false;
        }
    });
    return values;
}

// Reads one file and applies it; when it cannot be read, applies the defaults and writes them.
template <typename Read, typename Apply, typename Contents>
void load_settings_file(const fs::path& path, Read read, Apply apply, Contents contents) {
    // Settings that were read are applied without writing the file back.
    if (auto values = read_with_backup(path, read)) {
        apply(*values);
        return;
    }
    apply(read(json{}));
    // contents() reads the live settings, so it has to come after apply. A failed write is only
    // logged, and the defaults stay in force.
    write_settings_file(path, contents());
}

constexpr const char* general_file = "general.json";
constexpr const char* graphics_file = "graphics.json";
constexpr const char* controls_file = "controls.json";
constexpr const char* sound_file = "sound.json";

// An empty folder is get_data_folder_path's answer when it finds no place, so there is nothing to
// create. A folder that already exists is fine; a real failure throws.
void create_data_folder(const fs::path& folder) {
    if (!folder.empty()) {
        fs::create_directories(folder);
    }
}

} // namespace

// The first match wins: portable.txt in the working directory, then XDG_DATA_HOME, then HOME. With
// only HOME=/home/user set, the result is /home/user/.local/share followed by data_folder_name.
// Nothing is cached, so changing the working directory or environment between a load and a save
// can change the folder.
fs::path get_data_folder_path() {
    if (fs::exists("portable.txt")) {
        return fs::absolute(fs::current_path());
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // A relative path is treated as unset, as the XDG rules ask; otherwise the folder would depend
    // on where the program was started.
    if (data_home != nullptr && fs::path{data_home}.is_absolute()) {
        return fs::path{data_home} / data_folder_name;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path{home}.is_absolute()) {
        return fs::path{home} / ".local" / "share" / data_folder_name;
    }
    // An empty path means there is no data folder; save_config checks for it before it writes.
    return {};
}

// A name joined to this empty path stays relative to the working directory, like the paths from
// get_asset_path.
fs::path get_program_path() {
    return {};
}

// `name` has to be relative, because joining an absolute path would discard the "assets" part.
fs::path get_asset_path(std::string_view name) {
    return fs::path{"assets"} / fs::path{name};
}

// Here a missing member changes nothing and returns false, while load_config resets the device in
// that case. WrongType reaches the caller, but is thrown before the first binding is set.
bool load_input_bindings(const json& controls, std::string_view member, InputDevice device) {
    auto bindings = read_device_bindings(controls, member, device);
    if (!bindings) {
        return false;
    }
    apply_device_bindings(bindings, device);
    return true;
}

// The whole text is built before the write begins. A failure is logged here, so callers need only
// pass the result on.
bool write_settings_file(const fs::path& path, const json& value) {
    if (!write_file_with_backup(path, value.dump(4))) {
        std::fprintf(stderr, "[ERROR] Failed to write settings file \"%s\"\n", path.c_str());
        return false;
    }
    return true;
}

// The four files are independent: an unreadable one falls back to its own defaults and the others
// still load.
void load_config() {
    const fs::path folder = get_data_folder_path();
    create_data_folder(folder);

    // load_settings_file passes on only the JSON or the values, so these lambdas fix the file. The
    // reader, the setter and the contents must all name the same OptionFile.
    auto read_general = [](const json& j) { return read_game_options(j, OptionFile::General); };
    auto apply_general = [](const GameOptionValues& v) { apply_game_options(v, OptionFile::General); };
    load_settings_file(folder / general_file, read_general, apply_general,
                       [] { return game_options_json(OptionFile::General); });

    // The defaults written after a failed read come from the renderer's current configuration, so
    // set_graphics_config has to run first, as it does in load_settings_file.
    load_settings_file(folder / graphics_file, read_graphics, kavrin::renderer::set_graphics_config,
                       [] { return graphics_json(kavrin::renderer::get_graphics_config()); });

    load_settings_file(folder / controls_file, read_controls, apply_controls, controls_json);

    auto read_sound = [](const json& j) { return read_game_options(j, OptionFile::Sound); };
    auto apply_sound = [](const GameOptionValues& v) { apply_game_options(v, OptionFile::Sound); };
    load_settings_file(folder / sound_file, read_sound, apply_sound,
                       [] { return game_options_json(OptionFile::Sound); });
}

bool save_config() {
    const fs::path folder = get_data_folder_path();
    // Having no data folder is not an error: nothing is written and the save counts as successful.
    if (folder.empty()) {
        return true;
    }
    create_data_folder(folder);
    // Each result is stored before they are combined. Chaining the calls with && would stop at the
    // first failure and leave the later files unsaved.
    bool general = write_settings_file(folder / general_file, game_options_json(OptionFile::General));
    bool graphics =
        write_settings_file(folder / graphics_file, graphics_json(kavrin::renderer::get_graphics_config()));
    bool controls = write_settings_file(folder / controls_file, controls_json());
    bool sound = write_settings_file(folder / sound_file, game_options_json(OptionFile::Sound));
    return general && graphics && controls && sound;
}

} // namespace zorvek

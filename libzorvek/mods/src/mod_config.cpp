// Per-mod configuration files and the saver thread that writes them and the mod list file.
//
// Requests only name what is to be written; the values are copied from the registry when a pause
// of `save_pause_` passes without a request, so a burst of changes costs one write per file. An
// end or flush request writes what is pending at once, so no change is lost at exit.
#include "save_queue.hpp"
#include "zorvek/backup_file.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <nlohmann/json.hpp>

namespace zorvek::mods {

using nlohmann::json;

namespace {

// The JSON form of a stored value, or null when it does not fit its option.
json encode_value(const ConfigOption& option, const ConfigValueVariant& value) {
    // The option's type decides which alternative the value must hold. An enum is kept as an index
    // but written as its text, so a saved choice still means the same after the choices are
    // reordered: index 1 of "Low", "High" is written as "High".
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto* index = std::get_if<uint32_t>(&value);
        const auto& choices = std::get<ConfigOptionEnum>(option.variant).options;
        if (index != nullptr && *index < choices.size()) {
            return choices[*index];
        }
        break;
    }
    case ConfigOptionType::Number:
        if (const auto* number = std::get_if<double>(&value)) {
            return *number;
        }
        break;
    case ConfigOptionType::String:
        if (const auto* text = std::get_if<std::string>(&value)) {
            return *text;
        }
        break;
    }
    return nullptr;
}

// The stored value a JSON value gives for an option, or none when it does not fit.
ConfigValueVariant decode_value(const ConfigOption& option, const json& value) {
    switch (option.type) {
    case ConfigOptionType::Enum:
        if (value.is_string()) {
            const auto& choices = std::get<ConfigOptionEnum>(option.variant).options;
            for (size_t i = 0; i < choices.size(); ++i) {
                // get_ref compares against the string inside the JSON value without copying it for
                // each choice. Text that is no longer among the choices falls through to the empty
                // result.
                if (choices[i] == value.get_ref<const std::string&>()) {
                    return static_cast<uint32_t>(i);
                }
            }
        }
        break;
    case ConfigOptionType::Number:
        if (value.is_number()) {
            return value.get<double>();
        }
        break;
    case ConfigOptionType::String:
        if (value.is_string()) {
            return value.get<std::string>();
        }
        break;
    }
    return std::monostate{};
}

} // namespace

// Writes only the values whose option is in the schema and whose type fits it; the others are left
// out of the file. Returns whether the write succeeded.
bool save_mod_config_file(const std::filesystem::path& path, const std::string& mod_id,
                          const Version& mod_version, const Version& project_version,
                          const ConfigStorage& storage, const ConfigSchema& schema) {
    // "storage" starts as an explicit empty object, so a mod without values still writes {}.
    // parse_mod_config_file refuses a file where it is anything but an object.
    json root{{"mod_id", mod_id},
              {"mod_version", version_text(mod_version)},
              {"zorvek_version", version_text(project_version)},
              {"storage", json::object()}};
    for (const auto& [option_id, value] : storage) {
        const auto found = schema.options_by_id.find(option_id);
        if (found == schema.options_by_id.end()) {
            continue;
        }
        json encoded = encode_value(schema.options[found->second], value);
        if (!encoded.is_null()) {
            root["storage"][option_id] = std::move(encoded);
        }
    }
    return static_cast<bool>(write_file_with_backup(path, root.dump(4)));
}

// Lays the stored values over `storage`: options missing from the file, or holding a value that
// does not fit, keep what they had. Returns false with `storage` unchanged when no acceptable file
// is found.
bool parse_mod_config_file(const std::filesystem::path& path, const std::string& mod_id,
                           ConfigStorage& storage, const ConfigSchema& schema) {
    json root;
    // A main file that parses but is not this mod's configuration falls back to the ".bak" copy.
    const auto accept = [&](const std::string& text) {
        // Parses into the outer `root`, so the text that is accepted leaves its parsed form there
        // for the loop below.
        root = json::parse(text, nullptr, false, false);
        if (root.is_discarded() || !root.is_object()) {
            return false;
        }
        const auto id = root.find("mod_id");
        const auto stored = root.find("storage");
        return id != root.end() && id->is_string() && *id == mod_id && stored != root.end() &&
               stored->is_object();
    };
    if (!read_file_with_backup(path, accept)) {
        return false;
    }
    const json& stored = root["storage"];
    // Walks the schema rather than the file, so stored keys that name no current option are
    // ignored.
    for (const ConfigOption& option : schema.options) {
        const auto member = stored.find(option.id);
        if (member == stored.end()) {
            continue;
        }
        ConfigValueVariant value = decode_value(option, *member);
        if (!std::holds_alternative<std::monostate>(value)) {
            storage[option.id] = std::move(value);
        }
    }
    return true;
}

void ModContext::post(ModConfigQueueVariant request) {
    mod_config_queue_->post(std::move(request));
}

std::future<void> ModContext::request_flush() {
    auto done = std::make_shared<std::promise<void>>();
    // The future has to be taken first, because posting moves the promise pointer away.
    std::future<void> written = done->get_future();
    post(ModConfigQueueFlush{std::move(done)});
    return written;
}

// Waits without a limit for the saver thread. Calling it from that thread, or while holding a
// mutex write_pending needs, would block forever.
void ModContext::flush_config_saves() {
    request_flush().wait();
}

bool ModContext::flush_config_saves_within(std::chrono::milliseconds timeout) {
    // A timeout only ends the wait: the request stays queued and is still carried out, and the
    // shared promise is kept alive by the queue entry.
    return request_flush().wait_for(timeout) == std::future_status::ready;
}

// Body of the saver thread. Each round blocks for one request, gathers more until a pause or an
// urgent request, then writes. The pending set, the flag and the waiters are local to this thread
// and need no lock.
void ModContext::saver_thread_main() {
    std::unordered_set<std::string> mods_to_save;
    bool save_mod_list = false;
    bool running = true;
    std::vector<std::shared_ptr<std::promise<void>>> flush_waiters;
    auto apply = [&](ModConfigQueueVariant& request) {
        if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&request)) {
            // A set, so repeated requests for one mod collapse into one write.
            mods_to_save.insert(std::move(save_mod->mod_id));
        } else if (std::holds_alternative<ModConfigQueueSave>(request)) {
            save_mod_list = true;
        } else if (std::holds_alternative<ModConfigQueueEnd>(request)) {
            running = false;
        } else {
            flush_waiters.push_back(std::move(std::get<ModConfigQueueFlush>(request).done));
        }
    };
    auto urgent = [&] { return !running || !flush_waiters.empty(); };

    while (running) {
        ModConfigQueueVariant request;
        mod_config_queue_->wait_take(request);
        apply(request);
        // Every request taken restarts the pause. With a pause of 100 ms, ten changes 10 ms apart
        // lead to one write about 100 ms after the last.
        while (!urgent() && mod_config_queue_->wait_take_for(request, save_pause_)) {
            apply(request);
        }
        if (urgent()) {
            // An end or a flush covers what was posted up to it.
            while (mod_config_queue_->try_take(request)) {
                apply(request);
            }
        }
        // Has to run before the promises are fulfilled, so a caller waiting on a flush resumes
        // only after the write attempt. On an end request the loop condition is tested after this,
        // so pending changes are still handled.
        write_pending(mods_to_save, save_mod_list);
        for (const auto& waiter : flush_waiters) {
            waiter->set_value();
        }
        flush_waiters.clear();
    }
}

// Copies what it needs under the locks and writes the files after releasing them, so slow disk
// access does not hold up users of the registry.
void ModContext::write_pending(std::unordered_set<std::string>& mods_to_save, bool& save_mod_list) {
    struct ModCopy {
        std::string mod_id;
        ConfigStorage storage;
        ConfigSchema schema;
        Version version;
    };
    if (!mods_to_save.empty()) {
        std::vector<ModCopy> copies;
        std::filesystem::path directory;
        Version project_version;
        {
            std::lock_guard lock(opened_mods_mutex_);
            directory = mod_config_directory_;
            project_version = project_version_;
            for (const std::string& mod_id : mods_to_save) {
                const auto found = opened_mods_by_id_.find(mod_id);
                // The mod may have been closed since the request was posted; then there is nothing
                // left to copy.
                if (found == opened_mods_by_id_.end()) {
                    continue;
                }
                const ModHandle& mod = opened_mods_[found->second];
                // Taken while opened_mods_mutex_ is held. Other code that needs both must lock
                // them in this order, or the two threads can deadlock.
                std::lock_guard storage_lock(mod_config_storage_mutex_);
                copies.push_back(
                    ModCopy{mod_id, mod.config_storage, mod.manifest.config_schema, mod.manifest.version});
            }
        }
        for (const ModCopy& copy : copies) {
            save_mod_config_file(directory / (copy.mod_id + ".json"), copy.mod_id, copy.version,
                                 project_version, copy.storage, copy.schema);
        }
        mods_to_save.clear();
    }
    if (save_mod_list) {
        save_mod_list = false;
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        std::filesystem::path path;
        {
            std::lock_guard lock(opened_mods_mutex_);
            // The enabled set and the order are copied under one lock, so the file describes a
            // single state of the registry.
            enabled = enabled_mods_;
            for (size_t index : opened_mods_order_) {
                order.push_back(opened_mods_[index].manifest.mod_id);
            }
            path = mods_config_path_;
        }
        save_mods_config(path, enabled, order);
    }
}

} // namespace zorvek::mods

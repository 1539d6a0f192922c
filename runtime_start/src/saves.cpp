#include "zorvek/saves.hpp"

#include "kavrin/error_handling.hpp"
#include "zorvek/backup_file.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/runtime_state.hpp"

#include <atomic>
#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvek {
namespace {

constexpr int64_t round_timeout_usecs = 10'000;
constexpr uint32_t writes_per_round = 129;
// How long a fatal end waits for the writer to put a pending change on disk.
constexpr int64_t exit_flush_timeout_usecs = 1'000'000;

constexpr const char* write_failure_message =
    "Failed to write to the save file. Check your file permissions and whether the save folder has been "
    "moved to Dropbox or similar, as this can cause issues.";

struct SaveContext {
    std::mutex mutex;
    std::filesystem::path path;
    std::vector<uint8_t> buffer;
    // Set by every buffer write and cleared when the writer took the contents for the file: a flush
    // or the end writes whenever it is set, however the requests fell into rounds.
    bool dirty = false;
    moodycamel::LightweightSemaphore write_requests;
    moodycamel::LightweightSemaphore flush_requests;
    moodycamel::LightweightSemaphore write_done;
    // The kinds of write failure the user was told about since the last write that succeeded: each
    // is shown once, not at every retry. Guarded by the mutex.
    uint32_t reported_failures = 0;
    std::thread writer;
    // Set by join_save_writer, once no guest thread writes any more: the writer's last round.
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> writer_running{false};
    std::atomic<bool> writer_ended{false};
    std::atomic<uint64_t> file_writes{0};
    std::atomic<SaveType> type{SaveType::None};
};

SaveContext& saves() {
    static SaveContext context;
    return context;
}

bool range_in_buffer(const SaveContext& context, uint32_t offset, uint32_t count, const char* what) {
    if (uint64_t{offset} + count <= context.buffer.size()) {
        return true;
    }
    std::fprintf(stderr, "[WARN] Save %s of 0x%X bytes at offset 0x%X runs past the 0x%zX-byte save memory\n",
                 what, count, offset, context.buffer.size());
    return false;
}

bool range_in_guest(uint32_t guest_address, uint32_t count, const char* what) {
    if (rdram_bytes_from(sign_extend_address(guest_address)) >= count) {
        return true;
    }
    std::fprintf(stderr, "[WARN] Save %s of 0x%X bytes at guest address 0x%08X runs past guest memory\n",
                 what, count, guest_address);
    return false;
}

// Whether this kind of failure is new since the last write that succeeded (and marks it told).
bool first_failure_of_its_kind(SaveContext& context, FileWriteFailure failure) {
    const uint32_t bit = 1u << static_cast<uint32_t>(failure);
    std::lock_guard lock{context.mutex};
    const bool first = (context.reported_failures & bit) == 0;
    context.reported_failures |= bit;
    return first;
}

// Writes the buffer to the file when it changed since the last write; false when that write failed
// (the buffer then stays marked for the next try).
bool write_if_dirty() {
    SaveContext& context = saves();
    std::string contents;
    std::filesystem::path path;
    {
        std::lock_guard lock{context.mutex};
        if (!context.dirty) {
            return true;
        }
        contents.assign(context.buffer.begin(), context.buffer.end());
        path = context.path;
        context.dirty = false;
    }
    const FileWriteResult written = write_file_with_backup(path, contents);
    // Counted once the attempt is over: whoever sees the count sees the file as this write left it.
    context.file_writes.fetch_add(1);
    if (written) {
        std::lock_guard lock{context.mutex};
        context.reported_failures = 0;
        return true;
    }
    {
        std::lock_guard lock{context.mutex};
        // Only this writer clears the flag; a later request tries again.
        if (context.path == path) {
            context.dirty = true;
        }
    }
    if (first_failure_of_its_kind(context, written.failure)) {
        std::fprintf(stderr, "[ERROR] Could not %s for the save file %s\n",
                     file_write_failure_text(written.failure), path.c_str());
        kavrin::error_handling::message_box(write_failure_message);
    }
    return false;
}

void answer_flush() {
    SaveContext& context = saves();
    if (context.flush_requests.tryWait()) {
        write_if_dirty();
        context.write_done.signal();
    }
}

void writer_loop() {
    SaveContext& context = saves();
    while (!context.stop_requested.load()) {
        uint32_t count = 0;
        bool pending = false;
        while (context.write_requests.wait(round_timeout_usecs)) {
            pending = true;
            if (++count == writes_per_round) {
                break;
            }
        }
        if (pending) {
            write_if_dirty();
        }
        answer_flush();
    }
    // Whatever the game wrote before its threads stopped reaches the file, and a game thread waiting
    // on a flush is released.
    write_if_dirty();
    answer_flush();
    context.writer_ended.store(true);
}

// The fatal end's part: the writer puts a pending change on disk, if it can within the time.
void flush_before_exit() {
    SaveContext& context = saves();
    if (context.writer_running.load() && !context.writer_ended.load()) {
        context.flush_requests.signal();
        context.write_done.wait(exit_flush_timeout_usecs);
    }
}

// Everything written for the current file reaches it: the writer writes it when it runs, and a write
// that failed is tried once more here. False when the changes are still not on disk.
bool flush_current_file(SaveContext& context) {
    if (context.writer_running.load()) {
        context.flush_requests.signal();
        // A writer that has already ended answers no more flushes: the caller then takes its own.
        while (!context.write_done.wait(round_timeout_usecs)) {
            if (context.writer_ended.load() && context.flush_requests.tryWait()) {
                break;
            }
        }
    }
    return write_if_dirty();
}

// Reads the file at the buffer's path: a complete copy from the file or its ".bak", else the longest
// readable prefix (zeros past it), else zeros.
void read_save_file(SaveContext& context) {
    std::error_code error;
    std::filesystem::create_directories(context.path.parent_path(), error);
    if (error) {
        const std::string text = "Failed to create the save folder " + context.path.parent_path().string() +
                                 ": " + error.message();
        kavrin::error_handling::message_box(text.c_str());
        KAVRIN_QUICK_EXIT(1);
    }
    const size_t size = context.buffer.size();
    std::optional<std::string> contents = read_file_with_backup(
        context.path, [size](const std::string& bytes) { return bytes.size() >= size; });
    if (!contents) {
        contents = read_file_with_backup(context.path, [](const std::string&) { return true; });
    }
    // Past the end of a short file, the save memory is blank, never what the previous file held.
    std::fill(context.buffer.begin(), context.buffer.end(), uint8_t{0});
    if (contents) {
        std::memcpy(context.buffer.data(), contents->data(), std::min(size, contents->size()));
    }
}

std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path{std::u8string{text.begin(), text.end()}};
}

} // namespace

uint32_t save_type_size(SaveType type) {
    switch (type) {
    case SaveType::None:
        return 0;
    case SaveType::Eeprom4K:
        return 512;
    case SaveType::Eeprom16K:
        return 2048;
    case SaveType::Sram:
        return 32768;
    case SaveType::FlashRam:
    case SaveType::Any:
        return 131072;
    }
    return 0;
}

bool save_type_allows_eeprom(SaveType type) {
    return type == SaveType::Eeprom4K || type == SaveType::Eeprom16K || type == SaveType::Any;
}
bool save_type_allows_sram(SaveType type) {
    return type == SaveType::Sram || type == SaveType::Any;
}
bool save_type_allows_flash(SaveType type) {
    return type == SaveType::FlashRam || type == SaveType::Any;
}

void set_save_type(SaveType type) {
    saves().type.store(type);
}
SaveType get_save_type() {
    return saves().type.load();
}

bool save_write(const uint8_t* rdram, uint32_t guest_address, uint32_t offset, uint32_t count) {
    SaveContext& context = saves();
    {
        std::lock_guard lock{context.mutex};
        if (!range_in_buffer(context, offset, count, "write") ||
            !range_in_guest(guest_address, count, "write")) {
            return false;
        }
        copy_from_guest(rdram, sign_extend_address(guest_address), context.buffer.data() + offset, count);
        context.dirty = true;
    }
    context.write_requests.signal();
    return true;
}

bool save_write_bytes(const uint8_t* bytes, uint32_t offset, uint32_t count) {
    SaveContext& context = saves();
    {
        std::lock_guard lock{context.mutex};
        if (!range_in_buffer(context, offset, count, "write")) {
            return false;
        }
        std::memcpy(context.buffer.data() + offset, bytes, count);
        context.dirty = true;
    }
    context.write_requests.signal();
    return true;
}

bool save_read(uint8_t* rdram, uint32_t guest_address, uint32_t offset, uint32_t count) {
    SaveContext& context = saves();
    std::lock_guard lock{context.mutex};
    if (!range_in_buffer(context, offset, count, "read") || !range_in_guest(guest_address, count, "read")) {
        return false;
    }
    copy_to_guest(rdram, sign_extend_address(guest_address), context.buffer.data() + offset, count);
    return true;
}

void init_saves(uint8_t* /*rdram*/) {
    SaveContext& context = saves();
    {
        std::lock_guard lock{context.mutex};
        context.path = runtime_data_folder_path() / "saves" / utf8_path(current_game_id() + ".bin");
        context.buffer.resize(save_type_size(context.type.load()), 0);
        context.dirty = false;
        read_save_file(context);
    }
    if (!context.writer.joinable()) {
        context.stop_requested.store(false);
        context.writer_ended.store(false);
        context.writer_running.store(true);
        context.writer = std::thread(writer_loop);
        kavrin::error_handling::add_exit_flush(flush_before_exit);
    }
}

bool is_valid_save_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

bool change_save_file(const std::string& folder, const std::string& name) {
    if ((!folder.empty() && !is_valid_save_name(folder)) || !is_valid_save_name(name)) {
        const std::string text = "A mod asked for the save file \"" + folder + (folder.empty() ? "" : "/") +
                                 name +
                                 "\", which is not a plain file name. The current save file stays in use.";
        kavrin::error_handling::message_box(text.c_str());
        return false;
    }
    SaveContext& context = saves();
    // Switching with the current file's last changes unwritten would lose them: one more try, and
    // the switch is refused when that fails too.
    if (!flush_current_file(context)) {
        const std::string text = "The save file " + get_save_file_path().string() +
                                 " could not be written, so it stays in use: switching to \"" + folder +
                                 (folder.empty() ? "" : "/") + name + "\" now would lose its latest changes.";
        kavrin::error_handling::message_box(text.c_str());
        return false;
    }
    std::filesystem::path path = runtime_data_folder_path() / "saves";
    if (!folder.empty()) {
        path /= utf8_path(folder);
    }
    path /= utf8_path(name + ".bin");
    std::lock_guard lock{context.mutex};
    context.path = std::move(path);
    context.dirty = false;
    read_save_file(context);
    return true;
}

std::filesystem::path get_save_file_path() {
    std::lock_guard lock{saves().mutex};
    return saves().path;
}

void join_save_writer() {
    SaveContext& context = saves();
    if (context.writer.joinable()) {
        context.stop_requested.store(true);
        context.write_requests.signal(); // ends the round at once
        context.writer.join();
        context.writer_running.store(false);
    }
}

uint64_t save_file_write_count() {
    return saves().file_writes.load();
}

} // namespace zorvek

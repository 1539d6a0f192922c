// rsp_run_task: runs one audio task outside the program, so that any task can be reproduced.
//
// Reads a guest memory image, places the data segment and the command list in it, builds the task
// record, runs the audio microcode through the task glue, and writes the resulting image (and,
// if asked, the data memory). All files are in the console's byte order (big-endian), the image
// starting at physical address 0.
#include "rsp/rsp.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <zorvek/tool_options.hpp>

namespace {

constexpr uint32_t image_limit = 0x1000000; // transfers reach physical addresses below 16 MiB
constexpr uint32_t image_margin = 0x10000;  // the longest transfer may run past them
// The last 0x40 bytes below the image limit. main() keeps the segment and the list below this
// address.
constexpr uint32_t task_record_address = 0xFFFFC0;

const char usage[] =
    "usage: rsp_run_task --segment FILE --list FILE --out FILE [--image FILE] [--dmem-out FILE]\n"
    "                    [--segment-at ADDRESS] [--list-at ADDRESS]\n"
    "  --image       guest memory image to start from (default: all zero), at most 16 MiB\n"
    "  --segment     the task's data segment (its first 3968 bytes are used)\n"
    "  --list        the audio command list (8 bytes per command)\n"
    "  --segment-at  physical address for the segment (default 0xF00000)\n"
    "  --list-at     physical address for the command list (default 0xF80000)\n"
    "  --out         where the resulting guest memory image is written\n"
    "  --dmem-out    where the 4096 bytes of data memory are written afterwards\n"
    "The task record is placed at 0xFFFFC0. Exit status: 0 finished, 1 bad input, 2 task failed.\n";

// Returns nothing only when the file can't be opened. An empty file gives an empty vector, which
// counts as read.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. Empty text needs its own test
// because strtoul would turn it into a valid 0. An overflowing or negative number comes back as a
// huge value and fails the limit, and 0xF80004 fails the alignment test.
std::optional<uint32_t> parse_address(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value >= image_limit || (value & 7) != 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Returns the exit status for bad input, so that main() can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "rsp_run_task: %s\n", message.c_str());
    return 1;
}

// Ignores the task and gives the audio microcode for any record, which suits a tool that builds
// only audio tasks.
RspUcodeFunc* audio_microcode(const OSTask*) {
    return &aspMain;
}

} // namespace

int main(int argc, char** argv) {
    const zorvek::ToolOptions options = zorvek::parseToolOptions(
        argc, argv, {"--image", "--segment", "--list", "--out", "--dmem-out", "--segment-at", "--list-at"});
    // A status here means that the run ends at this point; without one, the options can be used.
    if (const std::optional<int> status = options.finish("rsp_run_task", usage)) {
        return *status;
    }
    const std::string image_path = options.value("--image");
    const std::string segment_path = options.value("--segment");
    const std::string list_path = options.value("--list");
    const std::string out_path = options.value("--out");
    const std::string dmem_path = options.value("--dmem-out");
    uint32_t segment_at = 0xF00000, list_at = 0xF80000;
    // Each option is paired with the variable that holds its default, so an option that was not
    // given leaves the default in place.
    for (const auto& [option, at] :
         {std::pair{"--segment-at", &segment_at}, std::pair{"--list-at", &list_at}}) {
        if (!options.has(option)) {
            continue;
        }
        const auto address = parse_address(options.value(option));
        if (!address) {
            return fail("bad address " + options.value(option) +
                        " (an 8-byte-aligned physical address below 0x1000000)");
        }
        *at = *address;
    }
    if (segment_path.empty() || list_path.empty() || out_path.empty()) {
        std::fputs(usage, stderr);
        return fail("--segment, --list and --out are required");
    }

    std::vector<uint8_t> image;
    if (!image_path.empty()) {
        auto bytes = read_file(image_path);
        if (!bytes) {
            return fail("cannot read " + image_path);
        }
        if (bytes->size() > image_limit) {
            return fail(image_path + " is larger than 16 MiB");
        }
        image = std::move(*bytes);
    }
    const auto segment = read_file(segment_path);
    const auto list = read_file(list_path);
    if (!segment) {
        return fail("cannot read " + segment_path);
    }
    if (!list) {
        return fail("cannot read " + list_path);
    }
    // The end may touch the record but not pass it. A list at the default 0xF80000 can be at most
    // 0x7FFC0 bytes long.
    if (segment_at + segment->size() > task_record_address || list_at + list->size() > task_record_address) {
        return fail("the segment or the command list does not fit below the task record at 0xFFFFC0");
    }
    // Both ranges exclude their end, so a segment of 0x80000 bytes at 0xF00000 may end exactly
    // where the list begins at 0xF80000.
    if ((segment_at < list_at + list->size()) && (list_at < segment_at + segment->size())) {
        return fail("the segment and the command list overlap");
    }

    // Guest memory in the program's layout: physical byte P at index P ^ 3.
    std::vector<uint32_t> words((image_limit + image_margin) / 4, 0);
    uint8_t* rdram = reinterpret_cast<uint8_t*>(words.data());
    const auto place = [&](uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // On a little-endian host this turns the big-endian bytes 12 34 56 78 into the 32-bit
            // word 0x12345678, because byte 0 goes to index 3 and byte 3 to index 0.
            rdram[(address + i) ^ 3] = bytes[i];
        }
    };
    // The image goes in first, so the segment and the list replace whatever it holds at their
    // addresses.
    place(0, image);
    place(segment_at, *segment);
    place(list_at, *list);
    OSTask task{};
    task.type = zorvek::task_type_audio;
    // The record carries virtual addresses: physical 0xF00000 becomes 0x80F00000.
    task.ucode_data = 0x80000000 | segment_at;
    task.ucode_data_size = static_cast<uint32_t>(segment->size());
    task.data_ptr = 0x80000000 | list_at;
    task.data_size = static_cast<uint32_t>(list->size());
    // The record is stored directly, without the index swap, because its host-order words already
    // have the layout of guest memory. It is written last and replaces any image bytes at that
    // place.
    auto* record = reinterpret_cast<OSTask*>(rdram + task_record_address);
    *record = task;

    rsp_init();
    // Must come before the run, as this callback is what supplies the microcode for the task.
    zorvek::set_rsp_callbacks(RspCallbacks{&audio_microcode});
    const bool finished = rsp_run_task(rdram, record);

    // The image was limited to 16 MiB above, so the output is a full 16 MiB even for a short or
    // absent input image. The margin behind it is not written out.
    std::vector<uint8_t> result(std::max<size_t>(image.size(), image_limit));
    for (size_t i = 0; i < result.size(); ++i) {
        // The same index swap in reverse brings the bytes back to big-endian order.
        result[i] = rdram[i ^ 3];
    }
    if (!write_file(out_path, result)) {
        return fail("cannot write " + out_path);
    }
    if (!dmem_path.empty()) {
        std::vector<uint8_t> dmem(rsp::dmem_size);
        for (uint32_t a = 0; a < rsp::dmem_size; ++a) {
            dmem[a] = rsp::dmem_read_u8(a);
        }
        if (!write_file(dmem_path, dmem)) {
            return fail("cannot write " + dmem_path);
        }
    }
    // Both outputs are written before the task's result is looked at, so a failed task still
    // leaves its memory behind for inspection.
    return finished ? 0 : 2;
}

// The developer tool reproduces a task from files: the image it writes equals the guest memory
// of the same task run in this process.
#include "support/audio_fixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace {

using namespace rsp;
using namespace rsp::testing;

void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::vector<uint8_t> read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
// A folder of this process's own, so that parallel runs of the suite do not share files; it goes
// with the test (the tool's images are 16 MiB each).
struct ScratchDir {
    explicit ScratchDir(const std::string& name)
        : path(std::filesystem::path(::testing::TempDir()) / (name + "_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path path;
};
int run_tool(const std::string& arguments) {
    const int status =
        std::system((std::string(RSP_RUN_TASK_TOOL) + " " + arguments + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RspRunTaskTool, WritesTheImageTheTaskLeaves) {
    const ScratchDir scratch("rsp_run_task_tool");
    const std::filesystem::path& dir = scratch.path;
    const ConstantSet set = standard_constants();
    // Input samples in the image; the list resamples them and saves the result.
    GuestImage image;
    std::vector<int16_t> samples(64);
    for (int i = 0; i < 64; ++i) {
        samples[i] = static_cast<int16_t>(i * 500 - 16000);
    }
    image.write_samples(0x10000, samples);
    CommandList list(set);
    list.load_buffer(0x400, 128, 0x10000).set_buffers(0x400, 0x600, 64).resample(1, 0x6000, 0x20000);
    list.save_buffer(0x600, 64, 0x30000);
    std::vector<uint8_t> list_bytes;
    for (uint32_t word : list.words()) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            list_bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    write(dir / "image.bin", image.read_bytes(0, 0x40000));
    write(dir / "segment.bin", data_segment(set));
    write(dir / "list.bin", list_bytes);

    EXPECT_EQ(run_tool("--image " + (dir / "image.bin").string() + " --segment " +
                       (dir / "segment.bin").string() + " --list " + (dir / "list.bin").string() + " --out " +
                       (dir / "out.bin").string() + " --dmem-out " + (dir / "dmem.bin").string()),
              0);
    reset_dmem();
    ASSERT_TRUE(run_audio_task(image, set, list));
    const std::vector<uint8_t> out = read(dir / "out.bin");
    ASSERT_EQ(out.size(), 0x1000000u);
    const std::vector<uint8_t> expected = image.read_bytes(0x30000, 64);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 0x30000, out.begin() + 0x30040), expected);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 0x20000, out.begin() + 0x20020),
              image.read_bytes(0x20000, 32));
    EXPECT_NE(expected, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(read(dir / "dmem.bin").size(), 4096u);
}

TEST(RspRunTaskTool, RejectsBadInputWithAMessage) {
    const ScratchDir scratch("rsp_run_task_tool_bad");
    const std::filesystem::path& dir = scratch.path;
    write(dir / "segment.bin", std::vector<uint8_t>(16, 0));
    write(dir / "list.bin", std::vector<uint8_t>(8, 0)); // one command: index 0 of a zero segment
    const std::string files =
        " --segment " + (dir / "segment.bin").string() + " --list " + (dir / "list.bin").string();
    EXPECT_EQ(run_tool(files), 1); // no --out
    EXPECT_EQ(run_tool(files + " --out " + (dir / "o.bin").string() + " --segment-at 0x123"), 1);
    EXPECT_EQ(
        run_tool(files + " --out " + (dir / "o.bin").string() + " --image " + (dir / "missing.bin").string()),
        1);
    EXPECT_EQ(run_tool(files + " --out " + (dir / "o.bin").string() + " --list-at 0xF00000"), 1); // overlap
    // Index 0 of an all-zero segment jumps to 0x1000, where no code is: the task fails.
    EXPECT_EQ(run_tool(files + " --out " + (dir / "o.bin").string()), 2);
}

} // namespace

/*
 * Runs the SPIR-V command-line tools for the tests and converts between module text, words and
 * bytes. A call writes its input to a uniquely named file in a scratch folder, starts the tool
 * through the shell with its output sent to a log, and reads the result back. The folder is made
 * on first use and deleted at exit. The remaining functions walk a module's words to list its
 * blocks and count its terminators, so that two optimizers' results can be compared without
 * comparing their text.
 */
#include "spirv_tools.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace Lumarc::test {

namespace {

std::string writeFile(const std::string& name, const void* data, size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    // The stream is flushed and closed when the function returns, so a tool started afterwards
    // sees the complete file.
    std::ofstream file(path, std::ios::binary);
    file.write(static_cast<const char*>(data), std::streamsize(size));
    return path;
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The counter is atomic and shared by all stems, so names do not repeat within the process even
// when several threads ask for one.
std::string uniqueName(const char* stem) {
    static std::atomic<uint32_t> counter{0};
    return std::string(stem) + std::to_string(counter++);
}

} // namespace

const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumarc-spirv-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name from here on.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no scratch folder: " << strerror(errno);
        }
        // atexit takes a plain function, which cannot capture, hence the static copy. It is
        // constructed before the handler is registered and so is destroyed after the handler has
        // run.
        static const std::string removeAtExit = pattern;
        atexit([] { std::filesystem::remove_all(removeAtExit); });
        return pattern;
    }();
    return folder;
}

ToolResult runTool(const std::string& commandLine) {
    const std::string log = scratchFolder() + "/" + uniqueName("log");
    // Success is exit status 0. A tool the shell cannot find fails as well, and the shell's
    // message ends up in the log.
    const int status = std::system((commandLine + " >" + log + " 2>&1").c_str());
    return {status == 0, readText(log)};
}

// Ids written as numbers keep them, which lets the tests look for %101 in the output. A failed run
// is reported but does not stop the test; without an output file the result is empty.
std::vector<uint32_t> assemble(const std::string& text, const std::string& targetEnv) {
    const std::string name = uniqueName("fixture");
    const std::string source = writeFile(name + ".spvasm", text.data(), text.size());
    const std::string binary = scratchFolder() + "/" + name + ".spv";
    const ToolResult result =
        runTool("spirv-as --preserve-numeric-ids --target-env " + targetEnv + " -o " + binary + " " + source);
    EXPECT_TRUE(result.succeeded) << result.output;
    const std::string bytes = readText(binary);
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::string disassemble(const std::vector<uint8_t>& bytes) {
    const std::string binary = writeFile(uniqueName("module") + ".spv", bytes.data(), bytes.size());
    const ToolResult result = runTool("spirv-dis --raw-id --no-header --no-indent " + binary);
    EXPECT_TRUE(result.succeeded) << result.output;
    return result.output;
}

std::string disassemble(const std::vector<uint32_t>& words) {
    return disassemble(bytesOf(words));
}

ToolResult validate(const std::vector<uint8_t>& bytes, const std::string& targetEnv) {
    const std::string binary = writeFile(uniqueName("module") + ".spv", bytes.data(), bytes.size());
    return runTool("spirv-val --scalar-block-layout --target-env " + targetEnv + " " + binary);
}

std::vector<uint32_t> optimize(const std::vector<uint32_t>& words, const std::string& passes) {
    const std::string name = uniqueName("peer");
    const std::string input = writeFile(name + ".spv", words.data(), words.size() * 4);
    const std::string output = scratchFolder() + "/" + name + "-out.spv";
    const ToolResult result =
        runTool("spirv-opt --scalar-block-layout " + passes + " -o " + output + " " + input);
    EXPECT_TRUE(result.succeeded) << result.output;
    return wordsOf([&] {
        const std::string bytes = readText(output);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }());
}

std::vector<uint32_t> terminatorCounts(const std::vector<uint32_t>& words) {
    constexpr uint32_t OpBranch = 249;
    constexpr uint32_t OpUnreachable = 255;
    // Seven slots, for opcodes 249 to 255: slot 0 counts OpBranch and slot 2 OpSwitch.
    std::vector<uint32_t> counts(OpUnreachable - OpBranch + 1, 0);
    // Starts after the five header words and steps by the count in each instruction's high half; a
    // count of 0 ends the walk, which could not advance otherwise.
    for (size_t position = 5; position < words.size() && (words[position] >> 16) != 0;
         position += words[position] >> 16) {
        const uint32_t opcode = words[position] & 0xFFFFu;
        // A switch left with only its default is a plain branch (the specializer keeps the switch and
        // its selection merge, the peer writes an OpBranch).
        constexpr uint32_t OpSwitch = 251;
        // Three words are the opcode, the selector and the default; each 32-bit case would add two
        // more.
        const bool defaultOnly = opcode == OpSwitch && (words[position] >> 16) == 3;
        if (opcode >= OpBranch && opcode <= OpUnreachable) {
            ++counts[(defaultOnly ? OpBranch : opcode) - OpBranch];
        }
    }
    return counts;
}

// The ids come in module order, so comparing two lists also compares the order of the blocks.
std::vector<uint32_t> labelIds(const std::vector<uint32_t>& words) {
    constexpr uint32_t OpLabel = 248;
    std::vector<uint32_t> labels;
    for (size_t position = 5; position < words.size() && (words[position] >> 16) != 0;
         position += words[position] >> 16) {
        if ((words[position] & 0xFFFFu) == OpLabel) {
            labels.push_back(words[position + 1]);
        }
    }
    return labels;
}

std::vector<uint32_t> peerSpecialize(const std::vector<uint32_t>& words,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& values) {
    std::string defaults;
    for (const auto& [specId, value] : values) {
        // Builds a space-separated list: {0, 2} and {1, 5} become "0:2 1:5". The quotes below make
        // the shell pass it as one argument.
        defaults += (defaults.empty() ? "" : " ") + std::to_string(specId) + ":" + std::to_string(value);
    }
    // The order matters: values are set before freezing turns spec constants into plain ones,
    // which constant propagation can then use to decide the branches that the last two passes
    // clear away.
    return optimize(
        words, "--set-spec-const-default-value \"" + defaults +
                   "\" --freeze-spec-const --ccp --eliminate-dead-branches --eliminate-dead-code-aggressive");
}

std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    // The division rounds down, so one to three trailing bytes would be dropped.
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

} // namespace Lumarc::test

// The SPIRV-Tools programs as outside references for the tests: spirv-as builds fixtures from text,
// spirv-dis shows results, spirv-val judges them and spirv-opt is the peer optimizer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Lumarc::test {

struct ToolResult {
    bool succeeded = false;
    std::string output; // standard output and error
};

// A private folder for one test process's files, removed at exit.
const std::string& scratchFolder();

ToolResult runTool(const std::string& commandLine);

std::vector<uint32_t> assemble(const std::string& text, const std::string& targetEnv = "spv1.3");
std::string disassemble(const std::vector<uint32_t>& words);
std::string disassemble(const std::vector<uint8_t>& bytes);
ToolResult validate(const std::vector<uint8_t>& bytes, const std::string& targetEnv = "spv1.3");
std::vector<uint32_t> optimize(const std::vector<uint32_t>& words, const std::string& passes);

// How many of each block terminator a module has (index: opcode - OpBranch), the shape that two
// optimizers folding the same constants agree on.
std::vector<uint32_t> terminatorCounts(const std::vector<uint32_t>& words);

// The ids of the module's labels in module order.
std::vector<uint32_t> labelIds(const std::vector<uint32_t>& words);

// spirv-opt's passes that do what the specializer does: the values as defaults, frozen, propagated,
// dead branches folded and dead code removed.
std::vector<uint32_t> peerSpecialize(const std::vector<uint32_t>& words,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& values);

std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& words);

} // namespace Lumarc::test

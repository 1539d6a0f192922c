// Runs the cross disassembler over a list of words and compares its text with the decoder's.
#include "objdump_check.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace N64Zorvek::testing {

// Writes the words to a temporary file as raw big-endian code, has objdump disassemble it as if it
// were loaded at vram, and reads the listing back through a pipe. Each line's slot in the result
// comes from its printed address, not from line order, so the texts keep the order of the input
// words. A slot that no line fills stays an empty string.
std::vector<std::string> objdump_disassemble(const std::vector<uint32_t>& words, uint32_t vram) {
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("n64zorvek_objdump_" + std::to_string(getpid()) + ".bin");
    {
        // The inner scope closes the stream, which flushes the file before objdump opens it.
        std::ofstream out(file, std::ios::binary);
        for (uint32_t word : words) {
            char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                             static_cast<char>(word >> 8), static_cast<char>(word)};
            out.write(bytes, 4);
        }
    }
    char vma[32];
    std::snprintf(vma, sizeof vma, "0x%x", vram);
    // Without -z objdump skips runs of zero words, and their slots would stay empty.
    std::string command =
        "mips-linux-gnu-objdump -D -b binary -m mips:4300 -M no-aliases -EB -z --adjust-vma=" +
        std::string(vma) + " " + file.string();
    std::vector<std::string> texts(words.size());
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "ffffffff80000004:\t27bdffe0 \taddiu\tsp,sp,-32\n"
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        size_t colon = text.find(":\t");
        if (colon == std::string::npos) {
            continue;
        }
        uint64_t address = std::stoull(text.substr(0, colon), nullptr, 16);
        size_t tab = text.find('\t', colon + 2);
        if (tab == std::string::npos) {
            continue;
        }
        // Cutting the address to 32 bits drops the printed sign extension: ffffffff80000004 with
        // vram 0x80000000 gives 4 / 4 = 1.
        uint64_t index = (static_cast<uint32_t>(address) - vram) / 4;
        if (index < texts.size()) {
            texts[index] = text.substr(tab + 1);
        }
    }
    pclose(pipe);
    std::filesystem::remove(file);
    return texts;
}

} // namespace N64Zorvek::testing

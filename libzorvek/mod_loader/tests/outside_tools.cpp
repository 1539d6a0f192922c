/*
 * Runs command-line tools through the shell and turns what they print into values, and reads code
 * bytes back from the running executable's own file. The parsers share one path: run() gathers a
 * command's standard output, then each line is split and kept only if it has the expected shape,
 * which drops headings and labels. They look at the text alone, so a command that prints nothing
 * yields false or an empty list.
 */
#include "outside_tools.hpp"

#include <cstdio>
#include <elf.h>
#include <fstream>
#include <link.h>
#include <sstream>
#include <unistd.h>

namespace zorvek::mods::testing {

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

CommandOutput run(const std::string& command) {
    CommandOutput out{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out.text += buffer;
    }
    // This is the wait status, not the plain exit code: an exit with 1 reads as 256 on Linux. The
    // -1 set above stays when the pipe cannot be opened.
    out.status = pclose(pipe);
    return out;
}

// The address and size of a function of the cartridge's ELF, as the cross toolchain's nm gives them.
bool nm_function(const std::string& name, uint32_t& address, uint32_t& size) {
    CommandOutput nm = run("mips-linux-gnu-nm -S " + std::string(ZORVEK_CARTRIDGE_ELF));
    std::istringstream lines(nm.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string at, length, kind, symbol;
        // A symbol that nm lists without a size or an address has fewer than four fields, so the
        // extraction fails and the line is skipped.
        if (fields >> at >> length >> kind >> symbol && symbol == name) {
            address = static_cast<uint32_t>(std::stoul(at, nullptr, 16));
            size = static_cast<uint32_t>(std::stoul(length, nullptr, 16));
            return true;
        }
    }
    return false;
}

// The instruction words the cross disassembler shows from `address` to `end`.
std::vector<uint32_t> objdump_words(uint32_t address, uint32_t end) {
    CommandOutput dump = run("mips-linux-gnu-objdump -d --start-address=0x" + hex(address) +
                             " --stop-address=0x" + hex(end) + " " + ZORVEK_CARTRIDGE_ELF);
    std::vector<uint32_t> words;
    std::istringstream lines(dump.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string at, word;
        // In "80001000:  27bdffe0  addiu ..." the first field ends in a colon and the second has
        // eight digits; a label line "80001000 <name>:" fails the colon test.
        if (fields >> at >> word && at.size() > 1 && at.back() == ':' && word.size() == 8) {
            words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return words;
}

std::vector<std::string> host_instructions(std::span<const uint8_t> bytes) {
    const std::string path = "/tmp/zorvek_host_code_" + std::to_string(::getpid()) + ".bin";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // objdump opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CommandOutput dump = run("objdump -D -b binary -mi386:x86-64 " + path);
    std::remove(path.c_str());
    // Lines read "   0:\t48 b8 ... \tmovabs $0x...,%rax".
    std::vector<std::string> instructions;
    std::istringstream lines(dump.text);
    std::string line;
    while (std::getline(lines, line)) {
        // Long instructions spill their remaining bytes onto a further line that has no second
        // tab, so each instruction is taken once.
        const size_t first_tab = line.find('\t'), second_tab = line.find('\t', first_tab + 1);
        if (first_tab != std::string::npos && second_tab != std::string::npos && line.find(':') < first_tab) {
            std::string instruction = line.substr(second_tab + 1);
            for (size_t blank; (blank = instruction.find("  ")) != std::string::npos;) {
                instruction.erase(blank, 1);
            }
            instructions.push_back(instruction);
        }
    }
    return instructions;
}

std::array<uint8_t, 16> executable_file_bytes(const void* address) {
    // The executable's file offset of the address, through its loaded segments.
    struct Search {
        uintptr_t address;
        long offset = -1;
    } search{reinterpret_cast<uintptr_t>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            // Removing the load bias gives the address as the program headers state it.
            const uintptr_t vaddr = s.address - info->dlpi_addr;
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                // The file size is the bound, not the memory size, because zero-filled data past
                // it has no bytes in the file. All 16 bytes must lie inside one segment.
                if (segment.p_type == PT_LOAD && vaddr >= segment.p_vaddr &&
                    vaddr + 16 <= segment.p_vaddr + segment.p_filesz) {
                    // With p_vaddr 0x2000 and p_offset 0x1000, vaddr 0x2340 gives offset 0x1340.
                    s.offset = static_cast<long>(segment.p_offset + (vaddr - segment.p_vaddr));
                }
            }
            return 1; // the executable comes first
        },
        &search);
    std::array<uint8_t, 16> bytes{};
    std::ifstream file("/proc/self/exe", std::ios::binary);
    // An address in no segment leaves the offset at -1, and the result stays all zeros.
    if (search.offset >= 0 && file.seekg(search.offset)) {
        file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    }
    return bytes;
}

} // namespace zorvek::mods::testing

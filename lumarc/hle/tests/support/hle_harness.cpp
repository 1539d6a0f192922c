/*
 * Builds guest memory the way the console would hold it and runs display lists over it. Byte
 * writers swap each address within its word, while word writers copy host-order words straight in.
 * A test build's segments and its database rows come from one seeded generator, so the hashes in
 * the rows match what `placeMicrocode` wrote. That call comes before `runTask`, which loads the
 * segments and walks the list. Two helpers capture the output of a function and of a shell
 * command.
 */
#include "hle_harness.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

namespace Lumarc::testing {

std::vector<uint8_t> segmentBytes(uint32_t seed, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// The state and the interpreter hold raw pointers to each other, and the state points into this
// object, so a harness must stay at the address where it was constructed.
Harness::Harness(GBIDatabase database)
    : interpreter(std::move(database)), state(memory_.rdram(), &miInterrupt, nullptr) {
    state.interpreter = &interpreter;
    interpreter.state = &state;
    state.rdp->setGBI(interpreter.gbiManager.getRDPGBI());
}

// Guest words lie in host order, so the byte at address n sits at host offset n ^ 3: bytes 12 34
// 56 78 at 0x100 go to 0x103 down to 0x100, and `readWord` returns 0x12345678 on a little-endian
// host.
void Harness::writeBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        rdram()[(address + i) ^ 3] = bytes[i];
    }
}

void Harness::writeWords(uint32_t address, const std::vector<uint32_t>& words) {
    std::memcpy(rdram() + address, words.data(), words.size() * 4);
}

uint32_t Harness::readWord(uint32_t address) {
    uint32_t word;
    std::memcpy(&word, rdram() + address, 4);
    return word;
}

void Harness::writeFixedMatrix(uint32_t address, const double elements[16]) {
    std::vector<uint8_t> bytes(64);
    for (int i = 0; i < 16; i++) {
        // Rounds to 16.16 and splits the result: the first 32 bytes hold the integer halves, the
        // last 32 the fractions. -1.0101 becomes 0xFFFEFD6A, so FFFE goes to the first part and
        // FD6A to the second.
        const auto fixed = static_cast<int32_t>(std::lround(elements[i] * 65536.0));
        const auto bits = static_cast<uint32_t>(fixed);
        bytes[2 * i] = static_cast<uint8_t>(bits >> 24);
        bytes[2 * i + 1] = static_cast<uint8_t>(bits >> 16);
        bytes[32 + 2 * i] = static_cast<uint8_t>(bits >> 8);
        bytes[32 + 2 * i + 1] = static_cast<uint8_t>(bits);
    }
    writeBytes(address, bytes);
}

void Harness::writeFloatMatrix(uint32_t address, const float elements[16]) {
    std::memcpy(rdram() + address, elements, 64);
}

void Harness::placeMicrocode(const TestMicrocode& microcode, uint32_t textAt, uint32_t dataAt) {
    writeBytes(textAt, segmentBytes(microcode.seed, microcode.textSize));
    // The data segment has its own byte stream at seed + 1000; `dataRow` must use the same offset
    // or its hash would not match.
    writeBytes(dataAt, segmentBytes(microcode.seed + 1000, microcode.dataSize));
}

std::vector<uint8_t> consoleBytes(const uint32_t* words, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; i++) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(words[i] >> shift));
        }
    }
    return bytes;
}

GBISegmentEntry segmentRow(const std::vector<uint8_t>& bigEndian, std::vector<const char*> names) {
    // The size must be a multiple of 4: with 6 bytes, index 4 would land at 7, past the end.
    std::vector<uint8_t> hostOrder(bigEndian.size());
    for (size_t i = 0; i < bigEndian.size(); i++) {
        hostOrder[i ^ 3] = bigEndian[i];
    }
    GBISegmentEntry entry{
        static_cast<uint32_t>(bigEndian.size()), XXH3_64bits(hostOrder.data(), hostOrder.size()), {}};
    for (const char* name : names) {
        entry.descriptors.push_back(findGBIDescriptor(name));
    }
    return entry;
}

GBISegmentEntry textRow(const TestMicrocode& microcode, std::vector<const char*> descriptors) {
    return segmentRow(segmentBytes(microcode.seed, microcode.textSize), std::move(descriptors));
}

GBISegmentEntry dataRow(const TestMicrocode& microcode, std::vector<const char*> descriptors) {
    return segmentRow(segmentBytes(microcode.seed + 1000, microcode.dataSize), std::move(descriptors));
}

GBIDatabase databaseFor(const TestMicrocode& microcode, const char* descriptor) {
    return databaseOf({textRow(microcode, {descriptor})}, {dataRow(microcode, {descriptor})});
}

void Harness::runTask(const std::vector<uint32_t>& list, uint32_t address) {
    writeWords(address, list);
    state.rsp->reset();
    interpreter.loadUCode(text_address, data_address, true);
    interpreter.processDisplayLists(address, state.fromRDRAM(address));
}

GBIDatabase databaseOf(std::vector<GBISegmentEntry> text, std::vector<GBISegmentEntry> data) {
    return GBIDatabase{std::move(text), std::move(data)};
}

std::string captureOutput(int fd, const std::function<void()>& body) {
    std::fflush(nullptr);
    char path[] = "/tmp/lumarc_output_XXXXXX";
    // A file takes the output rather than a pipe, because nothing reads until `body` returns and a
    // full pipe would block it.
    const int file = mkstemp(path);
    const int saved = dup(fd);
    dup2(file, fd);
    body();
    // Text that `body` left in stdio buffers must reach the file before the descriptor is put
    // back.
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::string text;
    // `file` and the redirected descriptor share one offset, which the writes left at the end.
    lseek(file, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = read(file, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(file);
    unlink(path);
    return text;
}

std::string runCommand(const std::string& command, int* status) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    const int result = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return output;
}

} // namespace Lumarc::testing

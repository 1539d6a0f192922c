// Fixtures of the interpreter's tests, the tool's test and the benchmark: guest memory with an
// interpreter and a state wired together, writers of guest records, and test microcode segments
// whose database rows are computed from their bytes.
#pragma once

#include "lumarc/display_list.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/matrix.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <zorvek/guest_memory.hpp>

namespace Lumarc::testing {

// Where the tests place things in guest memory (physical addresses), clear of what the test
// cartridge uses, so that its graphics task can carry them.
inline constexpr uint32_t text_address = 0x500000;
inline constexpr uint32_t data_address = 0x510000;
inline constexpr uint32_t list_address = 0x520000;

// A microcode build of the tests' own: its segments are made of bytes derived from `seed`, and
// its rows hash them at the given sizes.
struct TestMicrocode {
    uint32_t seed;
    uint32_t textSize;
    uint32_t dataSize;
};

// The segment bytes as the console would hold them (big-endian stream order).
std::vector<uint8_t> segmentBytes(uint32_t seed, uint32_t size);

class Harness {
    zorvek::GuestMemory memory_; // first: the state below points into it

public:
    explicit Harness(GBIDatabase database = {});

    uint8_t* rdram() { return memory_.rdram(); }

    // Big-endian bytes at a physical address; host-order words at a (4-aligned) address.
    void writeBytes(uint32_t address, const std::vector<uint8_t>& bytes);
    void writeWords(uint32_t address, const std::vector<uint32_t>& words);
    uint32_t readWord(uint32_t address);
    // A fixed-point matrix of the given elements.
    void writeFixedMatrix(uint32_t address, const double elements[16]);
    void writeFloatMatrix(uint32_t address, const float elements[16]);
    // 16 big-endian bytes: a light, a viewport or a look-at record.
    void writeRecord(uint32_t address, const std::vector<uint8_t>& bytes) { writeBytes(address, bytes); }

    // Places a test build's segments.
    void placeMicrocode(const TestMicrocode& microcode, uint32_t textAt = text_address,
                        uint32_t dataAt = data_address);

    // Loads the task's microcode (as send_dl does) and walks the list at `address`.
    void runTask(const std::vector<uint32_t>& list, uint32_t address = list_address);

    uint32_t miInterrupt = 0;
    Interpreter interpreter;
    State state;
};

// Words in the console's byte order (big-endian stream).
std::vector<uint8_t> consoleBytes(const uint32_t* words, size_t count);

// A row of a segment given in the console's byte order: XXH3 of its bytes as they lie in guest
// memory (host-order words).
GBISegmentEntry segmentRow(const std::vector<uint8_t>& bigEndian, std::vector<const char*> descriptors);
// The rows of a test build.
GBISegmentEntry textRow(const TestMicrocode& microcode, std::vector<const char*> descriptors);
GBISegmentEntry dataRow(const TestMicrocode& microcode, std::vector<const char*> descriptors);
// A database that detects one test build as the named build.
GBIDatabase databaseFor(const TestMicrocode& microcode, const char* descriptor);

// One database holding the given rows.
GBIDatabase databaseOf(std::vector<GBISegmentEntry> text, std::vector<GBISegmentEntry> data);

// Runs `body` with a file descriptor (2 standard error, 1 standard output) captured; returns what
// was written to it.
std::string captureOutput(int fd, const std::function<void()>& body);

// Runs a shell command; returns its standard output and, when asked, its exit status (-1 when it
// did not exit).
std::string runCommand(const std::string& command, int* status = nullptr);

} // namespace Lumarc::testing

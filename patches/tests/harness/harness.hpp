// Runs the translated patch set against fresh guest memory and a stand-in of the game: every game
// routine of the routine table and every native the patch set calls is a recording host function
// (its a0-a3, f12, f14 and stack words, in call order). A test may script what one does; unscripted,
// a routine the fake game models (patches/tests/fake_game, translated C) runs its model, and any
// other answers 0. The game's replaced originals fail the test when reached. The patch set's event
// fires a recording callback. One harness at a time: it owns the runtime's tables while it lives.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/guest_memory.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvek::patches::testing {

inline constexpr uint32_t native_section = 0xFFFE; // Call::section of a native
inline constexpr uint32_t event_section = 0xFFFC;  // Call::section of a fired event

struct Call {
    uint32_t section; // game section number, native_section or event_section
    uint32_t address; // the routine's vram, the native's address or the event's index
    uint32_t a[4];
    float f12, f14;
    uint32_t stack[6]; // the words from the caller's sp + 16 on
};

class Harness {
public:
    using Script = std::function<void(Harness&, zorvek_context&)>;

    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    uint8_t* rdram() const { return memory_.rdram(); }
    uint32_t load_u32(uint32_t address) const;
    void store_u32(uint32_t address, uint32_t value);
    float load_f32(uint32_t address) const;
    void store_f32(uint32_t address, float value);
    uint16_t load_u16(uint32_t address) const;
    void store_u16(uint32_t address, uint16_t value);
    uint8_t load_u8(uint32_t address) const;
    void store_u8(uint32_t address, uint8_t value);

    // The guest address of a function of the patch set by its symbol name.
    uint32_t address_of(const char* name) const;
    // The guest address of a function of the fake game (game code the tests pass as callbacks).
    static uint32_t fake_game_address_of(const char* name);
    // The guest address of a variable of the patch set (local ones by their plain name).
    uint32_t data_address_of(const char* name) const;
    // Calls the function (or native) at `address` through the runtime's lookup with the word arguments in
    // a0-a3 (and on the stack from sp + 16 on) and f12/f14; returns the context after it.
    zorvek_context call(uint32_t address, std::initializer_list<uint32_t> words = {},
                        std::pair<float, float> floats = {0.0f, 0.0f});
    zorvek_context call(uint32_t address, const std::vector<uint32_t>& words,
                        std::pair<float, float> floats = {0.0f, 0.0f});

    // What the routine (or native) does when called, after it is recorded.
    void script(uint32_t section, uint32_t address, Script script);
    const std::vector<Call>& calls() const { return calls_; }
    // Drops the calls recorded so far (a long run's record would grow without end).
    void forget_calls() { calls_.clear(); }
    // Off, calls still run their scripts and models but leave no record: for runs that read none,
    // where recording every stand-in's call would be most of what is timed.
    void record_calls(bool on) { recording_ = on; }
    std::vector<Call> calls_of(uint32_t section, uint32_t address) const;

    // Whether the fake game models the routine (or native): unscripted, its model answers it.
    static bool modelled(uint32_t section, uint32_t address);

    // Called by the stand-ins: records the call (while recording) and runs its script; true when a
    // script answered it.
    bool record(uint32_t section, uint32_t address, zorvek_context& ctx);

    // Bytes of the 4 KiB below stack_top that calls have written since the harness began: the stack
    // is filled with a pattern first.
    uint32_t stack_used() const;

    static constexpr uint32_t stack_top = 0x807FF000;
    static constexpr uint32_t stack_size = 0x1000;

private:
    zorvek_context run(zorvek_func* function, const std::vector<uint32_t>& words,
                       std::pair<float, float> floats);

    GuestMemory memory_;
    std::vector<Call> calls_;
    bool recording_ = true;
    // By section and address in one key: every stand-in's call looks here.
    static uint64_t script_key(uint32_t section, uint32_t address) {
        return uint64_t{section} << 32 | address;
    }
    std::unordered_map<uint64_t, Script> scripts_;
};

// The functions and the data of a console ELF by name, as the cross toolchain's nm lists them.
struct ElfSymbols {
    std::map<std::string, uint32_t> functions, data;
};
ElfSymbols elf_symbols(const std::string& elf);

// Float results and arguments of scripted routines.
void return_f32(zorvek_context& ctx, float value);

} // namespace zorvek::patches::testing

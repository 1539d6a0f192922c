// Walks the game's display lists: identifies the microcode of each task once per pair of segment
// addresses, then calls the family's handler for each 8-byte command. A second walk takes a raw
// RDP command stream, carrying a command cut at the end of one stream over to the next.
#pragma once

#include "lumarc/gbi.hpp"

#include <cstdint>
#include <functional>

namespace Lumarc {

class State;

// A walk that no handler ends stops after this many commands in one task (some 80 times a heavy
// frame's).
inline constexpr uint64_t max_commands_per_task = uint64_t{1} << 20;
// The display-list walk and the walk of a raw RDP stream check the limits of the task's work
// (State::workLimitPassed) once every this many commands, which add a few primitives each, and at
// their end; the background commands, which add many, check them between their bands.
inline constexpr uint64_t workload_check_interval = 256;

class Interpreter {
public:
    explicit Interpreter(GBIDatabase database = builtInGBIDatabase());

    void loadUCode(uint32_t textAddress, uint32_t dataAddress, bool fromTask);
    void processDisplayLists(uint32_t address, const uint8_t* command);
    void processRDPLists(uint32_t address, const uint8_t* first, const uint8_t* last);
    // Whether display lists of the current microcode are walked.
    bool interpretsCurrentMicrocode() const;

    State* state = nullptr;
    GBIManager gbiManager;
    GBI* currentGBI = nullptr;
    uint8_t extendedOpcode = 0;
    // Runs every command whose opcode is the extended opcode (0: none is).
    GBIHandler extendedCommandHandler = GBIManager::getExtendedCommandHandler();
    uint32_t lastTextAddress = 0;
    uint32_t lastDataAddress = 0;
    // Called with each command of either walk before it runs (developer tools trace walks with it).
    std::function<void(const uint8_t* command)> commandObserver;

private:
    void runPendingCommand();
};

} // namespace Lumarc

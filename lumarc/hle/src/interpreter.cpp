#include "lumarc/interpreter.hpp"

#include "guest_access.hpp"
#include "lumarc/gbi_handlers.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Lumarc {
namespace {

uint8_t opcodeOf(const uint8_t* command) {
    return static_cast<uint8_t>(commandWord(command, 0) >> 24);
}

// Ends a walk that passed a bound of its work: the frame is drawn as far as it got, as the list's
// own full synchronisation would have drawn it, and the game learns that the RDP is done.
void endWalkAtLimit(State& state) {
    const uint8_t* none = nullptr;
    RDPCommands::fullSync(state, none);
}

// True (reported) when the task's commands so far passed one of the limits of its work.
bool workloadFull(State& state) {
    const char* passed = state.workLimitPassed();
    if (passed == nullptr) {
        return false;
    }
    std::fprintf(stderr,
                 "Display list 0x%08X: the task's %s pass what any frame draws; the task ends here and "
                 "the frame is drawn as far as it got.\n",
                 state.displayListAddress, passed);
    endWalkAtLimit(state);
    return true;
}

// The bounds of the walk's work, checked every workload_check_interval commands once `walked`
// commands have run: how many commands may run until the next check (counted into `walked`, which
// the walk's loop then never touches), or 0 when the walk ends here.
[[gnu::cold, gnu::noinline]] uint64_t commandsUntilNextCheck(State& state, uint64_t& walked) {
    if (walked >= max_commands_per_task) {
        std::fprintf(stderr,
                     "Display list 0x%08X: no end after %" PRIu64
                     " commands; the task ends here and the frame is drawn as far as it got.\n",
                     state.displayListAddress, max_commands_per_task);
        endWalkAtLimit(state);
        return 0;
    }
    if (workloadFull(state)) {
        return 0;
    }
    walked += workload_check_interval;
    return workload_check_interval;
}

// The walk of one display list; the traced form calls the observer before each command.
template <bool traced>
void walk(Interpreter& interpreter, const uint8_t* command) {
    State& state = *interpreter.state;
    const auto base = reinterpret_cast<uintptr_t>(state.rdram);
    static_assert(max_commands_per_task % workload_check_interval == 0);
    uint64_t walked = 0; // up to the last check
    uint64_t untilCheck = 1;
    while (command != nullptr) {
        // Inside guest memory, with room for the whole command (a pointer below it wraps around).
        if (reinterpret_cast<uintptr_t>(command) - base > zorvek::rdram_size - 8) {
            state.commandsInRDRAM(command, 1);
            break;
        }
        if (--untilCheck == 0) {
            untilCheck = commandsUntilNextCheck(state, walked);
            if (untilCheck == 0) {
                break;
            }
        }
        if constexpr (traced) {
            interpreter.commandObserver(command);
        }
        // The handlers move a copy: the walk's own pointer stays in a register across the checks.
        const uint8_t* moved = command;
        const uint8_t opcode = opcodeOf(command);
        if (opcode == interpreter.extendedOpcode && opcode != 0) {
            if (interpreter.extendedCommandHandler != nullptr) {
                interpreter.extendedCommandHandler(state, moved);
            }
        } else if (const GBIHandler handler = interpreter.currentGBI->handlers[opcode]; handler != nullptr) {
            handler(state, moved);
        }
        if (moved == nullptr) {
            // A list that ends between two checks may have passed a bound all the same.
            workloadFull(state);
            break;
        }
        command = moved + 8;
    }
}

} // namespace

Interpreter::Interpreter(GBIDatabase database) : gbiManager(std::move(database)) {}

void Interpreter::loadUCode(uint32_t textAddress, uint32_t dataAddress, bool fromTask) {
    // A microcode loaded by a list may interpret what follows differently.
    if (!fromTask) {
        state->flushDrawCall();
    }
    textAddress &= 0xFFFFF8;
    dataAddress &= 0xFFFFF8;
    if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        currentGBI = gbiManager.getGBIForRDRAM(state->rdram, textAddress, dataAddress);
        if (currentGBI != nullptr) {
            state->rsp->setGBI(*currentGBI);
            if (currentGBI->family == GBIFamily::Unsupported) {
                std::fprintf(
                    stderr,
                    "The microcode at 0x%06X and 0x%06X is known but not supported; its display lists are "
                    "not interpreted.\n",
                    textAddress, dataAddress);
            }
        }
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
    }
    if (currentGBI != nullptr) {
        const GBIResetCallback reset = fromTask ? currentGBI->resetOnTask : currentGBI->resetOnLoad;
        if (reset != nullptr) {
            reset(*state);
        }
    }
}

bool Interpreter::interpretsCurrentMicrocode() const {
    // An unsupported build's table has no end-of-list command, and a microcode that was not detected
    // has no table at all.
    return currentGBI != nullptr && currentGBI->family != GBIFamily::Unsupported;
}

void Interpreter::processDisplayLists(uint32_t address, const uint8_t* command) {
    state->beginList(address);
    state->checkRDRAM();
    // A walk an earlier task's list cut off inside a call left its return addresses behind.
    state->displayListStack.clear();
    if (!interpretsCurrentMicrocode()) {
        return;
    }
    if (commandObserver) {
        walk<true>(*this, command);
    } else {
        walk<false>(*this, command);
    }
}

void Interpreter::runPendingCommand() {
    const GBI* rdpGBI = state->rdp->rdpGBI;
    const uint8_t* command = state->rdp->pendingCommand;
    const GBIHandler handler = rdpGBI == nullptr ? nullptr : rdpGBI->handlers[opcodeOf(command) & 0x3F];
    if (handler != nullptr) {
        handler(*state, command);
    }
}

void Interpreter::processRDPLists(uint32_t address, const uint8_t* first, const uint8_t* last) {
    state->beginList(address);
    state->checkRDRAM();
    RDP& rdp = *state->rdp;
    // The stream ends where guest memory does.
    const uint8_t* const end = state->rdram + zorvek::rdram_size;
    if (last == nullptr || last > end) {
        last = end;
    }
    if (first == nullptr || first >= last) {
        return;
    }
    if (rdp.pendingCommandMissing != 0) {
        const auto available = static_cast<uint32_t>(last - first);
        const uint32_t copied = std::min(available, rdp.pendingCommandMissing);
        std::memcpy(rdp.pendingCommand + rdp.pendingCommandBytes, first, copied);
        first += copied;
        if (copied < rdp.pendingCommandMissing) {
            rdp.pendingCommandBytes += copied;
            rdp.pendingCommandMissing -= copied;
            return;
        }
        runPendingCommand();
        rdp.pendingCommandBytes = 0;
        rdp.pendingCommandMissing = 0;
    }
    const GBI* rdpGBI = rdp.rdpGBI;
    const uint8_t* walk = first;
    uint64_t untilCheck = workload_check_interval;
    while (walk != nullptr && walk < last) {
        const uint8_t id = opcodeOf(walk) & 0x3F;
        uint32_t length = 8;
        if (extendedOpcode != 0 && id == extendedOpcode) {
            if (extendedCommandHandler != nullptr) {
                extendedCommandHandler(*state, walk);
            }
        } else {
            length = uint32_t{rdp.commandLengths[id]} * 8;
            const auto remaining = static_cast<uint32_t>(last - walk);
            if (length > remaining) {
                std::memcpy(rdp.pendingCommand, walk, remaining);
                rdp.pendingCommandBytes = remaining;
                rdp.pendingCommandMissing = length - remaining;
                break;
            }
            const uint8_t* command = walk;
            if (commandObserver) {
                commandObserver(command);
            }
            if (const GBIHandler handler = rdpGBI == nullptr ? nullptr : rdpGBI->handlers[id];
                handler != nullptr) {
                handler(*state, command);
            }
        }
        if (walk == nullptr) {
            break;
        }
        if (--untilCheck == 0) {
            if (workloadFull(*state)) {
                return;
            }
            untilCheck = workload_check_interval;
        }
        walk += length;
    }
    // A stream that ends between two checks may have passed a bound all the same.
    workloadFull(*state);
}

} // namespace Lumarc

#include "lumarc/state.hpp"

#include "guest_access.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"

#include <cstdarg>
#include <cstdio>

namespace Lumarc {

State::State(uint8_t* rdram, uint32_t* miInterruptRegister, CheckInterrupts checkInterrupts)
    : rdram(rdram), miInterruptRegister(miInterruptRegister), checkInterrupts(std::move(checkInterrupts)),
      rsp(std::make_unique<RSP>(this)), rdp(std::make_unique<RDP>(this)) {
    rdp->reset();
}

State::~State() = default;

bool State::pushDisplayList(const uint8_t* resume) {
    if (displayListStack.size() >= max_display_list_depth) {
        reportOnce("Display list 0x%08X: calls nest deeper than %zu; the list ends here.\n",
                   displayListAddress, max_display_list_depth);
        return false;
    }
    displayListStack.push_back(resume);
    return true;
}

const uint8_t* State::popDisplayList() {
    if (displayListStack.empty()) {
        return nullptr;
    }
    const uint8_t* resume = displayListStack.back();
    displayListStack.pop_back();
    return resume;
}

void State::enableExtendedGBI(uint8_t opcode) {
    interpreter->extendedOpcode = opcode;
}

void State::disableExtendedGBI() {
    interpreter->extendedOpcode = 0;
}

void State::raiseDPInterrupt() {
    *miInterruptRegister |= mi_interrupt_dp;
    if (checkInterrupts) {
        checkInterrupts(*this);
    }
}

void State::raiseSPInterrupt() {
    *miInterruptRegister |= mi_interrupt_sp;
    if (checkInterrupts) {
        checkInterrupts(*this);
    }
}

bool State::rangeInRDRAM(uint32_t address, uint64_t size, const char* what) {
    if (guestRangeInside(address, size)) {
        return true;
    }
    reportOnce("Display list 0x%08X: %s reads 0x%llX bytes at 0x%08X, outside guest memory; skipped.\n",
               displayListAddress, what, static_cast<unsigned long long>(size), address);
    return false;
}

bool State::commandsInRDRAM(const uint8_t* command, uint32_t count) {
    const uint64_t offset = reinterpret_cast<uintptr_t>(command) - reinterpret_cast<uintptr_t>(rdram);
    if (guestRangeInside(offset, uint64_t{8} * count)) {
        return true;
    }
    reportOnce("Display list 0x%08X: a command at 0x%llX lies outside guest memory; the list ends here.\n",
               displayListAddress, static_cast<unsigned long long>(offset));
    return false;
}

void State::beginList(uint32_t address) {
    displayListAddress = address;
    displayListCounter++;
    listReported_ = false;
}

void State::reportOnce(const char* format, ...) {
    if (listReported_) {
        return;
    }
    listReported_ = true;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

} // namespace Lumarc

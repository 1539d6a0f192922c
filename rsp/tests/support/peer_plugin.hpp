// Host for the outside reference: the Debian package's high-level RSP plugin, loaded with dlopen
// and driven only through its public plugin interface (RSP_INFO memory pointers and registers,
// InitiateRSP, DoRspCycles). The plugin reads the task record from the data memory this host
// gives it and guest memory from the same image the microcode under test uses, which has the
// plugin's byte layout (host-order 32-bit words).
#pragma once

#include "zorvek/os_task.hpp"

#include <cstdint>
#include <string>

namespace rsp::testing {

class PeerPlugin {
public:
    // The loaded plugin, or null with the reason in unavailable_reason().
    static PeerPlugin* instance();
    static const std::string& unavailable_reason();

    // Runs one audio task in the image; true when the plugin took it as an audio task.
    bool run_task(uint8_t* rdram, const OSTask& task);
    // Messages the plugin reported through the debug callback since the last call.
    std::string take_messages();

private:
    PeerPlugin() = default;
    bool load();
    void initiate(uint8_t* rdram);

    void* core_ = nullptr;
    void* plugin_ = nullptr;
    unsigned int (*do_rsp_cycles_)(unsigned int) = nullptr;
    void* initiate_rsp_ = nullptr; // ptr_InitiateRSP
};

} // namespace rsp::testing

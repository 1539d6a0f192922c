/*
 * Loads the mupen64plus core and its high-level RSP plugin once per process and runs audio tasks
 * through the plugin. The plugin works on the data memory, instruction memory and registers kept
 * here at file scope, so all tasks share one set of them. A task goes in as a record in data
 * memory plus a pointer to guest memory, and its verdict comes back as the presence or absence of
 * callback messages. Loading must succeed before a task can run, which is why callers get the
 * object only from instance().
 */
#include "peer_plugin.hpp"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mupen64plus/m64p_common.h>
#include <mupen64plus/m64p_frontend.h>
#include <mupen64plus/m64p_plugin.h>

namespace rsp::testing {

namespace {

constexpr const char* core_library = "/usr/lib/x86_64-linux-gnu/libmupen64plus.so.2";
constexpr const char* plugin_library = "/usr/lib/x86_64-linux-gnu/mupen64plus/mupen64plus-rsp-hle.so";

std::string reason;
std::string messages;
// Declared as words because the plugin reads this memory as host-order 32-bit words. The storage
// is static because DoRspCycles takes no pointers and works on what InitiateRSP was given.
alignas(16) uint32_t peer_dmem[1024];
alignas(16) uint32_t peer_imem[1024];
// One entry for each register pointer in RSP_INFO, in the order of the slots table in initiate().
// Index 5 is therefore SP_STATUS.
unsigned int registers[18];
unsigned int cycle_count;

// Lower levels are more severe, so this keeps errors and warnings and drops information and
// verbose output. A message kept during a task makes run_task() report false.
void debug_callback(void*, int level, const char* message) {
    if (level <= M64MSG_WARNING) {
        messages += message;
        messages += '\n';
    }
}
void no_callback() {}
void alist_forwarded() {
    messages += "task forwarded to an audio plugin\n";
}

} // namespace

const std::string& PeerPlugin::unavailable_reason() {
    return reason;
}

// The static initialiser runs load() once. A failure is remembered as null too, so later calls
// don't retry and the reason stays as it was.
PeerPlugin* PeerPlugin::instance() {
    static PeerPlugin* loaded = [] {
        auto* peer = new PeerPlugin();
        if (!peer->load()) {
            delete peer;
            return static_cast<PeerPlugin*>(nullptr);
        }
        return peer;
    }();
    return loaded;
}

bool PeerPlugin::load() {
    if (!std::filesystem::exists(plugin_library) || !std::filesystem::exists(core_library)) {
        reason =
            std::string(
                "the peer plugin is not installed (packages mupen64plus-rsp-hle and libmupen64plus2): ") +
            plugin_library;
        return false;
    }
    core_ = dlopen(core_library, RTLD_NOW | RTLD_LOCAL);
    // The plugin is tried only if the core opened, so dlerror() below describes whichever of the
    // two failed.
    plugin_ = core_ ? dlopen(plugin_library, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!plugin_) {
        reason = std::string("dlopen failed: ") + dlerror();
        return false;
    }
    auto core_startup = reinterpret_cast<ptr_CoreStartup>(dlsym(core_, "CoreStartup"));
    auto plugin_startup = reinterpret_cast<ptr_PluginStartup>(dlsym(plugin_, "PluginStartup"));
    initiate_rsp_ = dlsym(plugin_, "InitiateRSP");
    do_rsp_cycles_ = reinterpret_cast<ptr_DoRspCycles>(dlsym(plugin_, "DoRspCycles"));
    if (!core_startup || !plugin_startup || !initiate_rsp_ || !do_rsp_cycles_) {
        reason = "the peer libraries lack the plugin entry points";
        return false;
    }
    // The core keeps its configuration in a private folder; the plugin reads its defaults there.
    const std::filesystem::path config = std::filesystem::temp_directory_path() / "zorvek_rsp_peer_config";
    std::filesystem::create_directories(config);
    // The core has to start first, because the plugin's startup takes the core's handle.
    if (core_startup(0x020001, config.c_str(), nullptr, nullptr, debug_callback, nullptr, nullptr) !=
            M64ERR_SUCCESS ||
        plugin_startup(core_, nullptr, debug_callback) != M64ERR_SUCCESS) {
        reason = "the peer core or plugin did not start: " + messages;
        return false;
    }
    return true;
}

bool PeerPlugin::run_task(uint8_t* rdram, const OSTask& task) {
    static uint8_t* initiated_for = nullptr;
    // Only the pointer is registered, so the contents of the image may change between tasks
    // without a new initiation.
    if (rdram != initiated_for) {
        initiate(rdram);
        initiated_for = rdram;
    }
    // The division by 4 turns byte address 0xFC0 into word index 0x3F0. From there 0x40 bytes
    // remain up to the end of data memory, which the record must not exceed.
    std::memcpy(peer_dmem + 0xFC0 / 4, &task, sizeof(OSTask));
    registers[5] = 0; // SP_STATUS: running
    // Comparing sizes lets messages from earlier tasks stay queued without affecting this task's
    // verdict.
    const size_t before = messages.size();
    do_rsp_cycles_(0x100000);
    return messages.size() == before;
}

void PeerPlugin::initiate(uint8_t* rdram) {
    RSP_INFO info{};
    info.RDRAM = rdram;
    info.DMEM = reinterpret_cast<unsigned char*>(peer_dmem);
    info.IMEM = reinterpret_cast<unsigned char*>(peer_imem);
    unsigned int** slots[] = {&info.MI_INTR_REG,      &info.SP_MEM_ADDR_REG,  &info.SP_DRAM_ADDR_REG,
                              &info.SP_RD_LEN_REG,    &info.SP_WR_LEN_REG,    &info.SP_STATUS_REG,
                              &info.SP_DMA_FULL_REG,  &info.SP_DMA_BUSY_REG,  &info.SP_PC_REG,
                              &info.SP_SEMAPHORE_REG, &info.DPC_START_REG,    &info.DPC_END_REG,
                              &info.DPC_CURRENT_REG,  &info.DPC_STATUS_REG,   &info.DPC_CLOCK_REG,
                              &info.DPC_BUFBUSY_REG,  &info.DPC_PIPEBUSY_REG, &info.DPC_TMEM_REG};
    for (size_t i = 0; i < std::size(slots); ++i) {
        registers[i] = 0;
        *slots[i] = &registers[i];
    }
    info.CheckInterrupts = no_callback;
    info.ProcessDlistList = no_callback;
    info.ProcessAlistList = alist_forwarded;
    info.ProcessRdpList = no_callback;
    info.ShowCFB = no_callback;
    reinterpret_cast<ptr_InitiateRSP>(initiate_rsp_)(info, &cycle_count);
}

std::string PeerPlugin::take_messages() {
    std::string taken;
    // The swap leaves the shared string empty, so a message is handed out only once.
    taken.swap(messages);
    return taken;
}

} // namespace rsp::testing

// The test cartridge with a patch set of its own (tests/cartridge_patches), translated by the C++
// back end and registered as the game's patch set is: its replacement of the cartridge's work runs
// in its place, fires the set's event with each job and calls the host at a manual patch symbol.
// Mods booted beside it through the program's start hook the patched work (the loader translates
// the patch's code again, from the patch image, with the hooks), listen to the patch's event, and
// replace the work only when they force it.
#include "cartridge_boot.hpp"
#include "file_io.hpp"
#include "zorvek/context.hpp"
#include "zorvek/patches/translated_patch_code.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string_view>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;
extern const zorvek::TranslatedPatchCode cartridge_patches_patch_code;

namespace zorvek {
namespace {

using namespace cartridge_boot;
using guest_cartridge::work_count;
using mods::CodeModLoadError;
using mods::ModLoadError;

uint32_t mix(uint32_t value) {
    const uint32_t x = value * 0x9E3779B1u + 0x7F4A7C15u;
    return x ^ (x >> 13);
}

void host_mix(uint8_t* rdram, zorvek_context* ctx) {
    return_u32(*ctx, mix(arg_u32(rdram, *ctx, 0)));
}

// What cartridge_patches.c computes for a job.
uint32_t patch_work(uint32_t job) {
    return mix(job) ^ (job >> 3);
}

std::vector<uint32_t> patch_answers() {
    std::vector<uint32_t> answers;
    for (uint32_t job : work_inputs) {
        answers.push_back(patch_work(job));
    }
    return answers;
}

void register_cartridge_patches(const std::filesystem::path&) {
    static const char* const base_events[] = {"cartridge_job_started", nullptr};
    static const ManualPatchSymbol manual_patch_symbols[] = {{ZORVEK_CARTRIDGE_MIX_SYMBOL, host_mix},
                                                             {0, nullptr}};
    register_patch_code(cartridge_patches_patch_code, base_events, manual_patch_symbols, true);
}

guest_cartridge::BootResult boot_patched(const std::vector<std::string>& packages,
                                         const std::vector<std::string>& mod_order = {}) {
    return boot_with(packages, mod_order, register_cartridge_patches);
}

TEST(CartridgePatches, ThePatchWorksInPlaceOfTheCartridge) {
    const guest_cartridge::BootResult run = boot_patched({});
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    EXPECT_EQ(reported_answers(run.report), patch_answers());
}

// Per job: hook_a's entry ('A'), event_source's entry firing its event (job_listener's 'W'), the
// patch's own event ('J', and job_listener's own event 'K' fired from there), then hook_a's return.
TEST(CartridgePatches, ModsHookThePatchedWorkAndHearThePatchsEvent) {
    const guest_cartridge::BootResult run =
        boot_patched({"hook_a", "event_source", "job_listener"}, {"hook_a", "event_source", "job_listener"});
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    const std::vector<uint32_t> answers = patch_answers();
    EXPECT_EQ(reported_answers(run.report), answers) << "the hooks change no answer";
    std::vector<Pair> expected;
    for (size_t i = 0; i < work_count; i++) {
        const uint32_t job = work_inputs[i];
        expected.insert(expected.end(), {{'A', job}, {'W', job}, {'J', job}, {'K', ~job}, {'a', answers[i]}});
    }
    EXPECT_EQ(observed().log, expected);
}

std::vector<uint32_t> replacing_mod_answers() {
    const auto reference = N64Zorvek::tools::read_file(ZORVEK_CARTRIDGE_MODS_REFERENCE);
    std::vector<uint32_t> answers;
    for (size_t i = 0; reference && i < work_count; i++) {
        answers.push_back(guest_cartridge::word_at(*reference, 2 * i + 1));
    }
    return answers;
}

TEST(CartridgePatches, AModReplacesThePatchedWorkOnlyByForce) {
    const guest_cartridge::BootResult run = boot_patched({"replace_work_forced"});
    ASSERT_TRUE(run.booted);
    EXPECT_EQ(observed().message_boxes, std::vector<std::string>{});
    EXPECT_EQ(reported_answers(run.report), replacing_mod_answers());
}

uint32_t cart_work_vram() {
    for (size_t i = 0; i < guest_cartridge_program.num_functions; i++) {
        if (std::string_view(guest_cartridge_program.functions[i].name) == "cart_work") {
            return guest_cartridge_program.functions[i].vram;
        }
    }
    ADD_FAILURE() << "the cartridge has no cart_work";
    return 0;
}

TEST(CartridgePatches, AModReplacingThePatchedWorkKeepsTheGameFromStarting) {
    const guest_cartridge::BootResult run = boot_patched({"replace_work"});
    ASSERT_TRUE(run.booted);
    char where[48];
    std::snprintf(where, sizeof where, "section: 0x1000 func: 0x%08x", cart_work_vram());
    EXPECT_EQ(observed().message_boxes,
              std::vector<std::string>{
                  message({{"Replaced work", ModLoadError::FailedToLoadCode,
                            code_failure(CodeModLoadError::ReplacesPatchedFunction, where)}})});
    EXPECT_TRUE(run.report.empty()) << "the game did not start";
}

} // namespace
} // namespace zorvek

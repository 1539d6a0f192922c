// The code handle of MIPS code translated to native code while the program runs: a mod's own code
// (from its symbol file and binary), or game and patch functions that mods hook, translated again
// with the hook calls in place. Construction translates every function of the context with one
// live generator; the handle keeps only the generated code, the entry of each function and the
// call sites still to bind, and answers from them.
//
// Construction and every operation run on the game start thread under the global mod mutex; the
// generated code runs later on game threads and reads the section tables without locks.
#pragma once

#include "n64zorvek/live/live_generator.hpp"
#include "zorvek/mod_loader/code_handle.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zorvek::mods {

class LiveZorvekilerCodeHandle final : public ModCodeHandle {
public:
    // `entry_hooks` and `return_hooks` map a function index of the context to the hook slot that
    // runs when it starts, or just before it returns. `game_section_indices`: empty for a mod's own
    // code; for re-translated game or patch functions, each context section's index in the runtime's
    // section table. With `use_reference_section_addresses` the sections are the runtime's own and
    // their addresses come from its table; otherwise the handle keeps a table of its own, zero until
    // set_local_section_address fills it.
    LiveZorvekilerCodeHandle(const N64Zorvek::TranslationContext& context, const ModCodeHandleInputs& inputs,
                             const std::unordered_map<size_t, size_t>& entry_hooks,
                             const std::unordered_map<size_t, size_t>& return_hooks,
                             std::vector<uint16_t> game_section_indices,
                             bool use_reference_section_addresses);

    // Every function was translated and the generated code is good.
    bool good() const override;
    // Always 1: the code was translated here, whatever the mod says.
    uint32_t get_api_version() const override;
    CodeModLoadError set_imported_function(size_t import_index, const FunctionHandle& function) override;
    // Binds each call into a game function (or manual patch symbol), in the order of the generated
    // call sites, to the runtime's function of that section and offset; the context is not needed.
    CodeModLoadError populate_reference_symbols(const N64Zorvek::TranslationContext& context,
                                                std::string& error_param) override;
    uint32_t get_base_event_index() const override;
    // InternalError, writing nothing, for an index past the context's sections or on a handle made
    // with use_reference_section_addresses, which has no table of its own.
    CodeModLoadError set_local_section_address(size_t section_index, uint32_t address) override;
    FunctionHandle get_function_handle(size_t function_index) const override;

private:
    uint32_t base_event_index_;
    std::unique_ptr<N64Zorvek::LiveGeneratorOutput> generator_output_;
    bool is_good_ = false;
    size_t num_imports_;
    // One entry per section of the context; empty with use_reference_section_addresses. Released
    // before the generated code that reads it.
    std::vector<uint32_t> section_addresses_;
};

} // namespace zorvek::mods

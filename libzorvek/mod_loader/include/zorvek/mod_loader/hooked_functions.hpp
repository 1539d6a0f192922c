// Hooks on game and patch functions that no mod replaces: the loader collects the hooked functions
// from the runtime's section tables, translates them again, live, from the image they came from
// with the hook calls in place, and redirects each compiled host function to its new version.
// Game functions come from the game's code image as it was before any ROM patch (the code the
// host functions were translated from); a game function that the patches replace is hooked by
// translating the patch function again, from the patch image.
//
// Game start thread, under the global mod mutex, before any translated code runs.
#pragma once

#include "zorvek/mod_loader/hooked_function_context.hpp"
#include "zorvek/mod_loader/host_redirect.hpp"
#include "zorvek/mod_loader/live_code_handle.hpp"
#include "zorvek/mods/mod_context.hpp"

#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvek::mods {

// The runtime's own routines and section table, as every code handle is given them. Take them
// after the overlays are initialised: the table is made there.
ModCodeHandleInputs runtime_code_handle_inputs(uint32_t base_event_index);

// Functions translated again, and the host functions redirected to them. Destruction first writes
// back the bytes each redirect overwrote (the latest first), so no host function is left jumping
// into freed code.
class RegeneratedCode {
public:
    explicit RegeneratedCode(std::unique_ptr<LiveZorvekilerCodeHandle> handle);
    ~RegeneratedCode();
    RegeneratedCode(const RegeneratedCode&) = delete;
    RegeneratedCode& operator=(const RegeneratedCode&) = delete;

    const LiveZorvekilerCodeHandle& handle() const { return *handle_; }
    // Sends `host` to the new code of function `function_index`; false when its bytes could not be
    // written.
    bool redirect(zorvek_func* host, size_t function_index);

private:
    std::unique_ptr<LiveZorvekilerCodeHandle> handle_;
    std::vector<std::pair<zorvek_func*, HostFunctionBytes>> redirects_;
};

// The two bodies of translated-again code a load keeps for the rest of the process.
struct RegeneratedHookedCode {
    std::unique_ptr<RegeneratedCode> game_code;
    std::unique_ptr<RegeneratedCode> patch_code;
};

using SectionMap = std::unordered_map<uint32_t, uint16_t>; // section ROM address -> position
using PatchedBaseFunctions = std::unordered_map<zorvek_func*, overlays::PatchedFunction>;

// Fills `game` from the hooks (sorted by section ROM address, then function address) through the
// game's section tables. A hooked function that the patches replace adds no function: its hook
// goes to `hooked_patch_functions`. The first hook whose section or function the tables lack
// (HookedFunctionMissing), or whose function has no MIPS body (NotHookable), ends the collection
// with one failure.
std::vector<ModLoadFailure> collect_hooked_game_functions(const std::vector<UncarriedHook>& hooks,
                                                          const SectionMap& section_map,
                                                          const PatchedBaseFunctions& patched,
                                                          RegenerationContext& game);
// The same for hooks on patch functions, through the patch tables.
std::vector<ModLoadFailure> collect_hooked_patch_functions(const std::vector<UncarriedHook>& hooks,
                                                           const SectionMap& patch_section_map,
                                                           RegenerationContext& patch);

// Translates the collected functions again from `image` and redirects their host functions to
// them. Null, with every host function as it was, when the set does not fit the image, a function
// cannot be translated, a call into the game cannot be bound or a redirect cannot be written.
std::unique_ptr<RegeneratedCode> build_regenerated_code(const RegenerationContext& hooked,
                                                        std::span<const uint8_t> image);

// Collects and translates again the hooked game functions from `code_image`, then the patch
// functions that replace hooked game functions from the runtime's patch image, each body replacing
// (and first undoing) the one `regenerated` held. Failures carry no mod id; a body that cannot be
// made is InternalError, and a patch body that cannot be made undoes the game body too.
std::vector<ModLoadFailure> regenerate_hooked_functions(RegeneratedHookedCode& regenerated,
                                                        const std::vector<UncarriedHook>& hooks,
                                                        const SectionMap& section_map,
                                                        const PatchedBaseFunctions& patched,
                                                        std::span<const uint8_t> code_image);

} // namespace zorvek::mods

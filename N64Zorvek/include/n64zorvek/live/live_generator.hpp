// The live back end: native x86-64 code for every function of a translation context, generated
// while the program runs. Generated functions have the translated-code signature (rdram, context),
// so they, the game's translated functions and host exports call each other freely.
//
// One generator translates all functions of one body of code (a mod), on one thread: construct it,
// translate every function index in order through translate_function_live, then call finish. The
// output owns the code; calls into other mods (imports) and into game code found through
// relocations (reference symbols) go through rewritable call sites that the linker binds before
// the code first runs. An unbound site calls a stub that names the site and ends the process.
#pragma once

#include "n64zorvek/generator.hpp"
#include "n64zorvek/translation_context.hpp"
#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace N64Zorvek {

// What the mod system supplies to a generator; copied by the constructor.
struct LiveGeneratorInputs {
    uint32_t base_event_index = 0; // added to every event number of the mod
    void (*cop0_status_write)(zorvek_context* ctx, uint32_t value) = nullptr;
    int64_t (*cop0_status_read)(zorvek_context* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t jr_vram, uint32_t table_vram) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    void (*do_trap)(uint32_t vram) = nullptr; // a trap whose condition held
    zorvek_func* (*get_function)(uint32_t vram) = nullptr;
    // Without a handler a syscall cannot be translated (the function fails).
    void (*syscall_handler)(uint8_t* rdram, zorvek_context* ctx, uint32_t vram) = nullptr;
    void (*pause_self)(uint8_t* rdram) = nullptr;
    void (*trigger_event)(uint8_t* rdram, zorvek_context* ctx, uint32_t event_index) = nullptr;
    // Run-time guest addresses of every game section and of every section of the context. Generated
    // code reads them when it runs: they must be filled before then and never move. A relocation
    // against a section past the end of its table is refused.
    std::span<const uint32_t> reference_section_addresses;
    std::span<const uint32_t> local_section_addresses;
    void (*run_hook)(uint8_t* rdram, zorvek_context* ctx, uint64_t hook_slot) = nullptr;
    std::unordered_map<size_t, size_t> entry_func_hooks;  // function index -> hook slot at entry
    std::unordered_map<size_t, size_t> return_func_hooks; // function index -> hook slot before returns
    // Indexed by context section: the section whose address table entry a jump table uses. Empty
    // means the context's own numbering.
    std::vector<uint16_t> original_section_indices;
};

// Executable code produced by finish, with the call sites the linker still has to bind.
class LiveGeneratorOutput {
public:
    LiveGeneratorOutput() = default;
    LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept;
    LiveGeneratorOutput& operator=(LiveGeneratorOutput&& other) noexcept;
    LiveGeneratorOutput(const LiveGeneratorOutput&) = delete;
    LiveGeneratorOutput& operator=(const LiveGeneratorOutput&) = delete;
    ~LiveGeneratorOutput();

    // Number of reference-symbol call sites, and the key of site i: the game section number in the
    // low 16 bits, the callee's offset inside that section in the high 32 bits.
    size_t num_reference_symbols() const { return reference_symbol_sites.size(); }
    uint64_t get_reference_symbol(size_t site) const { return reference_symbol_sites[site].first; }
    // Rebinding is one aligned 8-byte store; done before the code first runs.
    void set_reference_symbol_target(size_t site, zorvek_func* target);
    // Binds every call site of one import.
    void set_import_target(size_t import_index, zorvek_func* target);

    bool good = false; // no emission failed and every direct call found its callee
    std::vector<std::unique_ptr<char[]>> string_literals; // function names the generated code prints
    void* code = nullptr; // read-execute code followed by the read-write call-site targets
    size_t code_size = 0;
    std::vector<zorvek_func*> functions; // per function index; null for a function never started
    std::vector<std::pair<uint64_t, uint64_t*>> reference_symbol_sites; // key, target slot
    std::unordered_multimap<size_t, uint64_t*> import_sites;            // import number, target slot

private:
    friend class LiveGenerator;
    void release();
    size_t mapping_size_ = 0;
    std::vector<uint8_t> unwind_info_; // registered with the unwinder while the code exists
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(size_t num_funcs, const LiveGeneratorInputs& inputs);
    ~LiveGenerator() override;
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    // Generates the code. A failed emission or a direct call to a function that was never started
    // gives a bad output (good false, no code). Called once; the generator is then spent.
    LiveGeneratorOutput finish();

#define N64ZORVEK_GENERATOR_OPERATION(name, parameters) void name parameters override;
#include "n64zorvek/generator_operations.inc"
    bool wants_comments() const override {
        return false;
    }

    bool failed() const; // an emission failed: the output will be bad

private:
    friend bool translate_function_live(LiveGenerator& generator, const TranslationContext& context,
                                        size_t function_index);
    struct State; // the assembler and everything collected for finish
    std::unique_ptr<State> state_;
};

// Translates function `function_index` of `context` through `generator`, with relocations against
// game sections tagged as references. False when the function cannot be translated.
bool translate_function_live(LiveGenerator& generator, const TranslationContext& context,
                             size_t function_index);

// A stub in the translated-code convention that tail-calls target(rdram, ctx, value): how a host
// function gets the extra argument that tells it which mod called.
class ShimFunction {
public:
    using Target = void (*)(uint8_t* rdram, zorvek_context* ctx, uint64_t value);
    ShimFunction(Target target, uint64_t value);
    ~ShimFunction();
    ShimFunction(const ShimFunction&) = delete;
    ShimFunction& operator=(const ShimFunction&) = delete;

    zorvek_func* get_func() const { return func_; }

private:
    void* code_ = nullptr;
    size_t size_ = 0;
    zorvek_func* func_ = nullptr;
};

} // namespace N64Zorvek

#include "n64zorvek/live/live_generator.hpp"

#include "live_state.hpp"

namespace N64Zorvek {

LiveGenerator::LiveGenerator(size_t num_funcs, const LiveGeneratorInputs& inputs)
    : state_(std::make_unique<State>(num_funcs, inputs)) {}

LiveGenerator::~LiveGenerator() = default;

bool LiveGenerator::failed() const {
    return state_->failed || state_->errors.failed;
}

bool translate_function_live(LiveGenerator& generator, const TranslationContext& context,
                             size_t function_index) {
    if (function_index >= context.functions.size()) {
        return false;
    }
    // The live back end needs no text rendering. A stream costs a locale's set-up to make, as much
    // as translating a small function, so each thread keeps one; writes to it are dropped. The
    // loops are found in the instructions the translator then reads, decoded once.
    thread_local std::ostream no_text(nullptr);
    thread_local std::vector<Instruction> instructions;
    const Function& func = context.functions[function_index];
    decode_function(func, instructions);
    generator.state_->loop_heads = find_loops(instructions, cache_size);
    generator.state_->branch_constants =
        std::none_of(instructions.begin(), instructions.end(),
                     [](const Instruction& in) { return in.id() == InstrId::jr && in.rs() != 31; });
    generator.state_->passed_set(context, function_index);
    StaticFunctionLists static_funcs;
    return translate_function(generator, context, function_index, instructions, no_text, static_funcs,
                              true) &&
           !generator.failed();
}

} // namespace N64Zorvek

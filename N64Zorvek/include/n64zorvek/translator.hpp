// The translator core: turns one function of a translation context into calls on a generator.
// It knows the MIPS semantics that are not table-driven (delay slots, likely branches, calls and
// tail calls, register-indirect jumps and jump tables, coprocessor 0 and the FP control register,
// syscall and break) and resolves call targets; the generator only emits.
//
// A call is emitted as: delay slot, call, goto after_N; the walk then emits the delay slot again,
// followed by the label after_N, so the second copy runs only when something jumps into the delay
// slot. A likely branch's delay slot is skipped with goto skip_N / label skip_N when not taken.
#pragma once

#include "n64zorvek/generator.hpp"
#include "n64zorvek/translation_context.hpp"

#include <ostream>
#include <span>
#include <vector>

namespace N64Zorvek {

// Per section, the addresses of jal targets that lie inside the section but at no known function;
// the core appends to the list of the function's section when the caller supplies one.
using StaticFunctionLists = std::vector<std::vector<uint32_t>>;

// Translates function `function_index` of `context` through `generator`. Writes a text rendering
// (one line per instruction) into `text`. Returns false, with a diagnostic on stderr or stdout, when
// the function cannot be translated; the generator may then hold a partly emitted function.
bool translate_function(Generator& generator, const TranslationContext& context, size_t function_index,
                        std::ostream& text, StaticFunctionLists& static_funcs,
                        bool tag_reference_relocations);

// The words of `func` as the translator reads them, one instruction per word.
void decode_function(const Function& func, std::vector<Instruction>& instructions);

// The same for a back end that reads the function's instructions itself before it is translated:
// `instructions` are those decode_function gave for it.
bool translate_function(Generator& generator, const TranslationContext& context, size_t function_index,
                        std::span<const Instruction> instructions, std::ostream& text,
                        StaticFunctionLists& static_funcs, bool tag_reference_relocations);

} // namespace N64Zorvek

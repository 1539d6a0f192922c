/*
 * Translates a mod's functions to host code in the constructor, then lets the loader fill in what
 * was not known at that time: import targets, reference symbols and section addresses. A failed
 * translation does not throw; it shows only in good(), which the caller asks before it uses the
 * handle. The setters write into the generator's output or into the section address table, and the
 * handle owns both.
 */
#include "zorvek/mod_loader/live_code_handle.hpp"

#include "n64zorvek/translated_code.hpp"
#include "n64zorvek/translated_program.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/overlays.hpp"

namespace zorvek::mods {

LiveZorvekilerCodeHandle::LiveZorvekilerCodeHandle(const N64Zorvek::TranslationContext& context,
                                                   const ModCodeHandleInputs& inputs,
                                                   const std::unordered_map<size_t, size_t>& entry_hooks,
                                                   const std::unordered_map<size_t, size_t>& return_hooks,
                                                   std::vector<uint16_t> game_section_indices,
                                                   bool use_reference_section_addresses)
    : base_event_index_(inputs.base_event_index), num_imports_(context.import_symbols.size()) {
    // The table gets its final size before the generator receives a span over it.
    // set_local_section_address later changes elements in place, so the span stays valid; growing
    // the vector afterwards would leave it dangling.
    if (!use_reference_section_addresses) {
        section_addresses_.assign(context.sections.size(), 0);
    }
    N64Zorvek::LiveGeneratorInputs generator_inputs;
    generator_inputs.base_event_index = inputs.base_event_index;
    generator_inputs.cop0_status_write = inputs.cop0_status_write;
    generator_inputs.cop0_status_read = inputs.cop0_status_read;
    generator_inputs.switch_error = inputs.switch_error;
    generator_inputs.do_break = inputs.do_break;
    generator_inputs.do_trap = inputs.do_trap;
    generator_inputs.get_function = inputs.get_function;
    generator_inputs.pause_self = &N64Zorvek::rt::guest_idle_loop;
    generator_inputs.trigger_event = inputs.zorvek_trigger_event;
    generator_inputs.reference_section_addresses = inputs.reference_section_addresses;
    generator_inputs.local_section_addresses = use_reference_section_addresses
                                                   ? inputs.reference_section_addresses
                                                   : std::span<const uint32_t>(section_addresses_);
    generator_inputs.run_hook = &zorvek::run_hook;
    // Both maps lead from a function's index in the context to its hook slot; run_hook is the
    // function handed over to run them.
    generator_inputs.entry_func_hooks = entry_hooks;
    generator_inputs.return_func_hooks = return_hooks;
    generator_inputs.original_section_indices = std::move(game_section_indices);

    N64Zorvek::LiveGenerator generator(context.functions.size(), generator_inputs);
    bool all_translated = true;
    // Stops at the first function that fails. finish() is still called, so generator_output_ is
    // never null after construction, and is_good_ needs both the translations and the finished
    // output to have succeeded.
    for (size_t i = 0; i < context.functions.size() && all_translated; i++) {
        all_translated = N64Zorvek::translate_function_live(generator, context, i);
    }
    generator_output_ = std::make_unique<N64Zorvek::LiveGeneratorOutput>(generator.finish());
    is_good_ = all_translated && generator_output_->good;
}

bool LiveZorvekilerCodeHandle::good() const {
    return is_good_;
}

uint32_t LiveZorvekilerCodeHandle::get_api_version() const {
    return 1;
}

CodeModLoadError LiveZorvekilerCodeHandle::set_imported_function(size_t import_index,
                                                                 const FunctionHandle& function) {
    zorvek_func* target = host_function(function); // an empty handle throws before anything is written
    if (import_index >= num_imports_) {
        return CodeModLoadError::InternalError;
    }
    generator_output_->set_import_target(import_index, target);
    return CodeModLoadError::Good;
}

CodeModLoadError LiveZorvekilerCodeHandle::populate_reference_symbols(const N64Zorvek::TranslationContext&,
                                                                      std::string& error_param) {
    // Each key holds the section in its low 16 bits and the offset in its high 32:
    // 0x0000012000000005 means section 5, offset 0x120. The first symbol without a function ends
    // the loop and is named in error_param, while sites before it keep the targets they were
    // given.
    for (size_t site = 0; site < generator_output_->num_reference_symbols(); site++) {
        const uint64_t key = generator_output_->get_reference_symbol(site);
        const auto section = static_cast<uint16_t>(key);
        const auto offset = static_cast<uint32_t>(key >> 32);
        zorvek_func* target = overlays::get_func_by_section_offset(section, offset);
        if (target == nullptr) {
            error_param = N64Zorvek::reference_symbol_name(section, offset);
            return CodeModLoadError::ReferenceSymbolMissing;
        }
        generator_output_->set_reference_symbol_target(site, target);
    }
    return CodeModLoadError::Good;
}

uint32_t LiveZorvekilerCodeHandle::get_base_event_index() const {
    return base_event_index_;
}

CodeModLoadError LiveZorvekilerCodeHandle::set_local_section_address(size_t section_index, uint32_t address) {
    if (section_index >= section_addresses_.size()) { // no table at all for the runtime's own sections
        return CodeModLoadError::InternalError;
    }
    // Entries are zero until they are set here.
    section_addresses_[section_index] = address;
    return CodeModLoadError::Good;
}

FunctionHandle LiveZorvekilerCodeHandle::get_function_handle(size_t function_index) const {
    // The index is not checked, so it has to be below the number of functions in the context given
    // to the constructor.
    return generator_output_->functions[function_index];
}

} // namespace zorvek::mods

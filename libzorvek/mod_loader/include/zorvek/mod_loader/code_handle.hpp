// The one face of a mod's code, whatever form it came in (an ahead-of-time translated library, or
// MIPS code translated while the program runs): the loader and the linker hand it the host
// services its code calls, fill its imports, bind its calls into the game, tell it where its
// sections lie and ask it for the host entry of each of its functions.
//
// Everything here runs on the game start thread under the global mod mutex; the code it wires up
// runs later on game threads.
#pragma once

#include "zorvek/context.hpp"
#include "zorvek/mods/function_handle.hpp"
#include "zorvek/mods/mod_errors.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace N64Zorvek {
class TranslationContext;
}

namespace zorvek::mods {

// The host services a code handle passes to the code it holds. The function types are those of
// the runtime's own routines, which are what the loader gives.
struct ModCodeHandleInputs {
    uint32_t base_event_index = 0; // the mod's first global event index
    void (*zorvek_trigger_event)(uint8_t* rdram, zorvek_context* ctx, uint32_t event_index) = nullptr;
    zorvek_func* (*get_function)(uint32_t address) = nullptr;
    void (*cop0_status_write)(zorvek_context* ctx, uint32_t value) = nullptr;
    int64_t (*cop0_status_read)(zorvek_context* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t jump_address, uint32_t table_address) = nullptr;
    void (*do_break)(uint32_t address) = nullptr;
    // The run-time address of every game section, by section index; kept current by the
    // runtime's overlay loading and never moved.
    std::span<const uint32_t> reference_section_addresses;
    // A trap whose condition held, for code translated at run time (an offline library's host
    // variables have no place for it).
    void (*do_trap)(uint32_t address) = nullptr;
};

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    // The handle is usable: its construction found everything it needed.
    virtual bool good() const = 0;
    virtual uint32_t get_api_version() const = 0;
    // Makes every call of import `import_index` reach `function`. An index past the code's
    // imports writes nothing and gives InternalError.
    virtual CodeModLoadError set_imported_function(size_t import_index, const FunctionHandle& function) = 0;
    // Binds the code's calls into game functions; Good, or ReferenceSymbolMissing naming the
    // first call whose game function is unknown.
    virtual CodeModLoadError populate_reference_symbols(const N64Zorvek::TranslationContext& context,
                                                        std::string& error_param) = 0;
    virtual uint32_t get_base_event_index() const = 0;
    // Where section `section_index` of the code lies in guest memory. An index past the code's
    // sections writes nothing and gives InternalError.
    virtual CodeModLoadError set_local_section_address(size_t section_index, uint32_t address) = 0;
    // The host entry of function `function_index` of the translation context.
    virtual FunctionHandle get_function_handle(size_t function_index) const = 0;
};

// The API version a mod library must have: Good for 1; NoApiVersion for 0xFFFFFFFF (a library
// without the version, `error_param` untouched); otherwise UnsupportedApiVersion with the
// version in decimal as `error_param`.
CodeModLoadError validate_api_version(uint32_t api_version, std::string& error_param);
// The same for the library file `file_name`, with the detail as reported: the file name, and for
// an unsupported version ":" and the version after it.
CodeModLoadError check_library_api_version(uint32_t api_version, const std::string& file_name,
                                           std::string& error_param);

} // namespace zorvek::mods

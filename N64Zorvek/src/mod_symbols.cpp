/*
 * Loads a mod's symbol file and its binary into a TranslationContext, rejecting input whose
 * counts, ranges or indices don't agree. The entry point checks the magic and version, then has
 * the version 1 reader walk the file's blocks in their fixed order through one forward cursor.
 * Sections come first because they create the function list that replacements, exports, callbacks
 * and hooks index into. Function sizes wait in a side list until parsing has succeeded, and then
 * the code words are copied from the binary. A failure at any stage leaves the caller with an
 * empty context.
 */
#include "n64zorvek/mod_symbols.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace N64Zorvek {
namespace {

using namespace mod_symbols;

// A forward reader over the file. Every block is checked to be present before it is read, with
// 64-bit sizes so that no count from the file can wrap the check.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

    // Comparing with the bytes left, rather than adding to offset_, avoids overflow. The
    // subtraction relies on offset_ not passing the end, which holds as long as callers check
    // before they read or skip.
    bool has(uint64_t bytes) const { return bytes <= data_.size() - offset_; }
    // Whether `count` records of `record_size` bytes remain.
    bool has_records(uint64_t count, uint64_t record_size) const {
        // Dividing avoids a multiplication that could wrap. With 20 bytes left and 12-byte records
        // the limit is 1, so a count of 2 is refused.
        return count <= (data_.size() - offset_) / record_size;
    }
    // Assembles a little-endian value byte by byte, so neither the host's byte order nor the
    // alignment of the data matters: bytes 01 02 00 00 give 0x201. There is no bounds check here;
    // the caller must have used has() or has_records() first.
    uint32_t u32() {
        uint32_t value =
            static_cast<uint32_t>(data_[offset_]) | static_cast<uint32_t>(data_[offset_ + 1]) << 8 |
            static_cast<uint32_t>(data_[offset_ + 2]) << 16 | static_cast<uint32_t>(data_[offset_ + 3]) << 24;
        offset_ += 4;
        return value;
    }
    uint8_t u8() { return data_[offset_++]; }
    void skip(size_t bytes) { offset_ += bytes; }
    size_t offset() const { return offset_; }
    bool at_end() const { return offset_ == data_.size(); }

private:
    std::span<const uint8_t> data_;
    size_t offset_ = 0;
};

// The counts say how many records each later block holds. They are all known before the first
// block is read, which lets an early block be checked against the size of a later one.
struct Header {
    uint32_t num_sections, num_dependencies, num_imports, num_dependency_events, num_replacements,
        num_exports, num_callbacks, num_events, num_hooks, string_data_size;
};

// Reads the string data of a name, or prints the out-of-range message of `what` and fails.
bool read_name(std::span<const uint8_t> strings, uint32_t start, uint32_t size, const char* what,
               size_t index, std::string& out) {
    // The sum is made in 64 bits. In 32 bits a start of 0xFFFFFFFF with size 2 would wrap to 1 and
    // pass.
    if (uint64_t{start} + size > strings.size()) {
        std::printf(
            "%s %zu has a name start of %u and size of %u, which extend beyond the string data's total "
            "size of %zu\n",
            what, index, start, size, strings.size());
        return false;
    }
    // The length comes from the record, so the string data needs no terminators. The bytes are
    // copied, which leaves the name independent of the file buffer.
    out.assign(reinterpret_cast<const char*>(strings.data()) + start, size);
    return true;
}

// Function words are sized only once the binary is known to hold them; until then
// `word_counts` keeps each function's count.
bool read_sections(Cursor& in, const Header& header,
                   const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                   TranslationContext& context, std::vector<uint32_t>& word_counts) {
    // This is a lower bound, as functions and relocs follow each header, but it keeps the resize
    // below from allocating more sections than the file could hold.
    if (!in.has_records(header.num_sections, section_header_size)) {
        std::printf("Failed to read sections (count: %u)\n", header.num_sections);
        return false;
    }
    context.sections.resize(header.num_sections);
    for (size_t i = 0; i < header.num_sections; i++) {
        // The function and reloc records of earlier sections have used up bytes that the first
        // check counted, so each header has to be checked again.
        if (!in.has(section_header_size)) {
            return false;
        }
        Section& section = context.sections[i];
        uint32_t flags = in.u32();
        section.rom = in.u32();
        section.vram = in.u32();
        section.size = in.u32();
        section.bss_size = in.u32();
        uint32_t num_funcs = in.u32();
        uint32_t num_relocs = in.u32();
        // The header holds no name, so one is made from the section's position in the file.
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = flags & section_flag_fixed_address;
        section.globally_loaded = flags & section_flag_globally_loaded;
        // Together with the next test this means a section has both flags or neither of them.
        if (section.fixed_address && !section.globally_loaded) {
            std::printf("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (section.globally_loaded && !section.fixed_address) {
            std::printf("A globally loaded section must have a fixed address\n");
            return false;
        }
        // With the end of the section inside 32 bits, adding an in-section offset to rom or vram
        // below cannot wrap. A rom of 0xFFFFFF00 with size 0x200 would end at 0x100000100 and is
        // refused.
        if (uint64_t{section.rom} + section.size > UINT32_MAX ||
            uint64_t{section.vram} + section.size > UINT32_MAX) {
            std::printf("Section %zu does not fit in the 32-bit address space\n", i);
            return false;
        }
        if (!in.has_records(num_funcs, function_record_size)) {
            std::printf("Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
            return false;
        }
        // The relocs follow directly after the functions, so their check has to include both
        // arrays. The function count was tested alone first so that the message names the right
        // array. After this, both loops can read without further checks.
        if (!in.has(uint64_t{num_funcs} * function_record_size + uint64_t{num_relocs} * reloc_record_size)) {
            std::printf("Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
            return false;
        }
        for (size_t j = 0; j < num_funcs; j++) {
            uint32_t offset = in.u32();
            uint32_t size = in.u32();
            if ((uint64_t{section.rom} + offset) % 4 != 0) {
                std::printf("Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return false;
            }
            if (size % 4 != 0) {
                std::printf("Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return false;
            }
            // An offset of 0x30 with size 0x20 ends at 0x50, so a section of size 0x40 refuses it.
            if (size == 0 || uint64_t{offset} + size > section.size) {
                std::printf(
                    "Function %zu in section %zu (offset 0x%X, size 0x%X) is empty or extends beyond its "
                    "section of size 0x%X\n",
                    j, i, offset, size, section.size);
                return false;
            }
            Function func;
            func.vram = section.vram + offset;
            func.rom = section.rom + offset;
            // One count is pushed for each function, in the same order as context.functions.
            // parse_mod_symbols() pairs the two lists by index, so neither may gain an entry
            // without the other. A size of 0x20 is stored as 8 words.
            word_counts.push_back(size / 4);
            func.section_index = static_cast<uint16_t>(i);
            // The list size is read before the push_back below, so it is the index the new
            // function is about to get. Numbering runs on across sections, and several functions
            // may share one vram.
            context.functions_by_vram[func.vram].push_back(context.functions.size());
            context.functions.push_back(std::move(func));
        }
        section.relocs.resize(num_relocs);
        uint32_t previous_offset = 0;
        for (size_t j = 0; j < num_relocs; j++) {
            uint32_t offset = in.u32();
            uint8_t type = in.u8();
            // The type takes one byte and the three after it are ignored, so a record is 16 bytes
            // in all.
            in.skip(3);
            uint32_t target = in.u32();
            uint32_t target_vrom = in.u32();
            // The whole 4-byte word must lie in the section: with size 0x10 the last accepted
            // offset is 0xC.
            if (uint64_t{offset} + 4 > section.size) {
                std::printf("Reloc %zu in section %zu is at offset 0x%X, outside its section of size 0x%X\n",
                            j, i, offset, section.size);
                return false;
            }
            // Relocs must come in ascending order of offset within a section. Two at the same
            // offset are accepted.
            if (j > 0 && offset < previous_offset) {
                std::printf("Reloc %zu in section %zu is at offset 0x%X, below the previous reloc at 0x%X\n",
                            j, i, offset, previous_offset);
                return false;
            }
            previous_offset = offset;
            if (type != reloc_mips_32 && type != reloc_mips_26 && type != reloc_mips_hi16 &&
                type != reloc_mips_lo16) {
                std::printf("Reloc %zu in section %zu has the unknown type %u\n", j, i, unsigned{type});
                return false;
            }
            // Event and import numbers reach the generated calls and the import sites: they must
            // name entries the file declares.
            if (target_vrom == target_event && target >= header.num_events) {
                std::printf(
                    "Reloc %zu in section %zu references event %u, but only %zu events were specified\n", j,
                    i, target, static_cast<size_t>(header.num_events));
                return false;
            }
            if (target_vrom == target_import && target >= header.num_imports) {
                std::printf(
                    "Reloc %zu in section %zu references import %u, but only %zu imports were specified\n", j,
                    i, target, static_cast<size_t>(header.num_imports));
                return false;
            }
            Reloc& reloc = section.relocs[j];
            reloc.address = section.vram + offset;
            reloc.type = type;
            // For events and imports the target is an entry number, not an offset, so it goes into
            // symbol_index with a special section value. These two cases must be handled before
            // the vrom lookup, which would treat their markers as ordinary section addresses.
            if (target_vrom == target_event || target_vrom == target_import) {
                reloc.target_section = target_vrom == target_event ? event_section : import_section;
                reloc.symbol_index = target;
                reloc.target_section_offset = 0;
                reloc.reference = true;
            } else if ((target_vrom & target_local_bit) == 0) {
                // Here target_vrom is the rom address of a section in the original program, and
                // the map turns it into that section's index. The target is then an offset inside
                // it.
                auto found = sections_by_vrom.find(target_vrom);
                if (found == sections_by_vrom.end()) {
                    std::printf(
                        "Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                        "original section\n",
                        j, i, target_vrom);
                    return false;
                }
                reloc.target_section = found->second;
                reloc.target_section_offset = target;
                reloc.reference = true;
            } else {
                // A local target keeps its section index in the low 16 bits. It may name a section
                // further on in the file, which is why it is compared with the header's count and
                // not with the loop position.
                uint16_t local = static_cast<uint16_t>(target_vrom);
                if (local >= header.num_sections) {
                    std::printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n",
                                j, i, local, static_cast<size_t>(header.num_sections));
                    return false;
                }
                reloc.target_section = local;
                reloc.target_section_offset = target;
                // A false value tells a reader that target_section indexes this context's own
                // sections. The other two branches set it to true.
                reloc.reference = false;
            }
        }
    }
    return true;
}

// Reads the version 1 layout from header to last byte. On failure it returns at once and leaves
// the context partly filled, so the caller has to clear it. Most failures print a message, but a
// header, string block or section header cut short, or bytes left over at the end, return false
// silently.
bool read_v1(std::span<const uint8_t> file, const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
             TranslationContext& context, std::vector<uint32_t>& word_counts) {
    Cursor in(file);
    if (!in.has(header_size)) {
        return false;
    }
    // These 12 bytes are the magic and the version, which parse_mod_symbols() has already checked.
    in.skip(12);
    Header header;
    // The order of these reads is the file layout itself; moving one would shift the meaning of
    // those after it.
    header.num_sections = in.u32();
    header.num_dependencies = in.u32();
    header.num_imports = in.u32();
    header.num_dependency_events = in.u32();
    header.num_replacements = in.u32();
    header.num_exports = in.u32();
    header.num_callbacks = in.u32();
    header.num_events = in.u32();
    header.num_hooks = in.u32();
    header.string_data_size = in.u32();
    if (header.string_data_size % 4 != 0) {
        std::printf("String data size of %zu is not a multiple of 4\n",
                    static_cast<size_t>(header.string_data_size));
        return false;
    }
    if (!in.has(header.string_data_size)) {
        return false;
    }
    // This is a view into the file, not a copy. Name offsets in the later blocks count from its
    // first byte.
    std::span<const uint8_t> strings = file.subspan(in.offset(), header.string_data_size);
    in.skip(header.string_data_size);

    if (!read_sections(in, header, sections_by_vrom, context, word_counts)) {
        return false;
    }
    // The function list is complete from here on, so this is the limit for each function index in
    // the blocks below.
    const size_t num_funcs = context.functions.size();

    if (!in.has_records(header.num_dependencies, 12)) {
        std::printf("Failed to read dependencies (count: %zu)\n",
                    static_cast<size_t>(header.num_dependencies));
        return false;
    }
    for (size_t i = 0; i < header.num_dependencies; i++) {
        // The first word of a dependency record is not used.
        in.skip(4);
        uint32_t start = in.u32();
        uint32_t size = in.u32();
        std::string name;
        if (!read_name(strings, start, size, "Dependency", i, name)) {
            return false;
        }
        // Import and event records index dependencies by file position, so a repeated name would
        // make those indices point past the dependencies actually kept.
        if (!context.add_dependency(name)) {
            std::printf("Dependency %zu (%s) is listed twice\n", i, name.c_str());
            return false;
        }
    }

    if (!in.has_records(header.num_imports, 12)) {
        std::printf("Failed to read imports (count: %zu)\n", static_cast<size_t>(header.num_imports));
        return false;
    }
    for (size_t i = 0; i < header.num_imports; i++) {
        uint32_t start = in.u32();
        uint32_t size = in.u32();
        uint32_t dependency = in.u32();
        std::string name;
        if (!read_name(strings, start, size, "Import", i, name)) {
            return false;
        }
        // The index refers to the dependency block just read. As repeated names were refused
        // there, file positions and stored dependencies agree.
        if (dependency >= header.num_dependencies) {
            std::printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", i,
                        dependency, static_cast<size_t>(header.num_dependencies));
            return false;
        }
        // Imports are added in file order, because a reloc refers to an import by its position in
        // this block.
        context.add_import_symbol(std::move(name), dependency);
    }

    if (!in.has_records(header.num_dependency_events, 12)) {
        std::printf("Failed to read dependency events (count: %zu)\n",
                    static_cast<size_t>(header.num_dependency_events));
        return false;
    }
    for (size_t i = 0; i < header.num_dependency_events; i++) {
        uint32_t start = in.u32();
        uint32_t size = in.u32();
        uint32_t dependency = in.u32();
        std::string name;
        if (!read_name(strings, start, size, "Dependency event", i, name)) {
            return false;
        }
        // Callbacks index dependency events by file position: an event that would not be added
        // (bad dependency, or a name repeated for its dependency) makes the file corrupt.
        size_t event_index = 0;
        if (!context.add_dependency_event(name, dependency, event_index) || event_index != i) {
            std::printf(
                "Dependency event %zu (%s) has an invalid dependency %u or repeats an earlier event\n", i,
                name.c_str(), dependency);
            return false;
        }
    }

    if (!in.has_records(header.num_replacements, 16)) {
        std::printf("Failed to read replacements (count: %zu)\n",
                    static_cast<size_t>(header.num_replacements));
        return false;
    }
    context.replacements.resize(header.num_replacements);
    for (size_t i = 0; i < context.replacements.size(); i++) {
        FunctionReplacement& replacement = context.replacements[i];
        // The function index is a position in context.functions and is checked below. The original
        // section, address and flags are stored as read.
        replacement.func_index = in.u32();
        replacement.original_section_vrom = in.u32();
        replacement.original_vram = in.u32();
        replacement.flags = in.u32();
        if (replacement.func_index >= num_funcs) {
            std::printf("Replacement %zu uses function %u, but only %zu functions were specified\n", i,
                        replacement.func_index, num_funcs);
            return false;
        }
    }

    if (!in.has_records(header.num_exports, 12)) {
        std::printf("Failed to read exports (count: %zu)\n", static_cast<size_t>(header.num_exports));
        return false;
    }
    context.exported_funcs.resize(header.num_exports);
    // Keeps the function index with each name so that the message for a duplicate can say which
    // function had it first.
    std::unordered_map<std::string, uint32_t> export_names;
    for (size_t i = 0; i < header.num_exports; i++) {
        uint32_t func_index = in.u32();
        uint32_t start = in.u32();
        uint32_t size = in.u32();
        if (func_index >= num_funcs) {
            std::printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n",
                        i, func_index, num_funcs);
            return false;
        }
        std::string name;
        if (!read_name(strings, start, size, "Export", i, name)) {
            return false;
        }
        Function& func = context.functions[func_index];
        // Functions leave read_sections() without a name, so one found here was given by an
        // earlier export.
        if (!func.name.empty()) {
            std::printf("Function %u is exported twice (%s and %s)\n", func_index, func.name.c_str(),
                        name.c_str());
            return false;
        }
        // Other mods and the loader find exports by name: one name must mean one function.
        if (auto [it, added] = export_names.emplace(name, func_index); !added) {
            // A failed emplace leaves the existing entry alone, so it->second is still the
            // function of the earlier export.
            std::printf("Export %zu has the name %s, which function %u is already exported under\n", i,
                        name.c_str(), it->second);
            return false;
        }
        context.exported_funcs[i] = func_index;
        // This move must stay last: the map took its own copy of the name, and the messages above
        // still print it.
        func.name = std::move(name);
    }

    if (!in.has_records(header.num_callbacks, 8)) {
        std::printf("Failed to read callbacks (count: %zu)\n", static_cast<size_t>(header.num_callbacks));
        return false;
    }
    for (size_t i = 0; i < header.num_callbacks; i++) {
        uint32_t event = in.u32();
        uint32_t func_index = in.u32();
        // A callback joins an event of a dependency to one of the mod's functions, so its two
        // indices have different limits: the dependency-event count and the function count. The
        // mod's own events come in the next block and play no part here.
        if (event >= header.num_dependency_events) {
            std::printf(
                "Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                "specified\n",
                i, event, static_cast<size_t>(header.num_dependency_events));
            return false;
        }
        if (func_index >= num_funcs) {
            std::printf("Callback %zu uses function %u, but only %zu functions were specified\n", i,
                        func_index, num_funcs);
            return false;
        }
        context.add_callback(event, func_index);
    }

    if (!in.has_records(header.num_events, 8)) {
        std::printf("Failed to read events (count: %zu)\n", static_cast<size_t>(header.num_events));
        return false;
    }
    for (size_t i = 0; i < header.num_events; i++) {
        uint32_t start = in.u32();
        uint32_t size = in.u32();
        std::string name;
        if (!read_name(strings, start, size, "Event", i, name)) {
            return false;
        }
        // File order matters here too, since event relocs were checked against this block's count
        // and hold positions in it.
        context.add_event_symbol(std::move(name));
    }

    if (!in.has_records(header.num_hooks, 16)) {
        std::printf("Failed to read hooks (count: %zu)\n", static_cast<size_t>(header.num_hooks));
        return false;
    }
    context.hooks.resize(header.num_hooks);
    for (size_t i = 0; i < context.hooks.size(); i++) {
        FunctionHook& hook = context.hooks[i];
        hook.func_index = in.u32();
        hook.original_section_vrom = in.u32();
        hook.original_vram = in.u32();
        hook.flags = in.u32();
        // As with replacements, the function index is the field checked here, and the original
        // address pair is kept as read.
        if (hook.func_index >= num_funcs) {
            std::printf("Hook %zu uses function %u, but only %zu functions were specified\n", i,
                        hook.func_index, num_funcs);
            return false;
        }
    }
    // Bytes left over after the last hook make the file corrupt, as the counts then don't describe
    // all of it.
    return in.at_end();
}

} // namespace

std::string_view to_string(ModSymbolsError error) {
    // There is no default case, which lets a compiler warn when a new error value is not handled.
    // The final return covers values outside those listed.
    switch (error) {
    case ModSymbolsError::Good:
        return "Good";
    case ModSymbolsError::NotASymbolFile:
        return "Not a symbol file";
    case ModSymbolsError::UnknownSymbolFileVersion:
        return "Unknown symbol file version";
    case ModSymbolsError::CorruptSymbolFile:
        return "Corrupt symbol file";
    case ModSymbolsError::FunctionOutOfBounds:
        return "Function out of bounds";
    }
    return "Unknown error";
}

// On Good the context holds every section and function with its code words filled in. On another
// result it is empty, whatever the caller had in it before. The vrom map is needed for relocs that
// point into the original program.
ModSymbolsError parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> binary,
                                  const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                                  TranslationContext& context_out) {
    context_out = TranslationContext{};
    // The size test comes first and guarantees that the four version bytes at offsets 8 to 11 can
    // be read.
    if (symbol_file.size() < 12 || std::memcmp(symbol_file.data(), magic, sizeof magic) != 0) {
        return ModSymbolsError::NotASymbolFile;
    }
    uint32_t file_version =
        static_cast<uint32_t>(symbol_file[8]) | static_cast<uint32_t>(symbol_file[9]) << 8 |
        static_cast<uint32_t>(symbol_file[10]) << 16 | static_cast<uint32_t>(symbol_file[11]) << 24;
    if (file_version != version) {
        return ModSymbolsError::UnknownSymbolFileVersion;
    }
    std::vector<uint32_t> word_counts;
    if (!read_v1(symbol_file, sections_by_vrom, context_out, word_counts)) {
        context_out = TranslationContext{};
        return ModSymbolsError::CorruptSymbolFile;
    }
    for (size_t i = 0; i < context_out.functions.size(); i++) {
        Function& func = context_out.functions[i];
        // The end is computed in 64 bits and compared before the words are allocated, so a false
        // size cannot cause a huge allocation. A function at rom 0x1000 with 8 words needs a
        // binary of at least 0x1020 bytes.
        if (binary.size() < uint64_t{func.rom} + 4 * uint64_t{word_counts[i]}) {
            context_out = TranslationContext{};
            return ModSymbolsError::FunctionOutOfBounds;
        }
        func.words.resize(word_counts[i]);
        // The bytes are copied without swapping, so each word keeps the binary's byte order in
        // memory.
        std::memcpy(func.words.data(), binary.data() + func.rom, 4 * func.words.size());
    }
    // The loader copies each section's bytes from the binary (after the functions, so that a function
    // past the binary's end is reported as such).
    for (size_t i = 0; i < context_out.sections.size(); i++) {
        const Section& section = context_out.sections[i];
        // Functions need not cover a whole section, so its full range needs a test of its own. The
        // bss_size is not part of the sum.
        if (binary.size() < uint64_t{section.rom} + section.size) {
            std::printf("Section %zu (rom 0x%X, size 0x%X) extends beyond the binary of size 0x%zX\n", i,
                        section.rom, section.size, binary.size());
            context_out = TranslationContext{};
            return ModSymbolsError::CorruptSymbolFile;
        }
    }
    return ModSymbolsError::Good;
}

} // namespace N64Zorvek

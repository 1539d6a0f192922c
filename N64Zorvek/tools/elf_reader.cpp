/*
 * Turns a linked 32-bit big-endian MIPS ELF file into a flat memory image and a SymbolFile that
 * describes its sections, functions, exports, imports, events, replacements and relocations. The
 * conversion runs in a fixed order: headers, image, section starts, functions with their indices,
 * and last the relocations, which need the image's words as well as the function indices.
 * Relocations are resolved against the game, an event, an import or a place in the image itself,
 * and split HI16/LO16 addresses are joined by a search over the other halves of the same symbol.
 * Problems are thrown as Failure from the helpers, and the two public functions at the end turn
 * them into false and a message.
 */
#include "elf_reader.hpp"

#include "fixed_image.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "n64zorvek/translation_context.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <map>
#include <optional>
#include <string_view>

namespace N64Zorvek::tools {
namespace {

// Thrown by the helpers of this namespace and caught in read_game_functions and convert_elf. Those
// two catch nothing else, so an exception such as std::bad_alloc passes through to their caller.
struct Failure {
    std::string message;
};

// Owns the file's bytes and reads big-endian values from them. Offsets are 64 bits wide so that
// sums of 32-bit header fields do not wrap before they are checked.
class ElfFile {
public:
    explicit ElfFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The value is put together byte by byte, so the result does not depend on the host's byte
    // order: 80 00 04 00 gives 0x80000400. Widening each byte first keeps the shifts unsigned.
    uint32_t u32(uint64_t offset) const {
        need(offset, 4);
        return uint32_t{bytes_[offset]} << 24 | uint32_t{bytes_[offset + 1]} << 16 |
               uint32_t{bytes_[offset + 2]} << 8 | bytes_[offset + 3];
    }
    uint16_t u16(uint64_t offset) const {
        need(offset, 2);
        return static_cast<uint16_t>(bytes_[offset] << 8 | bytes_[offset + 1]);
    }
    uint8_t u8(uint64_t offset) const {
        need(offset, 1);
        return bytes_[offset];
    }
    // A range that ends exactly at the end of the file passes. The callers build offset and size
    // from 32-bit fields, so the 64-bit sum cannot overflow.
    void need(uint64_t offset, uint64_t size) const {
        if (offset + size > bytes_.size()) {
            throw Failure{"the file ends inside a header or section"};
        }
    }
    // The pointer leads into the bytes this object owns and is good only as long as the object
    // lives. All `size` bytes behind it have been checked.
    const uint8_t* data(uint64_t offset, uint64_t size) const {
        need(offset, size);
        return bytes_.data() + offset;
    }
    // Unlike the other reads this one does not throw: an offset past the end gives an empty
    // string, and a string without a terminator stops where the file stops.
    std::string string_at(uint64_t offset) const {
        std::string out;
        while (offset < bytes_.size() && bytes_[offset] != 0) {
            out += static_cast<char>(bytes_[offset++]);
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

// read_sections fills this from a brace list, so the order of the members has to stay the order of
// the values there.
struct SectionHeader {
    std::string name;
    uint32_t type, flags, addr, offset, size, link, info, entsize;
};

// shndx is a section index or a reserved value: convert treats SHN_UNDEF as something to find
// outside the file and SHN_ABS as a fixed address.
struct Symbol {
    std::string name;
    uint32_t value, size;
    uint8_t bind, type;
    uint16_t shndx;
};

// In a linked executable the address is a virtual address, not an offset into a section. The
// symbol is an index into the list read_symbols returns.
struct RelocEntry {
    uint32_t address;
    uint8_t type;
    uint32_t symbol;
};

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Reads the low 16 bits as a signed number, as MIPS does with the immediate of a load or an addiu:
// 0x7FFF stays 32767 and 0x9000 becomes -0x7000.
int32_t sext16(uint32_t value) {
    return static_cast<int16_t>(value & 0xFFFF);
}

// The section headers of a linked MIPS executable, with their names.
std::vector<SectionHeader> read_sections(const ElfFile& elf) {
    if (std::memcmp(elf.data(0, 4), ELFMAG, SELFMAG) != 0) {
        throw Failure{"not an ELF file"};
    }
    if (elf.u8(EI_CLASS) != ELFCLASS32 || elf.u8(EI_DATA) != ELFDATA2MSB) {
        throw Failure{"only 32-bit big-endian ELF files are supported"};
    }
    if (elf.u16(16) != ET_EXEC || elf.u16(18) != EM_MIPS) {
        throw Failure{"not a linked MIPS executable (link it at its load address with --emit-relocs)"};
    }
    const uint32_t shoff = elf.u32(32);
    const uint16_t shentsize = elf.u16(46), shnum = elf.u16(48), shstrndx = elf.u16(50);
    // 40 bytes is the size of a 32-bit section header. Larger entries are accepted, because the
    // loop steps by shentsize. The second test also rejects a file with no sections, since no
    // index is below zero.
    if (shentsize < 40 || shstrndx >= shnum) {
        throw Failure{"bad section header table"};
    }
    std::vector<SectionHeader> sections(shnum);
    std::vector<uint32_t> name_offsets(shnum);
    for (uint16_t i = 0; i < shnum; i++) {
        uint64_t at = uint64_t{shoff} + uint64_t{i} * shentsize;
        name_offsets[i] = elf.u32(at);
        // The word at offset 32, the alignment, is passed over. The name stays empty until all
        // headers are read.
        sections[i] = {"",
                       elf.u32(at + 4),
                       elf.u32(at + 8),
                       elf.u32(at + 12),
                       elf.u32(at + 16),
                       elf.u32(at + 20),
                       elf.u32(at + 24),
                       elf.u32(at + 28),
                       elf.u32(at + 36)};
    }
    // Names take a second pass because the header of the string table that holds them may come
    // after the headers of the sections it names.
    for (uint16_t i = 0; i < shnum; i++) {
        sections[i].name = elf.string_at(uint64_t{sections[shstrndx].offset} + name_offsets[i]);
    }
    return sections;
}

// The loaded image's first address and the end of its last section with contents.
struct LoadedRange {
    // `end` is exclusive. At 64 bits it can hold 0x100000000, the end of a section that touches
    // the top of the address space, which loaded_range then rejects.
    uint64_t base, end;
};

// Counts only allocated sections with file contents, so bss does not widen the range. Sections at
// 0x80400000 of 0x100 bytes and at 0x80400200 of 0x40 bytes give base 0x80400000 and end
// 0x80400240, with the gap between them included.
LoadedRange loaded_range(const std::vector<SectionHeader>& sections) {
    uint64_t base = UINT64_MAX, end = 0;
    for (const SectionHeader& section : sections) {
        if ((section.flags & SHF_ALLOC) && section.type == SHT_PROGBITS && section.size > 0) {
            base = std::min<uint64_t>(base, section.addr);
            end = std::max<uint64_t>(end, uint64_t{section.addr} + section.size);
        }
    }
    // The starting value of `base` survives only if no section matched. Stopping here also keeps
    // `end - base` in convert from being computed on an empty range.
    if (base == UINT64_MAX) {
        throw Failure{"the file has no loaded sections"};
    }
    // After this check both bounds fit in 32 bits, which the casts in convert and
    // read_game_functions rely on.
    if (end > UINT32_MAX) {
        throw Failure{"the loaded sections extend past the 32-bit address space"};
    }
    return {base, end};
}

// Keeps each entry of the table, the empty one at index 0 included, because relocations name
// symbols by their position. Dropping or sorting entries here would make them point at the wrong
// symbols.
std::vector<Symbol> read_symbols(const ElfFile& elf, const std::vector<SectionHeader>& sections) {
    std::vector<Symbol> symbols;
    for (const SectionHeader& section : sections) {
        if (section.type != SHT_SYMTAB) {
            continue;
        }
        if (section.link >= sections.size()) {
            throw Failure{"the symbol table names no string table"};
        }
        const SectionHeader& strings = sections[section.link];
        // An incomplete entry at the end of the table is left out, since a whole 16 bytes must
        // remain.
        for (uint64_t at = section.offset; at + 16 <= uint64_t{section.offset} + section.size; at += 16) {
            Symbol symbol;
            symbol.name = elf.string_at(uint64_t{strings.offset} + elf.u32(at));
            symbol.value = elf.u32(at + 4);
            symbol.size = elf.u32(at + 8);
            uint8_t info = elf.u8(at + 12);
            symbol.bind = ELF32_ST_BIND(info);
            symbol.type = ELF32_ST_TYPE(info);
            symbol.shndx = elf.u16(at + 14);
            symbols.push_back(std::move(symbol));
        }
    }
    if (symbols.empty()) {
        throw Failure{"the file has no symbol table"};
    }
    return symbols;
}

// Symbols without a size are passed over, as there would be no range of code to translate. The
// last test also excludes the reserved section numbers such as SHN_ABS, which lie at 0xFF00 and
// above.
bool is_defined_function(const Symbol& symbol, size_t num_sections) {
    return symbol.type == STT_FUNC && symbol.size != 0 && symbol.shndx != SHN_UNDEF &&
           symbol.shndx < num_sections;
}

// The partner of a HI16 is the LO16 that follows it for the same symbol, as the linker pairs them.
// The partner of a LO16: the compiler shares one HI16 among several LO16s and the assembler need
// not list it first, so a LO16 has no partner by position. Only the low half of a LO16's target
// matters when it is relocated, so any HI16 of the symbol that completes it to an address inside
// the image will do; the nearest in the file is taken, the one before it at equal distance, and
// when none completes it inside, the nearest of the symbol's HI16s (whose target is then
// reported). The halves are indexed by symbol, and HI16s by the high half they hold, so a file of
// many halves without a fitting partner costs a few searches each, not a walk over every relocation.
class HalfPartners {
public:
    // A position is an index into `relocs`, so the caller has to look up partners with indices of
    // the same vector in the same order. word_at is called for each HI16 and may throw, so a HI16
    // outside the image already fails here.
    template <typename WordAt>
    HalfPartners(const std::vector<RelocEntry>& relocs, WordAt word_at, uint64_t base, uint64_t end)
        : base_(base), end_(end) {
        for (size_t r = 0; r < relocs.size(); r++) {
            if (relocs[r].type == R_MIPS_LO16) {
                low_.push_back({relocs[r].symbol, 0, r});
            } else if (relocs[r].type == R_MIPS_HI16) {
                high_.push_back({relocs[r].symbol, 0, r});
                high_by_half_.push_back({relocs[r].symbol, word_at(relocs[r].address) & 0xFFFF, r});
            }
        }
        // low_ and high_ are in file order within each symbol once sorted stably by symbol.
        auto by_symbol = [](const Half& a, const Half& b) { return a.symbol < b.symbol; };
        std::stable_sort(low_.begin(), low_.end(), by_symbol);
        std::stable_sort(high_.begin(), high_.end(), by_symbol);
        // Position is part of the full ordering, so no two entries are equal and a plain sort is
        // enough here.
        std::sort(high_by_half_.begin(), high_by_half_.end());
    }

    // Finds the first LO16 of the symbol after position `hi16`. With LO16s at positions 3 and 7, a
    // HI16 at 5 gets 7, and one at 8 gets no partner. The search by full order works because all
    // halves in low_ are 0.
    std::optional<size_t> low_partner(uint32_t symbol, size_t hi16) const {
        auto [first, last] = of_symbol(low_, symbol);
        auto next = std::upper_bound(first, last, Half{symbol, 0, hi16});
        return next != last ? std::optional<size_t>(next->position) : std::nullopt;
    }

    // Example: with base 0x80400000, end 0x80410000 and low half 0x9000 (-0x7000), the first high
    // half is 0x80407000 / 0x10000 rounded up, 0x8041, and the last is 0x80417000 >> 16, also
    // 0x8041. That half completes the address to 0x80409000.
    std::optional<size_t> high_partner(uint32_t symbol, size_t lo16, uint32_t low_half) const {
        // The high halves h with base <= (h << 16) + sext(low) <= end.
        const int64_t low = static_cast<int16_t>(low_half);
        // The bounds are clamped to what 16 bits can hold, and the lower clamp also makes the cast
        // to uint32_t below valid. If no half fits, last_half is below first_half and the loop
        // does not run.
        const int64_t first_half = std::max<int64_t>(0, ceil_div(static_cast<int64_t>(base_) - low, 0x10000));
        const int64_t last_half = std::min<int64_t>(0xFFFF, (static_cast<int64_t>(end_) - low) >> 16);
        std::optional<size_t> best;
        // Position 0 sorts before all others of the same half, so the search lands on the start of
        // the first group that can fit. The loop then takes one group of equal halves at a time.
        auto group = std::lower_bound(high_by_half_.begin(), high_by_half_.end(),
                                      Half{symbol, static_cast<uint32_t>(first_half), 0});
        while (group != high_by_half_.end() && group->symbol == symbol &&
               static_cast<int64_t>(group->half) <= last_half) {
            // SIZE_MAX sorts after any real position, so this finds the end of the group.
            auto group_end =
                std::upper_bound(group, high_by_half_.end(), Half{symbol, group->half, SIZE_MAX});
            best = nearer(best, nearest(group, group_end, symbol, group->half, lo16), lo16);
            group = group_end;
        }
        if (best) {
            return best;
        }
        // Here half 0 matches how high_ was filled. The result is empty only if the symbol has no
        // HI16 at all.
        auto [first, last] = of_symbol(high_, symbol);
        return nearest(first, last, symbol, 0, lo16);
    }

private:
    // Ordered by symbol, then high half, then position in the file.
    struct Half {
        uint32_t symbol;
        uint32_t half;
        size_t position;
        // The default comparison goes through the members in the order they are declared, so
        // moving a member changes the sort order and breaks the binary searches.
        auto operator<=>(const Half&) const = default;
    };
    using Halves = std::vector<Half>;

    // Compares by symbol alone, which is valid on a list sorted by symbol first. A symbol without
    // halves gives an empty range.
    static std::pair<Halves::const_iterator, Halves::const_iterator> of_symbol(const Halves& halves,
                                                                               uint32_t symbol) {
        return std::equal_range(halves.begin(), halves.end(), Half{symbol, 0, 0},
                                [](const Half& a, const Half& b) { return a.symbol < b.symbol; });
    }
    // Division rounded up, for a positive divisor. C++ division cuts toward zero, which already
    // rounds a negative quotient up: -0x18000 by 0x10000 gives -1, while 0x18000 gives 2.
    static int64_t ceil_div(int64_t value, int64_t divisor) {
        return value >= 0 ? (value + divisor - 1) / divisor : -(-value / divisor);
    }
    // An absent candidate loses to a present one, and at equal distance the lower position wins:
    // seen from 10, both 8 against 13 and 8 against 12 give 8. The distance is taken larger minus
    // smaller because size_t cannot go below zero.
    static std::optional<size_t> nearer(std::optional<size_t> a, std::optional<size_t> b, size_t at) {
        if (!a || !b) {
            return a ? a : b;
        }
        auto distance = [at](size_t r) { return r < at ? at - r : r - at; };
        if (distance(*a) != distance(*b)) {
            return distance(*a) < distance(*b) ? a : b;
        }
        return std::min(*a, *b);
    }
    // The nearest of a run of halves of one symbol and one high half, in file order; `at` is not
    // among them.
    static std::optional<size_t> nearest(Halves::const_iterator first, Halves::const_iterator last,
                                         uint32_t symbol, uint32_t half, size_t at) {
        // Splits the run at `at`; since it is ordered by position, only the entries on either side
        // of the split can be nearest. `half` must be the value the entries hold, or the split
        // lands at one end of the run.
        auto after = std::lower_bound(first, last, Half{symbol, half, at});
        std::optional<size_t> before_it, after_it;
        if (after != first) {
            before_it = (after - 1)->position;
        }
        if (after != last) {
            after_it = after->position;
        }
        return nearer(before_it, after_it, at);
    }

    // convert passes the end of the bss as `end`, so halves that address bss find partners too.
    uint64_t base_, end_;
    Halves low_, high_; // half 0: ordered by symbol, then position
    Halves high_by_half_;
};

// The records zorvek_mod.h writes: their sizes, and the names they hold in fixed arrays.
constexpr uint32_t declared_name_size = 64;
// A replacement or hook is 72 bytes: the address of the mod's function, a word that is passed on
// unchanged, and the game function's name at offset 8. An import holds the dependency's name and
// then the function's, and a callback its function's address, the dependency and the event.
constexpr uint32_t function_record_size = 8 + declared_name_size;
constexpr uint32_t import_record_size = 2 * declared_name_size;
constexpr uint32_t event_record_size = declared_name_size;
constexpr uint32_t callback_record_size = 4 + 2 * declared_name_size;
constexpr std::string_view declarations_prefix = ".zorvek_mod.";

// A name has 1 to 63 characters, as the fixed array needs room for the terminating zero. An array
// filled to its last byte is refused rather than read on into the next record.
std::string declared_name(const ElfFile& elf, uint64_t offset, const std::string& section) {
    const uint8_t* bytes = elf.data(offset, declared_name_size);
    const auto* end = std::find(bytes, bytes + declared_name_size, 0);
    if (end == bytes + declared_name_size || end == bytes) {
        throw Failure{"a record of " + section + " holds no name or one without its end"};
    }
    return std::string(bytes, end);
}

// What the mod declares, read into `file` (dependencies, events, callbacks, replacements, hooks);
// the imports' dependencies and the events are kept for the relocations.
class Declarations {
public:
    // All declarations are read during construction, so function_indices must be complete by then.
    // The arguments are kept as references and have to outlive this object.
    Declarations(const ElfFile& elf, const std::vector<SectionHeader>& sections, const ElfOptions& options,
                 const std::map<uint32_t, uint32_t>& function_indices, SymbolFile& file)
        : elf_(elf), options_(options), function_indices_(function_indices), file_(file) {
        for (const SectionHeader& section : sections) {
            if (section.name.starts_with(declarations_prefix)) {
                read(section, section.name.substr(declarations_prefix.size()));
            }
        }
    }
    // The dependency an undefined function is imported from, if it is declared.
    const std::string* import_dependency(const std::string& name) const {
        const auto found = import_dependencies_.find(name);
        return found == import_dependencies_.end() ? nullptr : &found->second;
    }
    std::optional<uint32_t> event(const std::string& name) const {
        const auto found = events_.find(name);
        return found == events_.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }
    // Adds the dependency at its first use. Entries are only appended, so an index handed out
    // earlier keeps its meaning, and callbacks and imports of one dependency share an entry.
    uint32_t dependency_index(const std::string& id) {
        const auto found = std::find(file_.dependencies.begin(), file_.dependencies.end(), id);
        if (found != file_.dependencies.end()) {
            return static_cast<uint32_t>(found - file_.dependencies.begin());
        }
        file_.dependencies.push_back(id);
        return static_cast<uint32_t>(file_.dependencies.size() - 1);
    }

private:
    void read(const SectionHeader& section, const std::string& kind) {
        const uint32_t size = kind == "replacements" || kind == "hooks" ? function_record_size
                              : kind == "imports"                       ? import_record_size
                              : kind == "events"                        ? event_record_size
                              : kind == "callbacks"                     ? callback_record_size
                                                                        : 0;
        // This check has to come before the division below, as a size of 0 stands for an unknown
        // kind.
        if (size == 0) {
            throw Failure{"unknown declaration section " + section.name};
        }
        if (section.size % size != 0) {
            throw Failure{"declaration section " + section.name + " is not a whole number of records"};
        }
        for (uint64_t at = section.offset; at < uint64_t{section.offset} + section.size; at += size) {
            if (kind == "replacements" || kind == "hooks") {
                const std::string game = declared_name(elf_, at + 8, section.name);
                const auto offset = options_.game_functions.find(game);
                if (offset == options_.game_functions.end()) {
                    throw Failure{section.name + " names " + game +
                                  ", which is no function of the game's ELF"};
                }
                // The four words are the mod's function index, the section the game function lies
                // in, its address and the record's own word. The address is rebuilt from an
                // offset: base 0x80000000 and offset 0x400 give 0x80000400. replacement_records
                // builds words in the same order.
                std::vector<uint32_t> record = {function_index(elf_.u32(at), section.name),
                                                game_elf_section_rom, options_.game_base + offset->second,
                                                elf_.u32(at + 4)};
                (kind == "hooks" ? file_.hooks : file_.replacements).push_back(std::move(record));
            } else if (kind == "imports") {
                // Keyed by function name, the second name of the record. If two records import the
                // same function, the later one decides the dependency.
                import_dependencies_[declared_name(elf_, at + declared_name_size, section.name)] =
                    declared_name(elf_, at, section.name);
            } else if (kind == "events") {
                const std::string name = declared_name(elf_, at, section.name);
                // A repeated event name keeps its first index and is not added again, so indices
                // in events_ and positions in file_.events stay in step.
                if (events_.emplace(name, static_cast<uint32_t>(file_.events.size())).second) {
                    file_.events.push_back(name);
                }
            } else {
                const uint32_t function = function_index(elf_.u32(at), section.name);
                const uint32_t dependency = dependency_index(declared_name(elf_, at + 4, section.name));
                // Each callback adds its own entry, even for an event another callback already
                // names, so the index it needs is always that of the entry just added.
                file_.dependency_events.push_back(
                    {declared_name(elf_, at + 4 + declared_name_size, section.name), dependency});
                file_.callbacks.emplace_back(static_cast<uint32_t>(file_.dependency_events.size() - 1),
                                             function);
            }
        }
    }
    // Only the exact start of a function is accepted; an address in the middle of one fails like
    // an unknown address.
    uint32_t function_index(uint32_t address, const std::string& section) const {
        const auto found = function_indices_.find(address);
        if (found == function_indices_.end()) {
            throw Failure{"a record of " + section + " names " + hex(address) +
                          ", which is no function of the mod"};
        }
        return found->second;
    }

    const ElfFile& elf_;
    const ElfOptions& options_;
    const std::map<uint32_t, uint32_t>& function_indices_;
    SymbolFile& file_;
    std::map<std::string, std::string> import_dependencies_;
    std::map<std::string, uint32_t> events_;
};

// The code sections of a patch set's ELF, by the names its linker script gives them: every loaded
// executable section starts a section of the symbol file, the data after them one more; the
// functions of ".patch_exports" are its exports and those of ".patch_events" its events.
struct AddressRange {
    // The end is exclusive. A default range holds no address, so convert can ask about exports and
    // events without first testing whether the input is a patch set.
    uint64_t begin = 0, end = 0;
    bool holds(uint64_t address) const { return address >= begin && address < end; }
};

// code_starts is in ascending order, and patch_layout leaves data_start at UINT64_MAX if there is
// neither data nor bss.
struct PatchLayout {
    std::vector<uint32_t> code_starts;
    uint64_t data_start = 0;
    AddressRange exports, events;
};

PatchLayout patch_layout(const std::vector<SectionHeader>& sections) {
    PatchLayout layout;
    uint64_t code_end = 0;
    std::vector<const SectionHeader*> code;
    for (const SectionHeader& section : sections) {
        if ((section.flags & SHF_ALLOC) && (section.flags & SHF_EXECINSTR) && section.size > 0) {
            code.push_back(&section);
        }
    }
    // Headers need not be in address order. Sorting makes code_end the end of the last code
    // section and gives the ascending starts that the search in convert requires.
    std::sort(code.begin(), code.end(), [](auto* a, auto* b) { return a->addr < b->addr; });
    for (const SectionHeader* section : code) {
        layout.code_starts.push_back(section->addr);
        code_end = uint64_t{section->addr} + section->size;
        if (section->name == ".patch_exports") {
            layout.exports = {section->addr, code_end};
        } else if (section->name == ".patch_events") {
            layout.events = {section->addr, code_end};
        }
    }
    layout.data_start = UINT64_MAX;
    for (const SectionHeader& section : sections) {
        if ((section.flags & SHF_ALLOC) && !(section.flags & SHF_EXECINSTR) && section.size > 0 &&
            (section.type == SHT_PROGBITS || section.type == SHT_NOBITS)) {
            // Data has to follow all code, because it becomes a single last section of the symbol
            // file. Data between two code sections would have no section of its own.
            if (section.addr < code_end) {
                throw Failure{"section " + section.name + " lies among the patch set's code sections"};
            }
            layout.data_start = std::min<uint64_t>(layout.data_start, section.addr);
        }
    }
    return layout;
}

// The patch set's replacement records, {function, game section number, game vram} words from the
// unloaded section ".patch_replacement_records", as symbol-file replacements.
std::vector<std::vector<uint32_t>> replacement_records(const ElfFile& elf,
                                                       const std::vector<SectionHeader>& sections,
                                                       const RoutineMap& map,
                                                       const std::map<uint32_t, uint32_t>& function_indices) {
    std::vector<std::vector<uint32_t>> replacements;
    for (const SectionHeader& section : sections) {
        // The section is not part of the loaded image, so its records are read from the file
        // instead.
        if (section.name != ".patch_replacement_records" || section.type != SHT_PROGBITS) {
            continue;
        }
        if (section.size % 12 != 0) {
            throw Failure{"the replacement records are not whole records of three words"};
        }
        for (uint64_t at = section.offset; at < uint64_t{section.offset} + section.size; at += 12) {
            const uint32_t function = elf.u32(at), game_section = elf.u32(at + 4), vram = elf.u32(at + 8);
            auto index = function_indices.find(function);
            if (index == function_indices.end()) {
                throw Failure{"a replacement of " + hex(vram) + " names " + hex(function) +
                              ", where no function starts"};
            }
            const GameSection* game = map.section(game_section);
            // The address is compared with the section's start first, so the unsigned subtraction
            // after it cannot wrap.
            if (game == nullptr || vram < game->vram || vram - game->vram >= game->size) {
                throw Failure{"the replacement at " + hex(function) + " names " + hex(vram) +
                              " of game section " + std::to_string(game_section) +
                              ", which the routine map does not hold"};
            }
            replacements.push_back({index->second, game->rom, vram, 0});
        }
    }
    return replacements;
}

// The order of the steps matters: the image must be filled before relocations read words from it,
// and the functions must be numbered before replacements, declarations and events refer to them by
// index.
SymbolFile convert(const ElfFile& elf, const ElfOptions& options, std::vector<uint8_t>& image) {
    const std::vector<SectionHeader> sections = read_sections(elf);
    const uint16_t shnum = static_cast<uint16_t>(sections.size());
    const LoadedRange range = loaded_range(sections);
    const uint64_t base = range.base, end = range.end;
    // Filling with zeros first gives the gaps between sections a defined content.
    image.assign(end - base, 0);
    uint64_t bss_end = end;
    for (const SectionHeader& section : sections) {
        if (!(section.flags & SHF_ALLOC) || section.size == 0) {
            continue;
        }
        if (section.type == SHT_PROGBITS) {
            // The destination always fits, as loaded_range took its bounds from these same
            // sections; elf.data checks the source.
            std::memcpy(image.data() + (section.addr - base), elf.data(section.offset, section.size),
                        section.size);
        } else if (section.type == SHT_NOBITS) {
            if (section.addr < end) {
                throw Failure{"section " + section.name +
                              " holds no data but lies inside the loaded image; place "
                              "every bss section after all sections with contents"};
            }
            bss_end = std::max<uint64_t>(bss_end, uint64_t{section.addr} + section.size);
        }
    }
    if (bss_end > UINT32_MAX) {
        throw Failure{"bss extends past the 32-bit address space"};
    }

    const std::vector<Symbol> symbols = read_symbols(elf, sections);
    const PatchLayout patch = options.patch_sections != nullptr ? patch_layout(sections) : PatchLayout{};
    // Where the symbol file's sections start: one for the whole image, or for a patch set one per
    // code section and one for the data after them, which also takes the bss. Without initialised
    // data the bss is the last code section's, from the image's end (a gap before it included), so
    // that no section reaches past the image.
    std::vector<uint32_t> starts{static_cast<uint32_t>(base)};
    if (options.patch_sections != nullptr) {
        starts = patch.code_starts;
        // section_of depends on this: with the first start at base, any address from base on has a
        // section.
        if (starts.empty() || starts.front() != base) {
            throw Failure{"a patch set's image must begin with a code section"};
        }
        // Data that starts at or after the image's end is only bss, which gets no section of its
        // own.
        if (patch.data_start < end) {
            starts.push_back(static_cast<uint32_t>(patch.data_start));
        }
    }
    // Takes the last start not above the address: with starts 0x80400000, 0x80401000 and
    // 0x80403000, address 0x80401800 gives section 1. Below the first start the subtraction would
    // wrap, so callers check the address against base first.
    auto section_of = [&](uint64_t address) {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), address) - starts.begin() -
                                   1);
    };

    SymbolFile file;
    for (size_t i = 0; i < starts.size(); i++) {
        SymbolFileSection out;
        out.flags = options.fixed_address
                        ? mod_symbols::section_flag_fixed_address | mod_symbols::section_flag_globally_loaded
                        : 0;
        out.vram = starts[i];
        out.rom = static_cast<uint32_t>(starts[i] - base);
        // A section runs up to the start of the next one, so padding after a code section counts
        // as part of it, and the last section ends with the image.
        const uint64_t section_end = i + 1 < starts.size() ? starts[i + 1] : end;
        out.size = static_cast<uint32_t>(std::max<uint64_t>(section_end, starts[i]) - starts[i]);
        file.sections.push_back(std::move(out));
    }
    // Counts from the image's end: with end 0x80402000 and bss_end 0x80402800 the bss is 0x800
    // bytes.
    file.sections.back().bss_size = static_cast<uint32_t>(bss_end - std::max<uint64_t>(end, starts.back()));

    // Functions, one per address; global ones are exported under their names (in a patch set, those
    // of the exports section), and each function of a patch set's events section is an event.
    std::map<uint32_t, const Symbol*> functions;
    for (const Symbol& symbol : symbols) {
        if (!is_defined_function(symbol, shnum)) {
            continue;
        }
        if (symbol.value % 4 != 0 || symbol.size % 4 != 0) {
            throw Failure{"function " + symbol.name + " is not word aligned"};
        }
        if (symbol.value < base || uint64_t{symbol.value} + symbol.size > end) {
            throw Failure{"function " + symbol.name + " lies outside the loaded image"};
        }
        auto [place, added] = functions.emplace(symbol.value, &symbol);
        if (!added && symbol.bind == STB_GLOBAL && place->second->bind != STB_GLOBAL) {
            place->second = &symbol; // prefer the global name of an aliased address
        }
    }
    std::map<uint32_t, uint32_t> function_indices, event_indices; // by address
    for (const auto& [address, symbol] : functions) {
        SymbolFileSection& out = file.sections[section_of(address)];
        // Functions arrive in address order, so comparing with the one before is enough. One at
        // offset 0x100 with 0x20 bytes ends at 0x120, so a next one at 0x110 overlaps it.
        if (!out.funcs.empty() && out.funcs.back().offset + out.funcs.back().size > address - out.vram) {
            throw Failure{"functions at " + hex(out.vram + out.funcs.back().offset) + " and " + hex(address) +
                          " overlap"};
        }
        if (uint64_t{address} + symbol->size > uint64_t{out.vram} + out.size) {
            throw Failure{"function " + symbol->name + " reaches past its section"};
        }
        // The index counts through all sections instead of starting again in each, and exports,
        // replacements, hooks and callbacks all use this number.
        const auto index = static_cast<uint32_t>(function_indices.size());
        function_indices.emplace(address, index);
        const bool exported =
            options.patch_sections != nullptr ? patch.exports.holds(address) : symbol->bind == STB_GLOBAL;
        if (exported) {
            file.exports.push_back({symbol->name, index});
        }
        if (patch.events.holds(address)) {
            event_indices.emplace(address, static_cast<uint32_t>(file.events.size()));
            file.events.push_back(symbol->name);
        }
        out.funcs.push_back({address - out.vram, symbol->size});
    }
    if (options.patch_sections != nullptr) {
        file.replacements = replacement_records(elf, sections, *options.patch_sections, function_indices);
    }

    // Relocations of everything loaded: instruction fields of code, address words of code and data.
    std::vector<RelocEntry> relocs;
    for (const SectionHeader& section : sections) {
        if (section.type == SHT_RELA) {
            throw Failure{"relocation section " + section.name +
                          " has addends (RELA), which o32 code does not use"};
        }
        // For SHT_REL, `info` is the section the relocations apply to. Those of sections that are
        // not loaded, such as debug information, are passed over; the bound is tested before it is
        // used as an index.
        if (section.type != SHT_REL || section.info >= shnum || !(sections[section.info].flags & SHF_ALLOC)) {
            continue;
        }
        for (uint64_t at = section.offset; at + 8 <= uint64_t{section.offset} + section.size; at += 8) {
            // The low 8 bits of the word are the type and the upper 24 the symbol: 0x00001205 is
            // type 5, R_MIPS_HI16, against symbol 0x12.
            uint32_t info = elf.u32(at + 4);
            relocs.push_back({elf.u32(at), static_cast<uint8_t>(ELF32_R_TYPE(info)), ELF32_R_SYM(info)});
        }
    }
    // Reads a word as the linker left it in the image. An address below base makes `offset` wrap,
    // which is harmless because the first test already throws for it.
    auto word_at = [&](uint32_t address) {
        uint64_t offset = uint64_t{address} - base;
        if (address < base || offset + 4 > image.size()) {
            throw Failure{"relocation at " + hex(address) + " lies outside the loaded image"};
        }
        return uint32_t{image[offset]} << 24 | uint32_t{image[offset + 1]} << 16 |
               uint32_t{image[offset + 2]} << 8 | image[offset + 3];
    };
    const HalfPartners partners(relocs, word_at, base, bss_end);
    // Built before the loop, so declared events already have their indices when a call to one is
    // resolved. In a patch set they are numbered on from the events found above.
    Declarations declarations(elf, sections, options, function_indices, file);
    std::map<std::string, uint32_t> imports;
    // `r` is also the position HalfPartners works with, so `relocs` must not be sorted or filtered
    // between building the partners and this loop.
    for (size_t r = 0; r < relocs.size(); r++) {
        const RelocEntry& reloc = relocs[r];
        if (reloc.type == R_MIPS_NONE || reloc.type == R_MIPS_JALR || reloc.type == R_MIPS_PC16) {
            continue; // hints, and branches inside one function, need nothing
        }
        if (reloc.type != R_MIPS_26 && reloc.type != R_MIPS_HI16 && reloc.type != R_MIPS_LO16 &&
            reloc.type != R_MIPS_32) {
            throw Failure{"relocation type " + std::to_string(reloc.type) + " at " + hex(reloc.address) +
                          " cannot be represented"};
        }
        if (reloc.symbol >= symbols.size()) {
            throw Failure{"relocation at " + hex(reloc.address) + " names a missing symbol"};
        }
        const Symbol& symbol = symbols[reloc.symbol];
        // Reading the word first rejects an address outside the image, which section_of on the
        // next line depends on.
        const uint32_t word = word_at(reloc.address);
        SymbolFileSection& out = file.sections[section_of(reloc.address)];
        const uint32_t offset = reloc.address - out.vram;
        if (symbol.shndx == SHN_ABS) {
            const GameRoutine* routine =
                options.patch_sections != nullptr ? options.patch_sections->routine(symbol.name) : nullptr;
            if (routine == nullptr) {
                continue; // the instruction already holds the absolute address
            }
            if (reloc.type != R_MIPS_26) {
                throw Failure{"game routine " + symbol.name + " is used as data at " + hex(reloc.address) +
                              "; only calls into the game can be relocated"};
            }
            const GameSection& game = *options.patch_sections->section(routine->section);
            out.relocs.push_back({offset, reloc.type, routine->vram - game.vram, game.rom});
            continue;
        }
        // An undefined name is looked for among the game's functions, then the declared events,
        // then the declared imports; the dependency from the options serves only if none of these
        // knows it. Only calls can be resolved this way, not halves or address words.
        if (symbol.shndx == SHN_UNDEF) {
            if (auto game = options.game_functions.find(symbol.name); game != options.game_functions.end()) {
                if (reloc.type != R_MIPS_26) {
                    throw Failure{"game function " + symbol.name + " is used as data at " +
                                  hex(reloc.address) + "; only calls into the game can be relocated"};
                }
                out.relocs.push_back({offset, reloc.type, game->second, game_elf_section_rom});
                continue;
            }
            const std::optional<uint32_t> event = declarations.event(symbol.name);
            const std::string* dependency = declarations.import_dependency(symbol.name);
            if (dependency == nullptr && options.import_dependency) {
                dependency = &*options.import_dependency;
            }
            if (!event && dependency == nullptr) {
                throw Failure{"undefined symbol " + symbol.name + " at " + hex(reloc.address) +
                              " (declare it, or give --import-dependency to import it)"};
            }
            if (reloc.type != R_MIPS_26) {
                throw Failure{"undefined symbol " + symbol.name + " is used as data at " +
                              hex(reloc.address) + "; only calls can be imported"};
            }
            if (event) {
                out.relocs.push_back({offset, reloc.type, *event, mod_symbols::target_event});
                continue;
            }
            // All calls to one name share a single import entry. The index is taken before the
            // entry is added, so the first import gets 0.
            auto [place, added] = imports.emplace(symbol.name, static_cast<uint32_t>(file.imports.size()));
            if (added) {
                file.imports.push_back({symbol.name, declarations.dependency_index(*dependency)});
            }
            out.relocs.push_back({offset, reloc.type, place->second, mod_symbols::target_import});
            continue;
        }
        // bss_end itself is accepted, since a label at the end of the last section has that
        // address. HalfPartners uses the same inclusive bound.
        auto inside = [&](uint32_t address) { return address >= base && address <= bss_end; };
        // The low half is signed, so the high half may be one more than the upper 16 bits of the
        // result: 0x8041 and 0x9000 give 0x80409000.
        auto combined = [](uint32_t hi, uint32_t lo) {
            return (hi << 16) + static_cast<uint32_t>(sext16(lo));
        };
        uint32_t target = 0;
        bool paired = true;
        if (reloc.type == R_MIPS_32) {
            // The loader moves the whole word with the section, which it reads as one word.
            if (reloc.address % 4 != 0) {
                throw Failure{"address word at " + hex(reloc.address) + " is not word aligned"};
            }
            target = word;
        } else if (reloc.type == R_MIPS_26) {
            // A jump holds 26 bits of a word address and takes the top four bits from the
            // instruction after it. At 0x80400010 the word 0x0C100040 gives 0x400100 with
            // 0x80000000 added, 0x80400100.
            target = ((reloc.address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        } else if (reloc.type == R_MIPS_HI16) {
            const std::optional<size_t> partner = partners.low_partner(reloc.symbol, r);
            if (partner) {
                target = combined(word & 0xFFFF, word_at(relocs[*partner].address) & 0xFFFF);
            }
            paired = partner.has_value();
        } else {
            const std::optional<size_t> partner = partners.high_partner(reloc.symbol, r, word & 0xFFFF);
            if (partner) {
                target = combined(word_at(relocs[*partner].address) & 0xFFFF, word & 0xFFFF);
            }
            paired = partner.has_value();
        }
        if (!paired) {
            throw Failure{"relocation at " + hex(reloc.address) + " against " + symbol.name +
                          " has no matching HI16/LO16 half"};
        }
        if (!inside(target)) {
            throw Failure{"relocation at " + hex(reloc.address) + " points at " + hex(target) +
                          ", outside the loaded image"};
        }
        // A jump into a patch set's events section becomes a reference to the event's index
        // instead of a local target. It must hit the first instruction of an event; other kinds of
        // relocation into that section stay local.
        if (reloc.type == R_MIPS_26 && patch.events.holds(target)) {
            auto event = event_indices.find(target);
            if (event == event_indices.end()) {
                throw Failure{"the jump at " + hex(reloc.address) + " enters the events section at " +
                              hex(target) + ", where no event function starts"};
            }
            out.relocs.push_back({offset, reloc.type, event->second, mod_symbols::target_event});
            continue;
        }
        // The target is stored relative to its own section, which may differ from the section of
        // the instruction: 0x80401800 in section 1 at 0x80401000 becomes offset 0x800 with section
        // number 1 under the local bit.
        const size_t target_section = section_of(target);
        out.relocs.push_back({offset, reloc.type, target - file.sections[target_section].vram,
                              mod_symbols::target_local_bit | static_cast<uint32_t>(target_section)});
    }
    for (SymbolFileSection& out : file.sections) {
        // Relocations were gathered in the order of the file's relocation sections, which need not
        // be address order. The stable sort keeps file order for entries at one offset.
        std::stable_sort(out.relocs.begin(), out.relocs.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
    }
    return file;
}

} // namespace

// Offsets are stored relative to the first loaded address, which is returned as game_base so that
// addresses can be rebuilt. On failure `problem` is set, and game_base may already have been
// changed.
bool read_game_functions(std::vector<uint8_t> bytes, GameFunctions& functions, uint32_t& game_base,
                         std::string& problem) {
    try {
        const ElfFile elf(std::move(bytes));
        const std::vector<SectionHeader> sections = read_sections(elf);
        const uint64_t base = loaded_range(sections).base;
        game_base = static_cast<uint32_t>(base);
        functions.clear();
        for (const Symbol& symbol : read_symbols(elf, sections)) {
            if (!is_defined_function(symbol, sections.size()) || symbol.value < base) {
                continue;
            }
            // For a repeated name a later local symbol is ignored, while a later global one
            // replaces whatever is there, even another global.
            auto [place, added] = functions.emplace(symbol.name, static_cast<uint32_t>(symbol.value - base));
            if (!added && symbol.bind == STB_GLOBAL) {
                place->second =
                    static_cast<uint32_t>(symbol.value - base); // a global name wins over a local one
            }
        }
        return true;
    } catch (const Failure& failure) {
        problem = failure.message;
        return false;
    }
}

// On failure `file` keeps its old value, because it is assigned only once convert returns, but
// `image` may already have been overwritten.
bool convert_elf(std::vector<uint8_t> bytes, const ElfOptions& options, SymbolFile& file,
                 std::vector<uint8_t>& image, std::string& problem) {
    try {
        file = convert(ElfFile(std::move(bytes)), options, image);
        return true;
    } catch (const Failure& failure) {
        problem = failure.message;
        return false;
    }
}

} // namespace N64Zorvek::tools

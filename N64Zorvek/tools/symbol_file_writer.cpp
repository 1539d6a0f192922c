/*
 * Serialises a symbol file as a header of counts, the string block and then the records. Records
 * and strings are built side by side, because records hold offsets into the strings, and are
 * joined once the padded string size is known. The order of the loops is the file layout and
 * matches the order of the header counts.
 */
#include "symbol_file_writer.hpp"

#include "n64zorvek/mod_symbols.hpp"

namespace N64Zorvek::tools {
namespace {

class Writer {
public:
    void u32(uint32_t value) {
        // Emits the lowest byte first on any host: 0x12345678 becomes 78 56 34 12.
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    std::vector<uint8_t> out;
};

class Strings {
public:
    // Start offset of the name inside the string data.
    uint32_t add(const std::string& name) {
        // Names are stored without a terminator, so each reference needs its length too. After abc
        // is added to an empty block, the next name starts at 3.
        uint32_t start = static_cast<uint32_t>(data.size());
        data.insert(data.end(), name.begin(), name.end());
        return start;
    }
    std::vector<uint8_t> data;
};

} // namespace

std::vector<uint8_t> SymbolFile::bytes() const {
    Strings strings;
    Writer body;
    for (const SymbolFileSection& section : sections) {
        for (uint32_t value :
             {section.flags, section.rom, section.vram, section.size, section.bss_size,
              static_cast<uint32_t>(section.funcs.size()), static_cast<uint32_t>(section.relocs.size())}) {
            body.u32(value);
        }
        for (const auto& func : section.funcs) {
            body.u32(func.offset);
            body.u32(func.size);
        }
        for (const auto& reloc : section.relocs) {
            body.u32(reloc.offset);
            body.u32(reloc.type);
            body.u32(reloc.target);
            body.u32(reloc.target_section_vrom);
        }
    }
    auto name = [&](const std::string& text) {
        body.u32(strings.add(text));
        body.u32(static_cast<uint32_t>(text.size()));
    };
    for (const std::string& dependency : dependencies) {
        body.u32(0);
        name(dependency);
    }
    for (const auto& import : imports) {
        name(import.name);
        body.u32(import.index);
    }
    for (const auto& event : dependency_events) {
        name(event.name);
        body.u32(event.index);
    }
    // The header counts entries, not words, so an entry without exactly four words would shift
    // everything after it.
    for (const auto& words : replacements) {
        for (uint32_t word : words) {
            body.u32(word);
        }
    }
    for (const auto& exported : exports) {
        // Exports put the index before the name, the reverse of imports and dependency events.
        body.u32(exported.index);
        name(exported.name);
    }
    for (const auto& [event, func] : callbacks) {
        body.u32(event);
        body.u32(func);
    }
    for (const std::string& event : events) {
        name(event);
    }
    for (const auto& words : hooks) {
        for (uint32_t word : words) {
            body.u32(word);
        }
    }
    // Rounds up to a multiple of 4 with zero bytes, so 5 becomes 8 and 8 stays 8. This has to
    // follow the last name and precede the header, which records the padded size.
    strings.data.resize((strings.data.size() + 3) & ~size_t{3});

    Writer file;
    file.out.assign(mod_symbols::magic, mod_symbols::magic + sizeof mod_symbols::magic);
    for (size_t count : {size_t{mod_symbols::version}, sections.size(), dependencies.size(), imports.size(),
                         dependency_events.size(), replacements.size(), exports.size(), callbacks.size(),
                         events.size(), hooks.size(), strings.data.size()}) {
        file.u32(static_cast<uint32_t>(count));
    }
    file.out.insert(file.out.end(), strings.data.begin(), strings.data.end());
    file.out.insert(file.out.end(), body.out.begin(), body.out.end());
    return file.out;
}

} // namespace N64Zorvek::tools

/*
 * Parses the text map into sections and routines and answers lookups on the result. Each line is
 * checked against the entries already read, so a section has to come before its routines. Sections
 * are sorted only after the last line, so places from positions_by_rom follow ROM order only once
 * parsing has succeeded; a failed parse leaves the map partly filled.
 */
#include "routine_map.hpp"

#include <algorithm>
#include <sstream>

namespace N64Zorvek::tools {

const GameSection* RoutineMap::section(uint32_t number) const {
    for (const GameSection& candidate : sections) {
        if (candidate.number == number) {
            return &candidate;
        }
    }
    return nullptr;
}

const GameRoutine* RoutineMap::routine(const std::string& name) const {
    auto found = routines.find(name);
    return found != routines.end() ? &found->second : nullptr;
}

std::unordered_map<uint32_t, uint16_t> RoutineMap::positions_by_rom() const {
    std::unordered_map<uint32_t, uint16_t> positions;
    for (size_t i = 0; i < sections.size(); i++) {
        // Places are stored in 16 bits. The parser refuses two sections with the same ROM start,
        // so in a parsed map no entry is dropped here.
        positions.emplace(sections[i].rom, static_cast<uint16_t>(i));
    }
    return positions;
}

bool parse_routine_map(const std::string& text, RoutineMap& map, std::string& problem) {
    map = {};
    std::istringstream lines(text);
    size_t number = 0;
    auto fail = [&](const std::string& what) {
        problem = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 010 reads as 8. A
    // missing field arrives as an empty word, which makes stoul throw, and the used count rejects
    // trailing characters as in 12x.
    auto value = [](const std::string& word, uint32_t& out) {
        try {
            size_t used = 0;
            const unsigned long parsed = std::stoul(word, &used, 0);
            out = static_cast<uint32_t>(parsed);
            return used == word.size() && parsed <= UINT32_MAX;
        } catch (const std::exception&) {
            return false;
        }
    };
    for (std::string line; std::getline(lines, line);) {
        number++;
        std::istringstream words(line);
        std::string kind, a, b, c, d, rest;
        if (!(words >> kind)) {
            continue;
        }
        // Fields absent from the line stay empty, and rest catches a sixth word, so the checks
        // below detect both too few and too many.
        words >> a >> b >> c >> d >> rest;
        if (kind == "section") {
            GameSection section{};
            if (!value(a, section.number) || !value(b, section.rom) || !value(c, section.vram) ||
                !value(d, section.size) || !rest.empty()) {
                return fail("expected: section <number> <rom> <vram> <size>");
            }
            if (map.section(section.number) != nullptr) {
                return fail("section " + a + " is listed twice");
            }
            // Calls name their section by its ROM address.
            for (const GameSection& other : map.sections) {
                if (other.rom == section.rom) {
                    return fail("section " + a + " starts at ROM " + b + " like section " +
                                std::to_string(other.number));
                }
            }
            map.sections.push_back(section);
        } else if (kind == "routine") {
            GameRoutine routine{};
            if (!value(a, routine.section) || b.empty() || !value(c, routine.vram) || !d.empty()) {
                return fail("expected: routine <section> <name> <vram>");
            }
            const GameSection* section = map.section(routine.section);
            if (section == nullptr) {
                return fail("routine " + b + " lies in section " + a + ", which is not listed before it");
            }
            // The first test keeps the subtraction from wrapping, and comparing distances avoids a
            // vram + size sum that could overflow. With vram 0x80001000 and size 0x100, 0x800010FC
            // passes and 0x80001100 fails.
            if (routine.vram < section->vram || routine.vram - section->vram >= section->size) {
                return fail("routine " + b + " lies outside its section");
            }
            if (!map.routines.emplace(b, routine).second) {
                return fail("routine " + b + " is listed twice");
            }
        } else {
            return fail("unknown kind " + kind);
        }
    }
    // Routines refer to sections by number, so reordering the sections does not disturb them.
    std::stable_sort(map.sections.begin(), map.sections.end(),
                     [](const GameSection& x, const GameSection& y) { return x.rom < y.rom; });
    return true;
}

} // namespace N64Zorvek::tools

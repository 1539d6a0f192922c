/*
 * Builds the command tables of each microcode family and uses them both to print display-list
 * commands and to assemble them from names and field values. One list of rows, grouped in layers,
 * is checked at compile time and folded into a 256-entry opcode table per family on first use. The
 * printer and the assembler read the same textual field layouts, so what one writes the other
 * reads back. The assembler also remembers where its extended commands start, because a listing
 * must treat their slots as one command. Assembler mistakes end the process instead of returning
 * an error.
 */
#include "lumarc/display_list.hpp"

#include "gbi_layers.hpp"
#include "lumarc/extended_commands.hpp"
#include "lumarc/gbi_handlers.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <kavrin/error_handling.hpp>
#include <span>

namespace Lumarc {
namespace {

constexpr GBIHandler later = nullptr;

struct CommandRow {
    GBILayer layer;
    CommandInfo info;
    bool removes;
};

// `unset` rows take an entry away; spelled as a handler so every row has the same shape.
constexpr GBIHandler unset = nullptr;
// The row macro passes the handler's source text, because `later` and `unset` are both null and
// cannot be told apart by value. A `later` row stays in the table with its name and fields; an
// `unset` row removes the entry.
constexpr bool isUnset(const char* handlerText) {
    return std::string_view(handlerText) == "unset";
}

constexpr CommandRow rows[] = {
#define GBI_COMMAND(layer_, opcode_, name_, handler_, fields_)                                               \
    {GBILayer::layer_, {opcode_, name_, handler_, fields_}, isUnset(#handler_)},
#include "gbi_commands.inc"
#undef GBI_COMMAND
};

// One field token "name:wN[high:low]" or with "+1"; parsed at compile time for the checks below and
// at run time for the assembler and the printer.
struct ParsedField {
    bool valid = false;
    CommandField field{};
};

// Advances `at` past the digits. With no digit it returns 0 and leaves `at` alone, so callers
// check the character that follows.
constexpr uint32_t parseNumber(std::string_view text, size_t& at) {
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<uint32_t>(text[at] - '0');
        at++;
    }
    return value;
}

// For example, "count:w1[15:8]+1" yields word 1, high 15, low 8 and bias 1. Any departure from the
// form returns with valid still false. The field's name is a view into the token, so the layout
// text must outlive it.
constexpr ParsedField parseField(std::string_view token) {
    ParsedField result;
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 2 >= token.size() ||
        token[colon + 1] != 'w') {
        return result;
    }
    size_t at = colon + 2;
    const uint32_t word = parseNumber(token, at);
    if (at >= token.size() || token[at] != '[') {
        return result;
    }
    at++;
    const uint32_t high = parseNumber(token, at);
    if (at >= token.size() || token[at] != ':') {
        return result;
    }
    at++;
    const uint32_t low = parseNumber(token, at);
    if (at >= token.size() || token[at] != ']') {
        return result;
    }
    at++;
    uint32_t bias = 0;
    if (at < token.size()) {
        if (token.substr(at) != "+1") {
            return result;
        }
        // A biased field stores one less than its value: the assembler subtracts the bias and the
        // printer adds it back.
        bias = 1;
    }
    // Bits 24 to 31 of word 0 hold the opcode, so a field there may not go above bit 23. This
    // check also comes before the casts to uint8_t, which could otherwise hide a number that is
    // too large.
    if (word > 1 || high > 31 || low > high || (word == 0 && high > 23)) {
        return result;
    }
    result.valid = true;
    result.field = {token.substr(0, colon), static_cast<uint8_t>(word), static_cast<uint8_t>(high),
                    static_cast<uint8_t>(low), static_cast<uint8_t>(bias)};
    return result;
}

// Calls visit for each token, skipping repeated spaces, and stops with false as soon as visit
// returns false. An empty layout counts as success.
template <typename Visit>
constexpr bool forEachField(std::string_view fields, Visit visit) {
    size_t start = 0;
    while (start < fields.size()) {
        size_t end = fields.find(' ', start);
        if (end == std::string_view::npos) {
            end = fields.size();
        }
        if (end > start && !visit(parseField(fields.substr(start, end - start)))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

constexpr uint64_t fieldMask(const CommandField& field) {
    // The shift is done in 64 bits because a [31:0] field shifts by 32, which is undefined for a
    // 32-bit value. Word 0 takes the upper half of the result, so one 64-bit mask can track both
    // words.
    const uint64_t bits = ((uint64_t{1} << (field.high - field.low + 1)) - 1) << field.low;
    return field.word == 0 ? bits << 32 : bits;
}

// Every layout parses, keeps w0's fields off the opcode byte and gives each bit to one field.
constexpr bool layoutsAreSound() {
    for (const CommandRow& row : rows) {
        uint64_t used = 0;
        const bool parsed = forEachField(row.info.fields, [&used](const ParsedField& parsed) {
            if (!parsed.valid || (used & fieldMask(parsed.field)) != 0) {
                return false;
            }
            used |= fieldMask(parsed.field);
            return true;
        });
        if (!parsed) {
            return false;
        }
    }
    return true;
}
static_assert(layoutsAreSound(),
              "a command's field layout does not parse, covers the opcode or overlaps itself");

// With two rows for one opcode in a layer, the later row would silently win when the tables are
// filled.
constexpr bool layersNameEachOpcodeOnce() {
    for (size_t a = 0; a < std::size(rows); a++) {
        for (size_t b = a + 1; b < std::size(rows); b++) {
            if (rows[a].layer == rows[b].layer && rows[a].info.opcode == rows[b].info.opcode) {
                return false;
            }
        }
    }
    return true;
}
static_assert(layersNameEachOpcodeOnce(), "a layer of the command tables names one opcode twice");

struct Tables {
    std::array<std::array<const CommandInfo*, 256>, gbi_family_count> byFamily{};

    Tables() {
        for (size_t family = 0; family < gbi_family_count; family++) {
            for (GBILayer layer : familyLayers(static_cast<GBIFamily>(family))) {
                for (const CommandRow& row : rows) {
                    if (row.layer == layer) {
                        // Layers are applied in the order familyLayers gives them, so a later
                        // layer replaces or removes what an earlier one put at the same opcode.
                        // The pointers refer to the constant rows and stay valid for the whole
                        // run.
                        byFamily[family][row.info.opcode] = row.removes ? nullptr : &row.info;
                    }
                }
            }
        }
    }
};

const Tables& tables() {
    // Built on the first call; C++ guarantees that concurrent first calls construct it only once.
    static const Tables instance;
    return instance;
}

[[noreturn]] void assemblerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void assemblerError(const char* format, ...) {
    std::fputs("display-list assembler: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    kavrin::error_handling::quick_exit(__FILE__, __LINE__, __func__);
}

// Sets each named field in the command's words; a field the layout lacks or a value it cannot hold
// is fatal.
void placeFields(uint32_t* words, std::span<const CommandField> fields, std::string_view command,
                 FieldValues values) {
    for (const auto& [fieldName, value] : values) {
        const CommandField* field = nullptr;
        for (const CommandField& candidate : fields) {
            if (candidate.name == fieldName) {
                field = &candidate;
            }
        }
        const uint32_t width = field == nullptr ? 0 : field->high - field->low + 1;
        // In 64 bits, a value of 0 in a biased field wraps to a huge number and fails the width
        // test below, as it cannot be stored. A value of 32 with bias 1 is stored as 31 and fits
        // five bits.
        const uint64_t stored = static_cast<uint64_t>(value) - (field == nullptr ? 0 : field->bias);
        if (field == nullptr || stored >> width != 0) {
            assemblerError("%.*s field %.*s missing or 0x%X does not fit", static_cast<int>(command.size()),
                           command.data(), static_cast<int>(fieldName.size()), fieldName.data(), value);
        }
        // Bits are combined with what is already there, which keeps the opcode or id. A field that
        // is not named stays 0, which a biased field prints as 1.
        words[field->word] |= static_cast<uint32_t>(stored << field->low);
    }
}

const CommandInfo* findCommand(GBIFamily family, std::string_view name) {
    for (const CommandInfo* info : commandTable(family)) {
        if (info != nullptr && info->name == name) {
            return info;
        }
    }
    return nullptr;
}

} // namespace

std::vector<CommandField> CommandInfo::fieldList() const {
    std::vector<CommandField> result;
    // Validity is not tested here because the static_assert above has already parsed every row's
    // layout.
    forEachField(fields, [&result](const ParsedField& parsed) {
        result.push_back(parsed.field);
        return true;
    });
    return result;
}

const std::array<const CommandInfo*, 256>& commandTable(GBIFamily family) {
    return tables().byFamily[static_cast<size_t>(family)];
}

std::string describeCommand(GBIFamily family, uint32_t w0, uint32_t w1) {
    const CommandInfo* info = commandTable(family)[w0 >> 24];
    char text[64];
    if (info == nullptr) {
        std::snprintf(text, sizeof(text), "unknown 0x%02X", w0 >> 24);
        return text;
    }
    std::string result(info->name);
    for (const CommandField& field : info->fieldList()) {
        const uint32_t word = field.word == 0 ? w0 : w1;
        const uint32_t width = field.high - field.low + 1;
        // Shifting a 32-bit one by 32 is undefined, so a field that fills the word gets its mask
        // directly.
        const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        const uint32_t value = ((word >> field.low) & mask) + field.bias;
        std::snprintf(text, sizeof(text), " %.*s=0x%X", static_cast<int>(field.name.size()),
                      field.name.data(), value);
        result += text;
    }
    return result;
}

std::string formatCommand(GBIFamily family, uint32_t address, uint32_t w0, uint32_t w1) {
    // The prefix takes 29 characters and a terminator, which fits. The same holds for the extended
    // form below.
    char prefix[40];
    std::snprintf(prefix, sizeof(prefix), "0x%08X %08X %08X ", address, w0, w1);
    return prefix + describeCommand(family, w0, w1);
}

std::string formatExtendedCommand(uint32_t address, const uint32_t* words) {
    char prefix[40];
    std::snprintf(prefix, sizeof(prefix), "0x%08X %08X %08X ", address, words[0], words[1]);
    return prefix + describeExtendedCommand(words);
}

std::vector<std::string> DisplayListAssembler::listing(uint32_t address) const {
    std::vector<std::string> lines;
    // Entries were appended in slot order as commands were added, so one iterator moving forward
    // with the slots finds them all.
    auto extended = extendedCommands_.begin();
    for (size_t slot = 0; slot < size(); slot++) {
        const auto at = address + static_cast<uint32_t>(8 * slot);
        if (extended != extendedCommands_.end() && extended->first == slot) {
            lines.push_back(formatExtendedCommand(at, &words_[2 * slot]));
            // Skips the command's remaining slots; the loop's own increment adds the last step. A
            // three-slot command at slot 4 moves on to slot 7.
            slot += extended->second - 1;
            ++extended;
        } else {
            lines.push_back(formatCommand(family_, at, words_[2 * slot], words_[2 * slot + 1]));
        }
    }
    return lines;
}

std::pair<uint32_t, uint32_t> DisplayListAssembler::encode(GBIFamily family, std::string_view name,
                                                           FieldValues values) {
    const CommandInfo* info = findCommand(family, name);
    if (info == nullptr) {
        assemblerError("%s has no command %.*s", gbiFamilyName(family), static_cast<int>(name.size()),
                       name.data());
    }
    const std::vector<CommandField> fields = info->fieldList();
    uint32_t words[2] = {uint32_t{info->opcode} << 24, 0};
    placeFields(words, fields, name, values);
    return {words[0], words[1]};
}

DisplayListAssembler& DisplayListAssembler::command(std::string_view name, FieldValues fields) {
    const auto [w0, w1] = encode(family_, name, fields);
    return raw(w0, w1);
}

DisplayListAssembler& DisplayListAssembler::extended(uint8_t opcode, std::string_view name,
                                                     FieldValues values) {
    const ExtendedCommandInfo* info = findExtendedCommand(name);
    if (info == nullptr) {
        assemblerError("no extended command %.*s", static_cast<int>(name.size()), name.data());
    }
    // Six words allow for three slots, the most an extended command may take here. The id shares
    // the first word with the opcode, and all words not set stay zero.
    uint32_t words[6] = {uint32_t{opcode} << 24 | static_cast<uint32_t>(info->id)};
    placeFields(words, info->fields, name, values);
    // Must come before the raw calls, while size() is still the slot where this command begins;
    // listing relies on that position.
    extendedCommands_.emplace_back(size(), info->slots);
    for (uint32_t slot = 0; slot < info->slots; slot++) {
        raw(words[2 * slot], words[2 * slot + 1]);
    }
    return *this;
}

// Appends one slot, always two words, without checking them. Extended words added directly this
// way are not recorded, so listing prints them as ordinary commands.
DisplayListAssembler& DisplayListAssembler::raw(uint32_t w0, uint32_t w1) {
    words_.push_back(w0);
    words_.push_back(w1);
    return *this;
}

} // namespace Lumarc

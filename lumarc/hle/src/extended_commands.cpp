/*
 * Decodes and runs the extended display-list commands, and the marker no-op that switches them on
 * or off. One table, extended_commands.inc, is expanded several times: into field lists, into
 * descriptive rows and into an array of handlers, so the id is the index in both arrays. A command
 * passes from handleExtendedCommand to runExtended, which bounds-checks and decodes its slots, and
 * then to the handle overload for its operand type, which forwards to the RSP, the RDP or the
 * State. Setting the command pointer to null ends the walk of the display list.
 */
#include "lumarc/extended_commands.hpp"

#include "guest_access.hpp"
#include "lumarc/gbi_handlers.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace Lumarc {
namespace {

// The table's fields as rows of CommandField, each list ending in an empty entry (so that commands
// without fields have a list too).
#define LUMARC_EXTENDED_FIELD(name, word, high, low) CommandField{#name, word, high, low, 0},
// Gives a command its own array, named after it, for the rows below to point at. The trailing
// empty entry also avoids a zero-length array, which C++ does not allow.
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    constexpr CommandField Name##Fields[] = {fields CommandField{}};
#include "lumarc/extended_commands.inc"

// The fields expand to nothing here because their arrays already exist; the span leaves out the
// empty last entry, so loops over row.fields see real fields only.
constexpr ExtendedCommandInfo rows[] = {
#define LUMARC_EXTENDED_FIELD(name, word, high, low)
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields)                                                     \
    {ExtendedCommand::Name, #Name, slots, std::span(Name##Fields, std::size(Name##Fields) - 1)},
#include "lumarc/extended_commands.inc"
};

// Ids run from 0 without a gap; every field lies in one of its command's slots, past the id word,
// and gives each bit to one field.
constexpr bool tableIsSound() {
    if (std::size(rows) != extended_command_count) {
        return false;
    }
    for (uint32_t index = 0; index < std::size(rows); index++) {
        const ExtendedCommandInfo& row = rows[index];
        // The id must equal the row's position because rows and extended_command_table are indexed
        // by id without a search.
        if (static_cast<uint32_t>(row.id) != index || row.slots < 1 || row.slots > 3) {
            return false;
        }
        // Bits taken so far in each word; three slots of two words make six at most.
        uint32_t used[6] = {};
        for (const CommandField& field : row.fields) {
            // Word 0 is refused since it carries the id. A two-slot command may use words 1 to 3.
            if (field.word < 1 || field.word >= 2 * row.slots || field.high > 31 || field.low > field.high) {
                return false;
            }
            // The shift is done in 64 bits so that a full-word field works: high 31 and low 0 give
            // 2^32 - 1. For high 7 and low 4 it gives 15, moved up to 0xF0.
            const uint32_t mask = static_cast<uint32_t>((uint64_t{2} << (field.high - field.low)) - 1)
                                  << field.low;
            if ((used[field.word] & mask) != 0) {
                return false;
            }
            used[field.word] |= mask;
        }
    }
    return true;
}
// Checked while compiling, so a bad table row stops the build instead of misreading commands at
// run time.
static_assert(tableIsSound(),
              "the extended-command table has a gap, a misplaced field or overlapping fields");

using namespace ExtendedOperands;

// Reads the low half as two's complement, so 0xFFFC becomes -4. Upper bits are dropped.
int16_t signed16(uint32_t value) {
    return static_cast<int16_t>(value & 0xFFFF);
}

// The group record's settings bytes, in the order TransformGroup keeps them.
template <typename Settings>
void groupSettings(const Settings& op, uint8_t bytes[13]) {
    // The values are matched to settings by position alone, since matrixId receives a bare byte
    // array; a new order here would have to be mirrored there. MatrixGroup and EditGroupByAddress
    // share this by having the same member names.
    const uint32_t values[13] = {op.decompose,   op.position, op.rotation, op.scale, op.skew,
                                 op.perspective, op.vertex,   op.texcoord, op.tile,  op.lookAt,
                                 op.ordering,    op.aspect,   op.editable};
    for (int i = 0; i < 13; i++) {
        bytes[i] = static_cast<uint8_t>(values[i]);
    }
}

// Rectangles and scissors anchored by their two origins alone.
template <typename Anchored>
ExtendedAlignment originsOf(const Anchored& op) {
    // Offsets and bounds keep the values a new ExtendedAlignment starts with.
    ExtendedAlignment align;
    align.leftOrigin = static_cast<uint16_t>(op.leftOrigin);
    align.rightOrigin = static_cast<uint16_t>(op.rightOrigin);
    return align;
}

// The origins and the four offsets of an alignment.
template <typename Edges>
ExtendedAlignment alignmentOf(const Edges& op) {
    ExtendedAlignment align = originsOf(op);
    align.offsetLeft = signed16(op.offsetLeft);
    align.offsetTop = signed16(op.offsetTop);
    align.offsetRight = signed16(op.offsetRight);
    align.offsetBottom = signed16(op.offsetBottom);
    return align;
}

// Does nothing, but the overload has to exist: runExtended is instantiated for each row of the
// table and calls handle by operand type, so a row without a matching overload would not compile.
void handle(State&, const Noop&) {}
void handle(State&, const Noop1&) {}

void handle(State& state, const TexRect& op) {
    // The flip shares bit 4 of the left origin.
    const bool flip = (op.leftOrigin & 0x10) != 0;
    state.rdp->texRect(signed16(op.ulx), signed16(op.uly), signed16(op.lrx), signed16(op.lry),
                       static_cast<uint8_t>(op.tile), static_cast<uint16_t>(op.s),
                       static_cast<uint16_t>(op.t), static_cast<uint16_t>(op.dsdx),
                       static_cast<uint16_t>(op.dtdy), flip, originsOf(op));
}

void handle(State& state, const FillRect& op) {
    state.rdp->fillRect(signed16(op.ulx), signed16(op.uly), signed16(op.lrx), signed16(op.lry),
                        originsOf(op));
}

void handle(State& state, const SetViewport& op) {
    state.rsp->setViewport(op.address, static_cast<uint16_t>(op.origin), 0, 0);
}

void handle(State& state, const SetScissor& op) {
    state.rdp->setScissor(static_cast<uint8_t>(op.mode), signed16(op.ulx), signed16(op.uly), signed16(op.lrx),
                          signed16(op.lry), originsOf(op));
}

void handle(State& state, const SetRectAlign& op) {
    state.rdp->setRectAlign(alignmentOf(op));
}

void handle(State& state, const SetViewportAlign& op) {
    state.rsp->setViewportAlign(static_cast<uint16_t>(op.origin), signed16(op.offsetX), signed16(op.offsetY));
}

void handle(State& state, const SetScissorAlign& op) {
    ExtendedAlignment align = alignmentOf(op);
    // The bounds use the full 32 bits, unlike the offsets, which alignmentOf takes from 16.
    align.minX = static_cast<int32_t>(op.boundLeft);
    align.minY = static_cast<int32_t>(op.boundTop);
    align.maxX = static_cast<int32_t>(op.boundRight);
    align.maxY = static_cast<int32_t>(op.boundBottom);
    state.rdp->setScissorAlign(align);
}

void handle(State& state, const SetRefreshRate& op) {
    state.setExtendedRefreshRate(static_cast<uint16_t>(op.rate));
}

void handle(State& state, const VertexZTest& op) {
    state.rsp->vertexTestZ(op.slot);
}

void handle(State& state, const EndVertexZTest&) {
    state.rsp->endVertexTestZ();
}

void handle(State& state, const MatrixGroup& op) {
    uint8_t settings[13];
    groupSettings(op, settings);
    state.rsp->matrixId(op.groupId, op.push != 0, op.projection != 0, settings, false, false);
}

void handle(State& state, const PopMatrixGroup& op) {
    state.rsp->popMatrixId(static_cast<uint8_t>(op.count), false);
}

void handle(State& state, const ForceUpscale2D& op) {
    state.rdp->forceUpscale2D(static_cast<uint8_t>(op.on));
}

void handle(State& state, const ForceTrueBilerp& op) {
    state.rdp->forceTrueBilerp(static_cast<uint8_t>(op.mode));
}

void handle(State& state, const ForceScaleLOD& op) {
    state.rdp->forceScaleLOD(static_cast<uint8_t>(op.on));
}

void handle(State& state, const ForceBranch& op) {
    state.rsp->forceBranch(op.on != 0);
}

void handle(State& state, const SetRenderToRAM& op) {
    state.setRenderToRAM(static_cast<uint8_t>(op.on));
}

// Takes the same path as MatrixGroup, but passes an address where that passes a group id, and sets
// both trailing flags, which MatrixGroup leaves false.
void handle(State& state, const EditGroupByAddress& op) {
    uint8_t settings[13];
    groupSettings(op, settings);
    state.rsp->matrixId(op.address, op.push != 0, op.projection != 0, settings, true, true);
}

void handle(State& state, const Vertex& op) {
    state.rsp->setVertexEXT(op.address, static_cast<uint8_t>(op.count), op.first);
}

// The push and pop pairs: one operation of the RSP or the RDP each.
template <typename Operands>
constexpr std::nullptr_t stackOperation = nullptr;
// The type of a specialisation is that of its member function pointer, which later selects the RSP
// or the RDP overload of callOn. Commands left with the null primary value are kept out of the
// generic handle by its constraint.
template <>
constexpr auto stackOperation<PushViewport> = &RSP::pushViewport;
template <>
constexpr auto stackOperation<PopViewport> = &RSP::popViewport;
template <>
constexpr auto stackOperation<PushScissor> = &RDP::pushScissor;
template <>
constexpr auto stackOperation<PopScissor> = &RDP::popScissor;
template <>
constexpr auto stackOperation<PushOtherMode> = &RSP::pushOtherMode;
template <>
constexpr auto stackOperation<PopOtherMode> = &RSP::popOtherMode;
template <>
constexpr auto stackOperation<PushCombine> = &RDP::pushCombine;
template <>
constexpr auto stackOperation<PopCombine> = &RDP::popCombine;
template <>
constexpr auto stackOperation<PushProjectionMatrix> = &RSP::pushProjectionMatrix;
template <>
constexpr auto stackOperation<PopProjectionMatrix> = &RSP::popProjectionMatrix;
template <>
constexpr auto stackOperation<PushEnvColor> = &RDP::pushEnvColor;
template <>
constexpr auto stackOperation<PopEnvColor> = &RDP::popEnvColor;
template <>
constexpr auto stackOperation<PushBlendColor> = &RDP::pushBlendColor;
template <>
constexpr auto stackOperation<PopBlendColor> = &RDP::popBlendColor;
template <>
constexpr auto stackOperation<PushFogColor> = &RDP::pushFogColor;
template <>
constexpr auto stackOperation<PopFogColor> = &RDP::popFogColor;
template <>
constexpr auto stackOperation<PushFillColor> = &RDP::pushFillColor;
template <>
constexpr auto stackOperation<PopFillColor> = &RDP::popFillColor;
template <>
constexpr auto stackOperation<PushPrimColor> = &RDP::pushPrimColor;
template <>
constexpr auto stackOperation<PopPrimColor> = &RDP::popPrimColor;
template <>
constexpr auto stackOperation<PushGeometryMode> = &RSP::pushGeometryMode;
template <>
constexpr auto stackOperation<PopGeometryMode> = &RSP::popGeometryMode;

// The class in the pointer's type decides which processor the call goes to, so the generic handle
// needs no list of its own.
void callOn(State& state, void (RSP::*operation)()) {
    (state.rsp.get()->*operation)();
}
void callOn(State& state, void (RDP::*operation)()) {
    (state.rdp.get()->*operation)();
}

// The comparison is with a const type because a constexpr variable is const; without it the
// constraint would hold for commands that have no stack operation as well. A new push or pop pair
// needs only its two specialisations.
template <typename Operands>
requires(!std::is_same_v<decltype(stackOperation<Operands>), const std::nullptr_t>) void handle(
    State& state, const Operands&) {
    callOn(state, stackOperation<Operands>);
}

void handle(State& state, const SetDitherNoiseStrength& op) {
    // Fixed point with 1024 as one: 512 becomes 0.5.
    state.setDitherNoiseStrength(static_cast<float>(op.value) / 1024.0f);
}

void handle(State& state, const SetRDRAMExtended& op) {
    state.setExtendedRDRAM(op.on != 0);
}

void handle(State& state, const SetFloatMatrixA& op) {
    state.rsp->setFloatMatrixA(op.address);
}

void handle(State& state, const SetFloatMatrixB& op) {
    state.rsp->setFloatMatrixB(op.address);
}

void handle(State& state, const SetNearClipping& op) {
    // The sense is inverted: switching near clipping on passes false, switching it off passes
    // true.
    state.rsp->setNoN(op.on == 0);
}

// Reads the command's slots (the walk ends when they leave guest memory), leaves the command
// pointer on its last slot and runs the command.
template <typename Operands>
void runExtended(State& state, const uint8_t*& command) {
    // Must come before the copy, since a command may start inside guest memory and run past its
    // end. The first slot alone being readable does not prove the rest is.
    if (!state.commandsInRDRAM(command, Operands::slotCount)) {
        command = nullptr;
        return;
    }
    // Two words to a slot: a three-slot command copies 24 bytes. Decoding works on this copy, so
    // moving the pointer afterwards does not disturb it.
    uint32_t words[2 * Operands::slotCount];
    std::memcpy(words, command, sizeof(words));
    Operands operands;
    operands.decode(words);
    // One slot moves nothing and three slots move 16 bytes, so that one more step of 8 reaches the
    // next command. This happens before handle, which does not see the pointer.
    command += 8 * (Operands::slotCount - 1);
    handle(state, operands);
}

// Expanded from the same list in the same order as rows, so entry id runs the command that
// rows[id] describes.
constexpr GBIHandler extended_command_table[] = {
#define LUMARC_EXTENDED_FIELD(name, word, high, low)
#define LUMARC_EXTENDED_COMMAND(id, Name, slots, fields) &runExtended<ExtendedOperands::Name>,
#include "lumarc/extended_commands.inc"
};

} // namespace

std::span<const ExtendedCommandInfo> extendedCommands() {
    return rows;
}

// Compares whole names, case included. The result points into the constant table and stays valid
// for the program's life; an unknown name gives null.
const ExtendedCommandInfo* findExtendedCommand(std::string_view name) {
    for (const ExtendedCommandInfo& row : rows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Unlike the handlers, this reads straight from words, so the caller must supply as many as the
// command's slots hold: up to six for three slots. An unknown id is answered from the first word
// alone.
std::string describeExtendedCommand(const uint32_t* words) {
    const uint32_t id = words[0] & 0xFFFFFF;
    char text[64];
    if (id >= extended_command_count) {
        std::snprintf(text, sizeof(text), "EXTENDED unknown %u", id);
        return text;
    }
    const ExtendedCommandInfo& row = rows[id];
    std::string result = "EXTENDED " + std::string(row.name);
    for (const CommandField& field : row.fields) {
        // The name is printed by its length, as a view need not end in a null character. A piece
        // longer than the buffer is cut off by snprintf, not written past it.
        std::snprintf(text, sizeof(text), " %.*s=0x%X", static_cast<int>(field.name.size()),
                      field.name.data(), extendedBits(words[field.word], field.high, field.low));
        result += text;
    }
    return result;
}

void handleExtendedCommand(State& state, const uint8_t*& command) {
    // The id is the low 24 bits; an unknown one leaves the pointer where it is, so the command
    // counts as a single slot without effect.
    const uint32_t id = commandWord(command, 0) & 0xFFFFFF;
    if (id < extended_command_count) {
        extended_command_table[id](state, command);
    }
}

void handleMagicNoop(State& state, const uint8_t*& command) {
    // A no-op without the marker in its low 24 bits stays an ordinary no-op.
    if ((commandWord(command, 0) & 0xFFFFFF) != extended_marker) {
        return;
    }
    const uint32_t word = commandWord(command, 1);
    const uint32_t argument = word & 0x0FFFFFFF;
    // The second word packs the operation in its top 4 bits and the argument in the other 28:
    // 0x20001234 is operation 2 with argument 0x1234.
    switch (static_cast<MarkerOperation>(word >> 28)) {
    case MarkerOperation::WriteDetection: {
        const uint32_t address = state.rsp->fromSegmented(argument);
        // The segmented address comes from the display list, so all four bytes are checked before
        // the 1 is stored; an address outside RDRAM skips the write and the walk goes on.
        if (state.rangeInRDRAM(address, 4, "the marker's detection word")) {
            const uint32_t one = 1;
            std::memcpy(state.fromRDRAM(address), &one, sizeof(one));
        }
        break;
    }
    case MarkerOperation::Enable:
        state.enableExtendedGBI(static_cast<uint8_t>(argument));
        break;
    case MarkerOperation::Disable:
        state.disableExtendedGBI();
        break;
    case MarkerOperation::Call:
        // The current position is saved first, since the next statement overwrites it. If it
        // cannot be saved, the walk ends instead of entering a list with no way back. Branch saves
        // nothing and so does not return here.
        if (!state.pushDisplayList(command)) {
            command = nullptr;
            return;
        }
        // Placed one command before the target, so the next step of 8 bytes lands on the target's
        // first command.
        command = state.fromRDRAM(state.rsp->fromSegmented(argument)) - 8;
        break;
    case MarkerOperation::Branch:
        command = state.fromRDRAM(state.rsp->fromSegmented(argument)) - 8;
        break;
    default:
        break;
    }
}

} // namespace Lumarc

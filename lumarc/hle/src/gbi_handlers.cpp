/*
 * Decodes display-list and raw RDP commands and passes their fields to the RSP or the RDP.
 * Handlers take the state and a reference to the command pointer. The display-list walk steps 8
 * bytes after a handler returns, so a handler that consumes further commands adds their length, a
 * jump lands 8 bytes early, and a null pointer ends the walk. The families differ mainly in where
 * fields sit and how slots and offsets are scaled. Some commands need an earlier one: rdpHalf1
 * must be set before loadUCode, branchZ or branchW.
 */
#include "lumarc/gbi_handlers.hpp"

#include "guest_access.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

namespace Lumarc {
namespace {

// Both ends are inclusive, and high must not be below low: bits(0xE4123456, 23, 12) is 0x123. The
// mask is built in 64 bits because shifting a 32-bit 1 by 32 would be undefined for a full-word
// field.
constexpr uint32_t bits(uint32_t word, uint32_t high, uint32_t low) {
    return (word >> low) & static_cast<uint32_t>((uint64_t{1} << (high - low + 1)) - 1);
}

uint32_t w0(const uint8_t* command) {
    return commandWord(command, 0);
}
uint32_t w1(const uint8_t* command) {
    return commandWord(command, 1);
}

struct Image {
    uint8_t fmt;
    uint8_t siz;
    uint16_t width;
    uint32_t address;
};

// The width is stored less one, so a field of 319 means 320. The address is passed on as it stands
// in w1.
Image imageOf(const uint8_t* command) {
    return {static_cast<uint8_t>(bits(w0(command), 23, 21)), static_cast<uint8_t>(bits(w0(command), 20, 19)),
            static_cast<uint16_t>(bits(w0(command), 11, 0) + 1), w1(command)};
}

// The tile and rectangle of the tile-size and load commands.
struct TileArea {
    uint8_t tile;
    uint16_t uls, ult, lrs, lrt;
};

TileArea tileAreaOf(const uint8_t* command) {
    const uint32_t a = w0(command), b = w1(command);
    return {static_cast<uint8_t>(bits(b, 26, 24)), static_cast<uint16_t>(bits(a, 23, 12)),
            static_cast<uint16_t>(bits(a, 11, 0)), static_cast<uint16_t>(bits(b, 23, 12)),
            static_cast<uint16_t>(bits(b, 11, 0))};
}

// The tile-size and load commands: the same fields to one RDP operation each.
template <void (RDP::*operation)(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t)>
void tileAreaCommand(State& state, const uint8_t* command) {
    // The call goes through get() because the standard smart pointers overload -> but not ->*.
    const TileArea area = tileAreaOf(command);
    (state.rdp.get()->*operation)(area.tile, area.uls, area.ult, area.lrs, area.lrt);
}

// A texture rectangle's edges and tile; its s, t and steps come from the words that follow.
struct TextureRectangle {
    int32_t ulx, uly, lrx, lry;
    uint8_t tile;
};

// The upper left corner is in w1 and the lower right in w0, the reverse of setScissor.
TextureRectangle textureRectangleOf(const uint8_t* command) {
    const uint32_t a = w0(command), b = w1(command);
    return {static_cast<int32_t>(bits(b, 23, 12)), static_cast<int32_t>(bits(b, 11, 0)),
            static_cast<int32_t>(bits(a, 23, 12)), static_cast<int32_t>(bits(a, 11, 0)),
            static_cast<uint8_t>(bits(b, 26, 24))};
}

// Draws the rectangle of the command at `command` from the words holding s and t (high and low
// halves) and the steps (likewise).
void drawTextureRectangle(State& state, const uint8_t* command, uint32_t coordinates, uint32_t steps,
                          bool flip) {
    const TextureRectangle r = textureRectangleOf(command);
    // The casts keep the low half: coordinates of 0x00200040 give s 0x20 and t 0x40. Flip is
    // handed on, and nothing is swapped here.
    state.rdp->texRect(r.ulx, r.uly, r.lrx, r.lry, r.tile, static_cast<uint16_t>(coordinates >> 16),
                       static_cast<uint16_t>(coordinates), static_cast<uint16_t>(steps >> 16),
                       static_cast<uint16_t>(steps), flip);
}

// Display lists give s and t in the next command's w1 and the steps in the one after; the walk
// resumes after both (a list that ends first ends the walk).
void textureRectangle(State& state, const uint8_t*& command, bool flip) {
    // Words 3 and 5 belong to the next two commands, so all three commands must lie in guest
    // memory before those words are read. Otherwise the walk ends without drawing.
    if (!state.commandsInRDRAM(command, 3)) {
        command = nullptr;
        return;
    }
    drawTextureRectangle(state, command, commandWord(command, 3), commandWord(command, 5), flip);
    // Skips the two extra commands; the walk's own step then passes this one.
    command += 2 * 8;
}

// Raw streams carry s and t in the command's second 64-bit word, with the steps beside them.
void textureRectangleRDP(State& state, const uint8_t* command, bool flip) {
    // The pointer comes by value and is not moved here, so the raw-stream walk has to account for
    // the command's 16 bytes itself.
    drawTextureRectangle(state, command, commandWord(command, 2), commandWord(command, 3), flip);
}

// Holds the indices that mean the same in both numberings. The callers handle lights, vertices and
// matrices first, as their strides and meanings differ, and an index unknown here is ignored.
void moveWordCommon(State& state, uint32_t index, uint32_t offset, uint32_t value) {
    RSP& rsp = *state.rsp;
    switch (index) {
    case 4:
        // Offsets 4, 12, 20 and 28 select ratios 0 to 3.
        rsp.setClipRatio((offset - 4) >> 3, static_cast<int16_t>(value & 0xFFFF));
        break;
    case 6:
        // Segment entries are 4 bytes apart, so offset 0x18 is segment 6. The mask keeps the
        // number within 0 to 15.
        rsp.setSegment((offset >> 2) & 0xF, value);
        break;
    case 8:
        // Both halves are signed: a high half of 0xFF00 is a multiplier of -256.
        rsp.setFog(static_cast<int16_t>(value >> 16), static_cast<int16_t>(value & 0xFFFF));
        break;
    default:
        break;
    }
}

uint8_t countOf(uint32_t value) {
    // The callers' fields give at most 255, in F3DEX2::vertex, so the cast loses nothing.
    return static_cast<uint8_t>(value);
}

// Three slots packed at bits 23-16, 15-8 and 7-0 of a word, each divided by the family's step.
void trianglesOfBytes(RSP& rsp, uint32_t word, uint32_t step) {
    // Slots are stored multiplied by the step: with step 10, 0x000A14 gives slots 0, 1 and 2. The
    // top byte is not read, which lets the same code take w0 with its opcode.
    rsp.drawIndexedTri(bits(word, 23, 16) / step, bits(word, 15, 8) / step, bits(word, 7, 0) / step);
}

// Three slots in the 7-bit fields at bits 23-17, 15-9 and 7-1.
void triangleOfHalves(RSP& rsp, uint32_t word) {
    // Slots are stored doubled and the low bit of each byte is dropped: 0x000204 gives slots 0, 1
    // and 2. A slot can be 0 to 127.
    rsp.drawIndexedTri(bits(word, 23, 17), bits(word, 15, 9), bits(word, 7, 1));
}

// Two triangles (a, b, c) and (a, c, d) of four packed slots.
void quadrangleOf(RSP& rsp, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Both triangles keep the corner order around the quadrangle, so they face the same way.
    rsp.drawIndexedTri(a, b, c);
    rsp.drawIndexedTri(a, c, d);
}

} // namespace

namespace Common {
void emptyHandler(State&, const uint8_t*&) {}
} // namespace Common

namespace RDPCommands {

void fullSync(State& state, const uint8_t*&) {
    // The interrupt tells the guest that the RDP has finished, so it is raised after the sync has
    // run.
    state.fullSync();
    state.raiseDPInterrupt();
}

void setKeyGB(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    // Arguments go as centre, scale and width for green, then the same for blue. The 12-bit widths
    // come from w0 and the 8-bit values from w1.
    state.rdp->setKeyGB(bits(b, 31, 24), bits(b, 23, 16), bits(a, 23, 12), bits(b, 15, 8), bits(b, 7, 0),
                        bits(a, 11, 0));
}

void setKeyR(State& state, const uint8_t*& command) {
    const uint32_t b = w1(command);
    state.rdp->setKeyR(bits(b, 15, 8), bits(b, 7, 0), bits(b, 27, 16));
}

void setConvert(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    // Six 9-bit coefficients, of which the third straddles the words: w0 gives its top 4 bits and
    // w1 its low 5, so 1 and 2 make 0x22. They are passed as 0 to 511, with no sign extension
    // here.
    state.rdp->setConvert(static_cast<int32_t>(bits(a, 21, 13)), static_cast<int32_t>(bits(a, 12, 4)),
                          static_cast<int32_t>((bits(a, 3, 0) << 5) | bits(b, 31, 27)),
                          static_cast<int32_t>(bits(b, 26, 18)), static_cast<int32_t>(bits(b, 17, 9)),
                          static_cast<int32_t>(bits(b, 8, 0)));
}

void setScissor(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    // Here the upper left corner is in w0 and the lower right in w1, the other way round from
    // fillRect and the texture rectangles.
    state.rdp->setScissor(static_cast<uint8_t>(bits(b, 25, 24)), static_cast<int32_t>(bits(a, 23, 12)),
                          static_cast<int32_t>(bits(a, 11, 0)), static_cast<int32_t>(bits(b, 23, 12)),
                          static_cast<int32_t>(bits(b, 11, 0)));
}

void setPrimDepth(State& state, const uint8_t*& command) {
    state.rdp->setPrimDepth(static_cast<uint16_t>(w1(command) >> 16), static_cast<uint16_t>(w1(command)));
}

void setOtherMode(State& state, const uint8_t*& command) {
    // The opcode byte is cut from w0, which leaves 24 bits of mode for the high word.
    state.rdp->setOtherMode(bits(w0(command), 23, 0), w1(command));
}

void setTileSize(State& state, const uint8_t*& command) {
    tileAreaCommand<&RDP::setTileSize>(state, command);
}

void loadTLUT(State& state, const uint8_t*& command) {
    tileAreaCommand<&RDP::loadTLUT>(state, command);
}

void loadBlock(State& state, const uint8_t*& command) {
    tileAreaCommand<&RDP::loadBlock>(state, command);
}

void loadTile(State& state, const uint8_t*& command) {
    tileAreaCommand<&RDP::loadTile>(state, command);
}

void setTile(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    const auto byte = [](uint32_t value) { return static_cast<uint8_t>(value); };
    // After the palette the arguments run in pairs, t before s: clamp and mirror bits, mask, then
    // shift. The t fields lie in bits 19-10 of w1 and the s fields in bits 9-0. These arguments
    // are all bytes, so a swapped pair would still compile.
    state.rdp->setTile(byte(bits(b, 26, 24)), byte(bits(a, 23, 21)), byte(bits(a, 20, 19)),
                       static_cast<uint16_t>(bits(a, 17, 9)), static_cast<uint16_t>(bits(a, 8, 0)),
                       byte(bits(b, 23, 20)), byte(bits(b, 19, 18)), byte(bits(b, 9, 8)),
                       byte(bits(b, 17, 14)), byte(bits(b, 7, 4)), byte(bits(b, 13, 10)),
                       byte(bits(b, 3, 0)));
}

void texRect(State& state, const uint8_t*& command) {
    textureRectangle(state, command, false);
}

void texRectFlip(State& state, const uint8_t*& command) {
    textureRectangle(state, command, true);
}

void texRectRDP(State& state, const uint8_t*& command) {
    // Raw streams need their own handlers because s, t and the steps follow directly in words 2
    // and 3, not in the w1 of later commands.
    textureRectangleRDP(state, command, false);
}

void texRectFlipRDP(State& state, const uint8_t*& command) {
    textureRectangleRDP(state, command, true);
}

void fillRect(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    // The corners are laid out as in textureRectangleOf: upper left from w1, lower right from w0.
    state.rdp->fillRect(static_cast<int32_t>(bits(b, 23, 12)), static_cast<int32_t>(bits(b, 11, 0)),
                        static_cast<int32_t>(bits(a, 23, 12)), static_cast<int32_t>(bits(a, 11, 0)));
}

void setFillColor(State& state, const uint8_t*& command) {
    state.rdp->setFillColor(w1(command));
}

void setFogColor(State& state, const uint8_t*& command) {
    state.rdp->setFogColor(w1(command));
}

void setBlendColor(State& state, const uint8_t*& command) {
    state.rdp->setBlendColor(w1(command));
}

void setPrimColor(State& state, const uint8_t*& command) {
    state.rdp->setPrimColor(static_cast<uint8_t>(bits(w0(command), 7, 0)),
                            static_cast<uint8_t>(bits(w0(command), 12, 8)), w1(command));
}

void setEnvColor(State& state, const uint8_t*& command) {
    state.rdp->setEnvColor(w1(command));
}

void setCombine(State& state, const uint8_t*& command) {
    // w0 fills the low half, opcode byte included, and w1 the high half. The cast to 64 bits has
    // to come before the shift by 32.
    state.rdp->setCombine(uint64_t{w0(command)} | uint64_t{w1(command)} << 32);
}

void setTextureImage(State& state, const uint8_t*& command) {
    const Image image = imageOf(command);
    state.rdp->setTextureImage(image.fmt, image.siz, image.width, image.address);
}

void setDepthImage(State& state, const uint8_t*& command) {
    state.rdp->setDepthImage(w1(command));
}

void setColorImage(State& state, const uint8_t*& command) {
    const Image image = imageOf(command);
    state.rdp->setColorImage(image.fmt, image.siz, image.width, image.address);
}

} // namespace RDPCommands

namespace F3D {

void matrix(State& state, const uint8_t*& command) {
    state.rsp->matrix(w1(command), static_cast<uint8_t>(bits(w0(command), 23, 16)));
}

void popMatrix(State& state, const uint8_t*& command) {
    // A nonzero w1 leaves the stack as it is. The second numbering gives a byte count instead, see
    // F3DEX2::popMatrix.
    if (w1(command) == 0) {
        state.rsp->popMatrix(1);
    }
}

void moveMem(State& state, const uint8_t*& command) {
    const uint32_t index = bits(w0(command), 23, 16);
    const uint32_t address = w1(command);
    RSP& rsp = *state.rsp;
    if (index == 0x80) {
        rsp.setViewport(address);
    } else if (index == 0x82) {
        // The two look-at indices run backwards: 0x82 sets vector 1 and 0x84 sets vector 0.
        rsp.setLookAt(1, address);
    } else if (index == 0x84) {
        rsp.setLookAt(0, address);
    } else if (index >= 0x86 && index <= 0x94 && (index & 1) == 0) {
        // Even indices from 0x86 to 0x94 are lights 0 to 7, so 0x8A is light 2. Odd ones match no
        // branch and are ignored.
        rsp.setLight((index - 0x86) / 2, address);
    } else if (index == 0x9E) {
        // The forced matrix comes as four move-memory commands; the other three are consumed unread.
        if (!state.commandsInRDRAM(command, 4)) {
            command = nullptr;
            return;
        }
        // Only the first command's address is used, so the four parts of the matrix must be
        // contiguous in memory. The pointer then skips the other three commands, and the walk's
        // step passes this one.
        rsp.forceMatrix(address);
        command += 3 * 8;
    }
}

void displayList(State& state, const uint8_t*& command) {
    // A clear bit 16 is a call, which first saves the current position; a set bit is a jump that
    // returns nowhere new. If the position cannot be pushed, the walk ends.
    if (bits(w0(command), 16, 16) == 0 && !state.pushDisplayList(command)) {
        command = nullptr;
        return;
    }
    // The target is a segmented address and must be resolved before it becomes a host pointer.
    // Taking off 8 makes the walk's step land on the list's first command.
    command = state.fromRDRAM(state.rsp->fromSegmented(w1(command))) - 8;
}

void endDisplayList(State& state, const uint8_t*& command) {
    // The position comes from the stack that displayList pushes to, so a list entered by a jump
    // ends its caller's level too.
    command = state.popDisplayList();
}

void moveWord(State& state, const uint8_t*& command) {
    // The index is in the low byte with the offset above it; F3DEX2::moveWord has them the other
    // way round.
    const uint32_t index = bits(w0(command), 7, 0);
    const uint32_t offset = bits(w0(command), 23, 8);
    const uint32_t value = w1(command);
    if (index == 2) {
        // The value counts 32 bytes per light plus one more slot: 0x60 gives 3 - 1 = 2 lights.
        state.rsp->setLightCount((value >> 5) - 1);
    } else if (index == 10) {
        // Lights are 32 bytes apart in this numbering, so offset 0x40 is light 2.
        state.rsp->setLightColor(offset >> 5, value);
    } else if (index == 12) {
        // Vertices are 40 bytes each: offset 100 is vertex 2, byte 20 within it.
        state.rsp->modifyVertex(offset / 40, offset % 40, value);
    } else {
        moveWordCommon(state, index, offset, value);
    }
}

void texture(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    // The last field of w0 is the whole low byte here, while F3DEX2::texture drops its lowest bit.
    // The two scales share w1, s in the high half and t in the low.
    state.rsp->setTexture(static_cast<uint8_t>(bits(a, 10, 8)), static_cast<uint8_t>(bits(a, 13, 11)),
                          static_cast<uint8_t>(bits(a, 7, 0)), static_cast<uint16_t>(b >> 16),
                          static_cast<uint16_t>(b));
}

void setOtherModeH(State& state, const uint8_t*& command) {
    // Length and shift stand in w0 as they are. F3DEX2 encodes them differently and decodes them
    // in otherModeField to make the same RSP call.
    state.rsp->setOtherModeH(bits(w0(command), 7, 0), bits(w0(command), 15, 8), w1(command));
}

void setOtherModeL(State& state, const uint8_t*& command) {
    state.rsp->setOtherModeL(bits(w0(command), 7, 0), bits(w0(command), 15, 8), w1(command));
}

void setGeometryMode(State& state, const uint8_t*& command) {
    state.rsp->setGeometryMode(w1(command));
}

void clearGeometryMode(State& state, const uint8_t*& command) {
    state.rsp->clearGeometryMode(w1(command));
}

void rdpHalf1(State& state, const uint8_t*& command) {
    // Kept for a later command: loadUCode takes its data address from here, and branchZ and
    // branchW their target.
    state.rdpHalf1 = w1(command);
}

void rdpHalf2(State& state, const uint8_t*& command) {
    state.rdpHalf2 = w1(command);
}

void setColorImage(State& state, const uint8_t*& command) {
    const Image image = imageOf(command);
    // Image commands from display lists go to the RSP, whereas the RDPCommands versions hand the
    // address straight to the RDP.
    state.rsp->setColorImage(image.fmt, image.siz, image.width, image.address);
}

void setDepthImage(State& state, const uint8_t*& command) {
    state.rsp->setDepthImage(w1(command));
}

void setTextureImage(State& state, const uint8_t*& command) {
    const Image image = imageOf(command);
    state.rsp->setTextureImage(image.fmt, image.siz, image.width, image.address);
}

void reset(State& state) {
    // Gives a new task defined look-at vectors and a fog of multiplier 256 and offset 0, until
    // moveMem and moveWord set others. GBI::setupFamily also installs it as F3DEX's reset on load.
    const float x[3] = {0.0f, 1.0f, 0.0f};
    const float y[3] = {1.0f, 0.0f, 0.0f};
    state.rsp->setLookAtVectors(x, y);
    state.rsp->setFog(256, 0);
}

void vertex(State& state, const uint8_t*& command) {
    // The count is stored less one, so 1 to 16 vertices can be loaded: fields 3 and 5 load 4
    // vertices into slots 5 to 8.
    state.rsp->setVertex(w1(command), countOf(bits(w0(command), 23, 20) + 1), bits(w0(command), 19, 16));
}

void triangle1(State& state, const uint8_t*& command) {
    trianglesOfBytes(*state.rsp, w1(command), 10);
}

} // namespace F3D

namespace F3DVariantA {
// Draws up to four triangles. Each takes two slots from a byte of w1 and the third from a nibble
// of w0: w1 0x4310 with low w0 bits 0x52 gives (0, 1, 2) and then (3, 4, 5).
void triangle4(State& state, const uint8_t*& command) {
    uint32_t a = w1(command);
    uint32_t b = w0(command);
    if (a == 0) {
        return;
    }
    while (true) {
        state.rsp->drawIndexedTri(bits(a, 3, 0), bits(a, 7, 4), bits(b, 3, 0));
        // With nothing left above the current byte of w1, the remaining triangles count as absent.
        // Four bytes bound the loop to four rounds.
        if (a < 256) {
            break;
        }
        a >>= 8;
        b >>= 4;
    }
}
} // namespace F3DVariantA

namespace F3DVariantB {
void setVertexColorBase(State& state, const uint8_t*& command) {
    state.rsp->setVertexColorBase(w1(command));
}

void vertex(State& state, const uint8_t*& command) {
    // Uses the base that setVertexColorBase stored in the RSP, so that command has to come first.
    state.rsp->setVertexWithColorBase(w1(command), countOf(bits(w0(command), 23, 20) + 1),
                                      bits(w0(command), 19, 16));
}
} // namespace F3DVariantB

namespace F3DVariantC {
void vertex(State& state, const uint8_t*& command) {
    // The count is stored as it is, without F3D's extra one, and the first slot is stored times 5
    // like the triangle slots.
    state.rsp->setVertex(w1(command), countOf(bits(w0(command), 15, 9)), bits(w0(command), 23, 16) / 5);
}

void triangle1(State& state, const uint8_t*& command) {
    trianglesOfBytes(*state.rsp, w1(command), 5);
}

void triangle2(State& state, const uint8_t*& command) {
    const uint32_t first = w0(command), second = w1(command);
    RSP& rsp = *state.rsp;
    trianglesOfBytes(rsp, first, 5);
    trianglesOfBytes(rsp, second, 5);
}

void quadrangle(State& state, const uint8_t*& command) {
    const uint32_t b = w1(command);
    // The first corner is in the top byte. All four bytes of w1 are free for slots because the
    // opcode is in w0.
    quadrangleOf(*state.rsp, bits(b, 31, 24) / 5, bits(b, 23, 16) / 5, bits(b, 15, 8) / 5, bits(b, 7, 0) / 5);
}
} // namespace F3DVariantC

namespace F3DEX {
void loadUCode(State& state, const uint8_t*& command) {
    // The data address must already have been stored by rdpHalf1; this command carries just the
    // text address.
    const uint32_t text = w1(command), data = state.rdpHalf1;
    state.interpreter->loadUCode(text, data, false);
    // Checked after the load, for the same pair of addresses. If the new microcode is not
    // interpreted, the rest of the list cannot be decoded, so the walk ends.
    if (!state.loadedMicrocodeInterpreted(text, data)) {
        command = nullptr;
    }
}

void vertex(State& state, const uint8_t*& command) {
    // The first slot is stored doubled: low 24 bits of 0x041000 load 4 vertices from slot 2.
    state.rsp->setVertex(w1(command), countOf(bits(w0(command), 15, 10)), bits(w0(command), 23, 17));
}

void triangle1(State& state, const uint8_t*& command) {
    triangleOfHalves(*state.rsp, w1(command));
}

void triangle2(State& state, const uint8_t*& command) {
    const uint32_t first = w0(command), second = w1(command);
    RSP& rsp = *state.rsp;
    triangleOfHalves(rsp, first);
    triangleOfHalves(rsp, second);
}

void quadrangle(State& state, const uint8_t*& command) {
    const uint32_t b = w1(command);
    quadrangleOf(*state.rsp, bits(b, 31, 25), bits(b, 23, 17), bits(b, 15, 9), bits(b, 7, 1));
}

void modifyVertex(State& state, const uint8_t*& command) {
    // The vertex number is stored doubled, and bits 23-16 say which part of it to change. F3D
    // reaches the same RSP call through index 12 of moveWord.
    state.rsp->modifyVertex(bits(w0(command), 15, 1), bits(w0(command), 23, 16), w1(command));
}

void branchZ(State& state, const uint8_t*& command) {
    // The target comes from rdpHalf1, the doubled vertex number from w0 and the depth limit from
    // w1. Nothing is done with the pointer here, so a branch has to be taken inside the RSP call.
    state.rsp->branchZ(state.rdpHalf1, bits(w0(command), 11, 1), w1(command), command);
}
} // namespace F3DEX

namespace F3DZEX2 {
void branchW(State& state, const uint8_t*& command) {
    // Works like F3DEX::branchZ but compares w, and its vertex field is 7 bits wide instead of 11.
    state.rsp->branchW(state.rdpHalf1, bits(w0(command), 7, 1), w1(command), command);
}
} // namespace F3DZEX2

namespace F3DEX2 {

void vertex(State& state, const uint8_t*& command) {
    // This numbering stores the end slot, doubled, instead of the first: a count of 4 with end
    // slot 6 loads slots 2 to 5.
    const uint32_t count = bits(w0(command), 19, 12);
    // An end slot below the count gives a first slot the RSP refuses.
    state.rsp->setVertex(w1(command), countOf(count), bits(w0(command), 7, 1) - count);
}

void triangle1(State& state, const uint8_t*& command) {
    // The slots are in w0 beside the opcode, where F3DEX::triangle1 reads them from w1.
    triangleOfHalves(*state.rsp, w0(command));
}

void matrix(State& state, const uint8_t*& command) {
    // The second numbering marks a matrix without push by the set bit.
    state.rsp->matrix(w1(command), static_cast<uint8_t>(bits(w0(command), 7, 0) ^ state.rsp->pushFlag));
}

void popMatrix(State& state, const uint8_t*& command) {
    // w1 counts bytes at 64 per matrix, so 128 pops two and a value below 64 pops none.
    state.rsp->popMatrix(w1(command) >> 6);
}

void moveMem(State& state, const uint8_t*& command) {
    const uint32_t index = bits(w0(command), 7, 0);
    // The field counts units of 8 bytes, so 9 means offset 72. The mask keeps the result to one
    // byte.
    const uint32_t offset = (bits(w0(command), 15, 8) * 8) & 0xFF;
    const uint32_t address = w1(command);
    if (index == 8) {
        state.rsp->setViewport(address);
    } else if (index == 10) {
        // Entries are 24 bytes apart, with the two look-at vectors ahead of the lights: offset 24
        // is vector 1, 48 is light 0 and 72 is light 1.
        if (offset < 48) {
            state.rsp->setLookAt(offset / 24, address);
        } else {
            state.rsp->setLight(offset / 24 - 2, address);
        }
    } else if (index == 14) {
        state.rsp->forceMatrix(address);
    }
}

void moveWord(State& state, const uint8_t*& command) {
    const uint32_t index = bits(w0(command), 23, 16);
    const uint32_t offset = bits(w0(command), 15, 0);
    const uint32_t value = w1(command);
    RSP& rsp = *state.rsp;
    switch (index) {
    case 0:
        rsp.insertMatrix(static_cast<uint16_t>(offset), value);
        break;
    case 2:
        // At 24 bytes per light and no extra slot, a value of 48 means 2 lights, where F3D would
        // subtract one.
        rsp.setLightCount(value / 24);
        break;
    case 10:
        rsp.setLightColor(offset / 24, value);
        break;
    case 12:
        // The sense is inverted: 0 reports the combined matrix as changed, and any other value as
        // unchanged, which lets a forced matrix stay in use.
        rsp.setModelViewProjectionChanged(value == 0);
        break;
    default:
        moveWordCommon(state, index, offset, value);
        break;
    }
}

void texture(State& state, const uint8_t*& command) {
    const uint32_t a = w0(command), b = w1(command);
    // Bits 7-1 are read instead of F3D's 7-0, so a stored 2 arrives as 1.
    state.rsp->setTexture(static_cast<uint8_t>(bits(a, 10, 8)), static_cast<uint8_t>(bits(a, 13, 11)),
                          static_cast<uint8_t>(bits(a, 7, 1)), static_cast<uint16_t>(b >> 16),
                          static_cast<uint16_t>(b));
}

namespace {

// n + 1 bits at 31 - n - s (0 when that is not above 0).
void otherModeField(uint32_t word, uint32_t& length, uint32_t& shift) {
    const uint32_t n = bits(word, 7, 0);
    const int32_t s = static_cast<int32_t>(bits(word, 15, 8));
    // Worked in signed numbers because n + s can exceed 31. For 0x0A01, n is 1 and s is 10, which
    // gives 2 bits at shift 20.
    const int32_t position = 31 - static_cast<int32_t>(n) - s;
    length = n + 1;
    shift = position > 0 ? static_cast<uint32_t>(position) : 0;
}

} // namespace

void setOtherModeH(State& state, const uint8_t*& command) {
    uint32_t length, shift;
    otherModeField(w0(command), length, shift);
    state.rsp->setOtherModeH(length, shift, w1(command));
}

void setOtherModeL(State& state, const uint8_t*& command) {
    uint32_t length, shift;
    otherModeField(w0(command), length, shift);
    state.rsp->setOtherModeL(length, shift, w1(command));
}

void rdpSetOtherMode(State& state, const uint8_t*& command) {
    // Goes to the RSP, the same place that setOtherModeH and setOtherModeL change, and not
    // straight to the RDP as RDPCommands::setOtherMode does.
    state.rsp->setOtherMode(bits(w0(command), 23, 0), w1(command));
}

void geometryMode(State& state, const uint8_t*& command) {
    // One command both clears and sets: the 24 bits of w0 are the modes to keep and w1 the modes
    // to add.
    state.rsp->modifyGeometryMode(bits(w0(command), 23, 0), w1(command));
}

void special1(State& state, const uint8_t*& command) {
    const GBI* current = state.interpreter->currentGBI;
    // Acts just for parameter 1 on a build flagged GBIFlagH, such as F3DEX2.fifo 2.04H. currentGBI
    // may be null, so it is tested before its flags are read.
    if (bits(w0(command), 7, 0) == 1 && current != nullptr && (current->flags & GBIFlagH) != 0) {
        state.rsp->computeModelViewProjection();
    }
}

void reset(State& state) {
    // Puts the clip ratios back to 2 on a new task and on a microcode load; moveWord with index 4
    // changes them one at a time.
    state.rsp->setAllClipRatios(2);
}

} // namespace F3DEX2
} // namespace Lumarc

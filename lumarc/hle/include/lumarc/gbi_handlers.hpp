// The command handlers of the microcode families: each decodes its command's fields and calls the
// RSP, RDP and state operations. The tables of gbi_commands.inc point at them.
#pragma once

#include <cstdint>

namespace Lumarc {

class State;

namespace Common {
void emptyHandler(State& state, const uint8_t*& command);
}

// The marker command at each family's no-op opcode: with the marker in w0[23:0], the sub-operation
// in w1[31:28] acts on the argument in w1[27:0]; any other no-op stays one.
void handleMagicNoop(State& state, const uint8_t*& command);
// The extended commands, by the id in w0[23:0]; an id past the table is ignored.
void handleExtendedCommand(State& state, const uint8_t*& command);

namespace RDPCommands {
// The end of the frame's drawing: the workload goes to the frame road, then the DP interrupt.
void fullSync(State& state, const uint8_t*& command);
void setKeyGB(State& state, const uint8_t*& command);
void setKeyR(State& state, const uint8_t*& command);
void setConvert(State& state, const uint8_t*& command);
void setScissor(State& state, const uint8_t*& command);
void setPrimDepth(State& state, const uint8_t*& command);
void setOtherMode(State& state, const uint8_t*& command);
void setTileSize(State& state, const uint8_t*& command);
void loadTLUT(State& state, const uint8_t*& command);
void loadBlock(State& state, const uint8_t*& command);
void loadTile(State& state, const uint8_t*& command);
void setTile(State& state, const uint8_t*& command);
void texRect(State& state, const uint8_t*& command);
void texRectFlip(State& state, const uint8_t*& command);
// The raw-stream forms: the rectangle's second 64-bit word holds s, t and the steps.
void texRectRDP(State& state, const uint8_t*& command);
void texRectFlipRDP(State& state, const uint8_t*& command);
void fillRect(State& state, const uint8_t*& command);
// The RDP's edge-coefficient triangles of raw streams (ids 0x08-0x0F).
void triangle(State& state, const uint8_t*& command);
void setFillColor(State& state, const uint8_t*& command);
void setFogColor(State& state, const uint8_t*& command);
void setBlendColor(State& state, const uint8_t*& command);
void setPrimColor(State& state, const uint8_t*& command);
void setEnvColor(State& state, const uint8_t*& command);
void setCombine(State& state, const uint8_t*& command);
void setTextureImage(State& state, const uint8_t*& command);
void setDepthImage(State& state, const uint8_t*& command);
void setColorImage(State& state, const uint8_t*& command);
} // namespace RDPCommands

namespace F3D {
void matrix(State& state, const uint8_t*& command);
void popMatrix(State& state, const uint8_t*& command);
void moveMem(State& state, const uint8_t*& command);
void displayList(State& state, const uint8_t*& command);
void endDisplayList(State& state, const uint8_t*& command);
void moveWord(State& state, const uint8_t*& command);
void texture(State& state, const uint8_t*& command);
void setOtherModeH(State& state, const uint8_t*& command);
void setOtherModeL(State& state, const uint8_t*& command);
void setGeometryMode(State& state, const uint8_t*& command);
void clearGeometryMode(State& state, const uint8_t*& command);
void rdpHalf1(State& state, const uint8_t*& command);
void rdpHalf2(State& state, const uint8_t*& command);
void setColorImage(State& state, const uint8_t*& command);
void setDepthImage(State& state, const uint8_t*& command);
void setTextureImage(State& state, const uint8_t*& command);
void vertex(State& state, const uint8_t*& command);
void triangle1(State& state, const uint8_t*& command);
void reset(State& state);
} // namespace F3D

namespace S2DEX {
void bg1Cycle(State& state, const uint8_t*& command);
void bgCopy(State& state, const uint8_t*& command);
void objLoadTxtr(State& state, const uint8_t*& command);
void objRenderMode(State& state, const uint8_t*& command);
void moveWord(State& state, const uint8_t*& command);
void texRect(State& state, const uint8_t*& command);
void reset(State& state);
} // namespace S2DEX

namespace S2DEX2 {
void moveWord(State& state, const uint8_t*& command);
void texRect(State& state, const uint8_t*& command);
void reset(State& state);
} // namespace S2DEX2

namespace F3DVariantA {
void triangle4(State& state, const uint8_t*& command);
}

namespace F3DVariantB {
void setVertexColorBase(State& state, const uint8_t*& command);
void vertex(State& state, const uint8_t*& command);
} // namespace F3DVariantB

namespace F3DVariantC {
void vertex(State& state, const uint8_t*& command);
void triangle1(State& state, const uint8_t*& command);
void triangle2(State& state, const uint8_t*& command);
void quadrangle(State& state, const uint8_t*& command);
} // namespace F3DVariantC

namespace F3DEX {
void loadUCode(State& state, const uint8_t*& command);
void vertex(State& state, const uint8_t*& command);
void triangle1(State& state, const uint8_t*& command);
void triangle2(State& state, const uint8_t*& command);
void quadrangle(State& state, const uint8_t*& command);
void modifyVertex(State& state, const uint8_t*& command);
void branchZ(State& state, const uint8_t*& command);
} // namespace F3DEX

namespace F3DZEX2 {
void branchW(State& state, const uint8_t*& command);
}

namespace F3DEX2 {
void vertex(State& state, const uint8_t*& command);
void triangle1(State& state, const uint8_t*& command);
void matrix(State& state, const uint8_t*& command);
void popMatrix(State& state, const uint8_t*& command);
void moveMem(State& state, const uint8_t*& command);
void moveWord(State& state, const uint8_t*& command);
void texture(State& state, const uint8_t*& command);
void setOtherModeH(State& state, const uint8_t*& command);
void setOtherModeL(State& state, const uint8_t*& command);
void rdpSetOtherMode(State& state, const uint8_t*& command);
void geometryMode(State& state, const uint8_t*& command);
void special1(State& state, const uint8_t*& command);
void reset(State& state);
} // namespace F3DEX2

} // namespace Lumarc

// Every family's 256 entries against the tables as the console's numbering defines them: each
// interpreted opcode reaches its handler, every other entry is unset. Commands whose operation is
// not interpreted yet stay unset as well.
#include "lumarc/display_list.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/gbi_handlers.hpp"

#include <gtest/gtest.h>
#include <map>

namespace Lumarc {
namespace {

using Table = std::map<uint8_t, GBIHandler>;

// The RDP commands every display-list family shares, before the family changes single entries.
Table rdpTable() {
    using namespace RDPCommands;
    // An opcode missing from the map, such as 0xF1, is expected to be unset. An opcode mapped to
    // emptyHandler is different: its entry must hold that handler, so the two cases cannot stand
    // in for each other.
    return {{0x00, Common::emptyHandler},
            {0xE4, texRect},
            {0xE5, texRectFlip},
            {0xE6, Common::emptyHandler},
            {0xE7, Common::emptyHandler},
            {0xE8, Common::emptyHandler},
            {0xE9, fullSync},
            {0xEA, setKeyGB},
            {0xEB, setKeyR},
            {0xEC, setConvert},
            {0xED, setScissor},
            {0xEE, setPrimDepth},
            {0xEF, setOtherMode},
            {0xF0, loadTLUT},
            {0xF2, setTileSize},
            {0xF3, loadBlock},
            {0xF4, loadTile},
            {0xF5, setTile},
            {0xF6, fillRect},
            {0xF7, setFillColor},
            {0xF8, setFogColor},
            {0xF9, setBlendColor},
            {0xFA, setPrimColor},
            {0xFB, setEnvColor},
            {0xFC, setCombine},
            {0xFD, setTextureImage},
            {0xFE, setDepthImage},
            {0xFF, setColorImage}};
}

// Overlays a family's differences on a base table. An opcode in changes replaces the base handler
// or adds a new one, and a null handler takes the opcode out. A change list should name each
// opcode once, because a map keeps a single entry per key.
void apply(Table& table, const Table& changes) {
    for (const auto& [opcode, handler] : changes) {
        if (handler == nullptr) {
            table.erase(opcode);
        } else {
            table[opcode] = handler;
        }
    }
}

// Base for F3D itself, its three variants and F3DEX. Opcodes 0xFD to 0xFF lose the shared RDP
// handlers to F3D ones, while 0xB1, 0xB2 and 0xB5 stay unset here and are filled in by some of the
// derived families. A change here therefore shifts the expectation of five families.
Table f3dTable() {
    Table table = rdpTable();
    table[0x00] = handleMagicNoop;
    apply(table, {{0x01, F3D::matrix},          {0x03, F3D::moveMem},           {0x04, F3D::vertex},
                  {0x06, F3D::displayList},     {0x09, Common::emptyHandler},   {0xB3, F3D::rdpHalf2},
                  {0xB4, F3D::rdpHalf1},        {0xB6, F3D::clearGeometryMode}, {0xB7, F3D::setGeometryMode},
                  {0xB8, F3D::endDisplayList},  {0xB9, F3D::setOtherModeL},     {0xBA, F3D::setOtherModeH},
                  {0xBB, F3D::texture},         {0xBC, F3D::moveWord},          {0xBD, F3D::popMatrix},
                  {0xBE, Common::emptyHandler}, {0xBF, F3D::triangle1},         {0xC0, Common::emptyHandler},
                  {0xFD, F3D::setTextureImage}, {0xFE, F3D::setDepthImage},     {0xFF, F3D::setColorImage}});
    return table;
}

// Opcode 0x00 keeps the shared emptyHandler, since the magic no-op sits at 0xE0 in this numbering.
// Many handlers are those of F3D and F3DEX under other opcodes: displayList moves from 0x06 to
// 0xDE, and 0x06 becomes triangle2, the same handler as 0x07.
Table f3dex2Table() {
    Table table = rdpTable();
    apply(table,
          {{0x01, F3DEX2::vertex},        {0x02, F3DEX::modifyVertex},   {0x04, F3DEX::branchZ},
           {0x05, F3DEX2::triangle1},     {0x06, F3DEX::triangle2},      {0x07, F3DEX::triangle2},
           {0x03, Common::emptyHandler},  {0x08, Common::emptyHandler},  {0xD5, F3DEX2::special1},
           {0xD6, Common::emptyHandler},  {0xD7, F3DEX2::texture},       {0xD8, F3DEX2::popMatrix},
           {0xD9, F3DEX2::geometryMode},  {0xDA, F3DEX2::matrix},        {0xDB, F3DEX2::moveWord},
           {0xDC, F3DEX2::moveMem},       {0xDD, F3DEX::loadUCode},      {0xDE, F3D::displayList},
           {0xDF, F3D::endDisplayList},   {0xE0, handleMagicNoop},       {0xE1, F3D::rdpHalf1},
           {0xE2, F3DEX2::setOtherModeL}, {0xE3, F3DEX2::setOtherModeH}, {0xEF, F3DEX2::rdpSetOtherMode},
           {0xF1, F3D::rdpHalf2},         {0xFD, F3D::setTextureImage},  {0xFE, F3D::setDepthImage},
           {0xFF, F3D::setColorImage}});
    return table;
}

// Builds each family from its nearest relative plus the differences, so a case lists only what
// departs from the base it starts with.
Table expectedTable(GBIFamily family) {
    Table table;
    switch (family) {
    // The test calls no setupFamily for this value, so only the shared RDP entries may be present.
    case GBIFamily::Unsupported:
        return rdpTable();
    case GBIFamily::F3D:
        return f3dTable();
    case GBIFamily::F3DVariantA:
        table = f3dTable();
        // 0xBC keeps moveWord from the base, so two opcodes reach it and popMatrix is left without
        // an opcode.
        apply(table, {{0xBD, F3D::moveWord}, {0xB1, F3DVariantA::triangle4}});
        return table;
    case GBIFamily::F3DVariantB:
        table = f3dTable();
        apply(table, {{0x07, F3DVariantB::setVertexColorBase},
                      {0x04, F3DVariantB::vertex},
                      {0xB1, F3DVariantA::triangle4}});
        return table;
    case GBIFamily::F3DVariantC:
        table = f3dTable();
        // Both half-word commands sit one opcode lower than in F3D: rdpHalf1 goes from 0xB4 to
        // 0xB3 and rdpHalf2 from 0xB3 to 0xB2. That vacates 0xB4, which must be removed explicitly
        // or the handler inherited from f3dTable would still be expected there.
        apply(table, {{0xB4, nullptr},
                      {0xB3, F3D::rdpHalf1},
                      {0xB2, F3D::rdpHalf2},
                      {0x04, F3DVariantC::vertex},
                      {0xBF, F3DVariantC::triangle1},
                      {0xB1, F3DVariantC::triangle2},
                      {0xB5, F3DVariantC::quadrangle}});
        return table;
    case GBIFamily::F3DEX:
        table = f3dTable();
        apply(table, {{0xAF, F3DEX::loadUCode},
                      {0x04, F3DEX::vertex},
                      {0xBF, F3DEX::triangle1},
                      {0xB5, F3DEX::quadrangle},
                      {0xB2, F3DEX::modifyVertex},
                      {0xB1, F3DEX::triangle2},
                      {0xB0, F3DEX::branchZ}});
        return table;
    case GBIFamily::F3DEX2:
    case GBIFamily::L3DEX2:
        return f3dex2Table();
    case GBIFamily::F3DZEX2:
        table = f3dex2Table();
        // The sole difference from F3DEX2: the branch at 0x04 goes to branchW instead of branchZ.
        apply(table, {{0x04, F3DZEX2::branchW}});
        return table;
    case GBIFamily::S2DEX:
        // Starts from the RDP entries rather than f3dTable, so the F3D vertex and triangle opcodes
        // 0x04 and 0xBF stay unset. 0x01, the matrix command in F3D, draws a background here, and
        // the F3D commands that are shared have to be listed one by one.
        table = rdpTable();
        table[0x00] = handleMagicNoop;
        apply(table, {{0x01, S2DEX::bg1Cycle},
                      {0x02, S2DEX::bgCopy},
                      {0xB1, S2DEX::objRenderMode},
                      {0xC1, S2DEX::objLoadTxtr},
                      {0xC2, S2DEX::objLoadTxtr},
                      {0xC3, S2DEX::objLoadTxtr},
                      {0xC4, S2DEX::objLoadTxtr},
                      {0xBC, S2DEX::moveWord},
                      {0xE4, S2DEX::texRect},
                      {0x06, F3D::displayList},
                      {0xAF, F3DEX::loadUCode},
                      {0xB3, F3D::rdpHalf2},
                      {0xB4, F3D::rdpHalf1},
                      {0xB8, F3D::endDisplayList},
                      {0xB9, F3D::setOtherModeL},
                      {0xBA, F3D::setOtherModeH},
                      {0xFD, F3D::setTextureImage},
                      {0xFE, F3D::setDepthImage},
                      {0xFF, F3D::setColorImage}});
        return table;
    case GBIFamily::S2DEX2:
        table = rdpTable();
        // Only 0xE4 gets a sprite version of the texture rectangle; 0xE5 keeps the shared
        // texRectFlip.
        apply(table,
              {{0x05, S2DEX::objLoadTxtr},    {0x06, S2DEX::objLoadTxtr},      {0x07, S2DEX::objLoadTxtr},
               {0x08, S2DEX::objLoadTxtr},    {0x09, S2DEX::bg1Cycle},         {0x0A, S2DEX::bgCopy},
               {0x0B, S2DEX::objRenderMode},  {0xDB, S2DEX2::moveWord},        {0xE4, S2DEX2::texRect},
               {0xDD, F3DEX::loadUCode},      {0xDE, F3D::displayList},        {0xDF, F3D::endDisplayList},
               {0xE0, handleMagicNoop},       {0xE1, F3D::rdpHalf1},           {0xE2, F3DEX2::setOtherModeL},
               {0xE3, F3DEX2::setOtherModeH}, {0xEF, F3DEX2::rdpSetOtherMode}, {0xF1, F3D::rdpHalf2},
               {0xFD, F3D::setTextureImage},  {0xFE, F3D::setDepthImage},      {0xFF, F3D::setColorImage}});
        return table;
    case GBIFamily::RDP:
        break;
    }
    return table;
}

TEST(GBITables, EveryEntryOfEveryFamily) {
    for (size_t index = 0; index < gbi_family_count; index++) {
        const auto family = static_cast<GBIFamily>(index);
        if (family == GBIFamily::RDP) {
            continue;
        }
        // A fresh GBI for each family keeps handlers of the previous one from hiding a missing
        // entry. The setup order mirrors the expected tables: shared RDP entries first, then the
        // family's own on top.
        GBI gbi;
        gbi.setupRDP(true);
        if (family != GBIFamily::Unsupported) {
            gbi.setupFamily(family);
        }
        const Table expected = expectedTable(family);
        // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
        for (int opcode = 0; opcode < 256; opcode++) {
            const auto found = expected.find(static_cast<uint8_t>(opcode));
            // Opcodes absent from the map are compared with null, so a handler installed where
            // none belongs fails as well as a missing one.
            const GBIHandler wanted = found == expected.end() ? nullptr : found->second;
            EXPECT_EQ(gbi.handlers[opcode], wanted)
                << gbiFamilyName(family) << " opcode 0x" << std::hex << opcode;
        }
    }
}

// Here the handler array is indexed by the six-bit command id instead of the full opcode byte, so
// the expected table, keyed by opcode, has to be translated.
TEST(GBITables, RawStreamsUseCommandIds) {
    GBI gbi;
    gbi.setupRDP(false);
    Table stream = rdpTable();
    apply(stream, {{0xE4, RDPCommands::texRectRDP}, {0xE5, RDPCommands::texRectFlipRDP}});
    // All eight triangle opcodes share one handler; they appear in the array as ids 0x08 to 0x0F.
    for (uint8_t opcode = 0xC8; opcode <= 0xCF; opcode++) {
        stream[opcode] = RDPCommands::triangle;
    }
    for (int id = 0; id < 256; id++) {
        // Id 0x24 maps to opcode 0xE4 and id 0x3F to 0xFF. Id 0 is the exception, because the
        // table holds the no-op under 0x00 and not under 0xC0.
        const int opcode = id == 0 ? 0 : id + 0xC0;
        // The bound matters beyond expecting null from 0x40 up: id 0x40 gives 0x100, which the
        // cast would cut to 0x00 and wrongly match the no-op.
        const auto found = id < 0x40 ? stream.find(static_cast<uint8_t>(opcode)) : stream.end();
        EXPECT_EQ(gbi.handlers[id], found == stream.end() ? nullptr : found->second)
            << "id 0x" << std::hex << id;
    }
}

TEST(GBITables, ConstantsFollowTheNumbering) {
    GBI fast3d, second;
    fast3d.setupFamily(GBIFamily::F3DEX);
    second.setupFamily(GBIFamily::S2DEX2);
    // Each pair holds the value for the first numbering, then for the second. The same bit can
    // change meaning: 0x1 is projection in one and push in the other, and 0x200 is smooth shading
    // or front culling. CullBoth is the union of its two sides, 0x1000 | 0x2000 = 0x3000 and 0x200
    // | 0x400 = 0x600.
    const std::pair<GBIConstant, std::pair<uint32_t, uint32_t>> expected[] = {
        {GBIConstant::MatrixProjection, {0x1, 0x4}}, {GBIConstant::MatrixLoad, {0x2, 0x2}},
        {GBIConstant::MatrixPush, {0x4, 0x1}},       {GBIConstant::ShadingSmooth, {0x200, 0x200000}},
        {GBIConstant::CullFront, {0x1000, 0x200}},   {GBIConstant::CullBack, {0x2000, 0x400}},
        {GBIConstant::CullBoth, {0x3000, 0x600}},
    };
    for (const auto& [id, values] : expected) {
        EXPECT_EQ(fast3d.constant(id), values.first);
        EXPECT_EQ(second.constant(id), values.second);
    }
}

TEST(GBIDescriptors, FlagsFollowTheNames) {
    // Pins the size of the descriptor list, so adding or removing a descriptor means updating this
    // number.
    EXPECT_EQ(gbiDescriptors().size(), 110u);
    // Flags are compared whole, so a surplus flag fails too. A trailing H sets GBIFlagH for the
    // F3DEX2 names but not for the F3DZEX2 one, and the spelling ReJ counts as Rej.
    const std::pair<const char*, uint32_t> cases[] = {
        {"F3DEX2.fifo 2.08", 0},
        {"F3DLX2.fifo 2.08.Rej", GBIFlagLX | GBIFlagRej},
        {"F3DLP 1.23.Rej", GBIFlagLX | GBIFlagRej},
        {"F3DEX2.NoN.fifo 2.08H", GBIFlagNoN | GBIFlagH},
        {"F3DEX2.fifo 2.04H", GBIFlagH},
        {"F3DZEX2.NoN.fifo 2.06H", GBIFlagNoN},
        {"F3DFLX2.fifo 2.03F.ReJ", GBIFlagLX | GBIFlagRej},
        {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIFlagNoN},
    };
    for (const auto& [name, flags] : cases) {
        const GBIDescriptor* descriptor = findGBIDescriptor(name);
        // A fatal assertion, because the next line dereferences the pointer; a missing name ends
        // the whole test, including the point-lighting checks below.
        ASSERT_NE(descriptor, nullptr) << name;
        EXPECT_EQ(descriptor->flags, flags) << name;
    }
    size_t pointLighting = 0;
    for (const GBIDescriptor& descriptor : gbiDescriptors()) {
        pointLighting += descriptor.pointLighting ? 1 : 0;
    }
    EXPECT_EQ(pointLighting, 3u);
    EXPECT_TRUE(findGBIDescriptor("F3DZEX2.NoN.fifo 2.08J")->pointLighting);
}

// Fields print as hexadecimal without leading zeros. In 0xDA380003 the size is the raw field, 0x38
// >> 3 = 0x7, and params is the low byte, 0x3.
TEST(CommandTables, NamesAndFieldsOfTheSecondNumbering) {
    EXPECT_EQ(describeCommand(GBIFamily::F3DEX2, 0xDA380003, 0x06000040),
              "G_MTX size=0x7 offset=0x0 params=0x3 address=0x6000040");
    EXPECT_EQ(describeCommand(GBIFamily::F3DEX2, 0xDF000000, 0), "G_ENDDL");
    // 0xB8 ends a list in the F3D numbering but has no command in this one, so the description
    // depends on the family passed in.
    EXPECT_EQ(describeCommand(GBIFamily::F3DEX2, 0xB8000000, 0), "unknown 0xB8");
    // Width is stored less one and printed corrected: the low bits 0x13F (319) become 0x140 (320).
    // The size comes out unchanged, 0x10 >> 3 = 0x2.
    EXPECT_EQ(describeCommand(GBIFamily::F3D, 0xFF10013F, 0x00100000),
              "G_SETCIMG fmt=0x0 siz=0x2 width=0x140 address=0x100000");
}

} // namespace
} // namespace Lumarc

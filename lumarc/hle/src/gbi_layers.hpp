// How each family's command table is put together from the layers of gbi_commands.inc.
#pragma once

#include "lumarc/gbi.hpp"

#include <span>

namespace Lumarc {

// A building block of a command table. RDP is in each list below, while F3D and F3DEX2 are bases
// that further layers are stacked on.
enum class GBILayer {
    RDP,
    RDPStream,
    F3D,
    F3DVariantA,
    F3DVariantB,
    F3DVariantC,
    F3DEX,
    F3DEX2,
    F3DZEX2,
    L3DEX2,
    S2DEX,
    S2DEX2,
};

// Lists a family's layers with the shared base first and its own additions last. The span views a
// static array, so it stays valid after the return.
inline std::span<const GBILayer> familyLayers(GBIFamily family) {
    using L = GBILayer;
    switch (family) {
    case GBIFamily::Unsupported:
        static constexpr GBILayer layers1[] = {L::RDP};
        return layers1;
    case GBIFamily::RDP:
        // Only this family takes the stream layer; the others have the plain RDP layer under their
        // own commands.
        static constexpr GBILayer layers0[] = {L::RDP, L::RDPStream};
        return layers0;
    case GBIFamily::F3D:
        static constexpr GBILayer layers2[] = {L::RDP, L::F3D};
        return layers2;
    case GBIFamily::F3DVariantA:
        static constexpr GBILayer layers3[] = {L::RDP, L::F3D, L::F3DVariantA};
        return layers3;
    case GBIFamily::F3DVariantB:
        static constexpr GBILayer layers4[] = {L::RDP, L::F3D, L::F3DVariantB};
        return layers4;
    case GBIFamily::F3DVariantC:
        static constexpr GBILayer layers5[] = {L::RDP, L::F3D, L::F3DVariantC};
        return layers5;
    case GBIFamily::F3DEX:
        static constexpr GBILayer layers6[] = {L::RDP, L::F3D, L::F3DEX};
        return layers6;
    case GBIFamily::F3DEX2:
        static constexpr GBILayer layers7[] = {L::RDP, L::F3DEX2};
        return layers7;
    case GBIFamily::F3DZEX2:
        static constexpr GBILayer layers8[] = {L::RDP, L::F3DEX2, L::F3DZEX2};
        return layers8;
    case GBIFamily::L3DEX2:
        static constexpr GBILayer layers9[] = {L::RDP, L::F3DEX2, L::L3DEX2};
        return layers9;
    case GBIFamily::S2DEX:
        static constexpr GBILayer layers10[] = {L::RDP, L::S2DEX};
        return layers10;
    case GBIFamily::S2DEX2:
        static constexpr GBILayer layers11[] = {L::RDP, L::S2DEX2};
        return layers11;
    }
    // Reached only by a value without a case above, which gets an empty span.
    return {};
}

} // namespace Lumarc

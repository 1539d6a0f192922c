// The RDP's own triangle commands of raw command streams. They describe a triangle by its major
// edge (x at the top scanline and its slope), the x of the middle vertex and the three y values,
// and each attribute by its value where the major edge meets the top scanline with gradients
// along x and along the major edge. Decoding evaluates the attributes back at the three vertices.
#include "guest_access.hpp"
#include "lumarc/gbi_handlers.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/state.hpp"

#include <cmath>

namespace Lumarc {
namespace {

// The block lengths in 64-bit words.
constexpr uint32_t edge_words = 4, shade_words = 8, texture_words = 8, depth_words = 2;

// A 16.16 value whose integer and fraction halves lie in the high or low halves of two words.
double gradient(uint32_t integerWord, uint32_t fractionWord, bool high) {
    const uint32_t integer = high ? integerWord >> 16 : integerWord & 0xFFFF;
    const uint32_t fraction = high ? fractionWord >> 16 : fractionWord & 0xFFFF;
    return static_cast<int32_t>(integer << 16 | fraction) / 65536.0;
}

// An attribute's value at the major edge's top scanline, and its gradients.
struct Attribute {
    double value;
    double dx;
    double de;
};

// The block's attribute in its words 0/4 (value), 2/6 (x gradient) and 8/12 (edge gradient),
// offset by `word` and taken from the high or low halves.
Attribute attributeOf(const uint8_t* block, int word, bool high) {
    const auto w = [block](int index) { return commandWord(block, index); };
    return {gradient(w(word), w(word + 4), high), gradient(w(word + 2), w(word + 6), high),
            gradient(w(word + 8), w(word + 12), high)};
}

struct Edges {
    double dyTop, dyBottom, dyMiddle, dxMiddle;

    // The attribute at the top, bottom and middle vertices.
    void evaluate(const Attribute& a, double out[3]) const {
        out[0] = a.value + dyTop * a.de;
        out[1] = a.value + dyBottom * a.de;
        out[2] = a.value + dxMiddle * a.dx + dyMiddle * a.de;
    }
};

} // namespace

uint32_t rdpTriangleLength(uint8_t id) {
    return edge_words + ((id & 4) ? shade_words : 0) + ((id & 2) ? texture_words : 0) +
           ((id & 1) ? depth_words : 0);
}

void RDPTriangleDecoder(State& state, const uint8_t* command, uint32_t wordsAvailable) {
    const uint32_t w0 = commandWord(command, 0), w1 = commandWord(command, 1);
    const auto id = static_cast<uint8_t>((w0 >> 24) & 0x3F);
    if (rdpTriangleLength(id) > wordsAvailable) {
        return;
    }
    const double yh = static_cast<int16_t>(w1 & 0xFFFF) / 4.0;
    const double ym = static_cast<int16_t>(w1 >> 16) / 4.0;
    const double yl = static_cast<int16_t>(w0 & 0xFFFF) / 4.0;
    const double xl = static_cast<int32_t>(commandWord(command, 2)) / 65536.0;
    const double xh = static_cast<int32_t>(commandWord(command, 4)) / 65536.0;
    const double slope = static_cast<int32_t>(commandWord(command, 5)) / 65536.0;
    const double base = std::floor(yh);
    const double x0 = xh - slope * base;
    const Edges edges{yh - base, yl - base, ym - base, xl - (x0 + slope * ym)};

    RDP& rdp = *state.rdp;
    std::vector<float>& positions = rdp.triangleScratch[0];
    std::vector<float>& texcoords = rdp.triangleScratch[1];
    std::vector<float>& colors = rdp.triangleScratch[2];
    positions.assign({static_cast<float>(x0 + slope * yh), static_cast<float>(yh), 0.0f, 1.0f,
                      static_cast<float>(x0 + slope * yl), static_cast<float>(yl), 0.0f, 1.0f,
                      static_cast<float>(xl), static_cast<float>(ym), 0.0f, 1.0f});
    texcoords.assign(6, 0.0f);
    colors.assign(12, 0.0f);

    const uint8_t* block = command + 8 * edge_words;
    if (id & 4) {
        for (int channel = 0; channel < 4; channel++) {
            double values[3];
            edges.evaluate(attributeOf(block, channel / 2, channel % 2 == 0), values);
            for (int v = 0; v < 3; v++) {
                colors[4 * v + channel] = static_cast<float>(values[v] / 255.0);
            }
        }
        block += 8 * shade_words;
    }
    if (id & 2) {
        double s[3], t[3], w[3];
        edges.evaluate(attributeOf(block, 0, true), s);
        edges.evaluate(attributeOf(block, 0, false), t);
        edges.evaluate(attributeOf(block, 1, true), w);
        const bool perspective = (rdp.otherModeH & (1u << 19)) != 0;
        for (int v = 0; v < 3; v++) {
            if (perspective) {
                positions[4 * v + 3] = static_cast<float>(65536000.0 / w[v]);
                texcoords[2 * v] = static_cast<float>(s[v] / w[v] * 1024.0);
                texcoords[2 * v + 1] = static_cast<float>(t[v] / w[v] * 1024.0);
            } else {
                texcoords[2 * v] = static_cast<float>(s[v] * 1024.0 / 16384.0);
                texcoords[2 * v + 1] = static_cast<float>(t[v] * 1024.0 / 16384.0);
            }
        }
        block += 8 * texture_words;
    }
    if (id & 1) {
        const auto z = [block](int index) {
            return static_cast<int32_t>(commandWord(block, index)) / 2147483648.0;
        };
        double values[3];
        edges.evaluate({z(0), z(1), z(2)}, values);
        for (int v = 0; v < 3; v++) {
            positions[4 * v + 2] = static_cast<float>(values[v]);
        }
    }
    rdp.drawTris(1, positions.data(), texcoords.data(), colors.data(), static_cast<uint8_t>((w0 >> 16) & 7),
                 static_cast<uint8_t>((w0 >> 19) & 7));
}

namespace RDPCommands {
void triangle(State& state, const uint8_t*& command) {
    RDPTriangleDecoder(state, command, 256);
    command += 8 * (rdpTriangleLength(static_cast<uint8_t>((commandWord(command, 0) >> 24) & 0x3F)) - 1);
}
} // namespace RDPCommands

} // namespace Lumarc

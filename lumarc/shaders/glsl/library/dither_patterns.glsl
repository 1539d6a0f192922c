// The RDP's 4x4 ordered dither patterns, values 0-7 added to an eight-bit channel before a 16-bit
// framebuffer keeps its top five bits, repeating every four framebuffer pixels: the magic square
// (colour dither mode 0) and Bayer (mode 1).

const uint DitherMagicSquare = 0u;
const uint DitherBayer = 1u;

uint ditherPattern(uint colorDither, uvec2 pixel) {
    const uint magicSquare[16] = uint[16](0u, 6u, 1u, 7u, 4u, 2u, 5u, 3u, 3u, 5u, 2u, 4u, 7u, 1u, 6u, 0u);
    const uint bayer[16] = uint[16](0u, 4u, 1u, 5u, 4u, 0u, 5u, 1u, 3u, 7u, 2u, 6u, 7u, 3u, 6u, 2u);
    const uint index = (pixel.y & 3u) * 4u + (pixel.x & 3u);
    return colorDither == DitherBayer ? bayer[index] : magicSquare[index];
}

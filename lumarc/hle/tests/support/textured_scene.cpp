/*
 * Sets up two distinguishable images and a tile that samples them, then lets a test choose which
 * image each triangle uses. The constructor loads the vertices once and `draw` reuses them. Calls
 * go in the order `draw`, `walk`, `process`, since the framebuffer pair that `process` reads comes
 * from the walk.
 */
#include "textured_scene.hpp"

#include "lumarc/state.hpp"

namespace Lumarc::testing {

TexturedScene::TexturedScene() {
    for (uint32_t image = 0; image < 2; image++) {
        std::vector<uint8_t>& bytes = imageBytes[image];
        bytes.resize(image_bytes);
        for (uint32_t i = 0; i < image_bytes; i++) {
            // Image 0 starts 1, 8, 15 and image 1 starts 102, 109, 116; the two differ at every
            // index.
            bytes[i] = static_cast<uint8_t>(i * 7 + image * 101 + 1);
        }
        scene.harness().writeBytes(images + image * image_bytes, bytes);
    }
    // The combiner reads texel 0 in the one cycle; tile 0 samples the whole image.
    scene("G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0xFFFF}, {"scaleT", 0xFFFF}})(
        "G_SETCOMBINE", {{"mux0", 1u << 20 | 1u << 5}, {"mux1", 0}})("G_SETTILE",
                                                                     {{"siz", 2}, {"line", 8}, {"tile", 7}})(
        "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 5}})(
        "G_SETTILESIZE", {{"tile", 0}, {"lrs", 31 * 4}, {"lrt", 31 * 4}})
        .vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
}

TexturedScene& TexturedScene::draw(uint32_t image) {
    // Both images load to the same place in TMEM, so each draw replaces the one before.
    scene("G_SETTIMG", {{"fmt", 0}, {"siz", 2}, {"width", 32}, {"address", images + image * image_bytes}})(
        "G_LOADBLOCK", {{"tile", 7}, {"lrs", 1023}, {"dxt", 0x100}})
        .triangle(0, 1, 2);
    return *this;
}

void TexturedScene::process(TextureUploadQueue* queue) {
    scene.workload.submissionFrame = 9;
    // The state keeps this pointer after the call, so the queue must outlive its later use.
    scene.state().textureUploadQueue = queue;
    scene.state().processTextures(scene.workload, scene.workload.fbPairs[0], loadCursor, tileCursor);
}

} // namespace Lumarc::testing

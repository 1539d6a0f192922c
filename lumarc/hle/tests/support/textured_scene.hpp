// A scene whose triangles sample 32 x 32 RGBA16 images that G_LOADBLOCK brings into TMEM, and the
// texture processing of its one framebuffer pair, as full synchronisation runs it, into a queue.
#pragma once

#include "draw_scene.hpp"
#include "lumarc/texture_upload_tracker.hpp"

#include <cstdint>
#include <vector>

namespace Lumarc::testing {

class TexturedScene {
public:
    static constexpr uint32_t images = 0x700000;
    static constexpr uint32_t image_bytes = 32 * 32 * 2;

    TexturedScene();
    // Loads image 0 or 1 into TMEM and draws one triangle with it.
    TexturedScene& draw(uint32_t image);
    // Walks the list.
    void walk() { scene.run(); }
    // Processes the pair's textures at submission frame 9 into the queue (null: none).
    void process(TextureUploadQueue* queue);
    std::vector<DrawCallTile>& tiles() { return scene.workload.drawData.drawCallTiles; }
    // The bytes of an image's first row, in guest order.
    std::vector<uint8_t> firstRow(uint32_t image) const {
        return {imageBytes[image].begin(), imageBytes[image].begin() + 64};
    }

    DrawScene scene;
    std::vector<uint8_t> imageBytes[2];
    uint32_t loadCursor = 0;
    uint32_t tileCursor = 0;
};

} // namespace Lumarc::testing

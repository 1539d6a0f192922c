// A lavapipe device under the validation layers for tests that copy the cache's textures back.
#pragma once

#include "lumarc/textures/texture.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstdint>
#include <vector>

namespace Lumarc::testing {

class TextureGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    // Every byte of every level of the texture, level by level, rows tight. The texture is left in
    // the copy-source layout.
    std::vector<std::vector<uint8_t>> readBack(const Texture& texture);
};

} // namespace Lumarc::testing

// Test support: frames read back from the device written as binary PPM files, which ImageMagick's
// compare reads beside PNG.
#pragma once

#include "reference_rasteriser.hpp"

#include <filesystem>
#include <fstream>

namespace zorvekui::testing {

// The colour channels only: the target's alpha is not what a window shows.
inline void write_ppm(const std::filesystem::path& path, const ReferenceImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const Rgba& pixel : image.pixels)
        out.write(reinterpret_cast<const char*>(pixel.data()), 3);
}

} // namespace zorvekui::testing

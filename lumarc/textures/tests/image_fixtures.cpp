/*
 * Runs make_images.py the first time a test asks for the images and hands every later caller the
 * same folder and manifest. The folder's name carries the process id, so that test programs
 * running at once don't share one, and the folder is deleted when the program's statics are
 * destroyed.
 */
#include "image_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace Lumarc::testing {

namespace {

struct OwnedFixtures : ImageFixtures {
    ~OwnedFixtures() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

} // namespace

std::vector<uint8_t> ImageFixtures::read(const std::string& name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const ImageFixtures& imageFixtures() {
    static const std::unique_ptr<OwnedFixtures> fixtures = [] {
        auto made = std::make_unique<OwnedFixtures>();
        made->folder = std::filesystem::temp_directory_path() / ("lumarc_images_" + std::to_string(getpid()));
        std::filesystem::create_directories(made->folder);
        const std::string command = std::string(LUMARC_SYSTEM_PYTHON) + " " + LUMARC_TEXTURE_TEST_SCRIPTS +
                                    "/make_images.py " + made->folder.string();
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(made->folder / "manifest.json");
            made->manifest = nlohmann::json::parse(in);
        }
        return made;
    }();
    // Checked on every call, not only in the initialiser: after a failed run the manifest stays
    // null, and each test that asks fails.
    EXPECT_FALSE(fixtures->manifest.is_null()) << "make_images.py failed";
    return *fixtures;
}

} // namespace Lumarc::testing

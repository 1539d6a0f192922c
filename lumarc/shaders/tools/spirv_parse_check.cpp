// Build step: every module named on the command line must parse with the SPIR-V specializer, so a
// shader change that the specializer cannot handle fails the build instead of the first draw.
#include "lumarc/shaders/spirv_specializer.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    int failures = 0;
    for (int argument = 1; argument < argc; ++argument) {
        std::ifstream file(argv[argument], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
        if (!file.good() && !file.eof()) {
            fprintf(stderr, "%s: cannot be read\n", argv[argument]);
            ++failures;
            continue;
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        std::copy(bytes.begin(), bytes.begin() + words.size() * 4, reinterpret_cast<char*>(words.data()));
        Lumarc::SpirvSpecializer specializer;
        if (!specializer.parse(words.data(), bytes.size())) {
            fprintf(stderr, "%s: the SPIR-V specializer cannot parse this module\n", argv[argument]);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Replays the committed fuzz corpus through the fuzz entry, so every build (and the sanitizer
// build) checks the inputs the fuzzer found.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ModSymbolsFuzzCorpus, EveryInputIsHandled) {
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(N64ZORVEK_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        testing::internal::CaptureStdout();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        testing::internal::GetCapturedStdout();
        inputs++;
    }
    EXPECT_GT(inputs, 0u);
}

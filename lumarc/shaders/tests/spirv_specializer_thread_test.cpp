// Several threads specialise one parsed module at once; each gets what a lone call gives.
#include "lumarc/shaders/spirv_specializer.hpp"
#include "spirv_tools.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace Lumarc {
namespace {

// A chain of selections on SpecId 0's low bits, so different values keep different blocks.
constexpr const char* BitSelections = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpDecorate %out Location 0
OpDecorate %spec SpecId 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%float = OpTypeFloat 32
%ptr = OpTypePointer Output %float
%out = OpVariable %ptr Output
%zero = OpConstant %uint 0
%one = OpConstant %uint 1
%two = OpConstant %uint 2
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%spec = OpSpecConstant %uint 0
%main = OpFunction %void None %fn
%entry = OpLabel
%b0 = OpBitwiseAnd %uint %spec %one
%c0 = OpINotEqual %bool %b0 %zero
OpSelectionMerge %m0 None
OpBranchConditional %c0 %t0 %m0
%t0 = OpLabel
OpStore %out %f1
OpBranch %m0
%m0 = OpLabel
%b1 = OpBitwiseAnd %uint %spec %two
%c1 = OpINotEqual %bool %b1 %zero
OpSelectionMerge %m1 None
OpBranchConditional %c1 %t1 %e1
%t1 = OpLabel
OpStore %out %f2
OpBranch %m1
%e1 = OpLabel
OpBranch %m1
%m1 = OpLabel
OpReturn
OpFunctionEnd
)";

TEST(SpirvSpecializerThreads, ConcurrentCallsMatchALoneCall) {
    const std::vector<uint32_t> words = test::assemble(BitSelections);
    SpirvSpecializer specializer;
    ASSERT_TRUE(specializer.parse(words.data(), words.size() * 4));
    constexpr uint32_t ValueCount = 4;
    std::vector<std::vector<uint8_t>> expected(ValueCount);
    // The reference results come from the same parsed object, one call after another, before any
    // thread starts.
    for (uint32_t value = 0; value < ValueCount; ++value) {
        const SpecConstant constant{0, {value}};
        ASSERT_TRUE(specializer.specialize(&constant, 1, expected[value], true));
    }
    // Value 0 keeps %e1, while value 3 keeps %t0 and %t1. If the outputs were equal, a thread that
    // got another thread's result would go unnoticed.
    ASSERT_NE(expected[0], expected[3]);

    constexpr uint32_t ThreadCount = 8;
    constexpr uint32_t CallsPerThread = 300;
    // One slot per thread, so counting needs no lock; the slots are read after all threads have
    // been joined.
    std::vector<uint32_t> mismatches(ThreadCount, 0);
    std::vector<std::thread> threads;
    for (uint32_t thread = 0; thread < ThreadCount; ++thread) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, thread] {
            // The buffer is reused from call to call, so the comparison also requires specialize
            // to replace its contents rather than append to them.
            std::vector<uint8_t> output;
            for (uint32_t call = 0; call < CallsPerThread; ++call) {
                // Shifts the sequence by the thread's index: at the same call number threads 0 to
                // 3 ask for four different values, and threads 4 to 7 repeat them.
                const uint32_t value = (call + thread) % ValueCount;
                const SpecConstant constant{0, {value}};
                if (!specializer.specialize(&constant, 1, output, true) || output != expected[value]) {
                    ++mismatches[thread];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<uint32_t>(ThreadCount, 0));
}

} // namespace
} // namespace Lumarc

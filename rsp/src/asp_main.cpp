/*
 * Runs the task's command list on a fresh SIMD-backed microcode object.
 */
#include "asp_main.hpp"

#include "vector_unit_simd.hpp"

RspExitReason aspMain(uint8_t* rdram, uint32_t /*ucode_addr*/) {
    rsp::AudioMicrocode<rsp::SimdVectorUnit> microcode(rdram);
    return microcode.run();
}

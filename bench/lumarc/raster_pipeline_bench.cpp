// On lavapipe: building a specialised raster pipeline (specialising both programs, making them and
// the pipeline) against making one ubershader pipeline from its already-made programs.
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <lumarc_raster_spirv/raster_uber_frag.hpp>
#include <lumarc_raster_spirv/raster_uber_vert.hpp>
#include <quarn/vulkan.hpp>

namespace {

// Compares the time to create an ubershader pipeline with the time to build a specialised one,
// both against a single Vulkan device. The device, sampler library and pipeline layout are made
// once, on the first call to gpu, and shared by both benchmarks, which skip themselves if there is
// no device. The constructor must set the driver variables before it creates the interface, and
// fill the sampler sets before it makes the layout from the library. Members are destroyed in
// reverse order of declaration, so the layout and library go before the device, and the device
// before the interface.
struct Gpu {
    std::unique_ptr<quarn::RenderInterface> renderInterface;
    std::unique_ptr<quarn::RenderDevice> device;
    std::unique_ptr<Lumarc::ShaderLibrary> library;
    std::unique_ptr<quarn::RenderPipelineLayout> layout;

    Gpu() {
        const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        if (std::filesystem::exists(lavapipe)) {
            // The Vulkan loader reads these variables when looking for drivers; the second is the
            // newer name for the first. If the lavapipe file is absent, neither is changed and the
            // system's own choice of driver applies.
            setenv("VK_ICD_FILENAMES", lavapipe, 1);
            setenv("VK_DRIVER_FILES", lavapipe, 1);
        }
        renderInterface = quarn::createVulkanInterface();
        if (renderInterface == nullptr) {
            // Leaves device null, which is what the benchmarks test before using any other member.
            return;
        }
        device = renderInterface->createDevice();
        library = std::make_unique<Lumarc::ShaderLibrary>(false, false);
        Lumarc::ShaderLibrary::createSamplerSet(device.get(), library->nearestSamplers,
                                                quarn::RenderFilter::NEAREST, false);
        Lumarc::ShaderLibrary::createSamplerSet(device.get(), library->linearSamplers,
                                                quarn::RenderFilter::LINEAR, true);
        layout = Lumarc::createRasterPipelineLayout(device.get(), library.get());
    }
};

Gpu& gpu() {
    // Built on first use and kept until the process exits, so neither benchmark pays for device
    // creation inside its timed loop.
    static Gpu instance;
    return instance;
}

const Lumarc::ShaderDescription Descriptions[] = {
    {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, 0x488E000Eu},
    {0xFC277E04u, 0x1F0CF7FFu, 0xC8112078u, 0x00182C00u, 0x4896080Eu},
    {0xFC272C60u, 0x3514937Fu, 0x0C1849D8u, 0x00182C00u, 0x488E000Au},
};

void ubershaderPipeline(benchmark::State& state) {
    Gpu& context = gpu();
    if (context.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    using namespace lumarc_raster_spirv;
    // Both programs are made before the loop, so only pipeline creation is timed. The description
    // below holds plain pointers to them, so they must outlive the loop.
    const auto vertex = context.device->createShader(raster_uber_vert_spirv, raster_uber_vert_spirv_size,
                                                     "VSMain", quarn::RenderShaderFormat::SPIRV);
    const auto pixel = context.device->createShader(raster_uber_frag_spirv, raster_uber_frag_spirv_size,
                                                    "PSMain", quarn::RenderShaderFormat::SPIRV);
    Lumarc::RasterPipelineDescription description;
    description.device = context.device.get();
    description.pipelineLayout = context.layout.get();
    description.vertexShader = vertex.get();
    description.pixelShader = pixel.get();
    description.blendWithMemory = true;
    description.noDepthClip = true;
    description.specConstants = Lumarc::rasterSpecConstants(*context.device);
    for (auto _ : state) {
        auto pipeline = Lumarc::RasterShader::createPipeline(description);
        benchmark::DoNotOptimize(pipeline.get());
    }
}

void specialisedPipeline(benchmark::State& state) {
    Gpu& context = gpu();
    if (context.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // Parsing happens once, ahead of the timing. Every shader built in the loop is given a pointer
    // to this same set, so it has to stay alive throughout.
    Lumarc::RasterModules modules;
    for (uint32_t module = 0; module < uint32_t(Lumarc::RasterModule::Count); ++module) {
        const auto [words, size] = Lumarc::rasterModuleWords(Lumarc::RasterModule(module));
        modules[module].parse(words, size);
    }
    quarn::RenderMultisampling multisampling;
    size_t index = 0;
    for (auto _ : state) {
        // Takes the descriptions in turn, 0, 1, 2, 0 and so on, so the result averages over the
        // three instead of reflecting one. Specialising, program creation and pipeline creation
        // all fall inside this constructor.
        Lumarc::RasterShader shader(context.device.get(), Descriptions[index++ % std::size(Descriptions)],
                                    context.layout.get(), quarn::RenderShaderFormat::SPIRV, multisampling,
                                    &modules);
        benchmark::DoNotOptimize(shader.pipeline.get());
    }
}

// Each pass takes long enough to be shown in milliseconds, so a minimum of two seconds gathers
// more passes for a steadier average.
BENCHMARK(ubershaderPipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(specialisedPipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

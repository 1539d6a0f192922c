// The RSP's vertex work on the GPU: the shader library's rspProcess and rspModify programs run over
// draw data as the interpreter fills it, against a CPU reference of the same work, on lavapipe under
// validation.
#include "lumarc/frame_records.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "shader_gpu_test.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace Lumarc {
namespace {

// Builds one table of vertices, some hand-made with known answers and 120 random, and works it out
// twice: with the two compute programs and in plain C++. addVertex appends to the columns of a
// DrawData and returns the index by which the test finds that vertex again. The fixture's run
// binds the columns, dispatches the programs in order and gathers their outputs in one readback
// buffer. referenceProcess computes a vertex from the same columns, and expectNear compares the
// two. Vertices name matrices, lights and fogs by index, so the order in which the test pushes
// table entries matters.
struct ProcessedVertex {
    std::array<float, 4> position; // screen x, y, z and clip w
    std::array<float, 2> texcoord;
    std::array<float, 4> color;
};

using Vector3 = std::array<float, 3>;

float dot(const Vector3& a, const Vector3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A zero vector comes back unchanged, because dividing by its length would give NaN and spoil
// every later dot product.
Vector3 normalizedOrSelf(const Vector3& v) {
    const float length = std::sqrt(dot(v, v));
    return length > 0.0f ? Vector3{v[0] / length, v[1] / length, v[2] / length} : v;
}

// Row vector times matrix.
std::array<float, 4> rowTimes(const std::array<float, 4>& v, const Matrix& m) {
    std::array<float, 4> result = {};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            result[column] += v[row] * m[row][column];
        }
    }
    return result;
}

// The column-vector product with a direction: component r is row r of the matrix dotted with it.
Vector3 matrixTimesDirection(const Matrix& m, const Vector3& d) {
    // Only the upper 3x3 part takes part, so translation has no effect. Positions are multiplied
    // as rows, so this product applies the transpose, which for a pure rotation is the inverse. It
    // therefore brings light and look-at directions into the space of the vertex normal, and the
    // normal itself is used untransformed.
    Vector3 result;
    for (int row = 0; row < 3; ++row) {
        result[row] = m[row][0] * d[0] + m[row][1] * d[1] + m[row][2] * d[2];
    }
    return result;
}

Vector3 toVector(const float* values) {
    return {values[0], values[1], values[2]};
}

// The vertex work of one draw-data vertex, step by step as the RSP's programs are specified.
ProcessedVertex referenceProcess(const DrawData& data, uint32_t i, float curFrameWeight) {
    const Matrix& W = data.worldTransforms[data.vertexWorldIndices[i]];
    // One index selects both the view-projection matrix here and the viewport at the end, so the
    // two tables have to grow together.
    const uint32_t viewProjIndex = data.vertexViewProjIndices[i];
    const Matrix& VP = data.viewProjTransforms[viewProjIndex];
    // The same four bytes serve two readings: the first three are a signed normal for lighting and
    // texture generation, or an unsigned colour when the vertex is unlit. The fourth is unsigned
    // alpha, used only without fog.
    const uint8_t* bytes = &data.normalColors[4 * i];
    const Vector3 n = {float(int8_t(bytes[0])) / 127.0f, float(int8_t(bytes[1])) / 127.0f,
                       float(int8_t(bytes[2])) / 127.0f};
    Vector3 p;
    std::array<float, 4> blended;
    for (int axis = 0; axis < 3; ++axis) {
        p[axis] = float(data.positions[3 * i + axis]);
        // The delta is the movement since the previous frame, so weight 1 gives the current
        // position and weight 0 the previous one. With x = 10, delta 4 and weight 0.375 the result
        // is 10 - 4 * 0.625 = 7.5.
        blended[axis] = p[axis] - float(data.positionDeltas[3 * i + axis]) * (1.0f - curFrameWeight);
    }
    blended[3] = 1.0f;
    const std::array<float, 4> c = rowTimes(rowTimes(blended, W), VP);

    ProcessedVertex out;
    // Fog indices count from one, with 0 meaning no fog, hence the subtraction when the table is
    // read.
    const uint32_t fogIndex = data.vertexFogIndices[i];
    if (fogIndex > 0) {
        const RSPFog& fog = data.rspFogs[fogIndex - 1];
        // Negative z is raised to 0 before the divide, so a vertex behind the near side gets the
        // fog offset alone. For z = 0.5, w = 1, mul 256 and offset 0 the alpha is 128 / 255.
        out.color[3] = std::clamp((std::max(c[2], 0.0f) / c[3] * fog.mul + fog.offset) / 255.0f, 0.0f, 1.0f);
    } else {
        out.color[3] = float(bytes[3]) / 255.0f;
    }

    const float t[2] = {data.texcoords[2 * i], data.texcoords[2 * i + 1]};
    // Bit 0 turns texture generation on, bit 1 chooses linear over spherical, and the remaining
    // bits are the look-at index. Code 7 is thus look-at 1, linear; an even code passes the stored
    // coordinates through.
    const uint32_t code = data.vertexLookAtIndices[i];
    if ((code & 1) == 0) {
        for (int axis = 0; axis < 2; ++axis) {
            out.texcoord[axis] = t[axis] - data.texcoordDeltas[2 * i + axis] * (1.0f - curFrameWeight);
        }
    } else {
        const RSPLookAt& lookAt = data.lookAts[code >> 2];
        const Vector3 x = normalizedOrSelf(matrixTimesDirection(W, toVector(lookAt.x)));
        const Vector3 y = normalizedOrSelf(matrixTimesDirection(W, toVector(lookAt.y)));
        // The clamp keeps acos within its domain. The normal is never normalised, and a byte of
        // -128 already gives -128 / 127, slightly beyond -1.
        const float d[2] = {std::clamp(dot(n, x), -1.0f, 1.0f), std::clamp(dot(n, y), -1.0f, 1.0f)};
        for (int axis = 0; axis < 2; ++axis) {
            // Both modes spread -1..1 over about 0..1024 and agree in the middle: for d = 0
            // spherical gives 512 and linear gives acos(0) * 325.949, also about 512.
            const float uv =
                (code & 2) == 0 ? (d[axis] + 1.0f) * 512.0f : std::acos(-d[axis]) * 325.9493103027344f;
            // The stored coordinate acts as a scale here, and its delta is not blended in. A
            // coordinate of 0x8000 scales by 0.5, turning 512 into 256.
            out.texcoord[axis] = t[axis] / 65536.0f * uv;
        }
    }

    const uint32_t count = data.vertexLightCounts[i];
    if (count == 0) {
        for (int channel = 0; channel < 3; ++channel) {
            out.color[channel] = float(bytes[channel]) / 255.0f;
        }
    } else {
        const uint32_t first = data.vertexLightIndices[i];
        // A lit vertex owns a run of consecutive lights whose last entry is the ambient colour.
        // Count 2 therefore means one real light plus ambient, and count 1 is ambient alone, with
        // the loop below not running.
        const uint32_t last = first + count - 1;
        Vector3 acc = toVector(data.rspLights[last].col);
        // Light distances are measured from the current position p, not the blended one, so the
        // frame weight moves a vertex on screen without changing its colour.
        const std::array<float, 4> world = rowTimes({p[0], p[1], p[2], 1.0f}, W);
        for (uint32_t j = first; j < last; ++j) {
            const RSPLight& light = data.rspLights[j];
            float weight;
            // A kc of zero marks a directional light, whose posDir is a direction; any other value
            // makes posDir a world position with attenuation.
            if (light.kc == 0) {
                const Vector3 direction = normalizedOrSelf(matrixTimesDirection(W, toVector(light.posDir)));
                weight = std::max(dot(n, direction), 0.0f);
            } else {
                const Vector3 delta = {light.posDir[0] - world[0], light.posDir[1] - world[1],
                                       light.posDir[2] - world[2]};
                // The z difference counts twice, so for a light off the vertex's z plane the
                // divided vector below is shorter than unit length. A shader change to an ordinary
                // distance would show up as a mismatch here.
                const float dist =
                    std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + 2.0f * delta[2] * delta[2]);
                const Vector3 direction =
                    dist > 0.0f ? Vector3{delta[0] / dist, delta[1] / dist, delta[2] / dist} : delta;
                // The factor 4 saturates early: a dot product of 0.25 already gives full strength.
                // Unlike the directional case, the rotated direction is not normalised again.
                const float s = std::clamp(4.0f * dot(n, matrixTimesDirection(W, direction)), 0.0f, 1.0f);
                const float denominator = (float(light.kc) / 16.0f + 0.5f) +
                                          float(light.kl) * 0x1p-15f * dist +
                                          float(light.kq) * 0x1p-19f * dist * dist;
                // The divisor of fmod lies just above 1, so a reciprocal of exactly 1 survives,
                // where a divisor of 1 would turn it into 0. With kc = 8 and no other terms the
                // denominator is 0.5 + 0.5 = 1 and the weight is s. Larger reciprocals wrap round
                // instead of clamping.
                weight = s * std::fmod(1.0f / denominator, 1.0000009536743164f);
            }
            for (int channel = 0; channel < 3; ++channel) {
                acc[channel] += light.col[channel] * weight;
            }
        }
        for (int channel = 0; channel < 3; ++channel) {
            // The sum is limited only after all lights are added, so a red of 0.1 ambient plus 1.0
            // comes out as 1.0.
            out.color[channel] = std::min(acc[channel], 1.0f);
        }
    }

    // A zero w is replaced by a tiny positive value, which keeps the divides finite; the
    // replacement is also what goes out as the fourth position component.
    const float w = c[3] == 0.0f ? 9.999999974752427e-07f : c[3];
    const RSPViewport& viewport = data.rspViewports[viewProjIndex];
    // Dividing y by -w flips it, since screen y grows downwards. The viewport's scale and
    // translation are applied after the flip.
    const float projected[3] = {c[0] / w, c[1] / -w, c[2] / w};
    for (int axis = 0; axis < 3; ++axis) {
        out.position[axis] = projected[axis] * viewport.scale[axis] + viewport.translate[axis];
    }
    out.position[3] = w;
    return out;
}

// Appends one vertex to every per-vertex column.
struct VertexValues {
    std::array<int16_t, 3> position = {};
    std::array<int16_t, 3> velocity = {};
    std::array<float, 2> texcoord = {};
    std::array<float, 2> texcoordVelocity = {};
    std::array<uint8_t, 4> bytes = {};
    // Zero defaults give a plain vertex: first transform set and world matrix, no fog, no lights
    // and no generated coordinates. A test sets only what its case needs.
    uint16_t viewProj = 0, world = 0, fog = 0, light = 0, lookAt = 0;
    uint8_t lightCount = 0;
};

uint32_t addVertex(DrawData& data, const VertexValues& v) {
    // Read before the pushes, so it is the new vertex's own index. Each column must grow by its
    // fixed stride (3, 3, 2, 2, 4, then 1 for the index columns), because both the reference and
    // the shader find a vertex's data by multiplying that index.
    const uint32_t index = uint32_t(data.vertexWorldIndices.size());
    data.positions.insert(data.positions.end(), v.position.begin(), v.position.end());
    data.positionDeltas.insert(data.positionDeltas.end(), v.velocity.begin(), v.velocity.end());
    data.texcoords.insert(data.texcoords.end(), v.texcoord.begin(), v.texcoord.end());
    data.texcoordDeltas.insert(data.texcoordDeltas.end(), v.texcoordVelocity.begin(),
                               v.texcoordVelocity.end());
    data.normalColors.insert(data.normalColors.end(), v.bytes.begin(), v.bytes.end());
    data.vertexViewProjIndices.push_back(v.viewProj);
    data.vertexWorldIndices.push_back(v.world);
    data.vertexFogIndices.push_back(v.fog);
    data.vertexLightIndices.push_back(v.light);
    data.vertexLightCounts.push_back(v.lightCount);
    data.vertexLookAtIndices.push_back(v.lookAt);
    return index;
}

Matrix diagonal(float x, float y, float z, float w) {
    Matrix m = Matrix::zero();
    m[0][0] = x;
    m[1][1] = y;
    m[2][2] = z;
    m[3][3] = w;
    return m;
}

// Uploaded buffers and their views are kept as members because the descriptor sets are given raw
// pointers to them, which must stay valid until the submitted work has finished.
class RspProgramsGpuTest : public ShaderGpuTest {
protected:
    RspProgramsGpuTest() : ShaderGpuTest(Library::BothTables) {}

    void releaseResources() override {
        // Views go before the buffers they were created from.
        views.clear();
        buffers.clear();
    }

    // A buffer read through a formatted view of one scalar format.
    template <class Element>
    void bindColumn(RenderDescriptorSetBase& set, uint32_t index, const std::vector<Element>& column,
                    quarn::RenderFormat format) {
        // An empty column is replaced by four zero elements, as Vulkan does not allow a buffer of
        // size zero and the binding still has to be filled.
        const std::vector<Element> padded = column.empty() ? std::vector<Element>(4) : column;
        buffers.push_back(
            uploadBuffer(padded.data(), padded.size() * sizeof(Element), quarn::RenderBufferFlag::FORMATTED));
        views.push_back(buffers.back()->createBufferFormattedView(format));
        // ASSERT_NE returns from the enclosing function without a value, so this helper has to
        // stay void.
        ASSERT_NE(views.back(), nullptr);
        set.set->setBuffer(index, buffers.back().get(), 0, nullptr, views.back().get());
    }

    template <class Record>
    void bindRecords(RenderDescriptorSetBase& set, uint32_t index, const std::vector<Record>& records) {
        // An empty table still needs a buffer, so one default record stands in. The view's stride
        // is the C++ record size, which means the struct's layout has to agree with what the
        // shader declares.
        const std::vector<Record> padded = records.empty() ? std::vector<Record>(1) : records;
        buffers.push_back(
            uploadBuffer(padded.data(), padded.size() * sizeof(Record), quarn::RenderBufferFlag::STORAGE));
        const quarn::RenderBufferStructuredView view = {uint32_t(sizeof(Record)), 0};
        set.set->setBuffer(index, buffers.back().get(), 0, &view);
    }

    std::unique_ptr<quarn::RenderBuffer> outputBuffer(uint64_t size) {
        return makeBuffer(size, quarn::RenderHeapType::DEFAULT,
                          quarn::RenderBufferFlag::STORAGE | quarn::RenderBufferFlag::UNORDERED_ACCESS);
    }

    // Runs rspProcess over every vertex with the frame weight, then rspModify with the draw data's
    // modifications, and reads the three outputs back.
    std::vector<ProcessedVertex> run(const DrawData& data, float curFrameWeight) {
        // At least one vertex is required: the output buffers are sized directly from this count,
        // without the padding the input columns get.
        const uint32_t count = uint32_t(data.vertexWorldIndices.size());
        RSPProcessDescriptorSet process(device.get());
        RSPModifyDescriptorSet modify(device.get());
        using quarn::RenderFormat;
        bindColumn(process, process.srcPos, data.positions, RenderFormat::R16_SINT);
        bindColumn(process, process.srcVel, data.positionDeltas, RenderFormat::R16_SINT);
        bindColumn(process, process.srcTc, data.texcoords, RenderFormat::R32_FLOAT);
        bindColumn(process, process.srcTcVel, data.texcoordDeltas, RenderFormat::R32_FLOAT);
        bindColumn(process, process.srcCol, data.normalColors, RenderFormat::R8_UINT);
        // The normal and colour bindings share one column under two formats. A byte of 200 reads
        // as 200 in the unsigned view and as -56 in the signed one, matching the two casts in the
        // reference.
        bindColumn(process, process.srcNorm, data.normalColors, RenderFormat::R8_SINT);
        bindColumn(process, process.srcViewProjIndices, data.vertexViewProjIndices, RenderFormat::R16_UINT);
        bindColumn(process, process.srcWorldIndices, data.vertexWorldIndices, RenderFormat::R16_UINT);
        bindColumn(process, process.srcFogIndices, data.vertexFogIndices, RenderFormat::R16_UINT);
        bindColumn(process, process.srcLightIndices, data.vertexLightIndices, RenderFormat::R16_UINT);
        bindColumn(process, process.srcLightCounts, data.vertexLightCounts, RenderFormat::R8_UINT);
        bindColumn(process, process.srcLookAtIndices, data.vertexLookAtIndices, RenderFormat::R16_UINT);
        bindRecords(process, process.rspViewportVector, data.rspViewports);
        bindRecords(process, process.rspFogVector, data.rspFogs);
        bindRecords(process, process.rspLightVector, data.rspLights);
        bindRecords(process, process.rspLookAtVector, data.lookAts);
        bindRecords(process, process.viewProjTransforms, data.viewProjTransforms);
        bindRecords(process, process.worldTransforms, data.worldTransforms);
        bindColumn(modify, modify.srcModifyPos, data.vertexModifications, RenderFormat::R32_UINT);

        auto positions = outputBuffer(count * 16);
        auto texcoords = outputBuffer(count * 8);
        auto colors = outputBuffer(count * 16);
        const quarn::RenderBufferStructuredView vec4View = {16, 0};
        const quarn::RenderBufferStructuredView vec2View = {8, 0};
        process.set->setBuffer(process.dstPos, positions.get(), 0, &vec4View);
        process.set->setBuffer(process.dstTc, texcoords.get(), 0, &vec2View);
        process.set->setBuffer(process.dstCol, colors.get(), 0, &vec4View);
        // rspModify gets the very buffer rspProcess writes and patches positions in place, so it
        // has to run second.
        modify.set->setBuffer(modify.screenPos, positions.get(), 0, &vec4View);
        // Each vertex takes 40 bytes: 16 for position, 8 for texcoord and 16 for colour.
        auto readback = makeBuffer(count * 40, quarn::RenderHeapType::READBACK);

        list->begin();
        std::vector<quarn::RenderBufferBarrier> inputs;
        // The member list already holds the modification column too, so this one barrier prepares
        // the inputs of both dispatches.
        for (const auto& buffer : buffers) {
            inputs.push_back({buffer.get(), quarn::RenderBufferAccess::READ});
        }
        for (auto* output : {positions.get(), texcoords.get(), colors.get()}) {
            inputs.push_back({output, quarn::RenderBufferAccess::WRITE});
        }
        list->barriers(quarn::RenderBarrierStage::COMPUTE, inputs.data(), uint32_t(inputs.size()), nullptr,
                       0);
        list->setPipeline(library->rspProcess.pipeline.get());
        list->setComputePipelineLayout(library->rspProcess.pipelineLayout.get());
        list->setComputeDescriptorSet(process.set.get(), 0);
        // Passed as raw bytes, so the order and types of these fields must match the program's
        // push constants.
        const struct {
            uint32_t vertexStart, vertexCount;
            float prevFrameWeight, curFrameWeight;
        } processConstants = {0, count, 0.0f, curFrameWeight};
        list->setComputePushConstants(0, &processConstants);
        // Rounds up to whole groups of 64, so a partial last group still runs: 129 vertices need
        // (129 + 63) / 64 = 3 groups. The true count goes along in the constants.
        list->dispatch((count + 63) / 64, 1, 1);
        // Write to write is still a dependency: without this barrier the second dispatch could
        // overlap the first, and a modified position might be overwritten by the processed one.
        const quarn::RenderBufferBarrier afterProcess = {positions.get(), quarn::RenderBufferAccess::WRITE};
        list->barriers(quarn::RenderBarrierStage::COMPUTE, &afterProcess, 1, nullptr, 0);
        // A modification is two words, a target and a value.
        const uint32_t modifyCount = uint32_t(data.vertexModifications.size() / 2);
        list->setPipeline(library->rspModify.pipeline.get());
        list->setComputePipelineLayout(library->rspModify.pipelineLayout.get());
        list->setComputeDescriptorSet(modify.set.get(), 0);
        list->setComputePushConstants(0, &modifyCount);
        list->dispatch((modifyCount + 63) / 64, 1, 1);
        const quarn::RenderBufferBarrier toCopy[] = {{positions.get(), quarn::RenderBufferAccess::READ},
                                                     {texcoords.get(), quarn::RenderBufferAccess::READ},
                                                     {colors.get(), quarn::RenderBufferAccess::READ},
                                                     {readback.get(), quarn::RenderBufferAccess::WRITE}};
        list->barriers(quarn::RenderBarrierStage::COPY, toCopy, 4, nullptr, 0);
        list->copyBufferRegion(readback.get(), positions.get(), count * 16);
        // The three outputs are packed by array, not by vertex: texcoords start at count * 16 and
        // colours at count * 24. The reads below use the same offsets.
        list->copyBufferRegion({readback.get(), count * 16}, texcoords.get(), count * 8);
        list->copyBufferRegion({readback.get(), count * 24}, colors.get(), count * 16);
        submitAndWait();

        std::vector<ProcessedVertex> results(count);
        const auto* bytes = static_cast<const uint8_t*>(readback->map());
        // EXPECT rather than ASSERT, because this function returns a value. If mapping fails, the
        // results stay zeroed and the test goes on to report the mismatches.
        EXPECT_NE(bytes, nullptr);
        if (bytes != nullptr) {
            for (uint32_t i = 0; i < count; ++i) {
                std::memcpy(results[i].position.data(), bytes + i * 16, 16);
                std::memcpy(results[i].texcoord.data(), bytes + count * 16 + i * 8, 8);
                std::memcpy(results[i].color.data(), bytes + count * 24 + i * 16, 16);
            }
            readback->unmap();
        }
        // Safe to drop only after submitAndWait, and needed because the test calls run once per
        // frame weight and the next call's barriers would otherwise list these buffers again.
        views.clear();
        buffers.clear();
        return results;
    }

    std::vector<std::unique_ptr<quarn::RenderBuffer>> buffers;
    std::vector<std::unique_ptr<quarn::RenderBufferFormattedView>> views;
};

bool near(float got, float expected, float tolerance) {
    return std::fabs(got - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
}

// The arc cosine of linear texture generation is held to the looser precision Vulkan allows it.
void expectNear(const ProcessedVertex& got, const ProcessedVertex& expected, float tolerance,
                float texcoordTolerance) {
    for (int axis = 0; axis < 4; ++axis) {
        EXPECT_TRUE(near(got.position[axis], expected.position[axis], tolerance))
            << "position " << axis << ": " << got.position[axis] << " against " << expected.position[axis];
        EXPECT_TRUE(near(got.color[axis], expected.color[axis], tolerance))
            << "colour " << axis << ": " << got.color[axis] << " against " << expected.color[axis];
    }
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_TRUE(near(got.texcoord[axis], expected.texcoord[axis], texcoordTolerance))
            << "texcoord " << axis << ": " << got.texcoord[axis] << " against " << expected.texcoord[axis];
    }
}

// The cases the vertex work is specified by, with their expected values, plus random vertices over
// several matrices, lights, fogs and look-at vectors against the reference.
TEST_F(RspProgramsGpuTest, ProcessAndModifyMatchTheReference) {
    DrawData data;
    data.reset();
    // Transform set 1 halves z; set 2 has a zero w; both keep the default viewport's identity.
    data.viewProjTransforms.push_back(diagonal(1.0f, 1.0f, 0.5f, 1.0f));
    // Its last column is all zero, so any vertex using this set gets a clip w of exactly 0 and
    // takes the replacement path.
    data.viewProjTransforms.push_back(diagonal(1.0f, 1.0f, 1.0f, 0.0f));
    data.rspViewports.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    data.rspViewports.push_back({{160.0f, 120.0f, 511.0f}, {160.0f, 120.0f, 512.0f}});
    data.rspFogs.push_back({256.0f, 0.0f});
    // Lights: a directional light along +x with its ambient, the same along -x, and a positional
    // light with kc 8 and its ambient.
    const RSPLight ambient = {{0, 0, 0}, {0.1f, 0.1f, 0.1f}, {}, 0, 0, 0};
    // Lights come in pairs with their ambient, so a vertex with light count 2 starts at index 0, 2
    // or 4.
    data.rspLights = {{{1, 0, 0}, {1, 0, 0}, {}, 0, 0, 0},          ambient,
                      {{-1, 0, 0}, {1, 0, 0}, {}, 0, 0, 0},         ambient,
                      {{100, 0, 0}, {0.5f, 0.25f, 0}, {}, 8, 0, 0}, ambient};
    data.lookAts.push_back({{1, 0, 0}, {0, 1, 0}});

    VertexValues moving;
    moving.position = {10, -20, 30};
    moving.velocity = {4, 6, -8};
    moving.texcoord = {3.5f, 7.25f};
    moving.texcoordVelocity = {0.5f, -1.25f};
    moving.bytes = {200, 100, 50, 25};
    const uint32_t movingIndex = addVertex(data, moving);

    VertexValues lit;
    lit.bytes = {127, 0, 0, 255};
    lit.light = 0;
    lit.lightCount = 2;
    const uint32_t litIndex = addVertex(data, lit);
    lit.light = 2;
    const uint32_t litAwayIndex = addVertex(data, lit);
    lit.light = 4;
    const uint32_t positionalIndex = addVertex(data, lit);

    VertexValues generated;
    generated.bytes = {0, 0, 127, 255};
    // With the normal along z and the look-at vectors along x and y, both dot products are 0, so
    // either mode should give 0.5 * 512 = 256.
    generated.texcoord = {float(0x8000), float(0x8000)};
    generated.lookAt = 1; // look-at 0, spherical
    const uint32_t sphericalIndex = addVertex(data, generated);
    generated.lookAt = 3; // look-at 0, linear
    const uint32_t linearIndex = addVertex(data, generated);

    VertexValues fogged;
    fogged.position = {0, 0, 1};
    fogged.viewProj = 1;
    fogged.fog = 1;
    const uint32_t fogIndex = addVertex(data, fogged);
    fogged.position = {0, 0, -1};
    const uint32_t fogBehindIndex = addVertex(data, fogged);

    VertexValues flat;
    flat.position = {3, 4, 5};
    flat.viewProj = 2;
    const uint32_t zeroWIndex = addVertex(data, flat);

    // Random vertices over a few world and view-projection matrices, lights and modes.
    std::mt19937 random(99);
    const auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    for (int matrix = 0; matrix < 3; ++matrix) {
        Matrix world = Matrix::identity();
        Matrix viewProj = Matrix::identity();
        for (int row = 0; row < 4; ++row) {
            // The fourth column keeps its identity values, so a position still has w = 1 after the
            // world transform.
            for (int column = 0; column < 3; ++column) {
                world[row][column] = uniform(-2.0f, 2.0f);
            }
            for (int column = 0; column < 4; ++column) {
                viewProj[row][column] = uniform(-1.0f, 1.0f);
            }
        }
        viewProj[3][3] = uniform(200.0f, 400.0f); // keeps w away from zero
        data.worldTransforms.push_back(world);
        data.viewProjTransforms.push_back(viewProj);
        data.rspViewports.push_back(
            {{uniform(100, 200), uniform(-150, -50), 511}, {uniform(100, 200), 120, 512}});
    }
    data.rspFogs.push_back({uniform(100, 1000), uniform(-500, 0)});
    data.lookAts.push_back({{0.6f, 0.8f, 0}, {0, 0.6f, -0.8f}});
    std::vector<uint32_t> randomIndices;
    for (int vertex = 0; vertex < 120; ++vertex) {
        VertexValues v;
        for (int axis = 0; axis < 3; ++axis) {
            v.position[axis] = int16_t(uniform(-1000, 1000));
            v.velocity[axis] = int16_t(uniform(-50, 50));
        }
        v.texcoord = {uniform(-100, 100), uniform(-100, 100)};
        v.texcoordVelocity = {uniform(-5, 5), uniform(-5, 5)};
        for (uint8_t& byte : v.bytes) {
            byte = uint8_t(random());
        }
        // World entry 0 is the default, and transform sets 0 to 2 belong to the hand-made cases,
        // so the random matrices begin at 1 and 3.
        v.world = uint16_t(1 + vertex % 3);
        v.viewProj = uint16_t(3 + vertex % 3);
        v.fog = uint16_t(vertex % 4 == 0 ? 2 : 0);
        v.lightCount = uint8_t(vertex % 3 == 0 ? 2 : 0);
        v.light = uint16_t(2 * (vertex % 3));
        v.lookAt = uint16_t(vertex % 5 == 0 ? (1u << 2) | 1u | (vertex % 2) * 2u : 0u);
        randomIndices.push_back(addVertex(data, v));
    }
    // Modifications: a depth, and x and y as signed quarter pixels, of two random vertices.
    const uint32_t modifiedDepth = randomIndices[7];
    const uint32_t modifiedXY = randomIndices[8];
    // The target word is the vertex index shifted left by one, with the low bit set for depth and
    // clear for x and y. The second value packs x = -8 in the upper half and y = 12 in the lower,
    // which in quarter pixels are -2 and 3.
    data.vertexModifications = {modifiedDepth << 1 | 1u, 0x8000u, modifiedXY << 1,
                                uint32_t(uint16_t(-8)) << 16 | 12u};

    for (float weight : {1.0f, 0.0f, 0.375f}) {
        SCOPED_TRACE(testing::Message() << "frame weight " << weight);
        const std::vector<ProcessedVertex> results = run(data, weight);
        ASSERT_EQ(results.size(), data.vertexWorldIndices.size());
        for (uint32_t i = 0; i < results.size(); ++i) {
            // referenceProcess knows nothing of modifications, so these two vertices are checked
            // separately below.
            if (i == modifiedDepth || i == modifiedXY) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "vertex " << i);
            // Both bits are tested because bit 1 means nothing unless bit 0 has turned generation
            // on.
            const bool linearGeneration = (data.vertexLookAtIndices[i] & 3u) == 3u;
            expectNear(results[i], referenceProcess(data, i, weight), 2e-5f,
                       linearGeneration ? 1e-3f : 2e-5f);
        }

        // The stated values.
        const float back = 1.0f - weight;
        // These expectations do not go through referenceProcess, so an error made alike in the
        // shader and the reference would still be caught. At weight 0.375 x is 7.5 and y, flipped,
        // is 23.75.
        EXPECT_FLOAT_EQ(results[movingIndex].position[0], 10.0f - 4.0f * back);
        EXPECT_FLOAT_EQ(results[movingIndex].position[1], -(-20.0f - 6.0f * back));
        EXPECT_FLOAT_EQ(results[movingIndex].texcoord[1], 7.25f + 1.25f * back);
        EXPECT_FLOAT_EQ(results[movingIndex].color[0], 200.0f / 255.0f);
        EXPECT_FLOAT_EQ(results[movingIndex].color[3], 25.0f / 255.0f);
        const std::array<float, 3> litColor = {1.0f, 0.1f, 0.1f};
        const std::array<float, 3> ambientColor = {0.1f, 0.1f, 0.1f};
        const std::array<float, 3> positionalColor = {0.6f, 0.35f, 0.1f};
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_FLOAT_EQ(results[litIndex].color[channel], litColor[channel]);
            EXPECT_FLOAT_EQ(results[litAwayIndex].color[channel], ambientColor[channel]);
            // The light lies along the normal at attenuation 1, so its full colour adds to the
            // ambient: 0.5 + 0.1 and 0.25 + 0.1.
            EXPECT_NEAR(results[positionalIndex].color[channel], positionalColor[channel], 1e-6f);
        }
        for (uint32_t index : {sphericalIndex, linearIndex}) {
            EXPECT_NEAR(results[index].texcoord[0], 256.0f, 1e-3f);
            EXPECT_NEAR(results[index].texcoord[1], 256.0f, 1e-3f);
        }
        EXPECT_FLOAT_EQ(results[fogIndex].color[3], 128.0f / 255.0f);
        EXPECT_EQ(results[fogBehindIndex].color[3], 0.0f);
        EXPECT_FLOAT_EQ(results[zeroWIndex].position[3], 9.999999974752427e-07f);
        // The expected value is about 4.8e8, so the tolerance works as a relative one, allowing
        // roughly 480.
        EXPECT_TRUE(
            near(results[zeroWIndex].position[0], 3.0f / 9.999999974752427e-07f * 160.0f + 160.0f, 1e-6f));

        // The modified vertices: z = 0x8000 x 2^-16; x and y from the value's signed halves.
        const ProcessedVertex processed = referenceProcess(data, modifiedDepth, weight);
        // Exact comparison is possible as 0.5, -2 and 3 are all representable in a float. The x
        // check after it shows that a depth modification leaves the processed x alone.
        EXPECT_EQ(results[modifiedDepth].position[2], 0.5f);
        EXPECT_TRUE(near(results[modifiedDepth].position[0], processed.position[0], 2e-5f));
        EXPECT_EQ(results[modifiedXY].position[0], -2.0f);
        EXPECT_EQ(results[modifiedXY].position[1], 3.0f);
    }
}

} // namespace
} // namespace Lumarc

// Ray tracing: acceleration structures, their build descriptions, shader binding tables, builds and
// traces. Everything here needs a device whose capabilities report ray tracing; on any other device each
// operation prints one line and leaves its objects and records untouched.
#include "vulkan_objects.hpp"

#include <cstring>

namespace quarn::vulkan {

namespace {

// Returns true when the caller must stop. The operations below test it first, before they read
// their arguments or reach a ray-tracing entry point, which a device without the extension does
// not offer.
bool raytracingRefused(const VulkanDevice* device, const char* operation) {
    if (device->capabilities.raytracing) {
        return false;
    }
    fprintf(stderr, "%s: the device has no ray tracing.\n", operation);
    return true;
}

// Vulkan does not allow both bits in one build, and this function passes on what it is given, so
// callers may set one preference or neither, but not both.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    return (preferFastBuild ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR : 0) |
           (preferFastTrace ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR : 0);
}

// Serves both the size query and the recorded build, so that the two describe the same type, flags
// and geometry; the queried sizes hold only for a build that matches. The info keeps the
// geometries pointer without copying the array, which must therefore outlive every use of the
// info. Destination and scratch address are filled in by the build methods, and the size query
// does not need them.
VkAccelerationStructureBuildGeometryInfoKHR
buildGeometryInfo(VkAccelerationStructureTypeKHR type, bool preferFastBuild, bool preferFastTrace,
                  const VkAccelerationStructureGeometryKHR* geometries, uint32_t geometryCount) {
    auto info = vulkanStruct<VkAccelerationStructureBuildGeometryInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    info.type = type;
    info.flags = buildFlags(preferFastBuild, preferFastTrace);
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = geometryCount;
    info.pGeometries = geometries;
    return info;
}

// The one geometry of a top-level structure: instance records (not pointers to them) at an address.
VkAccelerationStructureGeometryKHR instancesGeometry(VkDeviceAddress instances) {
    auto geometry = vulkanStruct<VkAccelerationStructureGeometryKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    // The nested struct has an sType of its own, which the vulkanStruct call for the outer struct
    // does not set.
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instances;
    return geometry;
}

// Asks the device for the sizes of a build and stores them, rounded up to 256 bytes, with the build's
// preferences.
template <typename BuildInfo>
void storeBuildSizes(VkDevice device, const VkAccelerationStructureBuildGeometryInfoKHR& geometryInfo,
                     const uint32_t* primitiveCounts, BuildInfo& buildInfo, bool preferFastBuild,
                     bool preferFastTrace) {
    auto sizes = vulkanStruct<VkAccelerationStructureBuildSizesInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
    // primitiveCounts must hold one entry per geometry in geometryInfo. The sizes returned are
    // enough for a build with at most that many primitives in each.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR,
                                            &geometryInfo, primitiveCounts, &sizes);
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Vulkan places acceleration structures at buffer offsets that are multiples of 256, so with
    // rounded sizes several can follow one another in one buffer. A size of 1000 becomes 1024, and
    // 1024 stays as it is.
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

} // namespace

// Creates the structure inside the storage buffer that the description names. The memory stays
// with that buffer, which must outlive the structure and offer at least the
// accelerationStructureSize found by the matching build info. The new structure has no contents
// until buildBottomLevelAS or buildTopLevelAS has been recorded for it and has run. Returns null
// if the device, the description or the driver refuses.
std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    if (raytracingRefused(this, "createAccelerationStructure")) {
        return nullptr;
    }
    const auto* storage = static_cast<const VulkanBuffer*>(desc.buffer.ref);
    VkAccelerationStructureCreateInfoKHR createInfo;
    // createInfo starts uninitialised and is filled by this call, so it must not be used when the
    // call returns false. A missing storage buffer goes in as a null handle and is turned down
    // here.
    if (!accelerationStructureCreateInfo(desc, storage != nullptr ? storage->vk : VK_NULL_HANDLE,
                                         createInfo)) {
        reportMisuse("createAccelerationStructure: the description has no storage buffer or no known type.");
        return nullptr;
    }
    auto structure = std::make_unique<VulkanAccelerationStructure>();
    structure->device = this;
    structure->type = desc.type;
    const VkResult result = vkCreateAccelerationStructureKHR(vk, &createInfo, nullptr, &structure->vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateAccelerationStructureKHR", result);
        structure->vk = VK_NULL_HANDLE;
        return nullptr;
    }
    return structure;
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

// Describes the meshes as Vulkan geometries, keeps them as bytes in buildInfo and asks the device
// how much memory the build needs. buildBottomLevelAS reads these bytes back, so buildInfo must
// stay unchanged until the build is recorded. The bytes hold buffer addresses and not the vertices
// themselves, so the vertex and index buffers must still exist when the build runs on the GPU.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    if (raytracingRefused(this, "setBottomLevelASBuildInfo")) {
        return;
    }
    // Every mesh is described before the info changes, so that a refused mesh leaves it as it was.
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometries;
    geometries.resize(meshCount);
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        if (!triangleGeometry(mesh, bufferAddress(mesh.vertexBuffer), bufferAddress(mesh.indexBuffer),
                              geometries[i])) {
            fprintf(stderr,
                    "setBottomLevelASBuildInfo: mesh %u has %s indices; acceleration structures take 16- or "
                    "32-bit indices.\n",
                    i, RenderFormatName(mesh.indexFormat));
            return;
        }
    }
    // The bytes are an array of exactly meshCount geometry structs, and the casts here and in
    // buildBottomLevelAS rely on that. The copy is needed because the thread's vector is
    // overwritten by the next call.
    buildInfo.buildData.assign(sizeof(VkAccelerationStructureGeometryKHR) * meshCount, 0);
    memcpy(buildInfo.buildData.data(), geometries.data(), buildInfo.buildData.size());
    buildInfo.meshPrimitiveCounts.assign(meshCount, 0);
    uint32_t primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        // The counts are kept per mesh because the size query and the build ranges both need them
        // that way, while the sum is for the caller's information. Meshes of 12 and 20 triangles
        // store 12 and 20, with a total of 32.
        buildInfo.meshPrimitiveCounts[i] = meshPrimitiveCount(meshes[i]);
        primitiveCount += buildInfo.meshPrimitiveCounts[i];
    }
    const VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = buildGeometryInfo(
        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, preferFastBuild, preferFastTrace,
        reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data()), meshCount);
    storeBuildSizes(vk, geometryInfo, buildInfo.meshPrimitiveCounts.data(), buildInfo, preferFastBuild,
                    preferFastTrace);
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveCount;
}

// Packs the instances into the record layout that Vulkan reads and asks for the sizes of the
// build. Nothing reaches the GPU here: the caller copies instancesBufferData into a buffer and
// hands that buffer to buildTopLevelAS. Each record contains the address of its bottom-level
// structure, so the records must be packed again if such a structure is placed elsewhere.
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    if (raytracingRefused(this, "setTopLevelASBuildInfo")) {
        return;
    }
    buildInfo.instancesBufferData.assign(sizeof(VkAccelerationStructureInstanceKHR) * instanceCount, 0);
    for (uint32_t i = 0; i < instanceCount; i++) {
        const VkAccelerationStructureInstanceKHR packed =
            packInstance(instances[i], bufferAddress(instances[i].bottomLevelAS));
        // A Vulkan instance record takes 64 bytes, so instance 2 starts at byte 128. The
        // destination is a plain byte vector, hence the copy instead of an assignment.
        memcpy(buildInfo.instancesBufferData.data() + i * sizeof(packed), &packed, sizeof(packed));
    }
    // The size query does not look at the instance address, so 0 will do. buildTopLevelAS supplies
    // the real one.
    const VkAccelerationStructureGeometryKHR geometry = instancesGeometry(0);
    const VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = buildGeometryInfo(
        VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, preferFastBuild, preferFastTrace, &geometry, 1);
    // In a top-level structure each instance counts as one primitive, and there is one geometry,
    // so the address of instanceCount serves as the whole array of counts.
    storeBuildSizes(vk, geometryInfo, &instanceCount, buildInfo, preferFastBuild, preferFastTrace);
    buildInfo.instanceCount = instanceCount;
}

// Produces the two halves of a shader binding table: tableInfo.groups, with the offsets, strides
// and sizes that traceRays takes, and tableBufferData, the bytes that the caller must copy into
// the table buffer. A record receives its shader group handle and nothing else, and the descriptor
// sets are ignored. With a wrong pipeline or a failed handle query, tableInfo stays unchanged.
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups,
                                             const RenderPipeline* pipeline, RenderDescriptorSet**,
                                             uint32_t) {
    if (raytracingRefused(this, "setShaderBindingTableInfo")) {
        return;
    }
    const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    // The static_cast above checks nothing at run time, so the type is tested before the group
    // count and the pipeline handle are used.
    if (raytracingPipeline == nullptr || raytracingPipeline->type != RenderPipelineType::RAYTRACING) {
        reportMisuse("setShaderBindingTableInfo: not a ray-tracing pipeline.");
        return;
    }
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    thread_local std::vector<uint8_t> handles;
    // Vulkan returns the handles packed without padding: with 32-byte handles, program 3 starts at
    // byte 96. Records in the table lie a stride apart instead, which alignment can make larger
    // than a handle.
    handles.resize(size_t(handleSize) * raytracingPipeline->groupCount);
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(
        vk, raytracingPipeline->vk, 0, raytracingPipeline->groupCount, handles.size(), handles.data());
    if (result != VK_SUCCESS) {
        reportFailure("vkGetRayTracingShaderGroupHandlesKHR", result);
        return;
    }
    const uint64_t tableSize =
        layoutShaderBindingTable(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                 rtPipelineProperties.shaderGroupBaseAlignment, groups, tableInfo.groups);
    tableInfo.tableBufferData.assign(tableSize, 0);
    // Both arrays list the groups in the same order, so index i pairs a group's programs with the
    // region laid out for them.
    const RenderShaderBindingGroup* inputs[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup,
                                                 &groups.callable};
    const RenderShaderBindingGroupInfo* regions[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                      &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    for (int i = 0; i < 4; i++) {
        for (uint32_t k = 0; k < inputs[i]->pipelineProgramsCount; k++) {
            const uint32_t program = inputs[i]->pipelinePrograms[k];
            // Such an index would read past the end of handles. Its record keeps the zeros from
            // the assign above, and the remaining programs are still written.
            if (program >= raytracingPipeline->groupCount) {
                reportMisuse("setShaderBindingTableInfo: a program index is outside the pipeline.");
                continue;
            }
            // With a region offset of 128 and a stride of 64, program k = 2 is written at byte
            // 256. Bytes of the record beyond the handle stay zero.
            memcpy(tableInfo.tableBufferData.data() + regions[i]->offset + uint64_t(regions[i]->stride) * k,
                   handles.data() + size_t(handleSize) * program, handleSize);
        }
    }
}

// Records a trace of width x height x depth rays. The groups info must be the one that
// setShaderBindingTableInfo laid out for the bytes in this table buffer, and the ray-tracing
// pipeline it was made from must be bound on the list beforehand. The buffer has to stay alive
// until the trace has run.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    if (raytracingRefused(device, "traceRays")) {
        return;
    }
    const VkDeviceAddress tableAddress = device->bufferAddress(shaderBindingTable);
    auto region = [tableAddress](const RenderShaderBindingGroupInfo& info) {
        VkStridedDeviceAddressRegionKHR result = {};
        result.deviceAddress =
            info.size != 0 ? tableAddress + info.offset + uint64_t(info.stride) * info.startIndex : 0;
        result.stride = info.stride;
        result.size = info.size;
        return result;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(shaderBindingGroupsInfo.rayGen);
    // A trace starts from a single ray generation record, and Vulkan requires that region's size
    // to equal its stride. When the group has several programs, startIndex chooses among them.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(shaderBindingGroupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hitGroup = region(shaderBindingGroupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(shaderBindingGroupsInfo.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

// Records the build that setBottomLevelASBuildInfo prepared. The scratch buffer needs at least
// scratchSize bytes, and scratch, vertex and index buffers must live until the GPU has run the
// build. No barrier is recorded here, so the caller must add one before a top-level build reads
// the result or another build reuses the scratch memory.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    if (raytracingRefused(device, "buildBottomLevelAS") || dstAccelerationStructure == nullptr) {
        return;
    }
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = buildGeometryInfo(
        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, buildInfo.preferFastBuild, buildInfo.preferFastTrace,
        reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data()),
        buildInfo.meshCount);
    // With the mode set to a plain build, the destination is written from scratch and its earlier
    // contents are not read.
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.scratchData.deviceAddress = device->bufferAddress(scratchBuffer);
    // One range entry per mesh, with that mesh's own primitive count.
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    ranges.clear();
    for (uint32_t i = 0; i < buildInfo.meshCount; i++) {
        // The zeros are the primitive offset, first vertex and transform offset. They add nothing
        // because each geometry already carries the addresses of its own mesh data.
        ranges.push_back({buildInfo.meshPrimitiveCounts[i], 0, 0, 0});
    }
    // The command takes one range pointer per structure built, each leading to an array with one
    // entry per geometry. One structure is built here, so the address of a single pointer is
    // enough.
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangePointer);
}

// Records the build that setTopLevelASBuildInfo sized. The instances buffer must by then hold that
// call's instancesBufferData, and the bottom-level structures named in the records must be built
// before this command runs, with a barrier between them that the caller records.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer,
                                        RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    if (raytracingRefused(device, "buildTopLevelAS") || dstAccelerationStructure == nullptr) {
        return;
    }
    // Takes the place of the zero address used in the size query. Vulkan requires the address of
    // instance records to be a multiple of 16.
    const VkAccelerationStructureGeometryKHR geometry =
        instancesGeometry(device->bufferAddress(instancesBuffer));
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo =
        buildGeometryInfo(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, buildInfo.preferFastBuild,
                          buildInfo.preferFastTrace, &geometry, 1);
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.scratchData.deviceAddress = device->bufferAddress(scratchBuffer);
    // The primitive count of the single geometry is the number of instances, the same count that
    // the sizes were asked for.
    const VkAccelerationStructureBuildRangeInfoKHR range = {buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangePointer);
}

} // namespace quarn::vulkan

// The instance (loader, extensions, device names) and the device: choice of the physical device, optional
// extensions and their features, queues, the memory allocator, the capability records and the factory
// operations. An optional extension is enabled only when it is present, every extension it depends on is
// enabled, and the features it exists for are supported; its capability is reported either way.
#include "vulkan_objects.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quarn::vulkan {

// VkResult errors are negative, so the cast to uint32_t prints them in two's complement:
// VK_ERROR_INITIALIZATION_FAILED is -3 and appears as 0xFFFFFFFD.
void reportFailure(const char* call, VkResult result) {
    fprintf(stderr, "%s failed with error code 0x%X.\n", call, uint32_t(result));
}

void reportMisuse(const char* message) {
    fprintf(stderr, "%s\n", message);
}

namespace {

// An optional device extension together with the names that must already be in enabledExtensions
// before it may join them. An empty dependency list means it depends on nothing else.
struct OptionalExtension {
    const char* name;
    std::vector<const char*> dependencies;
};

// The table is built on the first call and shared afterwards. Its order carries meaning: a new
// entry has to stand after the entries it depends on. Dependencies may be indirect: the ray
// tracing pipeline names just the acceleration structure, whose own entry already demands the
// other three. Vulkan requires VK_KHR_portability_subset to be enabled on a device that advertises
// it, hence its place here.
const std::vector<OptionalExtension>& optionalDeviceExtensions() {
    static const std::vector<OptionalExtension> extensions = {
        {VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME, {}},
        {VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME, {}},
        {VK_EXT_ROBUSTNESS_2_EXTENSION_NAME, {}},
        {VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME, {}},
        {VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME, {}},
        {VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME, {}},
        {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
         {VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME, VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
          VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME}},
        {VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME, {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME}},
        {VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME, {}},
        {VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME, {}},
        {VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME, {}},
        {VK_KHR_PRESENT_ID_EXTENSION_NAME, {}},
        {VK_KHR_PRESENT_WAIT_EXTENSION_NAME, {VK_KHR_PRESENT_ID_EXTENSION_NAME}},
        {VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME, {}},
        {"VK_KHR_portability_subset", {}},
        {VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME, {}},
    };
    return extensions;
}

// A device that lacks one of these is refused by the VulkanDevice constructor after it has been
// chosen; the constructor does not go on to try another device.
const char* const requiredDeviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

// Surface extensions that may be missing on a headless machine; SDL's own list is required when SDL's
// video subsystem is up.
const char* const optionalInstanceExtensions[] = {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                                                  "VK_KHR_wayland_surface"};

// Returns the instance extensions SDL needs for its windows. The list is empty when SDL video is
// not running or its driver cannot do Vulkan; the interface then requires VK_KHR_surface alone and
// can still be created without a display.
std::vector<std::string> sdlInstanceExtensions() {
    std::vector<std::string> names;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return names;
    }
    // A video driver without Vulkan (offscreen, dummy: what SDL picks without a display) refuses to
    // load the loader, and asking it for extensions would call a hook it does not have. The load is
    // counted, so it is given back once the names are copied.
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
        return names;
    }
    unsigned int count = 0;
    // The first call, with no array, asks for the number of names; the second fills the array of
    // that size. If the first call fails, the list stays empty but the library is still unloaded
    // below.
    if (SDL_Vulkan_GetInstanceExtensions(nullptr, &count, nullptr)) {
        std::vector<const char*> pointers(count);
        SDL_Vulkan_GetInstanceExtensions(nullptr, &count, pointers.data());
        // The names are copied into strings because the pointers belong to SDL, and the end of the
        // range comes from the count the second call wrote back.
        names.assign(pointers.begin(), pointers.begin() + count);
    }
    SDL_Vulkan_UnloadLibrary();
    return names;
}

// With a null layer this lists what the Vulkan implementation and implicitly enabled layers offer;
// with a layer name it lists what that layer itself provides. The constructor needs both forms,
// since a layer's extensions do not have to appear in the general list.
std::vector<std::string> availableInstanceExtensions(const char* layer) {
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
    std::vector<VkExtensionProperties> properties(count);
    vkEnumerateInstanceExtensionProperties(layer, &count, properties.data());
    std::vector<std::string> names;
    for (const VkExtensionProperties& property : properties) {
        names.emplace_back(property.extensionName);
    }
    return names;
}

// An exact, case-sensitive linear search. Callers also pass C strings, which are converted to a
// temporary std::string for the comparison, so they must not be null.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Forwards a validation or driver message to the callback in the options. The user pointer is the
// interface's own copy of the options, and the callback needs no null test because the messenger
// is set up only when one was given.
VKAPI_ATTR VkBool32 VKAPI_CALL debugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT,
                                            const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    const VulkanDebugOptions* options = static_cast<const VulkanDebugOptions*>(user);
    options->messageCallback(options->messageCallbackUser, uint32_t(severity), data->pMessage);
    // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

} // namespace

// Each early return leaves instance null, which createVulkanInterface turns into a null result.
// Inside the body the plain name debugOptions is the parameter, while this->debugOptions is the
// member that outlives the constructor.
VulkanInterface::VulkanInterface(const VulkanDebugOptions& debugOptions) : debugOptions(debugOptions) {
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        reportFailure("volkInitialize", result);
        return;
    }

    appInfo = vulkanStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    appInfo.pApplicationName = "quarn";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "quarn";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // This is the highest API version the program intends to use, not a promise about devices: a
    // physical device may report a lower one, so version-dependent queries still check the
    // device's own apiVersion.
    appInfo.apiVersion = VK_API_VERSION_1_2;

    std::vector<std::string> available = availableInstanceExtensions(nullptr);
    // The surface extension is required even when SDL contributes nothing. SDL's list usually
    // names it too, so the loop below skips names already present to keep duplicates out of the
    // request.
    std::vector<std::string> required = {VK_KHR_SURFACE_EXTENSION_NAME};
    for (const std::string& name : sdlInstanceExtensions()) {
        if (!contains(required, name)) {
            required.push_back(name);
        }
    }
    // The loop runs to its end instead of stopping at the first gap, so one run reports the whole
    // set of missing extensions.
    bool missing = false;
    for (const std::string& name : required) {
        if (!contains(available, name)) {
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
            missing = true;
        }
    }
    if (missing) {
        fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }
    std::vector<std::string> enabled = required;
    // A name can be known to the loader and already be in the list because SDL asked for it, so
    // both conditions are tested before adding it.
    for (const char* name : optionalInstanceExtensions) {
        if (contains(available, name) && !contains(enabled, name)) {
            enabled.emplace_back(name);
        }
    }

    std::vector<const char*> layers;
    const char* validationLayer = "VK_LAYER_KHRONOS_validation";
    bool validationFeatures = false;
    if (debugOptions.validation) {
        uint32_t layerCount = 0;
        vkEnumerateInstanceLayerProperties(&layerCount, nullptr);
        std::vector<VkLayerProperties> layerProperties(layerCount);
        vkEnumerateInstanceLayerProperties(&layerCount, layerProperties.data());
        const bool found =
            std::any_of(layerProperties.begin(), layerProperties.end(), [&](const VkLayerProperties& layer) {
                return strcmp(layer.layerName, validationLayer) == 0;
            });
        if (found) {
            layers.push_back(validationLayer);
            // The validation features extension is supplied by the layer, so it is looked up in
            // the layer's own list rather than in the general one. Without it the layer still
            // runs, but synchronization validation cannot be switched on below.
            if (contains(availableInstanceExtensions(validationLayer),
                         VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME)) {
                enabled.emplace_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
                validationFeatures = true;
            }
        } else {
            fprintf(stderr, "Validation layer %s is not available.\n", validationLayer);
            // A missing layer is normally just reported and creation goes on without validation.
            // With validationRequired set, the constructor stops here with a null instance, so a
            // caller relying on validation does not run without it unnoticed.
            if (debugOptions.validationRequired) {
                return;
            }
        }
    }
    // Once the validation layer is loaded it can provide debug utils itself, so a non-empty layer
    // list is accepted even where the general list lacks the extension. Without a callback there
    // is nobody to deliver messages to, and the extension is not requested.
    const bool debugUtils = debugOptions.messageCallback != nullptr &&
                            (contains(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) || !layers.empty());
    if (debugUtils) {
        enabled.emplace_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }

    // The C string pointers are gathered after the last name has been added to enabled. Taking
    // them earlier would be an error: growth of the vector can move the strings and leave the
    // pointers dangling.
    std::vector<const char*> enabledNames;
    for (const std::string& name : enabled) {
        enabledNames.push_back(name.c_str());
    }
    VkInstanceCreateInfo createInfo =
        vulkanStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledLayerCount = uint32_t(layers.size());
    createInfo.ppEnabledLayerNames = layers.data();
    createInfo.enabledExtensionCount = uint32_t(enabledNames.size());
    createInfo.ppEnabledExtensionNames = enabledNames.data();

    // This description serves twice: chained to the instance creation, it covers messages raised
    // while the instance is being created or destroyed, and afterwards it creates the messenger
    // that covers the time between.
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = vulkanStruct<VkDebugUtilsMessengerCreateInfoEXT>(
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = debugMessage;
    // The address of the member is taken, not that of the parameter, because messages arrive long
    // after the constructor has returned. The interface must therefore stay at the same address
    // while its messenger exists.
    messengerInfo.pUserData = &this->debugOptions;
    VkValidationFeatureEnableEXT syncValidation = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT validationFeaturesInfo =
        vulkanStruct<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
    if (debugUtils) {
        createInfo.pNext = &messengerInfo;
    }
    // The new structure is put in front of what is already chained. With both options on, the
    // order is createInfo, validation features, messenger; without a callback the validation
    // features simply end the chain. The structures are locals declared outside the conditions so
    // they are still alive at vkCreateInstance.
    if (validationFeatures && debugOptions.synchronizationValidation) {
        validationFeaturesInfo.enabledValidationFeatureCount = 1;
        validationFeaturesInfo.pEnabledValidationFeatures = &syncValidation;
        validationFeaturesInfo.pNext = createInfo.pNext;
        createInfo.pNext = &validationFeaturesInfo;
    }

    result = vkCreateInstance(&createInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateInstance", result);
        // The output handle is not to be relied on after a failure, so it is set back to null, the
        // value that the destructor and createVulkanInterface test for.
        instance = VK_NULL_HANDLE;
        return;
    }
    // volkInitialize provides just the calls that need no instance. This loads the rest, so it
    // must come before the messenger is created and the physical devices are listed.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;
    if (debugUtils) {
        messengerInfo.pNext = nullptr;
        vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &debugMessenger);
        // volk keeps its function pointers in globals that the next volkLoadInstance overwrites.
        // Storing this one in the interface lets the destructor call the function that belongs to
        // its own instance.
        destroyDebugMessenger = vkDestroyDebugUtilsMessengerEXT;
    }

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        // The core device types run from OTHER (0) to CPU (4). A device with a larger value is
        // left out of the published names, although the VulkanDevice constructor still passes it
        // to chooseDevice.
        if (uint32_t(properties.deviceType) <= uint32_t(VK_PHYSICAL_DEVICE_TYPE_CPU)) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

// The messenger is a child of the instance and has to go first. Both tests let the destructor run
// on an interface whose construction stopped early.
VulkanInterface::~VulkanInterface() {
    if (debugMessenger != VK_NULL_HANDLE) {
        destroyDebugMessenger(instance, debugMessenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

// The VulkanDevice constructor reports failure by leaving vk null, and the half-built object is
// then destroyed here instead of being returned. A successful device keeps a raw pointer to this
// interface, and Vulkan wants devices gone before their instance, so the interface must outlive
// it.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (device->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return device;
}

namespace {

// The optional feature structures, queried together and enabled as far as the device supports them.
struct FeatureChain {
    VkPhysicalDeviceDescriptorIndexingFeaturesEXT descriptorIndexing =
        vulkanStruct<VkPhysicalDeviceDescriptorIndexingFeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES_EXT);
    VkPhysicalDeviceScalarBlockLayoutFeaturesEXT scalarBlockLayout =
        vulkanStruct<VkPhysicalDeviceScalarBlockLayoutFeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES_EXT);
    VkPhysicalDevicePresentIdFeaturesKHR presentId = vulkanStruct<VkPhysicalDevicePresentIdFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = vulkanStruct<VkPhysicalDevicePresentWaitFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    VkPhysicalDeviceRobustness2FeaturesEXT robustness2 = vulkanStruct<VkPhysicalDeviceRobustness2FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    VkPhysicalDeviceBufferDeviceAddressFeaturesKHR bufferDeviceAddress =
        vulkanStruct<VkPhysicalDeviceBufferDeviceAddressFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_KHR);
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure =
        vulkanStruct<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rayTracingPipeline =
        vulkanStruct<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT indexTypeUint8 =
        vulkanStruct<VkPhysicalDeviceIndexTypeUint8FeaturesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT);
    // The head of the feature chain. It is not registered through add; the caller stores the
    // result of chain() in its pNext.
    VkPhysicalDeviceFeatures2 features =
        vulkanStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);

    // A structure and the address of its own pNext field. Since the Vulkan structures share no C++
    // base class, storing that address lets chain() link them without knowing their types. The
    // pointers lead into the object itself, so a FeatureChain must not be copied or moved once
    // structures have been added or linked.
    struct Link {
        void* structure;
        void** next;
    };
    std::vector<Link> links;
    // Registers a structure for the next chain(). It need not be a member of FeatureChain: the
    // device constructor also registers property structures. Adding the same one twice before a
    // chain() would make the list loop.
    void add(void* structure, void** next) { links.push_back({structure, next}); }
    // Chains the listed structures behind the core features; returns the head.
    void* chain() {
        // Walking backwards keeps the order of the add calls. For A, B, C it sets C's pNext to
        // null, B's to C and A's to B, then returns A. With nothing added it returns null, which
        // is a valid empty chain.
        void* head = nullptr;
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            *it->next = head;
            head = it->structure;
        }
        // Emptying the list makes the object reusable: the device constructor builds the feature
        // query, the property query and the creation chain with it in turn. The links of an
        // earlier chain do no harm, since a structure that is added again gets its pNext
        // rewritten.
        links.clear();
        return head;
    }
};

} // namespace

// A return before vk is assigned means failure to createDevice. The steps depend on each other:
// the query decides which features are on, those decide the extensions and the creation chain, and
// the memory, capability and null buffer steps need the created device or its settled features.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    VkInstance instance = renderInterface->instance;
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, physicalDevices.data());
    if (physicalDevices.empty()) {
        fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }
    std::vector<DeviceCandidate> candidates;
    for (VkPhysicalDevice candidate : physicalDevices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(candidate, &properties);
        // Candidates are pushed in the order of physicalDevices, so the index chooseDevice returns
        // is valid for both lists. No device is filtered out here, as that would shift the
        // indices.
        candidates.push_back({properties.deviceName, properties.deviceType});
    }
    const int chosen = chooseDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = physicalDevices[chosen];
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);
    description.name = physicalDeviceProperties.deviceName;
    // Vulkan types 1 to 4 are carried over by value, so RenderDeviceType must number its entries
    // the same way: a discrete GPU is 2 in Vulkan and becomes RenderDeviceType(2). Type 0 (OTHER)
    // and values above 4 become UNKNOWN.
    description.type =
        uint32_t(physicalDeviceProperties.deviceType) <= 4 && physicalDeviceProperties.deviceType != 0
            ? RenderDeviceType(physicalDeviceProperties.deviceType)
            : RenderDeviceType::UNKNOWN;
    description.vendor = physicalDeviceProperties.vendorID;
    description.driverVersion = physicalDeviceProperties.driverVersion;

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensionProperties(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount,
                                         extensionProperties.data());
    std::vector<std::string> available;
    for (const VkExtensionProperties& property : extensionProperties) {
        available.emplace_back(property.extensionName);
    }
    bool missing = false;
    for (const char* name : requiredDeviceExtensions) {
        if (!contains(available, name)) {
            fprintf(stderr, "Missing required extension: %s.\n", name);
            missing = true;
        }
    }
    if (missing) {
        fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    // True when the device advertises the extension. This differs from the enabled lambda further
    // down, which asks whether the extension is actually going to be switched on.
    auto present = [&](const char* name) { return contains(available, name); };

    // First use of the chain: finding out what the device supports. A structure joins when its
    // extension is advertised; the driver does not fill the ones left out, which is why the
    // feature tests below check presence before they read a field.
    FeatureChain query;
    const bool rtExtensions = present(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) &&
                              present(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    // Waiting for a present refers to the id given to it, so the two extensions are handled as a
    // pair: one without the other counts as neither.
    const bool presentExtensions =
        present(VK_KHR_PRESENT_ID_EXTENSION_NAME) && present(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    if (present(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME)) {
        query.add(&query.descriptorIndexing, &query.descriptorIndexing.pNext);
    }
    if (present(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME)) {
        query.add(&query.scalarBlockLayout, &query.scalarBlockLayout.pNext);
    }
    if (presentExtensions) {
        query.add(&query.presentId, &query.presentId.pNext);
        query.add(&query.presentWait, &query.presentWait.pNext);
    }
    if (present(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) {
        query.add(&query.robustness2, &query.robustness2.pNext);
    }
    if (present(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME)) {
        query.add(&query.bufferDeviceAddress, &query.bufferDeviceAddress.pNext);
    }
    if (rtExtensions) {
        query.add(&query.accelerationStructure, &query.accelerationStructure.pNext);
        query.add(&query.rayTracingPipeline, &query.rayTracingPipeline.pNext);
    }
    if (present(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME)) {
        query.add(&query.indexTypeUint8, &query.indexTypeUint8.pNext);
    }
    query.features.pNext = query.chain();
    vkGetPhysicalDeviceFeatures2(physicalDevice, &query.features);

    // Which feature groups the device can enable.
    const bool bufferDeviceAddressOn =
        present(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME) && query.bufferDeviceAddress.bufferDeviceAddress;
    // The three features are needed together. If one is absent, the capability is off, the
    // structure stays out of the creation chain and the ordinary descriptor limits are reported.
    const bool descriptorIndexingOn = present(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME) &&
                                      query.descriptorIndexing.descriptorBindingPartiallyBound &&
                                      query.descriptorIndexing.descriptorBindingVariableDescriptorCount &&
                                      query.descriptorIndexing.runtimeDescriptorArray;
    // Ray tracing also rests on buffer addresses and descriptor indexing, so those two flags must
    // be computed first. For example, a device with both ray tracing extensions but no
    // runtimeDescriptorArray gets descriptorIndexingOn false, hence raytracingOn false, and
    // featuresAllow then refuses both extensions.
    const bool raytracingOn = rtExtensions && query.accelerationStructure.accelerationStructure &&
                              query.rayTracingPipeline.rayTracingPipeline && bufferDeviceAddressOn &&
                              descriptorIndexingOn;
    const bool presentWaitOn =
        presentExtensions && query.presentId.presentId && query.presentWait.presentWait;
    const bool scalarBlockLayoutOn =
        present(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME) && query.scalarBlockLayout.scalarBlockLayout;
    // Kept as a member because it also decides, at the end of the constructor, whether a null
    // buffer has to be created.
    nullDescriptorSupported = present(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) && query.robustness2.nullDescriptor;
    const bool uint8IndicesOn =
        present(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME) && query.indexTypeUint8.indexTypeUint8;

    // Says whether the feature query permits an extension. Names that are not tested here pass;
    // for those with a feature structure, the use is governed by their own flag, which controls
    // both the creation chain and the capability.
    auto featuresAllow = [&](const std::string& name) {
        if (name == VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME ||
            name == VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) {
            return raytracingOn;
        }
        if (name == VK_KHR_PRESENT_ID_EXTENSION_NAME || name == VK_KHR_PRESENT_WAIT_EXTENSION_NAME) {
            return presentWaitOn;
        }
        if (name == VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME) {
            return uint8IndicesOn;
        }
        return true;
    };
    // The list starts with the required extensions, whose presence was checked above, and grows in
    // the loop, so each dependency test sees what has been accepted so far.
    enabledExtensions.assign(std::begin(requiredDeviceExtensions), std::end(requiredDeviceExtensions));
    // Dependencies come before their dependents in the table, so one pass settles every extension.
    for (const OptionalExtension& extension : optionalDeviceExtensions()) {
        // all_of is true for an empty list, so an extension without dependencies is decided by its
        // presence and features alone.
        const bool dependenciesOn =
            std::all_of(extension.dependencies.begin(), extension.dependencies.end(),
                        [&](const char* dependency) { return contains(enabledExtensions, dependency); });
        if (present(extension.name) && dependenciesOn && featuresAllow(extension.name)) {
            enabledExtensions.emplace_back(extension.name);
        }
    }
    auto enabled = [&](const char* name) { return contains(enabledExtensions, name); };

    // Filled by the driver only when descriptorIndexingOn is true; the limits computed near the
    // end read it under the same condition.
    VkPhysicalDeviceDescriptorIndexingPropertiesEXT descriptorIndexingProperties =
        vulkanStruct<VkPhysicalDeviceDescriptorIndexingPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_PROPERTIES_EXT);
    VkPhysicalDeviceProperties2 properties2 =
        vulkanStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    // The chain object was emptied by the feature query and now collects property structures. The
    // ray tracing and sample location ones are members, so their values stay available after
    // construction.
    if (raytracingOn) {
        query.add(&rtPipelineProperties, &rtPipelineProperties.pNext);
    }
    if (enabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        query.add(&sampleLocationProperties, &sampleLocationProperties.pNext);
    }
    if (descriptorIndexingOn) {
        query.add(&descriptorIndexingProperties, &descriptorIndexingProperties.pNext);
    }
    // Which driver this is: core from Vulkan 1.2, an extension before it.
    VkPhysicalDeviceDriverProperties driverProperties =
        vulkanStruct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    const bool driverKnown = physicalDeviceProperties.apiVersion >= VK_API_VERSION_1_2 ||
                             present(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME);
    // Where the device does not know this structure it is left out and its driverID means nothing,
    // so the later read of driverID is guarded by driverKnown as well.
    if (driverKnown) {
        query.add(&driverProperties, &driverProperties.pNext);
    }
    properties2.pNext = query.chain();
    vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
    physicalDeviceProperties = properties2.properties;

    // The creation chain: each kept structure enables every feature the query reported.
    if (raytracingOn) {
        query.add(&query.accelerationStructure, &query.accelerationStructure.pNext);
        query.add(&query.rayTracingPipeline, &query.rayTracingPipeline.pNext);
    }
    if (descriptorIndexingOn) {
        query.add(&query.descriptorIndexing, &query.descriptorIndexing.pNext);
    }
    if (scalarBlockLayoutOn) {
        query.add(&query.scalarBlockLayout, &query.scalarBlockLayout.pNext);
    }
    if (presentWaitOn) {
        query.add(&query.presentId, &query.presentId.pNext);
        query.add(&query.presentWait, &query.presentWait.pNext);
    }
    if (nullDescriptorSupported) {
        query.add(&query.robustness2, &query.robustness2.pNext);
    }
    if (bufferDeviceAddressOn) {
        query.add(&query.bufferDeviceAddress, &query.bufferDeviceAddress.pNext);
    }
    if (uint8IndicesOn) {
        query.add(&query.indexTypeUint8, &query.indexTypeUint8.pNext);
    }
    // Linking anew drops the structures that served the query but whose feature group turned out
    // unusable. The core features go along as reported, which also satisfies Vulkan's rule that
    // robustBufferAccess2 needs robustBufferAccess.
    query.features.pNext = query.chain();

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    const QueueFamilyChoice queueChoice = chooseQueueFamilies(families);
    // The slots are direct, compute, copy in that order; familyFor reads them by the same numbers.
    queueFamilyIndices[0] = queueChoice.direct;
    queueFamilyIndices[1] = queueChoice.compute;
    queueFamilyIndices[2] = queueChoice.copy;
    // One entry per family of the device, used or not, so a family index addresses it directly.
    // Families without queues keep an empty list.
    queueFamilies.resize(familyCount);
    // Vulkan reads one priority for each queue requested, so this array must be at least as long
    // as the queue cap below. Equal values favour no queue.
    static const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    // Going through the families instead of the three roles gives one entry per family even when
    // roles share it; Vulkan rejects a device request that names the same family twice.
    for (uint32_t family = 0; family < familyCount; family++) {
        if (!queueChoice.used[family]) {
            continue;
        }
        VkDeviceQueueCreateInfo queueInfo =
            vulkanStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueFamilyIndex = family;
        // At most four queues are taken: a family offering 16 yields 4, a family offering 1 yields
        // 1. Raising the cap means extending priorities too.
        queueInfo.queueCount = std::min(families[family].queueCount, 4u);
        queueInfo.pQueuePriorities = priorities;
        queueInfos.push_back(queueInfo);
        queueFamilies[family].resize(queueInfo.queueCount);
    }

    // enabledExtensions is complete by now, so the pointers into its strings stay valid through
    // vkCreateDevice.
    std::vector<const char*> extensionNames;
    for (const std::string& name : enabledExtensions) {
        extensionNames.push_back(name.c_str());
    }
    VkDeviceCreateInfo createInfo = vulkanStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    // Core features travel in the VkPhysicalDeviceFeatures2 at the head of this chain. Vulkan
    // forbids setting pEnabledFeatures at the same time, so that field must stay null.
    createInfo.pNext = &query.features;
    createInfo.queueCreateInfoCount = uint32_t(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = uint32_t(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // The handle is received in a local, so a failed call leaves vk null and createDevice sees the
    // failure.
    VkDevice created = VK_NULL_HANDLE;
    const VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateDevice", result);
        return;
    }
    vk = created;
    // The slots were sized when the queue requests were built, so each queue handle has its place.
    // Queues belong to the device and are not destroyed individually.
    for (const VkDeviceQueueCreateInfo& queueInfo : queueInfos) {
        for (uint32_t i = 0; i < queueInfo.queueCount; i++) {
            vkGetDeviceQueue(vk, queueInfo.queueFamilyIndex, i,
                             &queueFamilies[queueInfo.queueFamilyIndex][i].vk);
        }
    }

    VkPhysicalDeviceMemoryProperties memoryProperties;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
    // The allocator holds memory of this device, so it is created after vk and released before it
    // in the destructor.
    allocator = std::make_unique<MemoryAllocator>(
        vk, memoryProperties, physicalDeviceProperties.limits.bufferImageGranularity, bufferDeviceAddressOn);
    bool hostVisibleDeviceLocal = false;
    uint64_t largestDeviceLocalHeap = 0;
    for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; i++) {
        const VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[i].propertyFlags;
        // Both flags must be on the same memory type. One device-local type and a separate
        // host-visible type do not count as memory the CPU can reach directly on the device.
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
            hostVisibleDeviceLocal = true;
        }
    }
    for (uint32_t i = 0; i < memoryProperties.memoryHeapCount; i++) {
        if (memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            // The largest device-local heap is taken, not the sum: heaps of 8 GiB and 256 MiB are
            // reported as 8 GiB of dedicated memory.
            largestDeviceLocalHeap =
                std::max<uint64_t>(largestDeviceLocalHeap, memoryProperties.memoryHeaps[i].size);
        }
    }
    description.dedicatedVideoMemory = largestDeviceLocalHeap;

    // The creation chain passed these core features unchanged, so what is stored here is what the
    // device was created with.
    coreFeatures = query.features.features;
    capabilities.geometryShader = coreFeatures.geometryShader;
    capabilities.raytracing = raytracingOn;
    capabilities.raytracingStateUpdate = false;
    // An enabled extension is not enough, since the driver must also name at least one sample
    // count for which locations can be set. The first test guards the second: without the
    // extension the properties were not queried.
    capabilities.sampleLocations = enabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME) &&
                                   sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.descriptorIndexing = descriptorIndexingOn;
    capabilities.scalarBlockLayout = scalarBlockLayoutOn;
    capabilities.samplerMirrorClampToEdge = enabled(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.presentWait = presentWaitOn;
    capabilities.displayTiming = enabled(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    // The comparison is strict: 512 << 20 is 536870912 bytes, and a device with exactly that much
    // does not prefer HDR.
    capabilities.preferHDR = description.dedicatedVideoMemory > (512ull << 20);
    capabilities.bufferDeviceAddress = bufferDeviceAddressOn;
    capabilities.uint8Indices = uint8IndicesOn;
    // Both conditions matter: a discrete card can also expose its own memory to the CPU, and the
    // device type keeps it from being counted as unified.
    capabilities.unifiedMemory =
        physicalDeviceProperties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU &&
        hostVisibleDeviceLocal;
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // Seen on llvmpipe of Mesa 22.3 and assumed of every llvmpipe until one is shown to sample right:
    // SampledTextureTest.ATexturePickedFromAnArrayAtRunTimeIsReadThroughTheSamplerTheProgramNames fails
    // on a driver with the fact set that samples right, which is when to narrow this by version.
    capabilities.arrayTexturesUseSlotSamplers =
        driverKnown && driverProperties.driverID == VK_DRIVER_ID_MESA_LLVMPIPE;

    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    const auto& di = descriptorIndexingProperties;
    // A range in one set that is visible to a stage counts against both limits, so the smaller one
    // holds: 1000000 per stage and 500000 per set give 500000.
    auto limit = [](uint32_t perStage, uint32_t perSet) { return std::min(perStage, perSet); };
    auto& boundless = capabilities.boundlessRangeLimits;
    using Type = RenderDescriptorRangeType;
    // With descriptor indexing on, the update-after-bind limits apply, which are often far higher
    // than the ordinary ones. Otherwise the indexing properties were not queried and the core
    // limits are used. The four values that follow are chosen the same way.
    const uint32_t uniformBuffers =
        descriptorIndexingOn
            ? limit(di.maxPerStageDescriptorUpdateAfterBindUniformBuffers,
                    di.maxDescriptorSetUpdateAfterBindUniformBuffers)
            : limit(limits.maxPerStageDescriptorUniformBuffers, limits.maxDescriptorSetUniformBuffers);
    const uint32_t sampledImages =
        descriptorIndexingOn
            ? limit(di.maxPerStageDescriptorUpdateAfterBindSampledImages,
                    di.maxDescriptorSetUpdateAfterBindSampledImages)
            : limit(limits.maxPerStageDescriptorSampledImages, limits.maxDescriptorSetSampledImages);
    const uint32_t storageImages =
        descriptorIndexingOn
            ? limit(di.maxPerStageDescriptorUpdateAfterBindStorageImages,
                    di.maxDescriptorSetUpdateAfterBindStorageImages)
            : limit(limits.maxPerStageDescriptorStorageImages, limits.maxDescriptorSetStorageImages);
    const uint32_t samplers =
        descriptorIndexingOn ? limit(di.maxPerStageDescriptorUpdateAfterBindSamplers,
                                     di.maxDescriptorSetUpdateAfterBindSamplers)
                             : limit(limits.maxPerStageDescriptorSamplers, limits.maxDescriptorSetSamplers);
    const uint32_t storageBuffers =
        descriptorIndexingOn
            ? limit(di.maxPerStageDescriptorUpdateAfterBindStorageBuffers,
                    di.maxDescriptorSetUpdateAfterBindStorageBuffers)
            : limit(limits.maxPerStageDescriptorStorageBuffers, limits.maxDescriptorSetStorageBuffers);
    boundless[uint32_t(Type::CONSTANT_BUFFER)] = uniformBuffers;
    // Vulkan counts uniform texel buffers against the sampled image limits and storage texel
    // buffers against the storage image limits, so formatted buffers share their numbers with
    // textures.
    boundless[uint32_t(Type::FORMATTED_BUFFER)] = sampledImages;
    boundless[uint32_t(Type::READ_WRITE_FORMATTED_BUFFER)] = storageImages;
    boundless[uint32_t(Type::TEXTURE)] = sampledImages;
    boundless[uint32_t(Type::READ_WRITE_TEXTURE)] = storageImages;
    boundless[uint32_t(Type::SAMPLER)] = samplers;
    // The structured and byte address kinds, read-only or writable, share the storage buffer
    // limit.
    for (Type type : {Type::STRUCTURED_BUFFER, Type::READ_WRITE_STRUCTURED_BUFFER, Type::BYTE_ADDRESS_BUFFER,
                      Type::READ_WRITE_BYTE_ADDRESS_BUFFER}) {
        boundless[uint32_t(type)] = storageBuffers;
    }
    // This is a fixed cap rather than a number read from the device; 0 tells callers that no such
    // range can be used without ray tracing.
    boundless[uint32_t(Type::ACCELERATION_STRUCTURE)] = raytracingOn ? 16 : 0;

    for (uint32_t format = 0; format < RenderFormatCount; format++) {
        const VkFormat vulkanFormat = toVk(RenderFormat(format));
        // A format without a Vulkan counterpart is not queried and its entry in formatProperties
        // keeps its initial value. The usages are still derived from that entry, so the capability
        // table is written for each format.
        if (vulkanFormat != VK_FORMAT_UNDEFINED) {
            vkGetPhysicalDeviceFormatProperties(physicalDevice, vulkanFormat, &formatProperties[format]);
        }
        // The published usages reflect optimal tiling alone; the linear tiling and buffer features
        // remain in formatProperties.
        capabilities.formatUsages[format] = formatUsagesOf(formatProperties[format].optimalTilingFeatures);
    }

    loadStoreOpNoneSupported = enabled(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);
    // Without the nullDescriptor feature Vulkan does not accept a null handle for a vertex buffer
    // binding, so a small real buffer is created. It is made by this device's own createBuffer, so
    // the step must stay behind the creation of the handle and the allocator.
    if (!nullDescriptorSupported) {
        RenderBufferDesc nullBufferDesc;
        nullBufferDesc.size = 16;
        nullBufferDesc.heapType = RenderHeapType::DEFAULT;
        nullBufferDesc.flags = RenderBufferFlag::VERTEX;
        nullBuffer = createBuffer(nullBufferDesc);
    }
}

// The order is fixed: the null buffer belongs to the device and goes before the allocator, and the
// allocator before the device whose memory it holds. A device whose construction failed early also
// comes through here, with nothing to release.
VulkanDevice::~VulkanDevice() {
    nullBuffer.reset();
    allocator.reset();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
    }
}

// Command pools and submissions are tied to a queue family, and this gives the one chosen for a
// list type. Types other than copy and compute fall to the direct family.
uint32_t VulkanDevice::familyFor(RenderCommandListType type) const {
    switch (type) {
    case RenderCommandListType::COPY:
        return queueFamilyIndices[2];
    case RenderCommandListType::COMPUTE:
        return queueFamilyIndices[1];
    default:
        return queueFamilyIndices[0];
    }
}

// A reference without a buffer gives 0 and its offset is ignored. Otherwise the offset is added in
// bytes: a buffer at 0x10000 with offset 0x40 gives 0x10040. The cast is unchecked, so the
// reference must come from this backend.
VkDeviceAddress VulkanDevice::bufferAddress(RenderBufferReference reference) const {
    const auto* buffer = static_cast<const VulkanBuffer*>(reference.ref);
    if (buffer == nullptr) {
        return 0;
    }
    return buffer->getDeviceAddress() + reference.offset;
}

// The result is a bit mask in which each Vulkan bit equals its sample count, so 0x7 means 1, 2 and
// 4 samples; RenderSampleCounts must use the same bits. The limits hold for the whole device and
// not for one format. A depth format added later must join this test, or it gets the colour
// counts.
RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
        format == RenderFormat::D16_UNORM) {
        return limits.framebufferDepthSampleCounts;
    }
    return limits.framebufferColorSampleCounts;
}

} // namespace quarn::vulkan

namespace quarn {

// Uses default-constructed debug options and shares the failure behaviour of the overload below.
std::unique_ptr<RenderInterface> createVulkanInterface() {
    return createVulkanInterface(VulkanDebugOptions());
}

// The constructor cannot return an error, so the instance handle is tested here. On failure the
// incomplete interface is destroyed and the caller gets null; the reason has already been printed
// to stderr.
std::unique_ptr<RenderInterface> createVulkanInterface(const VulkanDebugOptions& debugOptions) {
    auto renderInterface = std::make_unique<vulkan::VulkanInterface>(debugOptions);
    if (renderInterface->instance == VK_NULL_HANDLE) {
        return nullptr;
    }
    return renderInterface;
}

} // namespace quarn

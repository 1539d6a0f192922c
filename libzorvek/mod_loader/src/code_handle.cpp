/*
 * Judges the API version a library reports and words the detail of a refusal. validate_api_version
 * fills its detail only for a version that is present but unsupported, and
 * check_library_api_version relies on that to choose the form of its own detail.
 */
#include "zorvek/mod_loader/code_handle.hpp"

namespace zorvek::mods {

namespace {

constexpr uint32_t supported_api_version = 1;
constexpr uint32_t missing_api_version = 0xFFFFFFFF; // the stored -1 of a library without one

} // namespace

CodeModLoadError validate_api_version(uint32_t api_version, std::string& error_param) {
    if (api_version == supported_api_version) {
        return CodeModLoadError::Good;
    }
    if (api_version == missing_api_version) {
        return CodeModLoadError::NoApiVersion;
    }
    error_param = std::to_string(api_version);
    return CodeModLoadError::UnsupportedApiVersion;
}

CodeModLoadError check_library_api_version(uint32_t api_version, const std::string& file_name,
                                           std::string& error_param) {
    std::string version;
    const CodeModLoadError error = validate_api_version(api_version, version);
    if (error != CodeModLoadError::Good) {
        // For "a.so", a missing version gives "a.so" and version 2 gives "a.so:2".
        error_param = version.empty() ? file_name : file_name + ":" + version;
    }
    return error;
}

} // namespace zorvek::mods

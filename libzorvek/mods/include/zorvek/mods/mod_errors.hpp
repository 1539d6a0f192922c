// The mod system's recoverable failures: what went wrong opening a mod, loading it at game start,
// and loading its code. Each comes with a detail string from the operation that failed.
#pragma once

#include <cstdint>
#include <string>

namespace zorvek::mods {

enum class ModOpenError : int32_t {
    Good,
    DoesNotExist,
    NotAFileOrFolder,
    FileReadError,
    InvalidZipFile,
    MissingManifest,
    ManifestParseFailed,
    InvalidManifestSchema,
    IncorrectManifestFieldType,
    MissingConfigSchemaField,
    IncorrectConfigSchemaType,
    InvalidConfigSchemaDefault,
    InvalidVersionString,
    InvalidMinimumZorvekVersionString,
    InvalidDependencyString,
    MissingManifestField,
    DuplicateMod,
    WrongGame,
};

enum class ModLoadError : int32_t {
    Good,
    InvalidGame,
    RequiresNewerVersion,
    MissingDependency,
    WrongDependencyVersion,
    FailedToLoadCode,
    RomPatchConflict,
    InvalidRomPatch,
};

enum class CodeModLoadError : int32_t {
    Good,
    InternalError,
    SymbolFileWithoutBinary,
    BinaryWithoutSymbolFile,
    SymbolFileParseFailed,
    DependencyNotInManifest,
    OfflineLibraryLoadFailed,
    LibraryLoadFailed,
    NativeExportNotFound,
    ZorvekileFailed,
    ReferenceSymbolMissing,
    ImportNotFound,
    CallbackEventNotFound,
    ReplacedFunctionMissing,
    HooksUnavailable,
    HookedFunctionMissing,
    NotHookable,
    ReplacementNotFound,
    ReplacesPatchedFunction,
    ModConflict,
    DuplicateExports,
    OfflineModHooked,
    NoApiVersion,
    UnsupportedApiVersion,
};

// The English message of each code. Any thread.
std::string open_error_to_string(ModOpenError error);
std::string load_error_to_string(ModLoadError error);
std::string code_load_error_to_string(CodeModLoadError error);

} // namespace zorvek::mods

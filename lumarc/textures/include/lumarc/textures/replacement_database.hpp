// The database of a texture replacement pack ("lumarc.json" at the pack's root): which game textures
// the pack replaces (by their 64-bit texture hash), where each replacement image lies (an explicit
// path or the pack's automatic naming scheme), and how each is loaded and sampled (operation and
// shift, per entry or through the defaults and wildcard filters).
//
// The database has no lock of its own: the texture cache reads, resolves and edits it under its
// texture-map mutex.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Lumarc {

class FileSystem;

enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };
enum class ReplacementAutoPath : uint32_t { Lumarc = 0, Rice = 1 };

// The texts the file uses for each value.
std::string_view toString(ReplacementOperation operation);
std::string_view toString(ReplacementShift shift);
std::string_view toString(ReplacementAutoPath autoPath);

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Lumarc;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    // The texture-hash version the pack's hashes were computed with.
    uint32_t hashVersion = 5;

    bool operator==(const ReplacementConfiguration&) const = default;
};

struct ReplacementHashes {
    std::string lumarc; // 16 lower-case hexadecimal digits
    std::string rice;   // the key of the Rice naming scheme

    bool operator==(const ReplacementHashes&) const = default;
};

struct ReplacementTexture {
    std::string path; // relative to the pack root; empty asks for the automatic path
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;

    bool operator==(const ReplacementTexture&) const = default;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;

    bool operator==(const ReplacementOperationFilter&) const = default;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;

    bool operator==(const ReplacementShiftFilter&) const = default;
};

// One database entry matched to an image that exists in one pack.
struct ReplacementResolvedPath {
    uint32_t directoryIndex = 0;
    uint64_t hash = 0;
    std::string relativePath;                                            // "/" separators
    ReplacementOperation operation = ReplacementOperation::Auto;         // effective
    ReplacementOperation databaseOperation = ReplacementOperation::Auto; // as the entry says
    ReplacementShift shift = ReplacementShift::Auto;                     // effective
    ReplacementShift databaseShift = ReplacementShift::Auto;             // as the entry says
    // The pack load a match was found in: a match outlives neither the load nor the clear after it,
    // since directory indices name other packs then.
    uint64_t generation = 0;

    bool operator==(const ReplacementResolvedPath&) const = default;
};

using ReplacementResolvedPathMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;

// Whole-text match, byte by byte, letter case significant: "*" matches any run (also "/"), "?" one
// byte. Linear in time for every pattern (one backtrack point: the last "*").
bool matchWildcard(std::string_view text, std::string_view pattern);

struct ReplacementDatabase {
    // Nesting deeper than this is refused before the JSON layer sees the text.
    static constexpr uint32_t MaxJsonDepth = 64;

    ReplacementConfiguration configuration;
    std::vector<ReplacementTexture> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    // Texture hash -> index into `textures`; rebuilt after every read.
    std::unordered_map<uint64_t, uint32_t> hashMap;

    // Reads a parsed database. A value of the wrong JSON type, or a number that is not an unsigned
    // 32-bit integer, fails the whole read: `error` says where and why, `out` is left unchanged.
    static bool fromJson(const nlohmann::json& json, ReplacementDatabase& out, std::string& error);
    // Parses the file's text (refusing nesting deeper than MaxJsonDepth) and reads it as fromJson
    // does, with the same results and messages, without building the JSON layer's tree.
    static bool fromText(std::string_view text, ReplacementDatabase& out, std::string& error);
    nlohmann::json toJson() const;
    // The file's text: toJson indented by four, with a final line break. False (and the JSON
    // layer's message in `error`) when a text is not valid UTF-8.
    bool toText(std::string& out, std::string& error) const;

    uint32_t addReplacement(const ReplacementTexture& texture);
    ReplacementTexture getReplacement(uint64_t hash) const;
    void buildHashMap();

    ReplacementOperation resolveOperation(std::string_view relativePath,
                                          ReplacementOperation operation) const;
    ReplacementShift resolveShift(std::string_view relativePath, ReplacementShift shift) const;
    void resolveOperations(ReplacementResolvedPathMap& resolvedPaths) const;
    void resolveShifts(ReplacementResolvedPathMap& resolvedPaths) const;

    // Matches the entries against one pack's files: every entry that finds its image adds its
    // resolved path (the first entry for a hash wins); paths whose effective operation is Preload
    // also go into `preloadPaths` when given. File-system errors leave as exceptions.
    void resolvePaths(const FileSystem& fileSystem, uint32_t directoryIndex,
                      ReplacementResolvedPathMap& resolvedPaths,
                      std::unordered_set<std::string>* preloadPaths) const;

    static std::string hashToString(uint64_t hash);
    // Leading hexadecimal digits (either case); none gives 0, and so do more than 16.
    static uint64_t stringToHash(std::string_view text);
    static std::string removeKnownExtension(std::string_view path);
};

} // namespace Lumarc

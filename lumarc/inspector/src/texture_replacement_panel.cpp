/*
 * Draws the controls for replacing textures from packs: a panel for one texture hash, a tab for
 * the loaded packs and a readout of the texture pool. The panel and the tab copy the cache's pack
 * state under its lock, draw from that copy and hand a changed value back through the cache's
 * setters. File dialogs are put off with afterFrame until the frame is over, so what they choose
 * shows from a later frame on. A refused image goes the same way, through a file-level variable
 * that the next panel drawn for that hash turns into a popup.
 */
#include "lumarc/inspector/texture_replacement_panel.hpp"

#include "lumarc/file_dialog.hpp"
#include "lumarc/inspector/inspector.hpp"
#include "lumarc/state.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "widgets.hpp"

#include <cinttypes>
#include <cstdio>
#include <imgui.h>
#include <mutex>
#include <optional>

namespace Lumarc {
namespace {

constexpr const char* directory_only_text =
    "Properties can only be edited when loading a texture pack as a single directory.";

// What the panel and the tab read of the cache, copied under its lock.
struct PackView {
    std::vector<ReplacementDirectory> directories;
    bool singleDirectory = false;
    ReplacementConfiguration configuration;
    // Empty when no hash was asked for, when no pack names it, or when the entry that wins has a
    // zero hash.
    std::optional<ReplacementResolvedPath> entry;
};

// The lock is held just for the copy and is released on return, before the callers draw or call
// the cache's setters. Changing the returned view leaves the cache as it was.
PackView viewPacks(TextureCache& cache, std::optional<uint64_t> hash) {
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    PackView view{map.directories, map.singleDirectory, map.database.configuration, std::nullopt};
    if (hash) {
        // The last loaded pack that names the hash wins.
        for (auto table = map.resolvedPaths.rbegin(); table != map.resolvedPaths.rend(); ++table) {
            if (auto found = table->find(*hash); found != table->end()) {
                // An entry with a zero hash still ends the search: if the last pack has one for
                // this hash and an earlier pack a real one, the view stays without an entry.
                if (found->second.hash != 0) {
                    view.entry = found->second;
                }
                break;
            }
        }
    }
    return view;
}

void messagePopup(const char* name, const char* text, const char* button) {
    // ImGui wants EndPopup only after a BeginPopupModal that returned true, so it stays inside the
    // branch.
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(text);
        if (ImGui::Button(button)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

using LoadPacks = std::function<void(const std::vector<ReplacementDirectory>&)>;

// Once the frame is over: the dialog once, or repeated until it is cancelled, each choice a pack;
// the packs chosen, if any, are loaded.
void choosePacksAfterFrame(std::filesystem::path (*dialog)(), bool repeat, const LoadPacks& loadPacks) {
    // The captures are copies, the std::function included, since the caller's arguments may be
    // gone by the time this runs.
    afterFrame([dialog, repeat, loadPacks] {
        std::vector<ReplacementDirectory> chosen;
        // An empty path means cancelled and ends the loop. Without repeat the step itself yields
        // an empty path, so one choice is taken. With repeat, choosing a, then b, then cancelling
        // loads both in one call, in that order.
        for (std::filesystem::path path = dialog(); !path.empty();
             path = repeat ? dialog() : std::filesystem::path{}) {
            chosen.emplace_back(path, "");
        }
        if (!chosen.empty()) {
            loadPacks(chosen);
        }
    });
}

std::filesystem::path choosePackFile() {
    return FileDialog::getOpenFilename({{"LMZ Files", "lmz"}});
}

// The hash whose chosen image the pack refused after the last frame: its panel says so next.
std::optional<uint64_t> refusedReplacement;

} // namespace

// Resolves both paths first, so that links and dot segments do not hide a common directory.
// /packs/a/tex/x.png against /packs/a gives tex/x.png, and /packs/b/x.png gives ../b/x.png, which
// is not empty and is left for the cache to judge. Different roots give an empty path.
std::filesystem::path packRelativePath(const std::filesystem::path& chosen,
                                       const std::filesystem::path& directory) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(chosen, error);
    const std::filesystem::path base = std::filesystem::weakly_canonical(directory, error);
    return file.lexically_relative(base);
}

void drawTextureReplacementPanel(TextureReplacementContext& context, uint64_t hash,
                                 ReplacementShift newShift) {
    TextureCache& cache = *context.textureCache;
    // Sixteen hexadecimal digits and the terminator. The same text, without the 0x, goes to the
    // clipboard.
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016" PRIx64, hash);
    ImGui::Text("Hash: 0x%s", hex);
    ImGui::SameLine();
    if (ImGui::Button("Replace")) {
        const PackView view = viewPacks(cache, std::nullopt);
        // The single-directory test comes first because the last branch takes directories.front(),
        // which needs a list that is not empty.
        if (!view.singleDirectory) {
            ImGui::OpenPopup(context.directoryOnlyPopup);
        } else if (view.configuration.hashVersion <= 4) {
            ImGui::OpenPopup(context.outdatedPopup);
        } else {
            // The hash, shift and directory are copied, but the cache is held by reference and
            // must outlive the frame. The context is not captured, so a refusal is left in
            // refusedReplacement for a later draw to report.
            afterFrame([&cache, hash, newShift, directory = view.directories.front().path] {
                const std::filesystem::path chosen =
                    FileDialog::getOpenFilename({{"Image Files", "dds,png"}});
                if (chosen.empty()) {
                    return;
                }
                const std::filesystem::path relative = packRelativePath(chosen, directory);
                // A path the pack cannot hold (another root, or one the cache refuses) is said, not lost.
                if (relative.empty() || !cache.addReplacement(hash, relative.string(), newShift)) {
                    refusedReplacement = hash;
                }
            });
        }
    }
    // An empty optional equals no hash, so this is false until a refusal. The reset makes the
    // popup open once, and a panel for another hash leaves the refusal waiting.
    if (refusedReplacement == hash) {
        ImGui::OpenPopup(context.errorPopup);
        refusedReplacement.reset();
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(hex);
    }
    // The popups are drawn at the same ID level as the OpenPopup calls above; ImGui would not
    // match the names from inside another ID scope.
    messagePopup(context.errorPopup, "The texture must be relative to the current texture pack's directory.",
                 "Close##replaceError");
    messagePopup(context.outdatedPopup,
                 "The texture database must be upgraded before being able to do manual replacements (use the "
                 "texture hasher tool).",
                 "Close##replaceOutdated");
    messagePopup(context.directoryOnlyPopup,
                 "Textures can only be replaced when loading a texture pack as a single directory.",
                 "Close##replaceDirectoryOnly");

    // Copied anew, this time with the entry for the hash, and not const because the combos write
    // into it.
    PackView view = viewPacks(cache, hash);
    if (!view.entry) {
        return;
    }
    ImGui::BeginDisabled(!view.singleDirectory);
    ImGui::Text("Replacement: %s", view.entry->relativePath.c_str());
    // The names must stand in the order of the enum's values, since enumCombo casts the index. The
    // choice lands in the copy first, and the setter carries it to the cache.
    if (enumCombo("Shift", view.entry->databaseShift, {"None", "Half", "Auto"})) {
        cache.setReplacementShift(hash, view.entry->databaseShift);
    }
    if (enumCombo("Operation", view.entry->databaseOperation, {"Preload", "Stream", "Stall", "Auto"})) {
        cache.setReplacementOperation(hash, view.entry->databaseOperation);
    }
    ImGui::EndDisabled();
    if (!view.singleDirectory) {
        ImGui::TextUnformatted(directory_only_text);
    }
}

// One copy of the pack state serves the whole tab, so the buttons at the bottom still go by what
// was loaded when the draw began.
void drawTexturesTab(TexturesTabTarget& target) {
    TextureCache& cache = *target.textureCache;
    PackView view = viewPacks(cache, std::nullopt);
    for (const ReplacementDirectory& directory : view.directories) {
        ImGui::Text("Texture replacement path: %s", directory.path.string().c_str());
    }
    if (!view.directories.empty()) {
        ImGui::BeginDisabled(!view.singleDirectory);
        if (enumCombo("Default Shift", view.configuration.defaultShift, {"None", "Half"})) {
            cache.setReplacementDefaultShift(view.configuration.defaultShift);
        }
        if (enumCombo("Default Operation", view.configuration.defaultOperation,
                      {"Preload", "Stream", "Stall"})) {
            cache.setReplacementDefaultOperation(view.configuration.defaultOperation);
        }
        // Reads the copy the combo has just written, so the warning appears or goes in the frame
        // of the change.
        if (view.configuration.defaultOperation != ReplacementOperation::Stream) {
            ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
            ImGui::TextUnformatted("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!view.singleDirectory) {
            ImGui::TextUnformatted(directory_only_text);
        }
    }
    ImGui::BeginChild("##textureReplacements",
                      ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y - 64.0f));
    ImGui::EndChild();

    State& state = *target.state;
    // Read once before the buttons, so that the label and the branch taken on a click agree.
    const bool dumping = !state.textureDumpFolder.empty();
    // One action a frame, the first clicked.
    if (ImGui::Button("Load pack")) {
        // A click ends the chain, so the buttons after it in the chain are not drawn in that
        // frame; their SameLine calls are skipped with them.
        choosePacksAfterFrame(choosePackFile, false, target.loadPacks);
    } else if (ImGui::SameLine(); ImGui::Button("Load directory")) {
        choosePacksAfterFrame(FileDialog::getDirectoryPath, false, target.loadPacks);
    } else if (ImGui::SameLine(); ImGui::Button("Save directory")) {
        cache.saveReplacementDatabase();
    } else if (ImGui::SameLine();
               ImGui::Button(dumping ? "Stop dumping textures" : "Start dumping textures")) {
        if (dumping) {
            state.textureDumpFolder.clear();
        } else {
            // Cancelling gives an empty folder, which is the state that counts as not dumping.
            afterFrame([&state] {
                state.textureDumpFolder = FileDialog::getDirectoryPath();
                // Every texture is written once more into the new folder.
                state.textureUploadTracker.dumpedHashes.clear();
            });
        }
    }
    if (view.singleDirectory) {
        ImGui::SameLine();
        if (ImGui::Button("Remove unused entries")) {
            cache.removeUnusedEntriesFromDatabase();
        }
    }
    if (!view.directories.empty()) {
        ImGui::SameLine();
        if (ImGui::Button("Unload textures")) {
            cache.clearReplacementDirectories();
        }
    }
    if (ImGui::Button("Load packs")) {
        // Repeats the dialog until it is cancelled and loads all the choices together, where "Load
        // pack" takes one.
        choosePacksAfterFrame(choosePackFile, true, target.loadPacks);
    }
    ImGui::SameLine();
    if (ImGui::Button("Load directories")) {
        choosePacksAfterFrame(FileDialog::getDirectoryPath, true, target.loadPacks);
    }
}

void drawTexturePoolStatistics(TextureCache& cache) {
    uint64_t used = 0, cached = 0, limit = 0;
    cache.getReplacementPoolStats(used, cached, limit);
    // The pool sizes are divided by 1024 * 1024, so 536870912 bytes print as 512.0 MB.
    constexpr double mib = 1048576.0;
    ImGui::NewLine();
    ImGui::Text("Texture Pool Used: %.1f MB\n", static_cast<double>(used) / mib);
    ImGui::Text("Texture Pool Cached: %.1f MB\n", static_cast<double>(cached) / mib);
    ImGui::Text("Texture Pool Limit: %1.f MB\n", static_cast<double>(limit) / mib);
    // Dividing by 1000 turns microseconds into the milliseconds of the label: 2500 prints as
    // 2.500000ms.
    ImGui::Text("Average Texture Stream: %fms\n",
                static_cast<double>(cache.getAverageStreamLoadTime()) / 1000.0);
}

} // namespace Lumarc

// Test fixtures: a render interface that records what it is asked to draw, a system interface that
// keeps messages, and a context with the test font loaded.
#pragma once

#include "uidoc/context.hpp"
#include "uidoc/controls.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace uidoc::testing {

inline const char* const test_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const test_font_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class RecordingRenderInterface : public RenderInterface {
public:
    struct Draw {
        std::vector<Vertex> vertices;
        std::vector<int> indices;
        TextureHandle texture;
        Vector2 translation;
        bool scissor;
        int scissor_region[4];
    };

    void render_geometry(const Vertex* vertices, int vertex_count, const int* indices, int index_count,
                         TextureHandle texture, Vector2 translation) override {
        if (texture != 0 && live.count(texture) == 0)
            ++draws_with_dead_textures;
        draws.push_back({std::vector<Vertex>(vertices, vertices + vertex_count),
                         std::vector<int>(indices, indices + index_count),
                         texture,
                         translation,
                         scissor,
                         {region[0], region[1], region[2], region[3]}});
    }
    void enable_scissor_region(bool enable) override { scissor = enable; }
    void set_scissor_region(int x, int y, int width, int height) override {
        region[0] = x, region[1] = y, region[2] = width, region[3] = height;
    }
    bool load_texture(TextureHandle& handle, int& width, int& height, const std::string& source) override {
        if (source.rfind("missing", 0) == 0)
            return false;
        // "WxH.png" names a texture of that size.
        if (std::sscanf(source.c_str(), "%dx%d", &width, &height) != 2)
            width = height = 16;
        handle = next_handle++;
        live.insert(handle);
        ++textures_loaded;
        loaded_sources.push_back(source);
        return true;
    }
    bool generate_texture(TextureHandle& handle, const uint8_t*, int width, int height) override {
        handle = next_handle++;
        live.insert(handle);
        ++textures_generated;
        largest_generated = std::max({largest_generated, width, height});
        return true;
    }
    void release_texture(TextureHandle handle) override {
        ++textures_released;
        live.erase(handle);
        if (rendering)
            ++released_while_rendering;
    }
    void set_transform(const float*) override {}

    std::vector<Draw> draws;
    bool scissor = false;
    int region[4] = {0, 0, 0, 0};
    TextureHandle next_handle = 100;
    int textures_loaded = 0, textures_generated = 0, textures_released = 0;
    std::vector<std::string> loaded_sources;
    std::set<TextureHandle> live;
    int largest_generated = 0;
    // Set by a test around a render: a texture released then may still be drawn by the frame.
    bool rendering = false;
    int released_while_rendering = 0, draws_with_dead_textures = 0;
};

// Keeps messages and the cursors asked for; its clipboard is a string. The clock stands still unless
// a test moves it.
class RecordingSystemInterface : public SystemInterface {
public:
    double elapsed_time() override { return time; }
    void log_message(LogType, std::string_view message) override { messages.emplace_back(message); }
    void set_mouse_cursor(std::string_view name) override { cursors.emplace_back(name); }
    void set_clipboard_text(std::string_view text) override { clipboard = text; }
    void get_clipboard_text(std::string& text) override { text = clipboard; }
    std::vector<std::string> messages;
    std::vector<std::string> cursors;
    std::string clipboard;
    double time = 0.0;
};

struct TestContext {
    RecordingRenderInterface render;
    RecordingSystemInterface system;
    Context context{"test", 800, 600, render, system};

    TestContext() {
        context.load_font_face(test_font, true);
        context.load_font_face(test_font_bold);
    }
    // Unloads the document and forgets what was recorded for it.
    void discard(Document* document) {
        context.unload_document(document);
        system.messages.clear();
        render.draws.clear();
    }
    // One frame as the application runs it: update, then render.
    void frame() {
        context.update();
        render.rendering = true;
        context.render();
        render.rendering = false;
    }
    Document& load(std::string_view markup) {
        Document* document = context.load_document_from_memory(markup, "test.rml");
        document->show();
        document->update();
        return *document;
    }
};

// A text field's value with '|' at the caret and '^' at the anchor when they differ.
inline std::string marked_selection(const ElementFormControlInput& input) {
    std::string out = input.value();
    const size_t caret = input.caret();
    const size_t anchor = caret == input.selection_start() ? input.selection_end() : input.selection_start();
    if (anchor > caret)
        out.insert(anchor, "^");
    out.insert(caret, "|");
    if (anchor < caret)
        out.insert(anchor, "^");
    return out;
}

} // namespace uidoc::testing

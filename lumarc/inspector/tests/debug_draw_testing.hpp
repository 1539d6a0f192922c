// What tests put into a debug-draw context's lists, which nothing in the program fills yet.
#pragma once

#include "lumarc/inspector/debug_draw.hpp"

#include <vector>

namespace Lumarc {

struct DebugDrawTesting {
    // Appends vertices of that kind to the current layer's unsorted or sorted list.
    static void add(DebugDrawContext& context, bool sorted, DebugPrimitive kind,
                    const std::vector<DebugDrawVertex>& vertices) {
        std::vector<DebugDrawContext::VertexList>& set = sorted ? context.sorted_ : context.unsorted_;
        DebugDrawContext::VertexList& list = context.list(set, context.currentLayer_, kind);
        list.insert(list.end(), vertices.begin(), vertices.end());
    }
    static void addText(DebugDrawContext& context, const std::string& text) {
        context.texts_[context.currentLayer_].push_back({{0.0f, 0.0f, 0.0f},
                                                         0,
                                                         static_cast<uint32_t>(context.textBuffer_.size()),
                                                         static_cast<uint32_t>(text.size())});
        context.textBuffer_ += text;
    }
};

} // namespace Lumarc

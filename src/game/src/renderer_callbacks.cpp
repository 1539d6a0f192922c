/*
 * Stores a copy of the renderer callbacks and hands it out by reference, so a later set shows
 * through references already held.
 */
#include "zorvek/game/renderer_callbacks.hpp"

namespace zorvek {
namespace {
kavrin::RendererCallbacks registered_renderer_callbacks;
} // namespace

void set_renderer_callbacks(const kavrin::RendererCallbacks& callbacks) {
    registered_renderer_callbacks = callbacks;
}

const kavrin::RendererCallbacks& renderer_callbacks() {
    return registered_renderer_callbacks;
}

} // namespace zorvek

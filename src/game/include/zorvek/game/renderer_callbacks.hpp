// The store of the renderer's callbacks that the program hands to the runtime.
#pragma once

#include "kavrin/callbacks.hpp"

namespace zorvek {

// The renderer's context factory, which the renderer front registers before the program starts
// (main thread). Without one the runtime's graphics thread stops the program with its message.
void set_renderer_callbacks(const kavrin::RendererCallbacks& callbacks);
const kavrin::RendererCallbacks& renderer_callbacks();

} // namespace zorvek

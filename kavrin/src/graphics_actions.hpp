// The queue of actions for the Gfx Thread: the OS layer's natives and the VI Thread push to it
// (kavrin/graphics.hpp), the Gfx Thread takes from it through the call tests use without the thread.
#pragma once

#include "kavrin/graphics.hpp"
#include "kavrin/testing/graphics_hooks.hpp"

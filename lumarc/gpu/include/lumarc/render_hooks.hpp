// The three hooks through which the user interface draws into the renderer's frames. Empty until
// the user interface registers them, which happens before any renderer thread exists.
#pragma once

#include <quarn/render_interface.hpp>

namespace Lumarc {

using RenderHookInit = void (*)(quarn::RenderInterface* renderInterface, quarn::RenderDevice* device);
// Records the user interface into a presented frame.
using RenderHookDraw = void (*)(quarn::RenderCommandList* commandList, quarn::RenderFramebuffer* framebuffer);
using RenderHookDeinit = void (*)();

void setRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit);
RenderHookInit getRenderHookInit();
RenderHookDraw getRenderHookDraw();
RenderHookDeinit getRenderHookDeinit();

} // namespace Lumarc

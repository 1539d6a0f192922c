/*
 * Keeps the three hooks in plain globals without a lock, so they must be set before other threads
 * read them; a getter returns null until then.
 */
#include "lumarc/render_hooks.hpp"

namespace Lumarc {
namespace {

RenderHookInit hookInit = nullptr;
RenderHookDraw hookDraw = nullptr;
RenderHookDeinit hookDeinit = nullptr;

} // namespace

void setRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit) {
    hookInit = init;
    hookDraw = draw;
    hookDeinit = deinit;
}

RenderHookInit getRenderHookInit() {
    return hookInit;
}

RenderHookDraw getRenderHookDraw() {
    return hookDraw;
}

RenderHookDeinit getRenderHookDeinit() {
    return hookDeinit;
}

} // namespace Lumarc

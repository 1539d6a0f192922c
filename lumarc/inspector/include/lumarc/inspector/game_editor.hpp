// The inspector's "Game editor" window: one frame of it per full synchronisation (and per screen
// update while the debugger is paused), on the display-list thread.
#pragma once

namespace Lumarc {

class Application;

// Builds one inspector frame over the workload the state noted last; nothing while no inspector is
// open.
void drawGameEditor(Application& app);

} // namespace Lumarc

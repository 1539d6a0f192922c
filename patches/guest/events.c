/* The patch set's events. A call to one of these is translated as firing the event; the bodies
   never run. */
#include "patches.h"

PATCH_EVENT(zorvek_on_init) {}

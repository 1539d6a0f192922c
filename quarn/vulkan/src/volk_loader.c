/* volk's loader, compiled into the backend (Debian ships it as a source file). */
#include <volk.c>

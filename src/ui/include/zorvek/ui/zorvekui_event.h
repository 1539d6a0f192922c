/* The event a mod's UI callback receives, laid out alike for mod C code and the host:
 *
 *     void callback(uint32_t element, const ZorvekuiEvent* event, uint32_t userdata);
 *
 * The event lives on the mod's stack for the length of the call; a Text event's string is a copy
 * freed when the callback returns. Every field is a 32-bit word: floats as single precision,
 * booleans 0 or 1. */
#ifndef ZORVEK_UI_ZORVEKUI_EVENT_H
#define ZORVEK_UI_ZORVEKUI_EVENT_H

#include <stdint.h>

/* Mod code sees guest pointers; the host sees their 32-bit guest addresses. */
#if defined(__mips__)
typedef const char* ZorvekuiGuestString;
#else
typedef uint32_t ZorvekuiGuestString;
#endif

enum {
    ZORVEKUI_EVENT_CLICK = 1,
    ZORVEKUI_EVENT_FOCUS = 2,
    ZORVEKUI_EVENT_HOVER = 3,
    ZORVEKUI_EVENT_ENABLE = 4,
    ZORVEKUI_EVENT_DRAG = 5,
    ZORVEKUI_EVENT_TEXT = 6,
    ZORVEKUI_EVENT_UPDATE = 7,
    ZORVEKUI_EVENT_NAVIGATE = 8,
    ZORVEKUI_EVENT_MOUSE_BUTTON = 9
};

/* Drag phases: 1 start, 2 move, 3 end. Directions: 0 up, 1 right, 2 down, 3 left. Buttons: 0 left,
 * 1 right, 2 middle. */
typedef struct ZorvekuiEvent {
    uint32_t type;
    union {
        struct {
            float x, y;
        } click;
        struct {
            uint32_t active;
        } focus, hover, enable;
        struct {
            float x, y;
            uint32_t phase;
        } drag;
        struct {
            ZorvekuiGuestString text;
        } text;
        struct {
            uint32_t direction;
        } navigate;
        struct {
            float x, y;
            uint32_t button;
            uint32_t pressed;
        } mouse_button;
    } payload;
} ZorvekuiEvent;

#endif

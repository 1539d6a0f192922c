/* Mod code that sets an element's width over and over through the UI export. */
typedef unsigned int u32;

void zorvekui_set_width(u32 target, float value, u32 unit) __attribute__((weak));

void set_width_loop(u32 element, u32 count) {
    for (u32 i = 0; i < count; i++) {
        zorvekui_set_width(element, (float)(i & 255), 1);
    }
}

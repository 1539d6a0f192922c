/* The reference run's stand-ins for the exports: each records its number and the raw words of its
   arguments, all taken as integers, so floats show as the bits the caller put in the registers. */
typedef unsigned int u32;

extern u32* record_cursor;

static void put(u32 word) {
    *record_cursor++ = word;
}

void zorvekui_create_slider(u32 a0, u32 a1, u32 a2, u32 a3, u32 s16, u32 s20, u32 s24) {
    put(17), put(a0), put(a1), put(a2), put(a3), put(s16), put(s20), put(s24);
}
void zorvekui_set_width(u32 a0, u32 a1, u32 a2) {
    put(24), put(a0), put(a1), put(a2);
}
void zorvekui_set_opacity(u32 a0, u32 a1) {
    put(65), put(a0), put(a1);
}
void zorvekui_set_flex_grow(u32 a0, u32 a1) {
    put(68), put(a0), put(a1);
}
void zorvekui_set_input_value_float(u32 a0, u32 a1) {
    put(93), put(a0), put(a1);
}
void zorvekui_set_nav(u32 a0, u32 a1, u32 a2) {
    put(97), put(a0), put(a1), put(a2);
}
void zorvekui_set_context_captures_mouse(u32 a0, u32 a1) {
    put(8), put(a0), put(a1);
}
void zorvekui_set_margin_auto(u32 a0) {
    put(42), put(a0);
}
void zorvekui_register_callback(u32 a0, u32 a1, u32 a2) {
    put(98), put(a0), put(a1), put(a2);
}

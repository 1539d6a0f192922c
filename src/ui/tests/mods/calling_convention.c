/* Calls of UI exports with fixed arguments of every kind the convention passes differently: floats
   after an integer (in a1 to a3), and words beyond the fourth (on the stack at sp+16, +20, +24).
   Under qemu-mips the exports are stubs that record the raw words; translated, the host records
   what the exports' own decoding reads. */
typedef unsigned int u32;

#define UI_IMPORT(name, parameters) void name parameters __attribute__((weak))
UI_IMPORT(zorvekui_create_slider,
          (u32 context, u32 parent, u32 type, float min, float max, float step, float initial));
UI_IMPORT(zorvekui_set_width, (u32 target, float value, u32 unit));
UI_IMPORT(zorvekui_set_opacity, (u32 target, float opacity));
UI_IMPORT(zorvekui_set_flex_grow, (u32 target, float grow));
UI_IMPORT(zorvekui_set_input_value_float, (u32 element, float value));
UI_IMPORT(zorvekui_set_nav, (u32 element, u32 direction, u32 target));
UI_IMPORT(zorvekui_set_context_captures_mouse, (u32 context, u32 captures));
UI_IMPORT(zorvekui_set_margin_auto, (u32 target));
UI_IMPORT(zorvekui_register_callback, (u32 element, u32 callback, u32 userdata));

/* Where the stubs write their records (the reference run only). */
u32* record_cursor;

unsigned run_tests(unsigned char* out) {
    record_cursor = (u32*)out;
    zorvekui_create_slider(3, 0xFFFFFFFEu, 2, 1.5f, 2.5f, 0.25f, -3.75f);
    zorvekui_set_width(0x40000005u, 12.5f, 1);
    zorvekui_set_opacity(7, 0.5f);
    zorvekui_set_flex_grow(0xFFFFFFFEu, -1.0f);
    zorvekui_set_input_value_float(9, 1e-30f);
    zorvekui_set_nav(0x40000001u, 2, 0x40000003u);
    zorvekui_set_context_captures_mouse(4, 1);
    zorvekui_set_margin_auto(6);
    zorvekui_register_callback(0x40000010u, 0x80001234u, 0xFFFFFFFFu);
    return (unsigned)((unsigned char*)record_cursor - out);
}

/* A mod that builds a panel of every widget through the UI exports, styles it, reads values back
   and receives its button's events through a callback. */
#include "zorvek/ui/zorvekui_event.h"

typedef uint32_t u32;

/* A weak symbol that nothing defines resolves to address zero at link time, so the mod builds
   without the exports, and a call to one that was never supplied would jump to null. */
#define UI_IMPORT(result, name, parameters) result name parameters __attribute__((weak))
UI_IMPORT(u32, zorvekui_create_context, (void));
UI_IMPORT(void, zorvekui_open_context, (u32 context));
UI_IMPORT(void, zorvekui_close_context, (u32 context));
UI_IMPORT(void, zorvekui_show_context, (u32 context));
UI_IMPORT(u32, zorvekui_context_root, (void));
UI_IMPORT(u32, zorvekui_create_element, (u32 context, u32 parent));
UI_IMPORT(u32, zorvekui_create_button, (u32 context, u32 parent, const char* text, u32 style));
UI_IMPORT(u32, zorvekui_create_label, (u32 context, u32 parent, const char* text, u32 style));
UI_IMPORT(u32, zorvekui_create_textinput, (u32 context, u32 parent));
UI_IMPORT(u32, zorvekui_create_passwordinput, (u32 context, u32 parent));
UI_IMPORT(u32, zorvekui_create_labelradio, (u32 context, u32 parent, const char* const* options, u32 count));
UI_IMPORT(u32, zorvekui_create_slider,
          (u32 context, u32 parent, u32 type, float min, float max, float step, float initial));
UI_IMPORT(void, zorvekui_set_flex_direction, (u32 target, u32 direction));
UI_IMPORT(void, zorvekui_set_width, (u32 target, float value, u32 unit));
UI_IMPORT(void, zorvekui_set_padding, (u32 target, float value, u32 unit));
UI_IMPORT(void, zorvekui_set_gap, (u32 target, float value, u32 unit));
UI_IMPORT(void, zorvekui_set_opacity, (u32 target, float opacity));
UI_IMPORT(void, zorvekui_set_height_auto, (u32 target));
UI_IMPORT(void, zorvekui_set_background_color, (u32 target, const unsigned char* colour));
UI_IMPORT(void, zorvekui_set_text, (u32 element, const char* text));
UI_IMPORT(void, zorvekui_set_input_text, (u32 element, const char* text));
UI_IMPORT(void, zorvekui_set_input_value_u32, (u32 element, u32 value));
UI_IMPORT(u32, zorvekui_get_input_value_u32, (u32 element));
UI_IMPORT(float, zorvekui_get_input_value_float, (u32 element));
UI_IMPORT(void, zorvekui_set_nav, (u32 element, u32 direction, u32 target));
UI_IMPORT(void, zorvekui_register_callback,
          (u32 element, void (*callback)(u32, const ZorvekuiEvent*, u32), u32 userdata));

/* What the test reads back. */
ZorvekuiEvent last_event;
/* Kept apart from last_event, which the next event of another type overwrites. It stays all zero
   until the first click. */
ZorvekuiEvent last_click;
u32 clicks;
/* Holds at most 63 bytes of text and the terminator. */
char last_text[64];
u32 last_element;
u32 last_userdata;
u32 callback_calls;
u32 read_back_radio;
float read_back_slider;
u32 built_context, built_text, built_slider;

/* Serves the button, the text input and the slider alike; userdata (0x44, 0x55 or 0x66 in
   build_panel) tells which registration made the call. */
static void on_event(u32 element, const ZorvekuiEvent* event, u32 userdata) {
    last_event = *event;
    if (event->type == ZORVEKUI_EVENT_CLICK) {
        last_click = *event;
        clicks++;
    }
    last_element = element;
    last_userdata = userdata;
    /* Emptied on every event, so after one that carries no text the buffer doesn't show the text
       of an earlier one. */
    last_text[0] = 0;
    if (event->type == ZORVEKUI_EVENT_TEXT) {
        u32 i = 0;
        /* The test on i + 1 keeps the last byte free: longer text stops with i at 63, where the
           terminator then goes. */
        for (; i + 1 < sizeof(last_text) && event->payload.text.text[i] != 0; i++) {
            last_text[i] = event->payload.text.text[i];
        }
        last_text[i] = 0;
    }
    callback_calls++;
}

/* The count of 3 passed to zorvekui_create_labelradio must match the number of entries, since the
   array has no end marker. */
static const char* const options[] = {"Low", "Middle", "High"};
static const unsigned char panel_colour[4] = {0x20, 0x40, 0x60, 0xF0};

/* Builds the panel in a new context; the button's id, whose events go to the callback. */
u32 build_panel(void) {
    u32 context = zorvekui_create_context();
    /* The context is opened before its first element is made and closed before it is shown; the
       creating, styling and reading back all happen in between. */
    zorvekui_open_context(context);
    u32 panel = zorvekui_create_element(context, zorvekui_context_root());
    zorvekui_set_flex_direction(panel, 1);
    zorvekui_set_width(panel, 800.0f, 1);
    zorvekui_set_height_auto(panel);
    zorvekui_set_padding(panel, 16.0f, 1);
    zorvekui_set_gap(panel, 8.0f, 1);
    zorvekui_set_opacity(panel, 0.75f);
    zorvekui_set_background_color(panel, panel_colour);
    u32 button = zorvekui_create_button(context, panel, "Press", 0);
    zorvekui_register_callback(button, on_event, 0x44);
    u32 label = zorvekui_create_label(context, panel, "Label", 2);
    zorvekui_set_text(label, "Changed label");
    u32 text = zorvekui_create_textinput(context, panel);
    zorvekui_set_input_text(text, "typed");
    /* Registered after the initial text is set, so on_event is not yet attached to the input while
       zorvekui_set_input_text runs. */
    zorvekui_register_callback(text, on_event, 0x55);
    zorvekui_create_passwordinput(context, panel);
    u32 radio = zorvekui_create_labelradio(context, panel, options, 3);
    zorvekui_set_input_value_u32(radio, 2);
    read_back_radio = zorvekui_get_input_value_u32(radio);
    /* The initial 3.8 lies between the steps 3.5 and 4.0, so the value read back shows how an
       initial value off the step is treated. */
    u32 slider = zorvekui_create_slider(context, panel, 0, 0.0f, 10.0f, 0.5f, 3.8f);
    read_back_slider = zorvekui_get_input_value_float(slider);
    zorvekui_register_callback(slider, on_event, 0x66);
    zorvekui_set_nav(button, 2, text);
    zorvekui_close_context(context);
    zorvekui_show_context(context);
    /* Only the button's id is returned; these globals let get_state hand out the others. */
    built_context = context;
    built_text = text;
    built_slider = slider;
    return button;
}

/* The test's window on what the callback stored: 0 calls, 1 element, 2 user data, 3 the text's first
   byte, 4 the radio read back, 5 the slider read back (float bits), 6 the context, 7 the text input,
   16 the slider, 8 and on the event's words, 20 the clicks, 24 and on the last click's words. */
u32 get_state(u32 which) {
    /* The named cases come before the event words of the default case: 16 gives the slider's id,
       not word 8 of the event. */
    switch (which) {
    case 0:
        return callback_calls;
    case 1:
        return last_element;
    case 2:
        return last_userdata;
    case 3:
        /* Gives the buffer's address rather than its characters, so the caller reads the text from
           memory. The cast relies on pointers of 32 bits. */
        return (u32)last_text;
    case 4:
        return read_back_radio;
    case 5: {
        /* Passes the float's bits on unchanged, where a cast would drop the fraction: 4.0 comes
           out as 0x40800000, not as 4. */
        union {
            float f;
            u32 u;
        } slider = {read_back_slider};
        return slider.u;
    }
    case 6:
        return built_context;
    case 7:
        return built_text;
    case 16:
        return built_slider;
    case 20:
        return clicks;
    case 24:
    case 25:
    case 26:
        /* Selectors 24 to 26 give words 0 to 2 of the last click. */
        return ((const u32*)&last_click)[which - 24];
    default:
        /* Selectors 0 to 7 all have cases above, so the subtraction can't wrap below zero. The
           modulo keeps larger ones inside the structure: 9 reads word 1, and a selector past the
           end starts over. */
        return ((const u32*)&last_event)[(which - 8) % (sizeof(last_event) / 4)];
    }
}

// A mod's C code, translated at build time, builds a panel through the exports and receives its
// widgets' events through the runner; the panel equals the one the same framework calls build in C++.
#include "n64zorvek/translated_program.hpp"
#include "support/panel_mod.hpp"
#include "support/translated_mod.hpp"
#include "ui_test_support.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/testing/registry_reset.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/ui_callbacks.hpp"
#include "zorvek/ui/ui_exports.hpp"
#include "zorvek/ui/zorvekui_event.h"

#include <bit>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

// Runs functions of a translated program by name against one guest memory, passing arguments and
// results through a register context. The suite resets and registers the exports and loads the
// program once; each test then starts with fresh registers, a new heap and an empty callback
// queue. One test dumps two element trees as text and compares them. The other hands events to
// elements, lets the runner deliver them, and reads back through get_state what the callback
// recorded, so build_panel has to come before the get_state calls.
extern const N64Zorvek::TranslatedProgram ui_panel_mod_program;

namespace {

using namespace zorvekui;
using zorvekui::testing::build_panel_in_cpp;

// Initial r29, the stack pointer, of each test; the event test also expects it back at this value
// after the callbacks have run.
constexpr uint32_t stack_top = 0x80700000u;

// The engine tree below an element: tags, attributes, local properties and texts. Element ids carry
// a process-wide counter, so numbers that follow letters are left out.
void describe(const uidoc::Element& element, std::ostringstream& out, int depth) {
    out << std::string(size_t(depth) * 2, ' ');
    if (element.is_text()) {
        out << "\"" << element.text_content() << "\"\n";
        return;
    }
    out << "<" << element.tag();
    for (const auto& [name, value] : element.attributes())
        out << " " << name << "=\"" << value << "\"";
    // Every field is written whichever unit is in use, so a difference in any of them shows up in
    // the comparison. The int casts make the values print as digits.
    for (const auto& [id, property] : element.local_properties())
        out << " " << uidoc::property_info(id).name << ":" << int(property.unit) << "/" << property.number
            << "/" << property.keyword << "/" << int(property.colour.red) << "," << int(property.colour.green)
            << "," << int(property.colour.blue) << "," << int(property.colour.alpha) << "/" << property.text;
    out << ">\n";
    for (size_t i = 0; i < element.child_count(); ++i)
        describe(*element.child(i), out, depth + 1);
}

// Updates are processed before the walk so that pending changes are in the tree that gets dumped,
// all while the context is open.
std::string describe_context(ContextId context) {
    context.open();
    context.process_updates();
    std::ostringstream out;
    describe(*context.get_root_element()->get_rml_element(), out, 0);
    context.close();
    // The letter is kept and the digits right after it go: "slider12" becomes "slider", while
    // "width:1/20" keeps its numbers because no letter precedes them. Texts that differ only in
    // such digits therefore compare equal.
    return std::regex_replace(out.str(), std::regex("([A-Za-z])[0-9]+"), "$1");
}

class UiMod : public zorvekui::testing::EngineFixture {
protected:
    // The export table is reset and filled before the program is loaded.
    static void SetUpTestSuite() {
        memory = new zorvek::GuestMemory();
        zorvek::overlays::reset_exports_for_tests();
        register_ui_exports();
        ASSERT_TRUE(zorvekui::testing::load_with_base_exports(memory->rdram(), ui_panel_mod_program));
    }
    static void TearDownTestSuite() { delete memory; }

    // GoogleTest makes a new fixture object for each test, so this runs every time, while the
    // guest memory stays the one made for the suite.
    UiMod() {
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(stack_top);
        zorvek::init_heap(memory->rdram(), 0x80800000u);
        drain();
    }
    // Discards records until take_queued_callback returns false.
    static void drain() {
        QueuedCallback record;
        while (take_queued_callback(record)) {
        }
    }

    // Follows the MIPS calling convention: the first argument goes in r4 and the result comes back
    // in r2, of which the low 32 bits are kept. Float results arrive as raw bits, which callers
    // turn back with bit_cast.
    uint32_t mod_call(const char* function, uint32_t a0 = 0) {
        zorvek_func* found = N64Zorvek::find_translated_function(ui_panel_mod_program, function);
        EXPECT_NE(found, nullptr) << function;
        ctx.r4 = zorvek::sign_extend(a0);
        found(memory->rdram(), &ctx);
        return uint32_t(ctx.r2);
    }
    // Copies guest bytes up to the terminating zero, which must exist; a zero first byte gives an
    // empty string.
    std::string guest_string(uint32_t address) {
        std::string text;
        for (zorvek::gpr at = zorvek::sign_extend_address(address); zorvek::load_u8(memory->rdram(), at) != 0;
             ++at)
            text.push_back(char(zorvek::load_u8(memory->rdram(), at)));
        return text;
    }

    static inline zorvek::GuestMemory* memory = nullptr;
    zorvek_context ctx;
};

TEST_F(UiMod, ThePanelTheModBuildsEqualsTheOneBuiltInCpp) {
    const ContextId reference = build_panel_in_cpp();
    const uint32_t button = mod_call("build_panel");
    EXPECT_TRUE(ResourceId{button}.names_element());
    EXPECT_EQ(mod_call("get_state", 4), 2u);
    EXPECT_EQ(std::bit_cast<float>(mod_call("get_state", 5)), 4.0f); // rounded to the step
    ContextId built{mod_call("get_state", 6)};
    ASSERT_TRUE(built.exists());
    // Comparing a context with itself would pass trivially, so the two must differ.
    EXPECT_NE(built, reference);
    const std::string expected = describe_context(reference);
    // Shows that the dump holds real content, since two empty dumps would also be equal.
    EXPECT_NE(expected.find("Changed label"), std::string::npos);
    EXPECT_EQ(describe_context(built), expected);
}

TEST_F(UiMod, AClickATextChangeAndADragReachTheModsCallback) {
    const uint32_t button = mod_call("build_panel");
    ContextId context{mod_call("get_state", 6)};
    const uint32_t text = mod_call("get_state", 7);
    const uint32_t slider = mod_call("get_state", 16);
    drain(); // nothing was handled yet
    // Each row pairs an event with what the callback should record: the words are read from
    // get_state index 8 upwards, the text through index 3. The click expects its type, then the
    // bits of 3.5 (0x40600000) and 4.5 (0x40900000).
    const struct {
        uint32_t element;
        Event event;
        uint32_t userdata;
        std::vector<uint32_t> words;
        std::string text;
    } cases[] = {
        {button,
         Event{EventType::Click, EventClick{3.5f, 4.5f}},
         0x44,
         {ZORVEKUI_EVENT_CLICK, std::bit_cast<uint32_t>(3.5f), std::bit_cast<uint32_t>(4.5f)},
         ""},
        {text, Event{EventType::Text, EventText{"changed"}}, 0x55, {ZORVEKUI_EVENT_TEXT}, "changed"},
        {slider,
         Event{EventType::Drag, EventDrag{7.0f, 8.0f, DragPhase::Move}},
         0x66,
         {ZORVEKUI_EVENT_DRAG, std::bit_cast<uint32_t>(7.0f), std::bit_cast<uint32_t>(8.0f), 2},
         ""},
    };
    uint32_t calls = 0;
    for (const auto& c : cases) {
        context.open();
        static_cast<Element*>(ResourceId{c.element}.get())->handle_event(c.event);
        context.close();
        // r16 is callee-saved in the MIPS convention, so a marker value here reveals whether the
        // runner leaves the caller's registers as it found them.
        ctx.r16 = 0x1616;
        run_ui_callbacks(memory->rdram(), &ctx);
        EXPECT_EQ(ctx.r16, 0x1616u);
        EXPECT_EQ(ctx.r29, zorvek::sign_extend_address(stack_top));
        // The count rises by exactly one per event: 1, 2, then 3.
        EXPECT_EQ(mod_call("get_state", 0), ++calls);
        EXPECT_EQ(mod_call("get_state", 1), c.element);
        EXPECT_EQ(mod_call("get_state", 2), c.userdata);
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(mod_call("get_state", 8 + uint32_t(i)), c.words[i]) << c.words[0] << " " << i;
        // Index 3 yields a guest address, not characters, hence the read through guest memory.
        EXPECT_EQ(guest_string(mod_call("get_state", 3)), c.text);
    }
}

} // namespace

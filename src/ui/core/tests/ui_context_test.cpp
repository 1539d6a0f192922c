/*
 * Checks the life of UI contexts from creation to teardown: which one a thread has open, how keys
 * are given to contexts and resources, when queued updates and texts are delivered, and in what
 * order elements are destroyed. Resources are added, looked up and destroyed while their context
 * is open on the calling thread, and the misuse table pins the message for each breach of that.
 * Updates and texts are only queued by their setters and take effect in process_updates. The
 * fixture destroys all contexts after each test, so the literal keys expected here start from the
 * same values again.
 */
#include "support/ui_test_support.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/core/context_errors.hpp"
#include "zorvek/ui/core/element.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace zorvekui;
using zorvekui::testing::context_error_line;
using zorvekui::testing::fatal_message;

class UiContextTest : public zorvekui::testing::EngineFixture {};

TEST_F(UiContextTest, CodeBuiltContextStartsHiddenCapturingWithAFullFlexRoot) {
    ContextId id = create_context();
    // The first context has zero in the low part of its key; the second, created at the end of
    // this test, has one there and the same upper bits.
    EXPECT_EQ(id.slot_map_key, 0x00100000u);
    uidoc::Document* document = id.get_document();
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->is_visible());
    EXPECT_TRUE(id.captures_input());
    EXPECT_TRUE(id.captures_mouse());
    EXPECT_EQ(id.get_autofocus_element(), nullptr);
    EXPECT_EQ(get_context_from_document(document), id);
    // The placeholder belongs to no context, so the lookup has to answer none rather than a nearby
    // id.
    EXPECT_EQ(get_context_from_document(&engine.context.placeholder_document()), ContextId::none());
    const auto& root = id.get_root_element()->properties();
    using uidoc::Property;
    using uidoc::PropertyId;
    EXPECT_EQ(root.at(PropertyId::Width), Property::length(100, uidoc::Unit::Percent));
    EXPECT_EQ(root.at(PropertyId::Height), Property::length(100, uidoc::Unit::Percent));
    EXPECT_EQ(root.at(PropertyId::Display), *uidoc::parse_property_value(PropertyId::Display, "flex"));
    EXPECT_EQ(document->local_property(PropertyId::Display)->keyword,
              uidoc::keyword_index(PropertyId::Display, "flex"));
    EXPECT_EQ(create_context().slot_map_key, 0x00100001u);
}

// Reading a flag of an invalid id gives false and setting it does nothing, unlike opening such an
// id, which ends the program. The two flags are separate: turning the mouse off leaves input
// captured.
TEST_F(UiContextTest, CaptureFlagsOfAnInvalidIdAreFalseAndIgnored) {
    ContextId none = ContextId::none();
    EXPECT_FALSE(none.captures_input());
    none.set_captures_input(true);
    EXPECT_FALSE(none.captures_input());
    ContextId id = create_context();
    id.set_captures_mouse(false);
    EXPECT_FALSE(id.captures_mouse());
    EXPECT_TRUE(id.captures_input());
}

// A thread that opened a context before teardown, opening the same key again after, must reach the
// context that reuses the key, not the record it opened before.
TEST_F(UiContextTest, AKeyOpenedBeforeTeardownOpensTheContextThatReusesIt) {
    ContextId before = create_context();
    before.open();
    before.close();
    destroy_all_contexts();
    ContextId after = create_context();
    // Without the reuse of the key the rest would prove nothing, so the test stops here.
    ASSERT_EQ(after, before);
    after.open();
    Style* style = after.create_style();
    // get() looks the key up in the thread's open context, so it finds the style only if
    // after.open() reached the same record that create_style() added to.
    EXPECT_EQ(style->get_resource_id().get(), style);
    after.close();
}

// open_if_not_already() returns true only when it did the opening, which tells a caller whether it
// is the one to close. try_close_current_context() returns the id it closed, or none when nothing
// was open.
TEST_F(UiContextTest, OpeningAndClosingFollowTheThreadsOneOpenContext) {
    ContextId a = create_context();
    ContextId b = create_context();
    EXPECT_EQ(try_close_current_context(), ContextId::none());
    EXPECT_TRUE(a.open_if_not_already());
    EXPECT_FALSE(a.open_if_not_already());
    EXPECT_EQ(get_current_context(), a);
    EXPECT_EQ(try_close_current_context(), a);
    b.open();
    EXPECT_EQ(get_current_context(), b);
    b.close();
}

TEST_F(UiContextTest, MisusesEndTheProgramWithTheirContextError) {
    ContextId a = create_context();
    ContextId b = create_context();
    // Has the same low part as a's key but other upper bits, so it must be refused although a
    // lives in that slot.
    const ContextId stale{0x00200000};
    struct Case {
        const char* what;
        ContextError error;
        std::function<void()> call;
    };
    // Each call does its own opening, so a row is complete in itself. Rows that use another
    // context pass a zero id or null and still expect the error about the context, so that check
    // comes before any look at the argument. An id with no resource behind it, given to
    // queue_update in the right context, is reported as UpdateOther as well.
    const Case cases[] = {
        {"open twice", ContextError::OpenWhileOpen, [&] { a.open(), a.open(); }},
        {"open another while open", ContextError::OpenWhileOpen, [&] { a.open(), b.open(); }},
        {"create while open", ContextError::OpenWhileOpen, [&] { a.open(), create_context(); }},
        {"create from a file while open", ContextError::OpenWhileOpen,
         [&] { a.open(), create_context_from_file("none.rml"); }},
        {"open none", ContextError::OpenInvalid, [&] { ContextId::none().open(); }},
        {"open stale", ContextError::OpenInvalid, [&] { ContextId(stale).open(); }},
        {"close none", ContextError::CloseNoneOpen, [&] { a.close(); }},
        {"close another", ContextError::CloseOther, [&] { a.open(), b.close(); }},
        {"current none", ContextError::CurrentNoneOpen, [&] { get_current_context(); }},
        {"document of stale", ContextError::DocumentOfInvalid, [&] { ContextId(stale).get_document(); }},
        {"root of stale", ContextError::DocumentOfInvalid, [&] { ContextId(stale).get_root_element(); }},
        {"autofocus of stale", ContextError::AutofocusOfInvalid,
         [&] { ContextId(stale).get_autofocus_element(); }},
        {"set autofocus of stale", ContextError::SetAutofocusOfInvalid,
         [&] { ContextId(stale).set_autofocus_element(nullptr); }},
        {"add none open", ContextError::CreateResourceNoneOpen,
         [&] { a.add_resource(std::make_unique<Style>()); }},
        {"add other", ContextError::CreateResourceOther, [&] { a.open(), b.create_style(); }},
        {"loose none open", ContextError::CreateResourceNoneOpen, [&] { a.add_loose_element(nullptr); }},
        {"get none open", ContextError::GetResourceNoneOpen, [&] { ResourceId{0x00100000}.get(); }},
        {"get missing", ContextError::GetResourceMissing, [&] { a.open(), ResourceId{0x00100000}.get(); }},
        {"destroy none open", ContextError::DestroyResourceNoneOpen,
         [&] { a.destroy_resource(ResourceId{0x00100000}); }},
        {"destroy other", ContextError::DestroyResourceOther,
         [&] { a.open(), b.destroy_resource(ResourceId{0}); }},
        {"destroy missing", ContextError::DestroyResourceMissing,
         [&] { a.open(), a.destroy_resource(ResourceId{0x00100000}); }},
        {"update none open", ContextError::UpdateNoneOpen, [&] { a.queue_update(ResourceId{0}); }},
        {"update other", ContextError::UpdateOther, [&] { a.open(), b.queue_update(ResourceId{0}); }},
        {"update invalid key", ContextError::UpdateOther,
         [&] { a.open(), a.queue_update(ResourceId{0x40100000}); }},
        {"text none open", ContextError::SetTextNoneOpen, [&] { a.queue_set_text(nullptr, ""); }},
        {"text other", ContextError::SetTextOther, [&] { a.open(), b.queue_set_text(nullptr, ""); }},
        {"updates none open", ContextError::Internal, [&] { a.process_updates(); }},
        {"updates other", ContextError::Internal, [&] { a.open(), b.process_updates(); }},
    };
    for (const Case& c : cases) {
        // The whole captured output must equal the one error line; a call that returns instead
        // gives an empty string and fails the row named by what.
        EXPECT_EQ(fatal_message(c.call), context_error_line(context_error_text(c.error))) << c.what;
        // Keeps a context that a row left open on this thread from changing the outcome of the
        // next row.
        try_close_current_context();
    }
}

TEST_F(UiContextTest, ASecondThreadOpeningTheContextWaitsForTheFirstToClose) {
    ContextId id = create_context();
    id.open();
    // Written by one thread and read by the other while both run.
    std::atomic<bool> opened{false};
    std::thread other([&] {
        ContextId(id).open();
        opened = true;
        // The second thread must give the context up itself, since it is the one that has it open.
        ContextId(id).close();
    });
    // Gives the other thread time to reach open(). If it starts late, opened is still false, so a
    // slow machine does not make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened);
    // Has to come before the join: the other thread waits for this close, and joining first would
    // never end.
    id.close();
    other.join();
    EXPECT_TRUE(opened);
}

TEST_F(UiContextTest, FileContextKeepsItsDocumentAndAMissingFileLeavesThePlaceholder) {
    const auto path = std::filesystem::temp_directory_path() / "ui_context_test.rml";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is loaded.
    std::ofstream(path) << "<rml><body><div id=\"inside\"/></body></rml>";
    ContextId loaded = create_context_from_file(path);
    uidoc::Document* document = loaded.get_document();
    ASSERT_NE(document, nullptr);
    EXPECT_NE(document->get_element_by_id("inside"), nullptr);
    // A file context's root element wraps the document itself.
    EXPECT_EQ(loaded.get_root_element()->get_rml_element(), document);
    EXPECT_EQ(get_context_from_document(document), loaded);
    // With the file gone, the same path serves as the missing file below.
    std::filesystem::remove(path);

    ContextId missing = create_context_from_file(path);
    EXPECT_EQ(missing.get_document(), &engine.context.placeholder_document());
    EXPECT_EQ(get_context_from_document(missing.get_document()), ContextId::none());
}

TEST_F(UiContextTest, ResourcesGetKeysAndElementsTheirRmlIds) {
    ContextId id = create_context();
    id.open();
    Style* style = id.create_style();
    // Resource keys start at 0x00100000 in each context. A style keeps the plain key, while an
    // element's id also has the bit 0x40000000 set.
    EXPECT_EQ(style->get_resource_id(), ResourceId{0x00100000});
    auto* element = id.add_resource(std::make_unique<Element>(id.get_root_element(), 0, "div", false));
    EXPECT_EQ(element->get_resource_id(), ResourceId{0x40100001});
    // The number is the key without the element bit, in decimal: 0x00100001 is 1048577.
    EXPECT_EQ(element->get_id(), "Element-1048577");
    EXPECT_EQ(element->get_rml_element()->id(), "Element-1048577");
    EXPECT_EQ(ResourceId{0x00100001}.get(), element); // the element bit is not needed
    EXPECT_EQ(ResourceId{0x40100001}.get(), element);
    // After this the key is stale, and destroying it again ends the program instead of being
    // ignored.
    id.destroy_resource(element);
    EXPECT_EQ(fatal_message([&] { id.destroy_resource(ResourceId{0x40100001}); }),
              context_error_line(context_error_text(ContextError::DestroyResourceMissing)));
    id.close();
}

// The context's own root takes no key from this sequence, so the first element added gets
// 0x00100000, which is 1048576. A null parent does not change the numbering.
TEST_F(UiContextTest, FirstResourceOfAFreshContextIsElement1048576) {
    ContextId id = create_context();
    id.open();
    auto* element = id.add_resource(std::make_unique<Element>(nullptr, 0, "div", false));
    EXPECT_EQ(element->get_id(), "Element-1048576");
    EXPECT_EQ(element->get_resource_id(), ResourceId{0x40100000});
    id.close();
}

// Counts the Update events it handles.
class CountingElement : public Element {
public:
    // Update is the only event asked for. Text is off by default; the tests that call set_text on
    // the element pass true.
    CountingElement(Element* parent, bool takes_text = false)
        : Element(parent, event_bit(EventType::Update), "div", takes_text) {}
    void process_event(const Event& event) override {
        if (event.type == EventType::Update)
            ++updates;
    }
    int updates = 0;
};

// Two requests before a pass make one Update event, and of two texts the later one stays. The
// element destroyed between the requests and the pass gets neither its update nor its text.
TEST_F(UiContextTest, UpdatesReachLiveElementsOnceAndTextsApplyInOrder) {
    ContextId id = create_context();
    id.open();
    Element* root = id.get_root_element();
    auto* kept = id.add_resource(std::make_unique<CountingElement>(root, true));
    auto* gone = id.add_resource(std::make_unique<CountingElement>(root, true));
    Style* style = id.create_style();
    kept->queue_update();
    kept->queue_update();
    id.queue_update(style->get_resource_id()); // accepted, and ignored by the pass
    gone->queue_update();
    kept->set_text("first");
    // The less-than sign checks that text is taken literally and not read as markup.
    kept->set_text("x<y");
    gone->set_text("never");
    // Fetched now, because gone is deleted by the next call and cannot be asked afterwards.
    uidoc::Element* gone_engine_parent = gone->get_rml_element()->parent();
    id.destroy_resource(gone);
    id.process_updates();
    EXPECT_EQ(kept->updates, 1);
    EXPECT_EQ(kept->get_rml_element()->text_content(), "x<y");
    // Only kept is left under the root.
    EXPECT_EQ(gone_engine_parent->child_count(), 1u);
    // The set was taken whole: the next pass delivers only what is asked again.
    id.process_updates();
    EXPECT_EQ(kept->updates, 1);
    kept->queue_update();
    id.process_updates();
    EXPECT_EQ(kept->updates, 2);
    id.close();
}

// Elements of this class all live at one address, as a freed element's memory can be taken by the
// next one.
class SameAddressElement : public Element {
public:
    using Element::Element;
    // Gives out the same storage each time, so only one object of the class may exist at once. The
    // size check guards against Element outgrowing the array.
    static void* operator new(size_t size) {
        EXPECT_LE(size, sizeof(storage));
        return storage;
    }
    // Nothing to free, as the storage is static. It is chosen even when the object is deleted
    // through an Element pointer, because the destructor is virtual.
    static void operator delete(void*) {}
    alignas(64) static inline unsigned char storage[1024];
};

// The second element takes the address of the first, so a text queue that knew elements by address
// alone would write "stale" into it. The empty content shows that the queued text went with the
// element it was set on.
TEST_F(UiContextTest, TextQueuedBeforeAnElementJoinsGoesToThatElementOnly) {
    ContextId id = create_context();
    id.open();
    {
        // Text set by a constructor, then the element is dropped before it joins the context.
        std::unique_ptr<SameAddressElement> early(new SameAddressElement(nullptr, 0, "p", true));
        early->set_text("stale");
    }
    auto* next = id.add_resource(std::unique_ptr<Element>(new SameAddressElement(nullptr, 0, "p", true)));
    id.process_updates();
    EXPECT_EQ(next->get_rml_element()->text_content(), "");
    id.close();
}

// At set_text the element has no key yet; the text has to wait through add_resource and reach it
// in the next pass.
TEST_F(UiContextTest, TextSetBeforeAddingIsAppliedOnceAdded) {
    ContextId id = create_context();
    id.open();
    auto element = std::make_unique<Element>(id.get_root_element(), 0, "p", true);
    element->set_text("early");
    Element* added = id.add_resource(std::move(element));
    id.process_updates();
    EXPECT_EQ(added->get_rml_element()->text_content(), "early");
    id.close();
}

// Logs its destruction and whether a context is open then.
class LoggingElement : public Element {
public:
    LoggingElement(Element* parent, std::vector<std::string>* log, std::string name)
        : Element(parent, 0, "div", false), log_(log), name_(std::move(name)) {}
    ~LoggingElement() override {
        // Closing is used as the question, since get_current_context() would end the program with
        // none open. The context is opened again below, so the rest of the teardown finds it as it
        // was.
        ContextId open = try_close_current_context();
        log_->push_back(name_ + (open == ContextId::none() ? " closed" : " open"));
        if (!(open == ContextId::none()))
            open.open();
    }

private:
    // Not owned: the log must outlive the element, which writes to it while being destroyed.
    std::vector<std::string>* log_;
    std::string name_;
};

// Covers the places an element can hang: under a root, under another element, and with no parent
// at all, in a context from a file and in one built in code.
TEST_F(UiContextTest, TeardownDestroysEveryElementOnceWithItsContextOpen) {
    std::vector<std::string> log;
    const auto path = std::filesystem::temp_directory_path() / "ui_teardown_test.rml";
    std::ofstream(path) << "<rml><body/></rml>";
    ContextId file = create_context_from_file(path);
    std::filesystem::remove(path);
    ContextId built = create_context();
    file.open();
    // Under a root loaded from a file: in the root's children and on the loose list.
    auto* under_root =
        file.add_resource(std::make_unique<LoggingElement>(file.get_root_element(), &log, "a"));
    file.add_resource(std::make_unique<LoggingElement>(under_root, &log, "a.child"));
    file.add_resource(std::make_unique<LoggingElement>(nullptr, &log, "parentless"));
    file.close();
    built.open();
    auto* top = built.add_resource(std::make_unique<LoggingElement>(built.get_root_element(), &log, "b"));
    built.add_resource(std::make_unique<LoggingElement>(top, &log, "b.child"));
    built.close();
    // Counted just before the teardown, with the documents of both contexts loaded.
    const size_t documents = engine.context.document_count();
    destroy_all_contexts();
    // Each name appears once, a parent ahead of its child, the parentless element after those
    // under the root, and the contexts in the order they were created.
    EXPECT_EQ(log, (std::vector<std::string>{"a open", "a.child open", "parentless open", "b open",
                                             "b.child open"}));
    // The built context's document went with its root; the file's stays with the engine.
    EXPECT_EQ(engine.context.document_count(), documents - 1);
}

} // namespace

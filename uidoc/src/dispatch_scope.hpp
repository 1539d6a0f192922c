// The span of an event dispatch on the calling thread, and what it postpones to its end.
//
// While a dispatch (or an input call that dispatches several events) runs on a thread, elements
// deleted through an ElementPtr are kept, and documents unloaded are only hidden; the outermost scope
// to end deletes the kept elements and then unloads the documents. Listeners may therefore remove,
// replace or drop any element, the ones on the event's path included: everything the dispatch still
// points at stays alive until it is over. The state is the thread's own: a context is driven by one
// thread at a time, and its listeners run on that thread.
#pragma once

namespace uidoc {

class Context;
class Element;

class DispatchScope {
public:
    DispatchScope();
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

    // Whether a dispatch is under way on the calling thread.
    static bool active();
    // Keeps the element until the outermost scope ends (only while one is active).
    static void keep(Element* element);
    // Has the context unload the documents it postponed once the outermost scope ends.
    static void finish_later(Context* context);
};

} // namespace uidoc

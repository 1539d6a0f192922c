// UI contexts: one engine document each, with the styles and elements built in it, under keys of
// the process-wide context map. Contexts live until destroy_all_contexts at the UI's end.
//
// Locks, in the order they may be taken: the UI mutex (ui_host.hpp), one context's lock (held from
// open to close), the context-map lock (held for lookups and map changes only, never while a
// context's lock is awaited).
#pragma once

#include "zorvek/ui/core/ids.hpp"

#include <filesystem>

namespace zorvekui {

// A hidden context on an empty document built in code, with the shared style sheet; its root
// element fills the document (100% wide and high) as a flex box. The thread must have none open.
ContextId create_context();
// A context on the document loaded from the file. A file that cannot be loaded leaves the context
// on the engine's placeholder document, which is never shown. The thread must have none open.
ContextId create_context_from_file(const std::filesystem::path& path);

// A plain "div" under the parent (none for no place in the document), without events or text,
// added to the context, which must be the thread's open one.
Element* create_element(ContextId context, Element* parent);

// Closes the thread's open context and returns it; none when none was open.
ContextId try_close_current_context();
// The thread's open context (a context error without one).
ContextId get_current_context();
// The context of the document; none for a document of no context.
ContextId get_context_from_document(const uidoc::Document* document);

// Destroys every context and everything in it, each with its context open.
void destroy_all_contexts();
// The style sheet contexts built in code get from now on. A missing or unparsable file warns and
// leaves none.
void load_style_sheet(const std::filesystem::path& path);

} // namespace zorvekui

// What elements ask of the open context beyond the public operations.
#pragma once

namespace zorvekui {

class Element;

// The element is being destroyed: it leaves the open context's list of children of shims, and
// texts queued for it before it had a key go with it (a later element at its address must not
// take them when it is added).
void forget_element(Element* element);

} // namespace zorvekui

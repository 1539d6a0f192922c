// A skeleton's limbs linked as the game links them, from each limb's parent (-1 for the root): a
// limb's child word names its first child and its sibling word the next limb of the same parent, in
// index order.
#pragma once

#include <cstddef>
#include <vector>

namespace zorvek::patches::testing {

struct LimbLinks {
    int child = -1, sibling = -1; // limb indices, -1 for none
};

inline std::vector<LimbLinks> limb_links(const std::vector<int>& parents) {
    std::vector<LimbLinks> links(parents.size());
    for (size_t i = parents.size(); i-- > 0;) {
        if (parents[i] >= 0) {
            LimbLinks& parent = links[static_cast<size_t>(parents[i])];
            links[i].sibling = parent.child;
            parent.child = static_cast<int>(i);
        }
    }
    return links;
}

} // namespace zorvek::patches::testing

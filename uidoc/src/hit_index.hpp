// The pointer search of a document: every element the pointer can hit, in the order in which the
// search would meet it, bucketed into a grid of square cells over the area they cover. A point
// looks only at the entries of its cell. The index is built from the boxes, scroll offsets and
// computed values of one state of the document and rebuilt when its document says that state changed.
#pragma once

#include "uidoc/render_interface.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace uidoc {

class Element;

class HitIndex {
public:
    // Collects the document's elements: each with its border box cut by the border boxes of its
    // clipping ancestors.
    void build(Element& document);
    // The deepest element whose (clipped) border box holds the point, or null.
    Element* find(Vector2 point) const;
    // The state of the document the index was built for.
    uint64_t generation = 0;

private:
    struct Entry {
        float left, top, right, bottom;
        Element* element;
    };
    struct Rect {
        float left, top, right, bottom;
    };
    void collect(Element& element, Vector2 origin, Rect clip, std::vector<Entry>& entries);
    // The cell a coordinate falls into, clamped to the grid; both grow with the coordinate, so an
    // entry listed in the cells of its edges' coordinates is listed in the cell of each of its points.
    int column(float x) const {
        const float cell = (x - origin_x_) / cell_size_;
        return cell >= 0.0f ? int(std::min(cell, float(columns_ - 1))) : 0;
    }
    int row(float y) const {
        const float cell = (y - origin_y_) / cell_size_;
        return cell >= 0.0f ? int(std::min(cell, float(rows_ - 1))) : 0;
    }

    float origin_x_ = 0.0f, origin_y_ = 0.0f, cell_size_ = 1.0f;
    int columns_ = 0, rows_ = 0;
    // Cell c holds the entries cell_entries_[cell_start_[c] .. cell_start_[c + 1]), in search order,
    // copied into the cell so that a search reads one run of memory. Empty without entries.
    std::vector<uint32_t> cell_start_;
    std::vector<Entry> cell_entries_;
    // What a build works in, kept so that building again after each layout allocates nothing.
    std::vector<Entry> collected_;
    std::vector<uint32_t> filled_;
};

} // namespace uidoc

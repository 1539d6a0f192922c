// The pointer search over a grid of cells. The entries are collected by the same walk and the same
// arithmetic as the full search of every element (children last to first, then the element; a
// clipping element's children only inside its border box), so the first entry that holds a point
// is the element that search finds.
#include "hit_index.hpp"

#include "uidoc/element.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace uidoc {

namespace {

// Cells are at least this many pixels wide, and a side has at most this many cells.
constexpr float min_cell_size = 16.0f;
constexpr int max_cells_per_side = 64;

} // namespace

void HitIndex::collect(Element& element, Vector2 origin, Rect clip, std::vector<Entry>& entries) {
    if (element.is_text() || element.computed().layout.display == Display::None)
        return;
    const Box& box = element.box();
    const float left = origin.x + box.offset.x, top = origin.y + box.offset.y;
    const float right = left + box.width, bottom = top + box.height;
    // A point is in the cut box when it is in the box and in the clip; NaN edges hold no point.
    Rect own{std::max(clip.left, left), std::max(clip.top, top), std::min(clip.right, right),
             std::min(clip.bottom, bottom)};
    if (std::isnan(left) || std::isnan(top) || std::isnan(right) || std::isnan(bottom))
        own = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool holds_points = own.left < own.right && own.top < own.bottom;
    const LayoutStyle& layout = element.computed().layout;
    const bool clips = layout.overflow_x != Overflow::Visible || layout.overflow_y != Overflow::Visible;
    if (!clips || holds_points) {
        const Vector2 inner{left - element.scroll_left(), top - element.scroll_top()};
        for (size_t i = element.child_count(); i-- > 0;)
            collect(*element.child(i), inner, clips ? own : clip, entries);
    }
    if (holds_points && element.computed().paint.visible)
        entries.push_back({own.left, own.top, own.right, own.bottom, &element});
}

void HitIndex::build(Element& document) {
    cell_start_.clear();
    cell_entries_.clear();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // In search order: the first entry that holds a point is the element it hits.
    std::vector<Entry>& entries = collected_;
    entries.clear();
    collect(document, {}, {-infinity, -infinity, infinity, infinity}, entries);
    if (entries.empty())
        return;
    Rect area{infinity, infinity, -infinity, -infinity};
    for (const Entry& entry : entries) {
        area.left = std::min(area.left, entry.left), area.top = std::min(area.top, entry.top);
        area.right = std::max(area.right, entry.right), area.bottom = std::max(area.bottom, entry.bottom);
    }
    // Points outside the area fall into the border cells, where no entry holds them.
    origin_x_ = std::isfinite(area.left) ? area.left : 0.0f;
    origin_y_ = std::isfinite(area.top) ? area.top : 0.0f;
    const float extent = std::max(area.right - origin_x_, area.bottom - origin_y_);
    cell_size_ =
        std::isfinite(extent) ? std::max(min_cell_size, extent / float(max_cells_per_side)) : infinity;
    auto cells_along = [&](float length) {
        return std::clamp(int(std::ceil(std::min(length / cell_size_, float(max_cells_per_side)))), 1,
                          max_cells_per_side);
    };
    auto size_grid = [&] {
        columns_ = std::isfinite(cell_size_) ? cells_along(area.right - origin_x_) : 1;
        rows_ = std::isfinite(cell_size_) ? cells_along(area.bottom - origin_y_) : 1;
    };
    size_grid();
    // Boxes that cover many cells each (deeply nested full-size containers) would fill every cell:
    // coarser cells keep the index within a few dozen copies per entry.
    const size_t budget = entries.size() * 32 + 16384;
    for (;;) {
        size_t copies = 0;
        for (const Entry& entry : entries)
            copies += size_t(column(entry.right) - column(entry.left) + 1) *
                      size_t(row(entry.bottom) - row(entry.top) + 1);
        if (copies <= budget || (columns_ == 1 && rows_ == 1))
            break;
        cell_size_ *= 2.0f;
        size_grid();
    }

    // Two passes: count the entries of each cell, then place them, in search order.
    cell_start_.assign(size_t(columns_ * rows_) + 1, 0);
    auto for_each_cell = [&](const Entry& entry, auto&& visit) {
        const int first_column = column(entry.left), last_column = column(entry.right);
        const int first_row = row(entry.top), last_row = row(entry.bottom);
        for (int r = first_row; r <= last_row; ++r) {
            for (int c = first_column; c <= last_column; ++c)
                visit(size_t(r * columns_ + c));
        }
    };
    for (const Entry& entry : entries)
        for_each_cell(entry, [&](size_t cell) { ++cell_start_[cell + 1]; });
    for (size_t cell = 1; cell < cell_start_.size(); ++cell)
        cell_start_[cell] += cell_start_[cell - 1];
    cell_entries_.resize(cell_start_.back());
    std::vector<uint32_t>& filled = filled_;
    filled.assign(cell_start_.begin(), cell_start_.end() - 1);
    for (const Entry& entry : entries)
        for_each_cell(entry, [&](size_t cell) { cell_entries_[filled[cell]++] = entry; });
}

Element* HitIndex::find(Vector2 point) const {
    if (cell_start_.empty())
        return nullptr;
    const size_t cell = size_t(row(point.y) * columns_ + column(point.x));
    for (uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
        const Entry& entry = cell_entries_[k];
        if (point.x >= entry.left && point.x < entry.right && point.y >= entry.top && point.y < entry.bottom)
            return entry.element;
    }
    return nullptr;
}

} // namespace uidoc

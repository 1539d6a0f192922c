// Checked reads of a workload's arrays by the indices the game's data supplies.
#pragma once

#include "lumarc/frame_records.hpp"

#include <cstdint>
#include <vector>

namespace Lumarc {

// The group id of the automatic group, paired by draw order.
inline constexpr uint32_t automaticGroupId = 0xFFFFFFFF;

template <typename T>
const T* elementAt(const std::vector<T>& array, uint64_t index) {
    return index < array.size() ? &array[index] : nullptr;
}

// The group record of world transform `transform`, or none when an index is out of range.
inline const TransformGroup* worldGroup(const Workload& workload, uint64_t transform) {
    const uint32_t* group = elementAt(workload.drawData.worldTransformGroups, transform);
    return group != nullptr ? elementAt(workload.drawData.transformGroups, *group) : nullptr;
}

// The group record of view-projection `index`, or none.
inline const TransformGroup* viewProjGroup(const Workload& workload, uint64_t index) {
    const uint32_t* group = elementAt(workload.drawData.viewProjTransformGroups, index);
    return group != nullptr ? elementAt(workload.drawData.transformGroups, *group) : nullptr;
}

} // namespace Lumarc

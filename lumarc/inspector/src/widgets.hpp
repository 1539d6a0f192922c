// Controls the inspector's windows share.
#pragma once

#include <imgui.h>
#include <initializer_list>
#include <vector>

namespace Lumarc {

// A combo over an enum whose values are the items' indices; true when the user chose another.
template <typename Enum>
bool enumCombo(const char* label, Enum& value, std::initializer_list<const char*> items) {
    auto index = static_cast<int>(value);
    const std::vector<const char*> names(items);
    if (!ImGui::Combo(label, &index, names.data(), static_cast<int>(names.size()))) {
        return false;
    }
    value = static_cast<Enum>(index);
    return true;
}

} // namespace Lumarc

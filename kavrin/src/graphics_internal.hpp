// Values the graphics thread reports to other threads.
#pragma once

#include <atomic>

namespace kavrin {

struct KeptRendererValues {
    std::atomic<int> setup_result{0};
    std::atomic<bool> renderer_up{false};
    std::atomic<int> chosen_api{0};
    std::atomic<int> display_refresh_rate{60};
    std::atomic<float> resolution_scale{1.0f};
};
KeptRendererValues& kept_renderer_values();

} // namespace kavrin

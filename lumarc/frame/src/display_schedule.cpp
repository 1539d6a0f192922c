/*
 * Decides how many display frames a game frame is shown as, and where each lies between the
 * previous image and the current one. While interpolating, plan adds the target rate to
 * accumulated_ once per game frame, and nextWeights adds the game rate to consumed_ once per
 * planned frame, so their difference carries the remainder over.
 */
#include "lumarc/frame/display_schedule.hpp"

#include <algorithm>

namespace Lumarc {
namespace {

float gameFrameStep(uint32_t gameRate) {
    return gameRate != 0 ? 1.0f / static_cast<float>(gameRate) : 0.033333335f;
}

} // namespace

DisplaySchedule::Plan DisplaySchedule::plan(uint32_t targetRate, uint32_t gameRate, bool paused,
                                            bool haveDisplayedImage) {
    targetRate_ = targetRate;
    gameRate_ = gameRate;
    Plan result;
    result.frameStep = gameFrameStep(gameRate);
    interpolating_ = false;
    if (targetRate == 0) {
        return result;
    }
    const bool noNeed = gameRate == 0 || targetRate <= gameRate;
    const bool stay = noNeed || paused || !haveDisplayedImage;
    if (gameRate != lastGameRate_ || targetRate != lastTargetRate_ || stay) {
        accumulated_ = 0;
        consumed_ = 0;
    }
    lastGameRate_ = gameRate;
    lastTargetRate_ = targetRate;
    if (stay) {
        return result;
    }
    interpolating_ = true;
    accumulated_ += targetRate;
    result.interpolating = true;
    // At 60 over 25 this gives 2 frames and leaves 10, so the next call has 70 to divide.
    result.frameCount = static_cast<uint32_t>((accumulated_ - consumed_) / gameRate);
    result.frameStep = 1.0f / static_cast<float>(targetRate);
    if (result.frameCount >= 2 && presentsBehind_) {
        // Consuming a step without drawing it skips one frame, and the weights move on past it.
        consumed_ += gameRate;
        result.frameCount--;
        presentsBehind_ = false;
    }
    return result;
}

void DisplaySchedule::nextWeights(bool paused, float inspectorWeight, float& previousWeight, float& weight) {
    if (!interpolating_) {
        weight = paused ? inspectorWeight : 1.0f;
        previousWeight = paused ? 1.0f - inspectorWeight : 0.0f;
        return;
    }
    const auto position = [&] {
        const float t = static_cast<float>(targetRate_);
        return std::clamp((static_cast<float>(consumed_) + t - static_cast<float>(accumulated_)) / t, 0.0f,
                          1.0f);
    };
    previousWeight = position();
    consumed_ += gameRate_;
    weight = position();
}

} // namespace Lumarc

// How many display frames the workload thread draws for each game frame, and where each lies
// between the previous game frame (0) and the current one (1). The sums of the target refresh
// rate and of the game frame rate are kept from workload to workload, so a game at 25 frames on a
// 60 Hz target gets 2, 2, 3, 2, 3, ... frames. Used by the workload thread only.
#pragma once

#include <cstdint>

namespace Lumarc {

class DisplaySchedule {
public:
    struct Plan {
        uint32_t frameCount = 1;
        bool interpolating = false;
        float frameStep = 0.033333335f; // seconds between display frames
    };

    // The frames of the next workload at target rate `targetRate` (0 = no interpolation) for a game
    // at `gameRate` frames a second (0 = unknown); a paused workload, or one without a displayed
    // image to show the blended frames in, gets one frame.
    Plan plan(uint32_t targetRate, uint32_t gameRate, bool paused, bool haveDisplayedImage);
    // The weights of the next display frame of the plan. Without interpolation: 1 and 0, or the
    // inspector's weight for a paused workload.
    void nextWeights(bool paused, float inspectorWeight, float& previousWeight, float& weight);
    // A frame that would miss its time slot is not drawn, but its time passes.
    void skipFrame() { consumed_ += gameRate_; }
    // The rest of the workload's frames give way to the next workload.
    void giveUpFrames(uint32_t frames) { consumed_ += uint64_t{frames} * gameRate_; }
    // The workload thread had to wait for the present thread: the next plan drops a frame.
    void setPresentsBehind() { presentsBehind_ = true; }

    uint64_t accumulated() const { return accumulated_; }
    uint64_t consumed() const { return consumed_; }

private:
    uint64_t accumulated_ = 0;
    uint64_t consumed_ = 0;
    uint32_t lastGameRate_ = 0;
    uint32_t lastTargetRate_ = 0;
    bool presentsBehind_ = false;
    uint32_t targetRate_ = 0;
    uint32_t gameRate_ = 0;
    bool interpolating_ = false;
};

} // namespace Lumarc

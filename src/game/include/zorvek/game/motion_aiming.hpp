// Gyro aiming: each controller's motion sensors become an angular velocity free of gyroscope bias
// and turned relative to gravity (player space), summed between game reads; beside it the mouse
// aiming deltas.
//
// The bias is learnt whenever the controller lies still: a window of samples whose spread stays
// under a learnt noise floor (times a threshold that rises while motion is rejected) moves the bias
// towards the window's mean, slowly at first and faster the longer the controller stays still. A
// gravity estimator follows the direction of gravity in the controller's frame by counter-rotating
// with the gyroscope and correcting towards the accelerometer, more gently while shaken.
//
// Sensor axes are SDL's: +X right, +Y up, +Z towards the player; rates in degrees per second,
// accelerations in units of standard gravity. The filters run on the main thread, single precision,
// without allocating.
#pragma once

#include <cstdint>

union SDL_Event;

namespace zorvek {

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Tuning of one filter, fixed at construction.
struct MotionSettings {
    int32_t still_min_samples = 10;
    float still_window_time = 0.5f;
    float still_settle_time = 2.0f;
    float still_threshold_max = 2.0f;
    float still_delta_growth = 0.2f;
    float still_threshold_growth = 0.1f;
    float still_threshold_drop = 0.1f;
    float still_ease_in_time = 3.0f;
    float still_half_life = 0.1f;
    float still_confidence_rate = 1.0f;
    // A negative value makes the calibrator learn the minimum delta.
    float still_gyro_delta = -1.0f;
    float still_accel_delta = -1.0f;
    float gravity_shakiness_max = 0.4f;
    float gravity_shakiness_min = 0.01f;
    float gravity_still_rate = 1.0f;
    float gravity_shaky_rate = 0.1f;
    float gravity_gyro_factor = 0.1f;
    float gravity_gyro_min = 0.05f;
    float gravity_gyro_max = 0.25f;
    float gravity_min_rate = 0.01f;
};

// Extremes and running means of the samples since the last reset.
struct SensorWindow {
    Vec3 min_gyro, max_gyro, mean_gyro;
    Vec3 min_accel, max_accel, mean_accel;
    Vec3 first_accel;
    int32_t count = 0;
    float sampled_time = 0.0f;

    void add_sample(Vec3 gyro, Vec3 accel, float dt);
    void reset();
};

// The running estimate of the gyroscope bias, as the sums that the filter divides by their count.
struct BiasSums {
    Vec3 rate;
    float accel_magnitude = 0.0f;
    int32_t count = 0;
};

class StillnessCalibrator {
public:
    explicit StillnessCalibrator(const MotionSettings& settings) : settings_{settings} {}

    // True when this sample recalibrated the bias in `bias`.
    bool add_sample(Vec3 gyro, Vec3 accel, float dt, bool accelerometer_assist, BiasSums& bias);

    float confidence() const { return confidence_; }
    float threshold() const { return threshold_; }
    float steady_time() const { return steady_time_; }
    Vec3 min_gyro_delta() const { return min_gyro_delta_; }
    Vec3 min_accel_delta() const { return min_accel_delta_; }

private:
    void climb_threshold(float dt);

    const MotionSettings& settings_;
    SensorWindow window_;
    float confidence_ = 0.0f;
    Vec3 min_gyro_delta_{1.0f, 1.0f, 1.0f};
    Vec3 min_accel_delta_{0.25f, 0.25f, 0.25f};
    float threshold_ = 1.0f;
    float steady_time_ = 0.0f;
};

class GravityEstimator {
public:
    explicit GravityEstimator(const MotionSettings& settings) : settings_{settings} {}

    void update(Vec3 calibrated_rate, Vec3 accel, float gravity_length, float dt);

    // Not normalised: at rest its length approaches the learnt gravity length.
    Vec3 gravity() const { return gravity_; }
    float shakiness() const { return shakiness_; }

private:
    const MotionSettings& settings_;
    Vec3 gravity_;
    Vec3 smoothed_accel_;
    float shakiness_ = 0.0f;
    float shakiness_half_life_ = 0.25f;
};

class MotionFilter {
public:
    MotionFilter() = default;
    MotionFilter(const MotionFilter&) = delete;
    MotionFilter& operator=(const MotionFilter&) = delete;

    // Gyroscope in degrees per second, acceleration in g, dt in seconds. An all-zero sample is
    // ignored.
    void process_motion(Vec3 gyro, Vec3 accel, float dt);

    // The last sample's rate minus the bias.
    Vec3 calibrated_rate() const { return calibrated_rate_; }
    // (0, 0, 0) until the first calibration.
    Vec3 bias() const;
    const GravityEstimator& gravity() const { return gravity_; }
    const StillnessCalibrator& calibrator() const { return calibrator_; }

private:
    MotionSettings settings_;
    Vec3 calibrated_rate_;
    GravityEstimator gravity_{settings_};
    BiasSums bias_;
    StillnessCalibrator calibrator_{settings_};
};

// The yaw and pitch rates, in player space, of a controller whose calibrated rate and gravity
// estimate these are.
struct AimRates {
    float pitch = 0.0f;
    float yaw = 0.0f;
};
AimRates player_space_rates(Vec3 calibrated_rate, Vec3 gravity);

struct ControllerState;
// One controller sensor event for this controller: an accelerometer sample is kept for the next
// gyroscope sample, which runs the filter and adds the player-space rates to the gyro accumulator.
// Main thread.
void process_sensor_event(ControllerState& controller, const SDL_Event& event);

} // namespace zorvek

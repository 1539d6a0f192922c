/*
 * Turns controller sensor events and polled deltas into aiming motion. A gyro event runs through a
 * filter that learns the gyro's bias while the controller is still, subtracts it and tracks the
 * direction of gravity; the corrected rates then become pitch and yaw and join the shared gyro
 * totals. An accelerometer event only stores its reading, which later gyro events use. The filter
 * works in degrees per second, multiples of standard gravity, and seconds. The delta getters scale
 * the polled samples by the sensitivity options.
 */
#include "zorvek/game/motion_aiming.hpp"

#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/input_state.hpp"

#include <SDL_events.h>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorvek {
namespace {

constexpr float standard_gravity = 9.80665f;
constexpr float degrees_per_radian = 57.29578f;

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 operator/(Vec3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
Vec3 operator-(Vec3 a) {
    return {-a.x, -a.y, -a.z};
}
float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 v) {
    return std::sqrt(dot(v, v));
}
// The vector scaled to length 1; a zero vector stays as it is.
Vec3 normalised(Vec3 v) {
    float len = length(v);
    return len > 0.0f ? v / len : v;
}
template <typename Op>
Vec3 per_component(Vec3 a, Vec3 b, Op op) {
    return {op(a.x, b.x), op(a.y, b.y), op(a.z, b.z)};
}
Vec3 component_min(Vec3 a, Vec3 b) {
    return per_component(a, b, [](float p, float q) { return std::min(p, q); });
}
Vec3 component_max(Vec3 a, Vec3 b) {
    return per_component(a, b, [](float p, float q) { return std::max(p, q); });
}
// True when any component of the spread exceeds the threshold times the floor; NaN counts as over.
bool exceeds(Vec3 spread, Vec3 floor, float threshold) {
    auto over = [&](float s, float f) { return !(s <= threshold * f); };
    return over(spread.x, floor.x) || over(spread.y, floor.y) || over(spread.z, floor.z);
}

// Hamilton quaternions, just enough to counter-rotate a vector.
struct Quaternion {
    float w, x, y, z;
};
Quaternion operator*(Quaternion a, Quaternion b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
// r* (0, v) r: the vector as the frame sees it after the frame turned by r.
Vec3 counter_rotate(Vec3 v, Quaternion r) {
    // The conjugate undoes the rotation only for a quaternion of length 1, so callers must pass a
    // unit one.
    Quaternion conjugate{r.w, -r.x, -r.y, -r.z};
    Quaternion turned = conjugate * Quaternion{0.0f, v.x, v.y, v.z} * r;
    return {turned.x, turned.y, turned.z};
}

} // namespace

void SensorWindow::add_sample(Vec3 gyro, Vec3 accel, float dt) {
    // The first sample overwrites the extremes and means, which is why reset() need only clear the
    // count and the time.
    if (count == 0) {
        min_gyro = max_gyro = mean_gyro = gyro;
        min_accel = max_accel = mean_accel = first_accel = accel;
        count = 1;
        sampled_time += dt;
        return;
    }
    min_gyro = component_min(min_gyro, gyro);
    max_gyro = component_max(max_gyro, gyro);
    min_accel = component_min(min_accel, accel);
    max_accel = component_max(max_accel, accel);
    ++count;
    sampled_time += dt;
    float n = static_cast<float>(count);
    // A running mean that needs no stored samples, with n already counting the new one: a mean of
    // 2 over three samples and a new 6 give 2 + (6 - 2) / 4 = 3.
    mean_gyro = mean_gyro + (gyro - mean_gyro) / n;
    mean_accel = mean_accel + (accel - mean_accel) / n;
}

void SensorWindow::reset() {
    count = 0;
    sampled_time = 0.0f;
}

// Loosens the stillness test as time passes, so that a noisy sensor can still pass it; the cap
// limits how much movement may count as still.
void StillnessCalibrator::climb_threshold(float dt) {
    threshold_ = std::min(settings_.still_threshold_max, threshold_ + settings_.still_threshold_growth * dt);
}

// Returns true only when this sample updated the bias. The window must first be long enough, then
// its spread must stay near the noise floor, and then it must last the settling time; only after
// that does the bias ease towards the window's mean rate.
bool StillnessCalibrator::add_sample(Vec3 gyro, Vec3 accel, float dt, bool accelerometer_assist,
                                     BiasSums& bias) {
    window_.add_sample(gyro, accel, dt);

    // The noise floor is fixed when the settings give one; otherwise it loosens until calibrated.
    float growth = settings_.still_delta_growth * dt;
    auto follow_floor = [&](Vec3& floor, float fixed) {
        // A negative setting selects the learned floor, which widens here and is pulled back down
        // to the smallest spread seen below.
        if (fixed >= 0.0f) {
            floor = {fixed, fixed, fixed};
        } else if (confidence_ < 1.0f) {
            floor = floor + Vec3{growth, growth, growth};
        }
    };
    follow_floor(min_gyro_delta_, settings_.still_gyro_delta);
    follow_floor(min_accel_delta_, settings_.still_accel_delta);

    // A window of few samples has a small spread by chance; letting it lower the floor would make
    // later tests too strict.
    if (window_.count < settings_.still_min_samples || window_.sampled_time < settings_.still_window_time) {
        climb_threshold(dt);
        return false;
    }

    Vec3 gyro_spread = window_.max_gyro - window_.min_gyro;
    Vec3 accel_spread = window_.max_accel - window_.min_accel;
    // Lowering the floor before the test lets the quietest window define it. With a floor of 0.2
    // and a threshold of 1.5, spreads up to 0.3 pass.
    min_gyro_delta_ = component_min(min_gyro_delta_, gyro_spread);
    min_accel_delta_ = component_min(min_accel_delta_, accel_spread);

    if (exceeds(gyro_spread, min_gyro_delta_, threshold_) ||
        exceeds(accel_spread, min_accel_delta_, threshold_)) {
        // Movement that ends a steady period tightens the threshold, though never below 1;
        // movement without one loosens it. Either way the window restarts, as it now contains
        // motion.
        if (steady_time_ > 0.0f) {
            threshold_ = std::max(1.0f, threshold_ - settings_.still_threshold_drop);
            steady_time_ = 0.0f;
        } else {
            climb_threshold(dt);
        }
        window_.reset();
        return false;
    }

    if (window_.sampled_time < settings_.still_settle_time) {
        climb_threshold(dt);
        return false;
    }

    steady_time_ = std::min(settings_.still_ease_in_time, steady_time_ + dt);
    // The divisor is at least 1, so a count of 0 cannot divide by zero.
    Vec3 old_bias = bias.rate / static_cast<float>(std::max(1, bias.count));
    // The old bias fades with a half-life that shortens as the steady period and the confidence grow.
    float half_life = settings_.still_half_life * confidence_;
    // While confidence is 0 the half-life is 0 and keep stays 0, so the bias becomes the window's
    // mean at once. Higher confidence lengthens the half-life and slows later changes, while a
    // longer steady time speeds them up. With ease at -1 and dt equal to the half-life, keep is
    // 0.5.
    float keep = 0.0f;
    if (half_life > 0.0f) {
        float ease =
            settings_.still_ease_in_time > 0.0f ? -(steady_time_ / settings_.still_ease_in_time) : -1.0f;
        keep = std::exp2(ease * dt / half_life);
    }
    Vec3 mean = window_.mean_gyro;
    Vec3 new_bias = mean + (old_bias - mean) * keep;
    confidence_ = std::min(1.0f, confidence_ + dt * settings_.still_confidence_rate);

    if (accelerometer_assist) {
        // A turn that the accelerometer shows over the window is real rotation, not bias.
        Vec3 first = normalised(window_.first_accel);
        Vec3 latest = normalised(accel);
        // A direction fixed in the world seems to turn against the controller, so the product runs
        // from latest to first to give the controller's own turn.
        Vec3 axis = cross(latest, first);
        float axis_length = length(axis);
        if (axis_length > 0.0f) {
            // Rounding can push the dot product just past 1, where acos would return NaN.
            float angle =
                std::acos(std::clamp(dot(latest, first), -1.0f, 1.0f)) * 180.0f / std::numbers::pi_v<float>;
            // Gives the axis the length of the average rate: 2 degrees over 0.5 s become 4 degrees
            // per second. Without a measurable turn it stays zero.
            axis = axis * (angle / window_.sampled_time / axis_length);
        }
        auto assist = [&](float& result, float latest_i, float mean_i, float turn_i, float old_i) {
            // The accelerometer cannot see a turn about gravity, so an axis lying mostly along
            // gravity keeps the gyro-only result.
            if (std::abs(latest_i) <= 0.7f) {
                float still_rate = mean_i - turn_i;
                result = still_rate + (old_i - still_rate) * keep;
            }
        };
        assist(new_bias.x, latest.x, mean.x, axis.x, old_bias.x);
        assist(new_bias.y, latest.y, mean.y, axis.y, old_bias.y);
        assist(new_bias.z, latest.z, mean.z, axis.z, old_bias.z);
    }

    bias.rate = new_bias;
    bias.accel_magnitude = length(window_.mean_accel);
    // A count of 1 makes the stored rate the bias itself rather than a sum to be averaged.
    bias.count = 1;
    return true;
}

// Predicts gravity by turning the old estimate with the gyro, then corrects it towards the
// accelerometer, more or less quickly depending on how shaky the controller is and how fast it
// turns.
void GravityEstimator::update(Vec3 calibrated_rate, Vec3 accel, float gravity_length, float dt) {
    // This sample's turn, in radians per second about the unit axis.
    float speed = length(calibrated_rate) * std::numbers::pi_v<float> / 180.0f;
    Vec3 axis = normalised(calibrated_rate);
    float half_angle = speed * dt / 2.0f;
    float s = std::sin(half_angle);
    // Half the angle is used because counter_rotate applies the quaternion on both sides. With no
    // rotation the sine is 0 and this is the identity.
    Quaternion turn{std::cos(half_angle), axis.x * s, axis.y * s, axis.z * s};

    float accel_length = length(accel);
    // A zero reading has no direction to correct towards, so the gyro alone carries the estimate.
    if (accel_length <= 0.0f) {
        gravity_ = counter_rotate(gravity_, turn);
        return;
    }
    Vec3 down = accel / accel_length;

    // Brought into the new frame first, or plain turning would read as shaking.
    smoothed_accel_ = counter_rotate(smoothed_accel_, turn);
    float keep = shakiness_half_life_ > 0.0f ? std::exp2(-dt / shakiness_half_life_) : 0.0f;
    // Shakiness jumps up at once and fades by its half-life. It is measured before the smoothed
    // value moves towards this reading.
    shakiness_ = std::max(length(accel - smoothed_accel_), shakiness_ * keep);
    smoothed_accel_ = (smoothed_accel_ - accel) * keep + accel;

    gravity_ = counter_rotate(gravity_, turn);
    // At rest an accelerometer reads upwards, so gravity is the opposite direction.
    Vec3 target = -down * gravity_length;
    Vec3 error = target - gravity_;
    float error_length = length(error);
    Vec3 direction = normalised(error);

    const MotionSettings& m = settings_;
    float rate;
    // Blends between the two rates only when the range is not empty, which also avoids dividing by
    // zero; otherwise the upper bound acts as a plain switch.
    if (m.gravity_shakiness_min < m.gravity_shakiness_max) {
        float t = std::clamp((shakiness_ - m.gravity_shakiness_min) /
                                 (m.gravity_shakiness_max - m.gravity_shakiness_min),
                             0.0f, 1.0f);
        rate = m.gravity_still_rate + (m.gravity_shaky_rate - m.gravity_still_rate) * t;
    } else {
        rate = shakiness_ < m.gravity_shakiness_max ? m.gravity_still_rate : m.gravity_shaky_rate;
    }

    // Small errors are corrected no faster than a share of the rotation, so that the correction
    // hides in the motion.
    float limit = std::max(speed * m.gravity_gyro_factor, m.gravity_min_rate);
    if (limit < rate) {
        float f;
        if (m.gravity_gyro_min < m.gravity_gyro_max) {
            f = std::clamp((error_length - m.gravity_gyro_min) / (m.gravity_gyro_max - m.gravity_gyro_min),
                           0.0f, 1.0f);
        } else {
            f = error_length < m.gravity_gyro_max ? 0.0f : 1.0f;
        }
        // The larger the error, the closer to the full rate: a limit of 0.1, a rate of 1 and f of
        // 0.5 give 0.55.
        rate = limit + (rate - limit) * f;
    }

    Vec3 step = direction * (rate * dt);
    // A step as long as the error or longer lands on the target instead of overshooting it.
    if (dot(step, step) < dot(error, error)) {
        gravity_ = gravity_ + step;
    } else {
        gravity_ = target;
    }
}

void MotionFilter::process_motion(Vec3 gyro, Vec3 accel, float dt) {
    if (gyro.x == 0.0f && gyro.y == 0.0f && gyro.z == 0.0f && accel.x == 0.0f && accel.y == 0.0f &&
        accel.z == 0.0f) {
        return;
    }
    // Calibration comes first, so that the bias subtracted below already includes this sample.
    calibrator_.add_sample(gyro, accel, dt, true, bias_);
    float gravity_length = bias_.count > 0 ? bias_.accel_magnitude / static_cast<float>(bias_.count) : 1.0f;
    calibrated_rate_ = gyro - bias();
    gravity_.update(calibrated_rate_, accel, gravity_length, dt);
}

Vec3 MotionFilter::bias() const {
    return bias_.count > 0 ? bias_.rate / static_cast<float>(bias_.count) : Vec3{};
}

AimRates player_space_rates(Vec3 rate, Vec3 gravity) {
    // Yaw is the turn about gravity, taken from the rates about Y and Z so that a tilted controller
    // still yaws; it never exceeds what the gravity-aligned part allows.
    float about_gravity = gravity.y * rate.y + gravity.z * rate.z;
    // For a rate.y of 10 and gravity.y of -0.6, the gravity part is 6 and its limit 8.46, so the
    // yaw is 8.46 rather than 10. The sign flips because gravity points down: a negative product
    // means positive yaw.
    float magnitude = std::min(std::sqrt(rate.y * rate.y + rate.z * rate.z), std::abs(about_gravity) * 1.41f);
    return {rate.x, about_gravity > 0.0f ? -magnitude : magnitude};
}

void process_sensor_event(ControllerState& controller, const SDL_Event& event) {
    const SDL_ControllerSensorEvent& sensor = event.csensor;
    if (sensor.sensor == SDL_SENSOR_ACCEL) {
        controller.latest_accel = Vec3{sensor.data[0], sensor.data[1], sensor.data[2]} / standard_gravity;
        return;
    }
    if (sensor.sensor != SDL_SENSOR_GYRO) {
        return;
    }
    Vec3 rate = Vec3{sensor.data[0], sensor.data[1], sensor.data[2]} * degrees_per_radian;
    // SDL timestamps are in milliseconds, so events 4 ms apart give 0.004 s.
    float dt = static_cast<float>(sensor.timestamp - controller.previous_gyro_timestamp) * 0.001f;
    controller.motion.process_motion(rate, controller.latest_accel, dt);
    controller.previous_gyro_timestamp = sensor.timestamp;
    add_gyro_rates(
        player_space_rates(controller.motion.calibrated_rate(), controller.motion.gravity().gravity()));
}

void get_gyro_deltas(float* x, float* y) {
    AimDeltas sample = gyro_sample();
    float scale = static_cast<float>(get_gyro_sensitivity()) / 100.0f;
    *x = sample.x * scale;
    *y = sample.y * scale;
}

void get_mouse_deltas(float* x, float* y) {
    AimDeltas sample = mouse_sample();
    float scale = static_cast<float>(get_mouse_sensitivity()) / 100.0f;
    *x = sample.x * scale;
    *y = sample.y * scale;
}

} // namespace zorvek

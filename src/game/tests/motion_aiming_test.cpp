#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_devices.hpp"
#include "zorvek/game/input_state.hpp"
#include "zorvek/game/motion_aiming.hpp"

#include <SDL_events.h>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace zorvek {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float rate_hz = 100.0f;
constexpr float dt = 1.0f / rate_hz;

float length(Vec3 v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float distance(Vec3 a, Vec3 b) {
    return length({a.x - b.x, a.y - b.y, a.z - b.z});
}

// The angle in degrees between two directions.
float angle_between(Vec3 a, Vec3 b) {
    float cosine = (a.x * b.x + a.y * b.y + a.z * b.z) / (length(a) * length(b));
    return std::acos(std::clamp(cosine, -1.0f, 1.0f)) * 180.0f / pi;
}

// Sensor noise of a controller lying still: a few hundredths of a degree per second and a few
// thousandths of g.
class Noise {
public:
    Vec3 gyro() { return {gyro_(random_), gyro_(random_), gyro_(random_)}; }
    Vec3 accel() { return {accel_(random_), accel_(random_), accel_(random_)}; }

private:
    std::mt19937 random_{1234};
    std::uniform_real_distribution<float> gyro_{-0.05f, 0.05f};
    std::uniform_real_distribution<float> accel_{-0.002f, 0.002f};
};

Vec3 plus(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

// Feeds `seconds` of a still controller whose gyroscope reads `bias` and whose accelerometer reads
// `accel`.
void lie_still(MotionFilter& filter, Noise& noise, Vec3 bias, Vec3 accel, float seconds) {
    for (int i = 0; i < static_cast<int>(seconds * rate_hz); ++i) {
        filter.process_motion(plus(bias, noise.gyro()), plus(accel, noise.accel()), dt);
    }
}

const Vec3 flat{0.0f, 1.0f, 0.0f};

TEST(MotionFilter, StillnessCalibratorRemovesAConstantBiasAfterTwoStillSeconds) {
    MotionFilter filter;
    Noise noise;
    const Vec3 bias{0.8f, -0.5f, 0.3f};
    lie_still(filter, noise, bias, flat, 1.9f);
    EXPECT_EQ(length(filter.bias()), 0.0f) << "moved before two seconds of stillness";
    lie_still(filter, noise, bias, flat, 6.0f);
    EXPECT_LT(distance(filter.bias(), bias), 0.03f);
    EXPECT_LT(length(filter.calibrated_rate()), 0.1f);
    EXPECT_FLOAT_EQ(filter.calibrator().confidence(), 1.0f);
}

TEST(MotionFilter, MotionRestartsTheStillWindow) {
    MotionFilter filter;
    Noise noise;
    const Vec3 bias{1.0f, 0.0f, 0.0f};
    for (int round = 0; round < 4; ++round) {
        lie_still(filter, noise, bias, flat, 1.5f);
        filter.process_motion({40.0f, 0.0f, 0.0f}, flat, dt);
    }
    EXPECT_EQ(length(filter.bias()), 0.0f);
    // Rejected samples raise the threshold, to at most 2.
    EXPECT_GT(filter.calibrator().threshold(), 1.0f);
    EXPECT_LE(filter.calibrator().threshold(), 2.0f);
}

TEST(MotionFilter, GravityEstimateSettlesOnTheAccelerometersDirection) {
    // Tilted 30 degrees to the right and 20 towards the player.
    const Vec3 accel{std::sin(30 * pi / 180) * std::cos(20 * pi / 180),
                     std::cos(30 * pi / 180) * std::cos(20 * pi / 180), std::sin(20 * pi / 180)};
    const Vec3 truth{-accel.x, -accel.y, -accel.z};
    MotionFilter filter;
    Noise noise;
    lie_still(filter, noise, {}, accel, 4.0f);
    // Fast correction ends where the error reaches 0.05; from there it creeps at 0.01 per second.
    EXPECT_LT(distance(filter.gravity().gravity(), truth), 0.06f);
    lie_still(filter, noise, {}, accel, 8.0f);
    EXPECT_LT(distance(filter.gravity().gravity(), truth), 0.01f);
    EXPECT_LT(angle_between(filter.gravity().gravity(), truth), 0.5f);
    EXPECT_LT(filter.gravity().shakiness(), 0.01f);
}

TEST(MotionFilter, GravityFollowsAKnownRollThroughTheGyroscope) {
    MotionFilter filter;
    Noise noise;
    lie_still(filter, noise, {}, flat, 12.0f);
    // Roll 90 degrees about +Z in one second. Gravity stays put in the world, so in the
    // controller's frame it turns the other way: the accelerometer reads (sin a, cos a, 0).
    const float roll_rate = 90.0f;
    for (int i = 1; i <= static_cast<int>(rate_hz); ++i) {
        float angle = roll_rate * static_cast<float>(i) * dt * pi / 180.0f;
        filter.process_motion({0.0f, 0.0f, roll_rate}, {std::sin(angle), std::cos(angle), 0.0f}, dt);
        Vec3 truth{-std::sin(angle), -std::cos(angle), 0.0f};
        ASSERT_LT(angle_between(filter.gravity().gravity(), truth), 2.0f) << "sample " << i;
    }
    EXPECT_NEAR(filter.calibrated_rate().z, roll_rate, 0.05f);
}

TEST(MotionFilter, AllZeroSampleChangesNothing) {
    MotionFilter filter;
    filter.process_motion({3.0f, 2.0f, 1.0f}, flat, dt);
    Vec3 rate = filter.calibrated_rate();
    Vec3 gravity = filter.gravity().gravity();
    float threshold = filter.calibrator().threshold();
    filter.process_motion({}, {}, 1.0f);
    EXPECT_EQ(distance(filter.calibrated_rate(), rate), 0.0f);
    EXPECT_EQ(distance(filter.gravity().gravity(), gravity), 0.0f);
    EXPECT_EQ(filter.calibrator().threshold(), threshold);
}

TEST(PlayerSpace, YawIsTheTurnAboutGravity) {
    struct Case {
        const char* what;
        Vec3 rate;
        Vec3 gravity;
        float pitch;
        float yaw;
    };
    const Case cases[] = {
        {"flat: yaw from Y", {5.0f, 30.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 5.0f, 30.0f},
        {"flat: turning the other way", {0.0f, -30.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 0.0f, -30.0f},
        {"flat: roll is no yaw", {0.0f, 0.0f, 40.0f}, {0.0f, -1.0f, 0.0f}, 0.0f, 0.0f},
        {"upright: yaw from Z", {0.0f, 0.0f, 25.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, 25.0f},
        {"45 degrees: both axes",
         {0.0f, 10.0f, 10.0f},
         {0.0f, -0.70710678f, -0.70710678f},
         0.0f,
         std::sqrt(200.0f)},
        {"no gravity yet", {7.0f, 30.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 7.0f, 0.0f},
    };
    for (const Case& c : cases) {
        AimRates rates = player_space_rates(c.rate, c.gravity);
        EXPECT_NEAR(rates.pitch, c.pitch, 1e-4f) << c.what;
        EXPECT_NEAR(rates.yaw, c.yaw, 1e-3f) << c.what;
    }
}

SDL_Event sensor_event(SDL_SensorType sensor, Vec3 data, uint32_t timestamp) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERSENSORUPDATE;
    event.csensor.sensor = sensor;
    event.csensor.data[0] = data.x;
    event.csensor.data[1] = data.y;
    event.csensor.data[2] = data.z;
    event.csensor.timestamp = timestamp;
    return event;
}

// SDL's units: radians per second and metres per second squared.
void send(ControllerState& controller, Vec3 gyro_dps, Vec3 accel_g, uint32_t timestamp) {
    constexpr float g = 9.80665f;
    process_sensor_event(
        controller, sensor_event(SDL_SENSOR_ACCEL, {accel_g.x * g, accel_g.y * g, accel_g.z * g}, timestamp));
    float to_radians = pi / 180.0f;
    process_sensor_event(
        controller,
        sensor_event(SDL_SENSOR_GYRO,
                     {gyro_dps.x * to_radians, gyro_dps.y * to_radians, gyro_dps.z * to_radians}, timestamp));
}

AimDeltas gyro_deltas() {
    AimDeltas deltas;
    get_gyro_deltas(&deltas.x, &deltas.y);
    return deltas;
}

TEST(GyroAiming, KnownTurnsSumToTheirAngles) {
    set_gyro_sensitivity(100);
    ControllerState controller;
    uint32_t now = 1000;
    for (int i = 0; i < 1200; ++i) {
        send(controller, {}, flat, now += 10);
    }
    poll_input();
    // A quarter turn to the left about the vertical, then a 30 degree pitch up, each in one second.
    for (int i = 0; i < 100; ++i) {
        send(controller, {0.0f, 90.0f, 0.0f}, flat, now += 10);
    }
    poll_input();
    AimDeltas turn = gyro_deltas();
    EXPECT_NEAR(turn.y * dt, 90.0f, 0.5f);
    EXPECT_NEAR(turn.x * dt, 0.0f, 0.01f);
    for (int i = 0; i < 100; ++i) {
        send(controller, {30.0f, 0.0f, 0.0f}, flat, now += 10);
    }
    poll_input();
    AimDeltas pitch = gyro_deltas();
    EXPECT_NEAR(pitch.x * dt, 30.0f, 0.2f);
    EXPECT_NEAR(pitch.y * dt, 0.0f, 0.2f);
}

TEST(GyroAiming, TimeStampsGiveTheSampleIntervals) {
    ControllerState controller;
    // The first sample's interval runs from time stamp 0: five seconds raise the threshold by 0.5.
    send(controller, {1.0f, 0.0f, 0.0f}, flat, 5000);
    EXPECT_FLOAT_EQ(controller.motion.calibrator().threshold(), 1.5f);
    // A second sample in the same millisecond has no interval but still counts for aiming.
    send(controller, {1.0f, 0.0f, 0.0f}, flat, 5000);
    EXPECT_FLOAT_EQ(controller.motion.calibrator().threshold(), 1.5f);
    // The unsigned difference survives the wrap of SDL's millisecond counter.
    controller.previous_gyro_timestamp = 0xFFFFFFF6u;
    send(controller, {1.0f, 0.0f, 0.0f}, flat, 0);
    EXPECT_NEAR(controller.motion.calibrator().threshold(), 1.501f, 1e-5f);
    set_gyro_sensitivity(100);
    poll_input();
    EXPECT_FLOAT_EQ(gyro_deltas().x, 3.0f);
}

TEST(GyroAiming, ZeroSampleRepeatsThePreviousRateAndSensitivityScalesTheSample) {
    ControllerState controller;
    process_sensor_event(controller, sensor_event(SDL_SENSOR_GYRO, {0.1f, 0.0f, 0.0f}, 10));
    // Nothing from the accelerometer yet and a still gyroscope: the filter skips the sample.
    process_sensor_event(controller, sensor_event(SDL_SENSOR_GYRO, {}, 20));
    set_gyro_sensitivity(0);
    poll_input();
    EXPECT_EQ(gyro_deltas().x, 0.0f);
    set_gyro_sensitivity(50);
    EXPECT_NEAR(gyro_deltas().x, 2 * 0.1f * 57.29578f * 0.5f, 1e-4f);
    // Other sensors are ignored.
    process_sensor_event(controller, sensor_event(SDL_SENSOR_GYRO_L, {5.0f, 5.0f, 5.0f}, 30));
    poll_input();
    EXPECT_EQ(gyro_deltas().x, 0.0f);
}

} // namespace
} // namespace zorvek

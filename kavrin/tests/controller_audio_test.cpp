/*
 * Tests the controller, rumble and audio natives against a fake shell, whose callbacks answer from
 * a global object and record there what they are asked to do. The fixture resets that object,
 * installs the input callbacks and fills a stretch of guest memory with 0xAB, so that a byte
 * written by a native can be told from one left alone. Tests then call natives through the
 * scenario, or the functions beneath them directly, and check results, guest memory and recorded
 * calls.
 */
#include "kavrin/audio.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/controller.hpp"
#include "kavrin/events.hpp"
#include "support/posted.hpp"
#include "support/scenario.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kavrin::test::collect_messages;
using kavrin::test::Scenario;

// What the fake shell reports and records.
struct Shell {
    std::map<int, kavrin::ConnectedDeviceInfo> devices;
    std::map<int, std::pair<float, float>> sticks;
    std::vector<std::string> calls;
    std::vector<int16_t> queued;
    uint32_t frames_remaining = 0;
};
// The callbacks capture nothing and reach this object by name, so it is global and has to be reset
// before each fixture test.
Shell shell;

kavrin::InputCallbacks full_input() {
    return {[] { shell.calls.push_back("poll"); },
            [](int port, uint16_t* buttons, float* x, float* y) {
                // A port without an entry reports no input and leaves the outputs untouched. For
                // the others the port number is part of the buttons: port 2 gives 0x8002.
                auto found = shell.sticks.find(port);
                if (found == shell.sticks.end()) {
                    return false;
                }
                *buttons = static_cast<uint16_t>(0x8000 | port);
                *x = found->second.first;
                *y = found->second.second;
                return true;
            },
            [](int port, bool on) {
                shell.calls.push_back("rumble " + std::to_string(port) + (on ? " on" : " off"));
            },
            [](int port) {
                // Tested with count first, because operator[] alone would add an entry for an
                // absent port.
                return shell.devices.count(port) != 0 ? shell.devices[port] : kavrin::ConnectedDeviceInfo{};
            }};
}

// Sets the callback groups together, so a call that passes only input also puts audio back to its
// default.
void install(const kavrin::InputCallbacks& input, const kavrin::AudioCallbacks& audio = {}) {
    kavrin::set_callbacks({}, {}, audio, input, {}, {}, {}, {});
}

struct PeripheralsTest : ::testing::Test {
    Scenario scenario{};
    // These four areas lie within the 0x200 bytes that SetUp fills. A status entry takes 4 bytes
    // per port and a pad entry takes 6.
    static constexpr uint32_t pattern = 0x80050000;
    static constexpr uint32_t status = 0x80050010;
    static constexpr uint32_t pads = 0x80050040;
    static constexpr uint32_t pfs = 0x80050100;
    void SetUp() override {
        shell = Shell{};
        install(full_input());
        // Garbage that the natives must overwrite, or leave, as they say.
        std::memset(zorvek::host_pointer(scenario.rdram(), zorvek::sign_extend_address(0x80050000)), 0xAB,
                    0x200);
    }
    uint8_t u8(uint32_t address) {
        return zorvek::load_u8(scenario.rdram(), zorvek::sign_extend_address(address));
    }
    uint16_t u16(uint32_t address) {
        return zorvek::load_u16(scenario.rdram(), zorvek::sign_extend_address(address));
    }
    uint32_t u32(uint32_t address) {
        return zorvek::load_u32(scenario.rdram(), zorvek::sign_extend_address(address));
    }
};

TEST_F(PeripheralsTest, InitReportsTheControllersPresent) {
    shell.devices[0] = {1, 0};
    shell.devices[2] = {1, 1};
    EXPECT_EQ(scenario.call(kavrin::osContInit_zorvek, {0, pattern, status}), 0u);
    // One bit per port: ports 0 and 2 give 1 + 4 = 5.
    EXPECT_EQ(u8(pattern), 0x05);
    // The entry of port n starts at status + 4n, with the type in its first two bytes, the
    // accessory at byte 2 and the error at byte 3.
    EXPECT_EQ(u16(status + 0), 5);
    EXPECT_EQ(u8(status + 2), 0);
    EXPECT_EQ(u8(status + 3), 0);
    EXPECT_EQ(u16(status + 8), 5);
    EXPECT_EQ(u8(status + 10), 1) << "an accessory is present";
    for (uint32_t absent : {1u, 3u}) {
        EXPECT_EQ(u8(status + 4 * absent + 3), 8);
        EXPECT_EQ(u16(status + 4 * absent), 0xABAB) << "type and status stay as they were";
    }
    // Another kind of device: present, type 0.
    shell.devices[1] = {3, 0};
    // Port 1 was absent at the init, which left error 8 and the garbage type; the query must now
    // overwrite both with 0.
    scenario.call(kavrin::osContGetQuery_zorvek, {status});
    EXPECT_EQ(u16(status + 4), 0);
    EXPECT_EQ(u8(status + 7), 0);
}

TEST_F(PeripheralsTest, WithoutDeviceCallbackNoControllerResponds) {
    install({});
    scenario.call(kavrin::osContInit_zorvek, {0, pattern, status});
    EXPECT_EQ(u8(pattern), 0);
    for (uint32_t port = 0; port < 4; port++) {
        EXPECT_EQ(u8(status + 4 * port + 3), 8);
    }
    // The shell has a stick position ready, so unchanged pads show that the missing callback is
    // the reason and not missing input.
    shell.sticks[0] = {1.0f, 1.0f};
    scenario.call(kavrin::osContStartReadData_zorvek, {0});
    scenario.call(kavrin::osContGetReadData_zorvek, {pads});
    EXPECT_EQ(u16(pads), 0xABAB) << "pad entries unchanged without the input callback";
}

TEST_F(PeripheralsTest, ReadDataPollsPostsTheSiEventAndConvertsSticks) {
    uint32_t si_queue = scenario.new_message_queue(8);
    // The event is bound to the queue first, so that the read and the later query each leave a
    // 0x55 there.
    scenario.call(kavrin::osSetEventMesg_zorvek, {5, si_queue, 0x55});
    scenario.call(kavrin::osContInit_zorvek, {0, pattern, status});
    shell.sticks[0] = {-1.0f, 0.5f};
    shell.sticks[2] = {std::numeric_limits<float>::quiet_NaN(), 7.5f};
    EXPECT_EQ(scenario.call(kavrin::osContStartReadData_zorvek, {0}), 0u);
    EXPECT_EQ(shell.calls, std::vector<std::string>{"poll"});
    EXPECT_EQ(collect_messages(scenario, si_queue, 1), std::vector<uint32_t>{0x55});
    scenario.call(kavrin::osContGetReadData_zorvek, {pads});
    EXPECT_EQ(u16(pads + 0), 0x8000);
    EXPECT_EQ(static_cast<int8_t>(u8(pads + 2)), -127);
    // 0.5 times 127 is 63.5, which is truncated to 63.
    EXPECT_EQ(static_cast<int8_t>(u8(pads + 3)), 63);
    EXPECT_EQ(u8(pads + 4), 0);
    // Pad entries are 6 bytes long, so port 1 starts at 6 and port 2 at 12, with its two stick
    // bytes at 14 and 15.
    EXPECT_EQ(u16(pads + 6), 0xABAB) << "a port without input is left alone";
    EXPECT_EQ(u8(pads + 10), 0xAB);
    EXPECT_EQ(static_cast<int8_t>(u8(pads + 14)), 0) << "NaN";
    EXPECT_EQ(static_cast<int8_t>(u8(pads + 15)), 127) << "clamped";
    scenario.call(kavrin::osContStartQuery_zorvek, {0});
    EXPECT_EQ(collect_messages(scenario, si_queue, 1), std::vector<uint32_t>{0x55});
}

TEST(StickByte, ClampsAndTruncatesTowardZero) {
    struct Case {
        float position;
        int8_t value;
    };
    // The two small values lie on either side of a whole step: 0.0079 times 127 is just over 1 and
    // gives 1, while -0.0078 times 127 is about -0.99 and gives 0.
    const Case cases[] = {
        {0.0f, 0},
        {1.0f, 127},
        {-1.0f, -127},
        {0.5f, 63},
        {-0.5f, -63},
        {0.0079f, 1},
        {-0.0078f, 0},
        {2.0f, 127},
        {-300.0f, -127},
        {std::numeric_limits<float>::infinity(), 127},
        {-std::numeric_limits<float>::infinity(), -127},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kavrin::stick_byte(c.position), c.value) << c.position;
    }
}

TEST_F(PeripheralsTest, MotorInitResultsFollowTheDeviceAndAccessory) {
    struct Case {
        bool callback;
        kavrin::ConnectedDeviceInfo device;
        uint32_t result;
    };
    // Only a device of kind 1 gets as far as the accessory, where 1 succeeds, 0 gives 1 and 2
    // gives 11. Another kind, or no callback, gives 4.
    const Case cases[] = {
        {true, {1, 1}, 0}, {true, {1, 0}, 1}, {true, {1, 2}, 11},
        {true, {0, 0}, 4}, {true, {2, 1}, 4}, {false, {1, 1}, 4},
    };
    for (const Case& c : cases) {
        install(c.callback ? full_input() : kavrin::InputCallbacks{});
        shell.devices[1] = c.device;
        EXPECT_EQ(scenario.call(kavrin::osMotorInit_zorvek, {0x80300000, pfs, 1}), c.result);
        // The cases share one record and the first one succeeds, so the later zeros show that a
        // failing init clears the word. The fields below are filled in either way.
        EXPECT_EQ(u32(pfs + 0x00), c.result == 0 ? 8u : 0u);
        EXPECT_EQ(u32(pfs + 0x04), 0x80300000u);
        EXPECT_EQ(u32(pfs + 0x08), 1u);
        EXPECT_EQ(u8(pfs + 0x65), 255);
    }
}

TEST_F(PeripheralsTest, MotorStartAndStopNeedAnInitialisedRecord) {
    // The garbage byte 0xAB includes the bit 0x08, the value a successful init leaves in this
    // word, so the word is cleared to stand for a record never initialised.
    zorvek::store_u32(scenario.rdram(), zorvek::sign_extend_address(pfs), 0);
    EXPECT_EQ(scenario.call(kavrin::osMotorStart_zorvek, {pfs}), 5u) << "never initialised";
    shell.devices[3] = {1, 1};
    ASSERT_EQ(scenario.call(kavrin::osMotorInit_zorvek, {0, pfs, 3}), 0u);
    EXPECT_EQ(scenario.call(kavrin::osMotorStart_zorvek, {pfs}), 0u);
    EXPECT_EQ(scenario.call(kavrin::osMotorStop_zorvek, {pfs}), 0u);
    // Start and stop are given only the record, so port 3 must come from what the init stored
    // there.
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"rumble 3 on", "rumble 3 off"}));
    install({}); // without set_rumble the calls still succeed
    EXPECT_EQ(scenario.call(kavrin::osMotorStart_zorvek, {pfs}), 0u);
}

kavrin::AudioCallbacks recording_audio() {
    // Each call replaces the earlier samples, so the tests see the last buffer only.
    return {[](int16_t* samples, size_t count) { shell.queued.assign(samples, samples + count); },
            [] { return shell.frames_remaining; },
            [](uint32_t rate) { shell.calls.push_back("rate " + std::to_string(rate)); }};
}

TEST_F(PeripheralsTest, AudioBuffersGoOutAsWholeSamplePairs) {
    install({}, recording_audio());
    constexpr uint32_t buffer = 0x80060000;
    for (uint32_t i = 0; i < 8; i++) {
        zorvek::store_u16(scenario.rdram(), zorvek::sign_extend_address(buffer + 2 * i),
                          static_cast<uint16_t>(i + 1));
    }
    // The expected samples are read through the host pointer too, so the test compares memory as
    // it lies, whatever the byte order of the host.
    auto guest = reinterpret_cast<int16_t*>(
        zorvek::host_pointer(scenario.rdram(), zorvek::sign_extend_address(buffer)));
    struct Case {
        uint32_t size;
        size_t samples;
    };
    // A pair is two 16-bit samples, so sizes round down to a multiple of 4 bytes: 15 becomes 12
    // bytes or 6 samples, and 3 becomes nothing.
    const Case cases[] = {{16, 8}, {15, 6}, {7, 2}, {4, 2}, {3, 0}, {1, 0}, {0, 0}};
    for (const Case& c : cases) {
        // The lone -1 tells a callback that was not called from one called with no samples.
        shell.queued.assign(1, -1);
        scenario.call(kavrin::osAiSetNextBuffer_zorvek, {buffer, c.size});
        if (c.samples == 0) {
            EXPECT_EQ(shell.queued, std::vector<int16_t>{-1}) << c.size << ": nothing queued";
        } else {
            EXPECT_EQ(shell.queued, std::vector<int16_t>(guest, guest + c.samples)) << c.size;
        }
    }
    // A size reaching past guest memory is cut at its end; an address outside it queues nothing.
    zorvek::GuestMemory memory;
    shell.queued.clear();
    // Only 8 bytes lie between 0x9FFFFFF8 and the end at 0xA0000000, which makes 4 samples.
    kavrin::queue_audio_buffer(memory.rdram(), zorvek::sign_extend_address(0x9FFFFFF8), 0x1000);
    EXPECT_EQ(shell.queued.size(), 4u);
    shell.queued.clear();
    kavrin::queue_audio_buffer(memory.rdram(), zorvek::sign_extend_address(0xA0000000), 0x1000);
    EXPECT_TRUE(shell.queued.empty());
    install({}, {});
    kavrin::queue_audio_buffer(scenario.rdram(), zorvek::sign_extend_address(buffer), 16); // dropped
}

TEST_F(PeripheralsTest, RemainingAudioBytes) {
    install({}, recording_audio());
    EXPECT_EQ(scenario.call(kavrin::osAiSetFrequency_zorvek, {32000}), 32000u);
    EXPECT_EQ(shell.calls, std::vector<std::string>{"rate 32000"});
    shell.frames_remaining = 1000;
    // 1000 frames of 4 bytes, less 533, which matches 32000 / 60 in whole numbers.
    EXPECT_EQ(scenario.call(kavrin::osAiGetLength_zorvek, {}), 4000u - 533u);
    // 100 frames are 400 bytes, less than the 533 taken off, so the result stops at 0 and does not
    // wrap.
    shell.frames_remaining = 100;
    EXPECT_EQ(kavrin::get_remaining_audio_bytes(), 0u);
    // Four times this count no longer fits in 32 bits, even after the deduction.
    shell.frames_remaining = 0xFFFFFFFF;
    EXPECT_EQ(kavrin::get_remaining_audio_bytes(), 0xFFFFFFFFu) << "saturates";
    install({}, {});
    kavrin::set_audio_frequency(6000); // only stored
    EXPECT_EQ(kavrin::audio_frequency(), 6000u);
    // 400 bytes less 6000 / 60 = 100.
    EXPECT_EQ(kavrin::get_remaining_audio_bytes(), 300u) << "100 frames assumed";
}

} // namespace

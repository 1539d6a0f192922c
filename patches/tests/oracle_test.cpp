// The translated patch set against its own C built rebased for the console CPU and run under
// qemu-mips (tests/oracle): the same request (guest words stored, answers of unmodelled routines,
// calls, guest words read back) gives the same results, the same calls of the routines the fake
// game does not model with the same arguments, and the same guest memory. The cases are the patches
// whose work is arithmetic on guest data: the sequence players' volumes and fades, object placement
// and float wrapping, plain segment loads, texture scrolling, the split view's quarters, the flying
// controls, the star field's scroll, the camera's continuity, every star's wrap, turn and jump, the
// pacing tables, the ground's cells, the star counts, the menu steps, the widened meshes and the
// visibility, cull and facing tests, those from texture scrolling on over random inputs of a fixed
// seed.
#include "harness/harness.hpp"
#include "oracle.h"
#include "skeleton_tree.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<uint32_t>;

constexpr uint32_t rebase = 0x40000000;
constexpr uint32_t zorvek_puts = 0x8F000000;
constexpr uint32_t display_list_cursor = 0x80137E64;
constexpr uint32_t lighting = 0x8005F670; // takes the address of a position in the caller's frame

struct Request {
    struct Op {
        uint32_t kind;
        std::string function; // a call's target, by name
        Words words;
        char result = 'V';
    };
    std::vector<Op> ops;

    Request& store(uint32_t address, uint32_t value) {
        ops.push_back({ORACLE_STORE, {}, {address, value}});
        return *this;
    }
    Request& store_f32(uint32_t address, float value) {
        return store(address, std::bit_cast<uint32_t>(value));
    }
    // What the unmodelled routine (or native) at `vram` answers.
    Request& answer(uint32_t vram, uint32_t v0, float f0 = 0) {
        ops.push_back({ORACLE_ANSWER, {}, {vram, v0, std::bit_cast<uint32_t>(f0)}});
        return *this;
    }
    // A call of a function returning `result` (a kind of the routine tables: V, W or F).
    Request& call(const char* function, Words words, char result = 'V', float f12 = 0, float f14 = 0) {
        Words operands = {std::bit_cast<uint32_t>(f12), std::bit_cast<uint32_t>(f14)};
        operands.insert(operands.end(), words.begin(), words.end());
        ops.push_back({ORACLE_CALL, function, operands, result});
        return *this;
    }
    Request& dump(uint32_t address, uint32_t count) {
        ops.push_back({ORACLE_DUMP, {}, {address, count}});
        return *this;
    }
    // The patch set's own data lies elsewhere in each build: reached by name, and its addresses met
    // in the results (those named here) compared by name.
    Request& store_data(const char* name, uint32_t offset, uint32_t value) {
        ops.push_back({ORACLE_STORE, name, {offset, value}});
        return *this;
    }
    Request& dump_data(const char* name, uint32_t count) {
        ops.push_back({ORACLE_DUMP, name, {0, count}});
        return *this;
    }
    std::vector<std::string> named_addresses;
    // A call's word that stands for the guest address of a function of the fake game, which lies
    // elsewhere in each build (game code passed as a callback).
    uint32_t fake_game_function(const char* name) {
        fake_game_functions.emplace_back(name);
        return fake_game_function_word + static_cast<uint32_t>(fake_game_functions.size() - 1);
    }
    std::vector<std::string> fake_game_functions;
    static constexpr uint32_t fake_game_function_word = 0xFA4E0000;
};

// A call's words with each fake-game function's word replaced by its address in one build.
Words with_functions(const Request& request, Words words,
                     const std::function<uint32_t(const std::string&)>& address) {
    for (uint32_t& word : words) {
        const uint32_t index = word - Request::fake_game_function_word;
        if (index < request.fake_game_functions.size()) {
            word = address(request.fake_game_functions[index]);
        }
    }
    return words;
}

// The results with each named address of the build's data replaced by its name's place in the list.
Words by_name(Words words, const Request& request,
              const std::function<uint32_t(const std::string&)>& address) {
    for (size_t i = 0; i < request.named_addresses.size(); i++) {
        std::replace(words.begin(), words.end(), address(request.named_addresses[i]),
                     0xDA7A0000u + static_cast<uint32_t>(i));
    }
    return words;
}

// The rebased build's functions by name.
const std::map<std::string, uint32_t>& oracle_functions() {
    static const std::map<std::string, uint32_t> functions = elf_symbols(ZORVEK_PATCH_ORACLE_ELF).functions;
    return functions;
}

// The guest address of the rebased build's data.
uint32_t oracle_data(const std::string& name) {
    static const std::map<std::string, uint32_t> data = elf_symbols(ZORVEK_PATCH_ORACLE_ELF).data;
    const auto found = data.find(name);
    EXPECT_NE(found, data.end()) << name;
    return found == data.end() ? 0 : found->second + rebase;
}

Words run_oracle(const Request& request) {
    Words words;
    for (const Request::Op& op : request.ops) {
        words.push_back(op.kind);
        if (op.kind != ORACLE_CALL && !op.function.empty()) {
            words.insert(words.end(), {oracle_data(op.function) + op.words[0], op.words[1]});
        } else if (op.kind == ORACLE_CALL) {
            const auto found = oracle_functions().find(op.function);
            EXPECT_NE(found, oracle_functions().end()) << op.function;
            words.push_back(found == oracle_functions().end() ? 0 : found->second + rebase);
            words.push_back(op.words[0]);
            words.push_back(op.words[1]);
            words.push_back(static_cast<uint32_t>(op.words.size() - 2));
            const Words arguments = with_functions(
                request, Words(op.words.begin() + 2, op.words.end()), [](const std::string& name) {
                    const auto function = oracle_functions().find(name);
                    EXPECT_NE(function, oracle_functions().end()) << name;
                    return function == oracle_functions().end() ? 0 : function->second + rebase;
                });
            words.insert(words.end(), arguments.begin(), arguments.end());
        } else {
            words.insert(words.end(), op.words.begin(), op.words.end());
        }
    }
    const fs::path input = fs::temp_directory_path() / ("zorvek_oracle_" + std::to_string(::getpid()));
    {
        std::ofstream file(input, std::ios::binary);
        for (uint32_t word : words) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
            file.write(reinterpret_cast<const char*>(bytes), 4);
        }
    }
    FILE* pipe = popen(
        (std::string(ZORVEK_QEMU_MIPS) + " " + ZORVEK_PATCH_ORACLE_ELF + " < " + input.string()).c_str(),
        "r");
    Words output;
    uint8_t bytes[4];
    while (pipe != nullptr && std::fread(bytes, 1, 4, pipe) == 4) {
        output.push_back(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
                         bytes[3]);
    }
    EXPECT_TRUE(pipe != nullptr && pclose(pipe) == 0) << "qemu-mips ran the rebased patch set";
    fs::remove(input);
    return by_name(output, request, oracle_data);
}

Words run_harness(const Request& request) {
    Harness h;
    Words output;
    for (const Request::Op& op : request.ops) {
        const bool by_data_name = op.kind != ORACLE_CALL && !op.function.empty();
        const uint32_t at = op.words[0] + (by_data_name ? h.data_address_of(op.function.c_str()) : 0);
        if (op.kind == ORACLE_STORE) {
            h.store_u32(at, op.words[1]);
        } else if (op.kind == ORACLE_ANSWER) {
            const uint32_t v0 = op.words[1], f0 = op.words[2];
            const uint32_t section =
                overlays::is_manual_patch_symbol_address(op.words[0]) ? native_section : 1;
            h.script(section, op.words[0], [v0, f0](Harness&, zorvek_context& ctx) {
                ctx.r2 = sign_extend(v0);
                fpr_u32(ctx, 0) = f0;
            });
        } else if (op.kind == ORACLE_CALL) {
            const size_t before = h.calls().size();
            const Words arguments = with_functions(
                request, Words(op.words.begin() + 2, op.words.end()),
                [](const std::string& name) { return Harness::fake_game_address_of(name.c_str()); });
            zorvek_context after =
                h.call(h.address_of(op.function.c_str()), arguments,
                       {std::bit_cast<float>(op.words[0]), std::bit_cast<float>(op.words[1])});
            output.push_back(static_cast<uint32_t>(after.r2));
            output.push_back(static_cast<uint32_t>(fpr_u32(after, 0)));
            Words log;
            for (size_t i = before; i < h.calls().size(); i++) {
                const Call& call = h.calls()[i];
                if (Harness::modelled(call.section, call.address)) {
                    continue;
                }
                log.insert(log.end(), {call.address, call.a[0], call.a[1], call.a[2], call.a[3],
                                       std::bit_cast<uint32_t>(call.f12), std::bit_cast<uint32_t>(call.f14)});
            }
            output.push_back(static_cast<uint32_t>(log.size() / 7));
            output.insert(output.end(), log.begin(), log.end());
        } else {
            for (uint32_t i = 0; i < op.words[1]; i++) {
                output.push_back(h.load_u32(at + 4 * i));
            }
        }
    }
    return by_name(output, request,
                   [&h](const std::string& name) { return h.data_address_of(name.c_str()); });
}

// The argument kinds of each routine and native by its vram or address, from the tables.
const std::map<uint32_t, std::string>& argument_kinds() {
    static const std::map<uint32_t, std::string> kinds = [] {
        std::map<uint32_t, std::string> found;
#define GAME_SECTION(...)
#define GAME_ROUTINE(section, name, vram, result, ...) found.emplace(vram, #__VA_ARGS__);
#define NATIVE(name, address, result, ...) found.emplace(address, #__VA_ARGS__);
#include "game_routines.inc"
#include "natives.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
#undef NATIVE
        for (auto& [vram, text] : found) {
            std::erase_if(text, [](char c) { return c == ',' || c == ' '; });
        }
        return found;
    }();
    return kinds;
}

// What the two runs are compared by: a call's result only as its function returns one, a logged
// call's registers only where the routine takes an argument (o32: the first two floats of a list
// that starts with floats in f12 and f14, every argument in its a0-a3 slot otherwise), and words in
// the rebased run's window of guest memory moved back by the bias, in both runs alike (a float
// from 2.0 to 8.0 lies there too).
Words comparable(const Request& request, const Words& output) {
    Words out;
    size_t at = 0;
    const auto take = [&] { return at < output.size() ? output[at++] : 0xDEADDEAD; };
    const auto guest = [&](uint32_t word) {
        return word >= rebase && word < rebase + 0x01000000 ? word + rebase : word;
    };
    for (const Request::Op& op : request.ops) {
        if (op.kind == ORACLE_CALL) {
            const uint32_t v0 = take(), f0 = take();
            out.push_back(op.result == 'W' ? guest(v0) : 0);
            out.push_back(op.result == 'F' ? f0 : 0);
            const uint32_t records = take();
            out.push_back(records);
            for (uint32_t r = 0; r < records; r++) {
                const uint32_t vram = take();
                uint32_t registers[6];
                for (uint32_t& word : registers) {
                    word = take();
                }
                const auto kinds = argument_kinds().find(vram);
                const std::string list = kinds != argument_kinds().end() ? kinds->second : "";
                const bool floats_first = !list.empty() && list[0] == 'F';
                out.push_back(vram);
                for (size_t i = 0; i < 4; i++) {
                    const bool in_fpr = floats_first && i < 2 && list.size() > i && list[i] == 'F';
                    // The text printed, and the position lit, lie in each build's own data or
                    // stack: the text's length is compared, and the position by the matrices.
                    const bool in_own_frame = (vram == zorvek_puts || vram == lighting) && i == 0;
                    out.push_back(i < list.size() && list[i] != 'V' && !in_fpr && !in_own_frame
                                      ? guest(registers[i])
                                      : 0);
                }
                out.push_back(floats_first ? registers[4] : 0);
                out.push_back(floats_first && list.size() > 1 && list[1] == 'F' ? registers[5] : 0);
            }
        } else if (op.kind == ORACLE_DUMP) {
            for (uint32_t i = 0; i < op.words[1]; i++) {
                out.push_back(guest(take()));
            }
        }
    }
    if (at != output.size()) {
        out.push_back(0xBADBADu); // more output than the request asked for
    }
    return out;
}

void expect_same(const char* what, const Request& request) {
    ASSERT_TRUE(fs::exists(ZORVEK_PATCH_ORACLE_ELF)) << "build the target zorvek_patch_oracle";
    const Words translated = comparable(request, run_harness(request));
    const Words rebased = comparable(request, run_oracle(request));
    EXPECT_FALSE(translated.empty()) << what;
    const auto first_difference =
        std::mismatch(translated.begin(), translated.end(), rebased.begin(), rebased.end());
    EXPECT_EQ(translated, rebased) << what << ", first apart at word "
                                   << first_difference.first - translated.begin();
}

uint32_t player(uint32_t i) {
    return 0x8014ADA8 + i * 0x258;
}

TEST(Oracle, SequencePlayersPostTheSameVolumesAndFades) {
    struct Settings {
        float music, effects, voices;
    };
    for (const Settings& s :
         {Settings{0.5f, 0.25f, 1.0f}, Settings{1.0f, 0.0f, 0.37f}, Settings{0.01f, 0.99f, 0.5f}}) {
        Request request;
        request.answer(0x8F000030, 0, s.music)
            .answer(0x8F0000D4, 0, s.effects)
            .answer(0x8F0000D8, 0, s.voices);
        for (uint32_t i = 0; i < 4; i++) {
            request.store_f32(player(i), 0.8f - 0.15f * i);
            // fades of 1 to 4 frames toward different targets
            request.store(player(i) + 0x0C, (i + 1) << 16);
            request.store_f32(player(i) + 0x04, 0.1f * i);
            request.store_f32(player(i) + 0x08, 0.07f * (i + 1));
        }
        request.call("patch_update_seq_players_800185f8", {});
        for (uint32_t i = 0; i < 4; i++) {
            request.dump(player(i), 4);
        }
        expect_same("sequence players", request);
    }
}

TEST(Oracle, ObjectsArePlacedAndFloatsWrappedAlike) {
    Request request;
    constexpr uint32_t object = 0x80600000;
    for (const auto& [helper, row] :
         std::initializer_list<std::pair<const char*, uint32_t>>{{"patch_place_object_80802500", 4},
                                                                 {"patch_place_object_80802500", 5},
                                                                 {"patch_place_object_80802500", 9},
                                                                 {"patch_place_object_80802500", 14},
                                                                 {"patch_place_object_8080259c", 4},
                                                                 {"patch_place_object_8080259c", 8},
                                                                 {"patch_place_object_8080259c", 9}}) {
        for (uint32_t i = 0; i < 0x20; i++) {
            request.store(object + 4 * i, 0);
        }
        request.call(helper, {object, 0, row}).dump(object, 0x20);
    }
    for (const auto& [x, y] : std::initializer_list<std::pair<float, float>>{{-1, 360},
                                                                             {725, 360},
                                                                             {-725, -360},
                                                                             {1e-3f, 7},
                                                                             {123456.7f, 0.3f},
                                                                             {-0.0f, 2},
                                                                             {1e20f, 3},
                                                                             {5, 0}}) {
        request.call("patch_wrap_float", {}, 'F', x, y);
    }
    expect_same("placement and wrapping", request);
}

TEST(Oracle, PlainSegmentsLoadAlike) {
    Request request;
    constexpr uint32_t table = 0x80178A70;
    const uint32_t entries[][4] = {
        {0x00100000, 0x1000, 0x2000, 0}, {0x00300000, 0x5000, 0x5400, 0}, {0, 0, 0, 0}};
    for (uint32_t e = 0; e < std::size(entries); e++) {
        for (uint32_t w = 0; w < 4; w++) {
            request.store(table + 16 * e + 4 * w, entries[e][w]);
        }
    }
    for (uint32_t key : {0x00100000u, 0x00300000u, 0x00999000u}) {
        request.call("patch_load_overlay_80058b80", {key, 0x80187520, 0x30000});
    }
    expect_same("segment loads", request);
}

// Random words of a fixed seed, so that a difference is reproducible.
struct Draws {
    std::mt19937 engine{0x5EED};
    uint32_t word() { return static_cast<uint32_t>(engine()); }
    uint32_t below(uint32_t n) { return word() % n; }
    float between(float low, float high) { return std::uniform_real_distribution<float>(low, high)(engine); }
};

constexpr uint32_t segment_table = 0x800E1FD0;

TEST(Oracle, TexturesScrollAlikeOverRandomTileSizesDirectionsAndSegments) {
    Draws draw;
    Request request;
    constexpr uint32_t commands = 0x80200000;
    request.store(segment_table + 4 * 6, 0x00200000); // segment 6 at the commands
    request.store(segment_table + 4 * 7, 0x7FFFFF00); // segment 7 resolves past guest memory
    const uint32_t extents[] = {4, 8, 16, 32, 64};
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t offset = 8 * draw.below(16);
        request.store(commands + offset, 0xF2000000 | (draw.word() & 0x00FFFFFF))
            .store(commands + offset + 4, draw.word() & 0x07FFFFFF);
        const uint32_t segmented = draw.below(2);
        const uint32_t segment = draw.below(8) == 0 ? 0x07000000u : 0x06000000u;
        const uint32_t command = draw.below(16) == 0 ? 0
                                 : segmented != 0    ? segment + offset
                                                     : commands + offset;
        const int32_t direction = static_cast<int32_t>(draw.below(6)) - 1; // -1 and 4 are no direction
        request
            .call("patch_scroll_texture", {command, extents[draw.below(5)], extents[draw.below(5)],
                                           static_cast<uint32_t>(direction), segmented})
            .dump(commands, 32);
    }
    expect_same("texture scrolling", request);
}

TEST(Oracle, TheSplitViewsQuartersAreTheSameOverRandomSplitsAndRatios) {
    Draws draw;
    constexpr uint32_t main_cursor = 0x80137E64, list_2_cursor = 0x80137E60, viewport_cursor = 0x80137E58;
    constexpr uint32_t main_list = 0x80500000, list_2 = 0x80510000, viewports = 0x80520000;
    for (float ratio : {4.0f / 3.0f, 16.0f / 9.0f, 1.6f, 2.37f, draw.between(1.3f, 3.6f)}) {
        Request request;
        request.answer(0x8F00001C, 0, ratio)
            .store(main_cursor, main_list)
            .store(list_2_cursor, list_2)
            .store(viewport_cursor, viewports);
        for (uint32_t i = 0; i < 12; i++) {
            request.store_f32(0x80161A14, draw.between(0.9f, 2.1f));
            // mostly the split mode's four views; another mode, or a view past the fourth, now and then
            const uint32_t mode = draw.below(6) == 0 ? 3 : 4;
            const uint32_t view = draw.below(8) == 0 ? 4 + draw.below(3) : draw.below(4);
            request.call("patch_set_view_viewport_800a1fb0", {list_2_cursor, mode, view});
        }
        request.dump(main_cursor, 1).dump(list_2_cursor, 1).dump(viewport_cursor, 1);
        request.dump(main_list, 48).dump(list_2, 96).dump(viewports, 48);
        expect_same("split views", request);
    }
}

TEST(Oracle, TheFlyingControlsAndRollsWriteTheSameOverRandomPlayersAndSticks) {
    Draws draw;
    constexpr uint32_t player = 0x80300000, controller = 0x80302000, buttons = 0x80302010;
    constexpr uint32_t commands = 0x80240000;
    for (const char* routine : {"patch_player_controls_80044868", "patch_player_controls_80045678"}) {
        for (uint32_t run = 0; run < 8; run++) {
            Request request;
            request.answer(0x8F0000E8, draw.below(2));
            // Flag words read as zero or not, the rest fields of either sign around the thresholds.
            for (uint32_t offset = 0; offset < 0x4E0; offset += 4) {
                if (draw.below(4) == 0) {
                    request.store(player + offset, 0);
                } else {
                    request.store_f32(player + offset, draw.between(-60.0f, 400.0f));
                }
            }
            request.store(player + 0x1C8, draw.below(9))
                .store(0x80178280, player)
                .store(0x8017797C, controller)
                .store(0x80177974, buttons)
                .store(buttons, draw.word() & 0xFFFF0000)
                .store(0x8013BBC8, 0x80303000)
                .store(0x80178234, std::initializer_list<uint32_t>{3, 11, 12}.begin()[draw.below(3)])
                .store(0x80178284, draw.below(2))
                .store(0x80177DB0, draw.below(4096))
                .store(0x800C9F00, draw.below(3) == 0 ? draw.word() : 0)
                .store(0x800C9F04, draw.below(2) << 24)
                .store(0x801778A8, draw.below(2))
                .store(segment_table + 4 * 3, 0x00240000);
            // the controller record's buttons, then the stick's x and y bytes
            request.store(controller, (draw.word() & 0xFFFF0000) | (draw.word() & 0xFFFF));
            for (uint32_t i = 0; i < 0x700; i += 4) {
                request.store(commands + i, draw.word());
            }
            request.call(routine, {player}).dump(player, 0x4E0 / 4).dump(commands, 0x700 / 4);
            request.dump(0x80177960, 8).dump(0x800C9F00, 12);
            expect_same(routine, request);
        }
    }
}

// The star-field scroll from random cameras: the turn's fold, the pitch over the horizontal
// distance (none when the camera looks straight up or down) and the wrap into the field, with stage
// 1's drift on some.
TEST(Oracle, TheStarFieldScrollFollowsRandomCamerasAlike) {
    Draws draw;
    Request request;
    request.store(0x80178280, 0x80300000);
    for (uint32_t i = 0; i < 48; i++) {
        request.store(0x80177834, draw.below(2) ? 7 : 3)
            .store(0x80178234, draw.below(3) == 0 ? 1 : draw.below(21))
            .store(0x80300000 + 0x1C8, draw.below(3))
            .store_f32(0x80300000 + 0x44, draw.between(-500.0f, 500.0f))
            .store_f32(0x8017842C, draw.between(-4000.0f, 4000.0f))
            .store_f32(0x80178430, draw.between(-4000.0f, 4000.0f));
        float eye[3], at[3];
        for (uint32_t k = 0; k < 3; k++) {
            eye[k] = draw.between(-20000.0f, 20000.0f);
            at[k] = draw.between(-20000.0f, 20000.0f);
        }
        if (draw.below(6) == 0) {
            at[0] = eye[0];
            at[2] = eye[2];
        }
        request
            .call("patch_800b6f50",
                  {0, 0, std::bit_cast<uint32_t>(eye[2]), std::bit_cast<uint32_t>(at[0]),
                   std::bit_cast<uint32_t>(at[1]), std::bit_cast<uint32_t>(at[2])},
                  'V', eye[0], eye[1])
            .dump(0x80178420, 2)
            .dump(0x8015F96C, 1);
    }
    expect_same("star-field scroll", request);
}

// The continuity test over random camera paths: steady drifts with a little shake, jumps, rests
// and turns about the target, in stage 5's wider limits and others', with the player's excusing
// state and the excused-motion counter on some frames; the printed measures alike in length.
TEST(Oracle, TheCameraContinuityTestFollowsRandomPathsAlike) {
    Draws draw;
    Request request;
    constexpr uint32_t eye = 0x80600000, look_at = 0x80600010, record = 0x80300000;
    request.store(0x80178280, record);
    float position[6] = {}, step[6] = {};
    for (uint32_t frame = 0; frame < 96; frame++) {
        const uint32_t kind = draw.below(8);
        for (uint32_t k = 0; k < 6; k++) {
            if (kind == 0) {
                position[k] = draw.between(-5000.0f, 5000.0f);
            } else if (kind == 1) {
                step[k] = draw.between(-150.0f, 150.0f);
            } else if (kind == 2) {
                step[k] = 0;
            }
            position[k] += step[k] + draw.between(-2.0f, 2.0f);
        }
        request.store(0x80178234, draw.below(3) == 0 ? 5 : draw.below(21))
            .store(record + 0x1C8, draw.below(10) == 0 ? 9 : draw.below(9))
            .store(0x80178480, draw.below(10) == 0 ? 1 + draw.below(3) : 0);
        for (uint32_t k = 0; k < 3; k++) {
            request.store_f32(eye + 4 * k, position[k]).store_f32(look_at + 4 * k, position[3 + k]);
        }
        request.call("patch_camera_continuous", {eye, look_at}, 'W').dump_data("history", 12);
    }
    expect_same("camera continuity", request);
}

// Every star of random fields: the wrap of its place plus the scroll into the field, the turn by the
// roll, the margin's skip, and the jump from its last place (or a cut) that leaves it unblended; the
// lists name the star set-up and quad by their data, the matrices by the pool's addresses.
TEST(Oracle, EveryStarWrapsTurnsAndJumpsAlike) {
    Draws draw;
    Request request;
    request.named_addresses = {"star_setup", "star_quad"};
    constexpr uint32_t list = 0x80500000, xs = 0x80400000, ys = 0x80401000, colours = 0x80402000;
    request.store(0x80178288, xs).store(0x80178290, ys).store(0x80178298, colours).store(0x80177834, 7);
    for (uint32_t round = 0; round < 8; round++) {
        const uint32_t scene_stars = 1 + draw.below(40), stars = 3 * scene_stars;
        request.store(0x80178410, scene_stars)
            .store(0x80137E64, list)
            .store_f32(0x80178420, draw.between(-960.0f, 1920.0f))
            .store_f32(0x80178424, draw.between(-720.0f, 1440.0f))
            .store_f32(0x80178428, draw.below(4) == 0 ? 0.0f : draw.between(-3.5f, 3.5f))
            .store_data("camera_cut_flag", 0, draw.below(5) == 0);
        for (uint32_t i = 0; i < stars; i++) {
            const float x = draw.between(-100.0f, 1060.0f), y = draw.between(-100.0f, 820.0f);
            const bool near = draw.below(2) == 0;
            request.store_f32(xs + 4 * i, x)
                .store_f32(ys + 4 * i, y)
                .store(colours + 4 * i, draw.word() & 0xFFFF)
                .store_data("star_last_x", 4 * i,
                            std::bit_cast<uint32_t>(near ? x : draw.between(0.0f, 960.0f)))
                .store_data("star_last_y", 4 * i,
                            std::bit_cast<uint32_t>(near ? y : draw.between(0.0f, 720.0f)));
        }
        request.call("patch_draw_starfield_8003daf0", {})
            .dump(0x80137E64, 1)
            .dump(list, 14 * stars + 16)
            .dump(0x80178420, 2)
            .dump_data("star_last_x", stars)
            .dump_data("star_last_y", stars);
    }
    expect_same("star field", request);
}

// Random pacing tables and counters: the later of two matching entries wins, none past the last.
TEST(Oracle, PacingTablesSetTheSameVideoFrames) {
    Draws draw;
    Request request;
    constexpr uint32_t table = 0x80600000, counter = 0x80600100;
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t entries = draw.below(6);
        for (uint32_t e = 0; e < entries; e++) {
            request.store(table + 4 * e, (1 + draw.below(5)) << 24 | draw.below(12));
        }
        request.store(0x80137E78, 0x55000000)
            .store(counter, draw.below(14) - 1)
            .call("patch_apply_pacing_table", {table, entries - draw.below(2), counter})
            .dump(0x80137E78, 1);
    }
    expect_same("pacing tables", request);
}

// The ground's cells over random grid turns and heights: the same cells pass the view's bounds and
// the game's seeded generator picks the same textures.
TEST(Oracle, GroundCellsAreCulledAlike) {
    Draws draw;
    Request request;
    constexpr uint32_t list = 0x80500000;
    for (uint32_t i = 0; i < 6; i++) {
        request.store(0x80137E64, list)
            .store_f32(0x8016F124, draw.between(0.0f, 360.0f))
            .store_f32(0x8017847C, draw.between(-3000.0f, 3000.0f))
            .store(0x801783D8, draw.below(900))
            .store(0x801783DC, 900 + draw.below(3))
            .call("patch_draw_ground_cells_80192264", {})
            .dump(0x80137E64, 1)
            .dump(list, 81 * 16 + 16);
    }
    expect_same("ground cells", request);
}

// Random trees of up to 32 limbs through the four skeleton pairs, with the limb callbacks written
// in C as game code (the fake game's), their answers, list swaps, moves and turns drawn from a
// table: the same lists, matrices and stacks, in normal and cut frames and every mode's branch,
// with limbs now and then missing from the array.
TEST(Oracle, TheSkeletonPairsDrawRandomTreesWithTheirCallbacksAlike) {
    Draws draw;
    constexpr uint32_t skeleton = 0x06000000, limbs = 0x06000400, limb_size = 0x20;
    constexpr uint32_t joints = 0x80410000, transform = 0x80411000, list = 0x80300000;
    constexpr uint32_t matrix_pool = 0x80387800, matrix_pool_cursor = 0x80137E74;
    constexpr uint32_t display_stack = 0x8013B3C0, calculation_stack = 0x8013BBC8;
    const auto guest = [](uint32_t segmented) { return 0x80400000 + (segmented & 0xFFFFFF); };
    for (uint32_t tree = 0; tree < 12; tree++) {
        Request request;
        request.store(segment_table + 4 * 6, 0x00400000);
        const uint32_t count = 1 + draw.below(32);
        std::vector<int> parents;
        for (uint32_t i = 0; i < count; i++) {
            parents.push_back(i == 0 ? -1 : static_cast<int>(draw.below(i)));
        }
        const std::vector<LimbLinks> links = limb_links(parents);
        const auto limb = [](int i) { return limbs + limb_size * static_cast<uint32_t>(i); };
        // The array ends early now and then: its last limbs take index 0.
        const uint32_t listed = draw.below(6) == 0 ? 1 + draw.below(count) : count;
        for (uint32_t i = 0; i <= count; i++) {
            request.store(guest(skeleton) + 4 * i, i < listed ? limb(static_cast<int>(i)) : 0);
        }
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t at = guest(limb(static_cast<int>(i)));
            request.store(at, draw.below(4) == 0 ? 0 : 0x06002000 + 8 * i)
                .store(at + 0x18, links[i].sibling >= 0 ? limb(links[i].sibling) : 0)
                .store(at + 0x1C, links[i].child >= 0 ? limb(links[i].child) : 0);
            for (uint32_t axis = 0; axis < 3; axis++) {
                request.store_f32(at + 4 + 4 * axis, draw.between(-100.0f, 100.0f));
            }
        }
        for (uint32_t i = 0; i < 3 * (count + 1); i++) {
            request.store_f32(joints + 4 * i, draw.between(-360.0f, 360.0f));
        }
        for (uint32_t i = 0; i < 16; i++) {
            request.store_f32(transform + 4 * i, i % 5 == 0 ? 1.0f : draw.between(-0.5f, 0.5f));
        }
        // The callbacks' table, at the data argument, whose low half goes into the ids.
        const uint32_t table = 0x80420000 + 16 * draw.below(0x800);
        for (uint32_t i = 0; i < 32; i++) {
            request.store(table + 16 * i, draw.below(3) == 0 ? draw.below(16) : 0)
                .store(table + 16 * i + 4, 0x06003000 + 8 * i)
                .store_f32(table + 16 * i + 8, draw.below(2) == 0 ? 0.0f : draw.between(-20.0f, 20.0f))
                .store_f32(table + 16 * i + 12, draw.below(2) == 0 ? 0.0f : draw.between(-90.0f, 90.0f));
        }
        const uint32_t override = request.fake_game_function("fake_limb_override");
        const uint32_t post = request.fake_game_function("fake_limb_post");
        for (const char* routine : {"patch_draw_skeleton_8009a72c", "patch_draw_skeleton_vertex_interp",
                                    "patch_draw_skeleton_untagged", "patch_draw_skeleton_tile_only"}) {
            const uint32_t mode = std::array<uint32_t, 6>{0, 1, 2, 3, 5, 0xFFFFFFFF}[draw.below(6)];
            request.store(display_list_cursor, list)
                .store(matrix_pool_cursor, matrix_pool)
                .store_data("camera_cut_flag", 0, draw.below(3) == 0)
                .call(routine, {mode, skeleton, joints, draw.below(4) == 0 ? 0 : override,
                                draw.below(4) == 0 ? 0 : post, table, transform})
                .dump(display_list_cursor, 1)
                .dump(list, 32 * 14 + 8)
                .dump(matrix_pool_cursor, 1)
                .dump(matrix_pool, 34 * 16)
                .dump(display_stack, 1)
                .dump(calculation_stack, 1)
                .dump(display_stack + 8, 32);
        }
        expect_same(("skeleton tree " + std::to_string(tree)).c_str(), request);
    }
}

// Star counts over random stages, game states and the no-stars word, and the scene event's count:
// the same counts, floor and scroll, and the same field from the fake game's pool and seeded
// generator (the field's size is read-only data in the rebased build, so its aspect is the harness's
// to vary).
TEST(Oracle, StarCountsAreChosenAlikeOverRandomStagesAndStates) {
    Draws draw;
    Request request;
    constexpr uint32_t pool = 0x80600000, event = 0x805F0000;
    for (uint32_t i = 0; i < 40; i++) {
        request.store(0x80144BD0, pool)
            .store(0x80178234, draw.below(21))
            .store(0x80177834, draw.below(2) ? 7 : draw.below(9))
            .store(0x801778E8, draw.below(4) == 0)
            .call("patch_star_field_setup_800a5ebc", {})
            .dump(0x80178410, 1)
            .dump(0x80177940, 1)
            .dump(0x80178420, 2)
            .dump(pool + 4 * 2990, 10)
            .store(event + 0x08, draw.word())
            .store_f32(event + 0x14, draw.between(-10.0f, 5000.0f))
            .call("patch_set_star_count_8018d250", {draw.word(), event})
            .dump(0x80177820, 1)
            .dump(0x80178410, 1);
    }
    expect_same("star counts", request);
}

// The menu steps over random sticks, D-pads, held buttons, selections and repeat states, frame after
// frame: the selection step through the card menu's input (its nine arguments), the vertical step,
// the slider between random bounds, the toggle and the scroll step, with their sounds.
TEST(Oracle, MenuStepsMoveAlikeOverRandomSticksAndButtons) {
    Draws draw;
    Request request;
    constexpr uint32_t value = 0x805F0000, state = 0x805F0010, record = 0x805F0020;
    const uint32_t buttons[] = {0, 0x0800, 0x0400, 0x0200, 0x0100, 0x0C00, 0x0300, 0x8000, 0x4000, 0x1000};
    const auto stick = [&draw] { return draw.below(3) == 0 ? 0u : draw.below(256); };
    request.store(0x8017797C, record).store(0x80177AF8, draw.below(2));
    for (uint32_t i = 0; i < 160; i++) {
        const uint32_t pad = buttons[draw.below(std::size(buttons))] << 16 | stick() << 8 | stick();
        request.store(0x800DD898, pad)
            .store(0x800DD89C, draw.word() & 0xFFFF0000)
            .store(0x800DD880, draw.below(3) == 0 ? 0x02000000 : 0)
            .store(0x800DD884, draw.below(3) == 0 ? 0x00000100 : 0) // the second record's right
            .store(record, pad & 0xFFFF)
            .store(0x801B912C, 1)
            .store(0x801B91C8, draw.below(2))
            .store(0x801B91A4, draw.below(6))
            .call("patch_menu_update_80192d58", {})
            .dump(0x801B91A4, 1)
            .dump(0x801B91AC, 2)
            .dump(0x801B9180, 8)
            .dump(0x801AE638, 24)
            .call("patch_menu_vertical_step_800886b8", {}, 'W')
            .dump(0x80161818, 3);
        const float low = draw.between(-10.0f, 5.0f);
        request.store_f32(value, draw.between(-12.0f, 12.0f))
            .store(state, draw.below(9))
            .store(state + 4, draw.below(4))
            .call("patch_menu_slider_8019c66c",
                  {value, std::bit_cast<uint32_t>(low),
                   std::bit_cast<uint32_t>(low + draw.between(0.0f, 12.0f)), state},
                  'W')
            .dump(value, 1)
            .dump(state, 2)
            .dump_data("slider_hold_frames", 1)
            .store(0x801B91A0, draw.below(3) == 0 ? draw.below(3) - 1 : 0)
            .call("patch_menu_toggle_8019c5a0", {value + 4}, 'W')
            .dump(value + 4, 1)
            .dump(0x801B91A0, 1)
            .call("patch_menu_scroll_step_801a5770", {}, 'W')
            .dump(0x801CEFD4, 1);
    }
    expect_same("menu steps", request);
}

// Stages 7 and 8 widen random meshes the same way, and their set-up takes the same pool blocks.
TEST(Oracle, MeshesAreWidenedAlike) {
    Draws draw;
    Request request;
    const int16_t values[] = {1600, -1600, 1601, -1601, 2800, 0, 7, -2800};
    for (uint32_t stage : {7u, 8u}) {
        const uint32_t meshes[2] = {stage == 7 ? 0x1C50u : 0x9ED0u, stage == 7 ? 0x4500u : 0xC780u};
        request.store(0x800E1FD0 + 4 * 6, 0x00400000).store(0x80144BD0, 0x80600000).store(0x80178234, stage);
        for (uint32_t mesh : meshes) {
            for (uint32_t v = 0; v < 290; v++) {
                const uint32_t at = 0x80400000 + mesh + 16 * v;
                const auto pick = [&] {
                    return static_cast<uint16_t>(values[draw.below(std::size(values))]);
                };
                request.store(at, uint32_t{pick()} << 16 | pick())
                    .store(at + 4, uint32_t{pick()} << 16 | draw.below(4));
            }
        }
        request.call("patch_stage_setup_800ab334", {});
        for (uint32_t mesh : meshes) {
            request.dump(0x80400000 + mesh, 290 * 4);
        }
        request.dump(0x801782C4, 11).dump(0x80144BD0, 1);
    }
    expect_same("mesh widening", request);
}

// The visibility test over random view matrices and the stage-object cull and facing over random
// objects, players and stages: the same answers, visibility bytes, positions and removals.
TEST(Oracle, VisibilityCullAndFacingDecideAlike) {
    Draws draw;
    Request request;
    constexpr uint32_t matrix = 0x805F0000, player = 0x805F1000, object = 0x80161B00;
    request.store(0x8013B3C0, matrix).store(0x80178280, player);
    for (uint32_t i = 0; i < 96; i++) {
        for (uint32_t k = 0; k < 16; k++) {
            request.store_f32(matrix + 4 * k,
                              k >= 12 ? draw.between(-15000.0f, 3000.0f) : draw.between(-2.0f, 2.0f));
        }
        const uint32_t index = draw.below(64);
        request.call("patch_visibility_test_800563b4", {index, draw.below(2)}, 'W')
            .dump(0x800CA224 + (index & ~3u), 1);
        const uint32_t kinds[] = {5, 6, 7, 14, 17, 41, 302};
        request.store(player + 0x1C8, draw.below(4) == 0 ? 2 : 3)
            .store(0x80177880, draw.below(5) == 0)
            .store(0x80178284, draw.below(5) == 0 ? 2 : 1)
            .store(0x80178234, std::array<uint32_t, 4>{3, 11, 12, 5}[draw.below(4)])
            .store_f32(player + 0x40, draw.between(-3000.0f, 3000.0f))
            .store_f32(player + 0x48, draw.between(-3000.0f, 3000.0f))
            .store_f32(player + 0x114, draw.between(-2.0f, 2.0f))
            .store_f32(0x80177D20, draw.between(-500.0f, 500.0f))
            .store(object, kinds[draw.below(std::size(kinds))])
            .store_f32(object + 0x04, draw.between(-4000.0f, 4000.0f))
            .store_f32(object + 0x0C, draw.between(-4000.0f, 4000.0f))
            .store_f32(object + 0x14, 33.0f)
            .store_f32(object + 0x2C, draw.between(0.0f, 2000.0f))
            .store_f32(object + 0x60, draw.between(-100.0f, 100.0f))
            .call("patch_object_cull_800696f8", {object})
            .call("patch_object_facing_80066ea8", {object})
            .dump(object, 0x80 / 4);
    }
    expect_same("visibility, cull and facing", request);
}

} // namespace
} // namespace zorvek::patches::testing

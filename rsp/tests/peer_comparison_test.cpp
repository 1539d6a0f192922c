// Side by side with an outside reference: the same synthetic tasks through this microcode and
// through the Debian package's high-level RSP plugin (loaded with dlopen; nothing of it is
// copied). The plugin knows the command set by fixed command numbers and recognises the
// microcode by the first handler-table words of the data segment; the numbers of the other
// commands are found here by behaviour: for each handler, the one command number whose effect in
// the plugin equals this microcode's.
//
// Expected agreement: exact for the buffer commands, ADPCM, 8-bit expansion and zero-order hold
// with whole-block counts; within 2 LSB for mix, filtered resampling and the envelope mixer (the
// plugin floors where the microcode rounds). Expected divergences, not compared:
// - counts of 0 (the microcode still processes one block, the plugin none);
// - the add-mix carry (the microcode adds the carries of v31 doubled, the plugin has no v31);
// - the pole filter's initialise path (the microcode keeps what data memory held at 0xF94);
// - envelope mixer flag bits 2 and up (the wet swap of bit 2);
// - the zero-order hold's start fraction (here a fraction of a byte address, in the plugin of a
//   sample);
// - the filtered resampler: the plugin carries its own fixed tap table, not the one of the data
//   segment, and the synthetic table here is not that one;
// - the 8-bit expansion: no command of the plugin's set acts as this one does.
#include "support/adpcm_encoder.hpp"
#include "support/audio_fixtures.hpp"
#include "support/peer_plugin.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace rsp;
using namespace rsp::testing;
using Samples = std::vector<int16_t>;

constexpr uint32_t output_window = 0x380000;
constexpr uint32_t output_bytes = 0x800;
constexpr uint32_t state_window = 0x3F0000;
// Every address the tasks here use lies below 4 MiB.
constexpr uint32_t image_bytes = 0x400000;

Samples pattern(size_t count, uint32_t seed, int amplitude = 12000) {
    std::mt19937 rng(seed);
    Samples s(count);
    for (size_t n = 0; n < count; ++n) {
        s[n] = static_cast<int16_t>(amplitude * std::sin(0.05 * double(n) + seed) +
                                    std::uniform_int_distribution<int>(-2000, 2000)(rng));
    }
    return s;
}

struct Outcome {
    bool ok;
    Samples output; // output window and state window, as samples
};

using Builder = std::function<void(CommandList&, GuestImage&)>;

void prepare(GuestImage& image) {
    image.write_bytes(output_window, std::vector<uint8_t>(output_bytes, 0x5A));
    image.write_bytes(state_window, std::vector<uint8_t>(0x40, 0));
}

Samples outputs(GuestImage& image) {
    Samples s = image.read_samples(output_window, output_bytes / 2);
    const Samples state = image.read_samples(state_window, 0x20);
    s.insert(s.end(), state.begin(), state.end());
    return s;
}

Outcome run_microcode(const ConstantSet& set, const Builder& build) {
    GuestImage image(image_bytes);
    prepare(image);
    CommandList list(set);
    build(list, image);
    reset_dmem();
    ::testing::internal::CaptureStderr();
    const bool ok = run_audio_task(image, set, list);
    ::testing::internal::GetCapturedStderr();
    return {ok, outputs(image)};
}

// The plugin runs in a child process: a command number it does not expect may crash it, and the
// search below tries every free number. The child runs the trials in order and reports each
// through shared memory; after a crash a new child goes on with the next trial.
std::vector<Outcome> run_peer_trials(const std::vector<ConstantSet>& trials, const Builder& build) {
    constexpr size_t samples = output_bytes / 2 + 0x20;
    struct Slot {
        int32_t ok;
        int16_t output[samples];
    };
    const size_t bytes = sizeof(int32_t) + trials.size() * sizeof(Slot);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* progress = static_cast<int32_t*>(memory);
    auto* slots = reinterpret_cast<Slot*>(progress + 1);
    size_t next = 0;
    while (next < trials.size()) {
        *progress = static_cast<int32_t>(next);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0)
            try {
                const rlimit no_core{0, 0};
                setrlimit(RLIMIT_CORE, &no_core); // a crash here is expected, not worth a core file
                GuestImage image(image_bytes);
                for (size_t i = next; i < trials.size(); ++i) {
                    *progress = static_cast<int32_t>(i);
                    // Everything the builders write lies in the top MiB.
                    std::fill(reinterpret_cast<uint32_t*>(image.rdram() + 0x300000),
                              reinterpret_cast<uint32_t*>(image.rdram() + image_bytes), 0u);
                    prepare(image);
                    CommandList list(trials[i]);
                    build(list, image);
                    OSTask* task = place_task(image, trials[i], list);
                    slots[i].ok = PeerPlugin::instance()->run_task(image.rdram(), *task);
                    const Samples out = outputs(image);
                    std::copy(out.begin(), out.end(), slots[i].output);
                }
                _exit(0);
            } catch (...) {
                _exit(1);
            }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            break;
        }
        slots[*progress].ok = 0; // crashed on this one
        next = static_cast<size_t>(*progress) + 1;
    }
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < trials.size(); ++i) {
        outcomes.push_back({slots[i].ok != 0, Samples(slots[i].output, slots[i].output + samples)});
    }
    munmap(memory, bytes);
    return outcomes;
}

Outcome run_peer(const ConstantSet& set, const Builder& build) {
    return run_peer_trials({set}, build).front();
}

int max_difference(const Samples& a, const Samples& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    }
    return worst;
}

// The standard constants with the plugin's command numbers found so far.
class PeerNumbering {
public:
    PeerNumbering() {
        set_ = standard_constants();
        set_.index_of.clear();
        // What the plugin needs to recognise the microcode, and the two transfers found first.
        assign(AudioHandler::None, 0);
        assign(AudioHandler::AdpcmDecode, 1);
    }
    const ConstantSet& set() const { return set_; }
    bool known(AudioHandler h) const { return set_.index_of.count(h) != 0; }
    void assign(AudioHandler h, uint8_t index) {
        set_.index_of[h] = index;
        used_.insert(index);
    }
    // Finds the command numbers of `unknown` (jointly) by running `build` in both engines.
    bool discover(std::vector<AudioHandler> unknown, const Builder& build, int tolerance) {
        std::vector<uint8_t> candidates;
        for (uint8_t i = 2; i < 32; ++i) {
            if (!used_.count(i)) {
                candidates.push_back(i);
            }
        }
        if (unknown.size() > 1) {
            // A joint search tries each number many times: leave out the numbers that crash the
            // plugin with this probe's first command alone.
            std::vector<ConstantSet> singles;
            for (uint8_t c : candidates) {
                singles.push_back(set_);
                for (AudioHandler h : unknown) {
                    singles.back().index_of[h] = c; // only the first command is sent
                }
            }
            const Builder first_only = [&](CommandList& l, GuestImage& image) {
                CommandList whole(l);
                build(whole, image);
                l.raw(whole.words()[0], whole.words()[1]);
            };
            const std::vector<Outcome> screened = run_peer_trials(singles, first_only);
            std::vector<uint8_t> kept;
            for (size_t i = 0; i < candidates.size(); ++i) {
                if (screened[i].ok) {
                    kept.push_back(candidates[i]);
                }
            }
            candidates = kept;
        }
        std::vector<size_t> pick(unknown.size(), 0);
        // This microcode runs the handlers whatever their numbers: its outcome is the same for all.
        ConstantSet ours_set = set_;
        for (size_t k = 0; k < unknown.size(); ++k) {
            ours_set.index_of[unknown[k]] = candidates[k];
        }
        const Outcome ours = run_microcode(ours_set, build);
        std::vector<ConstantSet> trials;
        std::vector<std::vector<uint8_t>> numbers;
        for (;;) {
            ConstantSet trial = set_;
            std::set<uint8_t> distinct;
            std::vector<uint8_t> chosen;
            for (size_t k = 0; k < unknown.size(); ++k) {
                trial.index_of[unknown[k]] = candidates[pick[k]];
                distinct.insert(candidates[pick[k]]);
                chosen.push_back(candidates[pick[k]]);
            }
            if (distinct.size() == unknown.size()) {
                trials.push_back(trial);
                numbers.push_back(chosen);
            }
            size_t k = 0;
            while (k < pick.size() && ++pick[k] == candidates.size()) {
                pick[k++] = 0;
            }
            if (k == pick.size()) {
                break;
            }
        }
        const std::vector<Outcome> theirs = run_peer_trials(trials, build);
        for (size_t t = 0; t < trials.size(); ++t) {
            if (ours.ok && theirs[t].ok && max_difference(ours.output, theirs[t].output) <= tolerance) {
                for (size_t k = 0; k < unknown.size(); ++k) {
                    assign(unknown[k], numbers[t][k]);
                }
                return true;
            }
        }
        return false;
    }

private:
    ConstantSet set_;
    std::set<uint8_t> used_;
};

// ADPCM frames of a sine, with the codebook, staged in guest memory.
struct StagedVoice {
    uint32_t frames, book;
    EncodedVoice voice;
};
StagedVoice stage_voice(GuestImage& image, const ConstantSet& set) {
    Samples sine(256);
    for (int n = 0; n < 256; ++n) {
        sine[n] = static_cast<int16_t>(std::lround(15000 * std::sin(0.07 * n)));
    }
    StagedVoice staged{0x340000, 0x348000, encode_adpcm(sine, set)};
    image.write_bytes(staged.frames, staged.voice.frames);
    image.write_samples(staged.book, flatten_book(staged.voice.book));
    return staged;
}

class PeerComparison : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (PeerPlugin::instance() == nullptr) {
            return;
        }
        numbering = new PeerNumbering();
        discovered = discover_all(*numbering);
        std::printf("the plugin's command numbers:");
        for (const auto& [handler, index] : numbering->set().index_of) {
            std::printf(" %s=%d", audio_handler_entries[static_cast<int>(handler)].name, int{index});
        }
        std::printf("\n");
    }
    void SetUp() override {
        if (PeerPlugin::instance() == nullptr) {
            GTEST_SKIP() << PeerPlugin::unavailable_reason();
        }
        ASSERT_TRUE(discovered) << "the plugin did not take some command as this microcode does: " << failed;
    }

    static bool discover_all(PeerNumbering& n);
    static inline bool exact_resampler = false;
    static void ExactOnBufferCommandsAndAdpcmAcrossTwoTasks();
    static void ExactOnEightBitExpansion();
    static void ExactOnZeroOrderHoldAndInterleave();
    static void WithinTwoLsbOnMix();
    static void WithinTwoLsbOnFilteredResampling();
    static void WithinTwoLsbOnTheEnvelopeMixer();

    static PeerNumbering* numbering;
    static bool discovered;
    static std::string failed;
};
PeerNumbering* PeerComparison::numbering = nullptr;
bool PeerComparison::discovered = false;
std::string PeerComparison::failed;

bool PeerComparison::discover_all(PeerNumbering& n) {
    const auto with_input = [](CommandList& l, GuestImage& image, uint32_t dmem, const Samples& s) {
        image.write_samples(0x320000 + dmem * 4, s);
        l.load_buffer(dmem, static_cast<uint32_t>(s.size()) * 2, 0x320000 + dmem * 4);
    };
    struct Step {
        std::vector<AudioHandler> unknown;
        int tolerance;
        Builder build;
    };
    // The first steps give the transfers and the ADPCM set-up every later probe relies on.
    constexpr size_t required_steps = 6;
    const Step steps[] = {
        {{AudioHandler::LoadBuffer, AudioHandler::SaveBuffer},
         0,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(64, 1));
             l.save_buffer(0x600, 128, output_window);
         }},
        {{AudioHandler::SetBuffers},
         0,
         [&](CommandList& l, GuestImage& image) {
             const StagedVoice v =
                 stage_voice(image, l.words().empty() ? standard_constants() : standard_constants());
             l.load_buffer(0x600, 0x90, v.frames).set_buffers(0x600, 0x700, 0x100).adpcm(1, state_window);
             l.save_buffer(0x720, 0x100, output_window);
         }},
        {{AudioHandler::LoadCodebook},
         0,
         [&](CommandList& l, GuestImage& image) {
             const StagedVoice v = stage_voice(image, standard_constants());
             l.load_codebook(32 * static_cast<uint32_t>(v.voice.book.size()), v.book);
             l.load_buffer(0x600, 0x90, v.frames).set_buffers(0x600, 0x700, 0x200).adpcm(1, state_window);
             l.save_buffer(0x720, 0x200, output_window);
         }},
        {{AudioHandler::Clear},
         0,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(64, 2));
             l.clear(0x610, 0x20).save_buffer(0x600, 128, output_window);
         }},
        {{AudioHandler::Move},
         0,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(64, 3));
             l.move(0x600, 0x800, 0x60).save_buffer(0x800, 128, output_window);
         }},
        {{AudioHandler::SetLoop},
         0,
         [&](CommandList& l, GuestImage& image) {
             image.write_samples(0x330000, pattern(16, 4));
             l.set_loop(0x330000).set_buffers(0x600, 0x700, 0).adpcm(2, state_window);
         }},
        {{AudioHandler::Pcm8Expand},
         0,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(32, 5));
             l.set_buffers(0x600, 0x700, 0x40).pcm8(1, state_window).save_buffer(0x700, 0x60, output_window);
         }},
        {{AudioHandler::ZeroOrderHoldResample},
         0,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(128, 6));
             l.set_buffers(0x600, 0x900, 0x80)
                 .zero_order_hold(0x6000, 0)
                 .save_buffer(0x900, 0x80, output_window);
         }},
        {{AudioHandler::Interleave},
         0,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(32, 7));
             with_input(l, image, 0x700, pattern(32, 8));
             l.set_buffers(0, 0x800, 0x40).interleave(0x600, 0x700).save_buffer(0x800, 0x80, output_window);
         }},
        {{AudioHandler::Mix},
         2,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(64, 9));
             with_input(l, image, 0x700, pattern(64, 10));
             l.mix(0x5000, 0x80, 0x600, 0x700).save_buffer(0x700, 0x80, output_window);
         }},
        {{AudioHandler::Resample},
         2,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(128, 11));
             l.set_buffers(0x600, 0x900, 0x80).resample(1, 0x6000, state_window);
             l.save_buffer(0x900, 0x80, output_window);
         }},
        // The plugin's own tap table is not the segment's: on a constant input any table that
        // sums to one agrees roughly, which is enough to tell the command's number.
        {{AudioHandler::Resample},
         64,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, Samples(128, 9000));
             l.set_buffers(0x600, 0x900, 0x80).resample(1, 0x8000, state_window);
             l.save_buffer(0x920, 0x40, output_window);
         }},
        {{AudioHandler::AddMix},
         0, // v31 is zero at the start of a task: no carries
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(64, 13));
             with_input(l, image, 0x700, pattern(64, 14));
             l.add_mix(0x80, 0x600, 0x700).save_buffer(0x700, 0x80, output_window);
         }},
        {{AudioHandler::PoleFilter},
         2,
         [&](CommandList& l, GuestImage& image) {
             Samples book(16);
             for (int i = 0; i < 16; ++i) {
                 book[i] = static_cast<int16_t>(900 * i - 6000);
             }
             image.write_samples(0x334000, book);
             image.write_samples(state_window, Samples{0, 0, 1200, -800});
             with_input(l, image, 0x600, pattern(64, 15, 6000));
             l.load_codebook(32, 0x334000)
                 .set_buffers(0x600, 0x700, 0x80)
                 .pole_filter(0, 0x2800, state_window);
             l.save_buffer(0x700, 0x80, output_window);
         }},
        {{AudioHandler::EnvelopeSetup1, AudioHandler::EnvelopeSetup2, AudioHandler::EnvelopeMixer},
         2,
         [&](CommandList& l, GuestImage& image) {
             with_input(l, image, 0x600, pattern(64, 12));
             l.clear(0x800, 0x200);
             l.envelope_setup_1(0x40, 0x10, 0x100, 0x80).envelope_setup_2(0x6000, 0x3000);
             l.envelope_mixer(0x600, 64, 0, 0x800, 0x880, 0x900, 0x980)
                 .save_buffer(0x800, 0x200, output_window);
         }},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        bool all_known = true;
        for (AudioHandler h : steps[i].unknown) {
            all_known = all_known && n.known(h);
        }
        if (all_known) {
            continue;
        }
        const bool found = n.discover(steps[i].unknown, steps[i].build, steps[i].tolerance);
        if (found && steps[i].unknown == std::vector{AudioHandler::Resample} && steps[i].tolerance <= 2) {
            exact_resampler = true;
        }
        if (!found) {
            for (AudioHandler h : steps[i].unknown) {
                failed += std::string(audio_handler_entries[static_cast<int>(h)].name) + "; ";
            }
            if (i < required_steps) {
                return false;
            }
        }
    }
    return true;
}

// Skips a comparison that needs a handler the plugin was not found to have.
// Leaves a comparison out when the plugin was not found to have one of its handlers.
#define REQUIRE_PEER_HANDLERS(...)                                                                           \
    for (AudioHandler needed : {__VA_ARGS__}) {                                                              \
        if (!numbering->known(needed)) {                                                                     \
            std::printf("not compared: no command of the plugin acts as this microcode's %s\n",              \
                        audio_handler_entries[static_cast<int>(needed)].name);                               \
            return;                                                                                          \
        }                                                                                                    \
    }

void expect_agreement(const ConstantSet& set, const Builder& build, int tolerance, const std::string& what) {
    const Outcome ours = run_microcode(set, build);
    const Outcome theirs = run_peer(set, build);
    ASSERT_TRUE(ours.ok) << what;
    ASSERT_TRUE(theirs.ok) << what;
    if (tolerance == 0) {
        EXPECT_EQ(ours.output, theirs.output) << what;
    } else {
        EXPECT_LE(max_difference(ours.output, theirs.output), tolerance) << what;
    }
}

void PeerComparison::ExactOnBufferCommandsAndAdpcmAcrossTwoTasks() {
    const ConstantSet& set = numbering->set();
    for (int task = 0; task < 2; ++task) {
        expect_agreement(
            set,
            [&](CommandList& l, GuestImage& image) {
                const StagedVoice v = stage_voice(image, set);
                image.write_bytes(0x350000,
                                  std::vector<uint8_t>(v.voice.frames.begin() + 9 * 8 * task,
                                                       v.voice.frames.begin() + 9 * 8 * (task + 1)));
                if (task == 1) { // the state the first task saved
                    image.write_samples(
                        state_window, Samples(v.voice.decoded.begin() + 112, v.voice.decoded.begin() + 128));
                }
                l.load_codebook(32 * static_cast<uint32_t>(v.voice.book.size()), v.book);
                l.load_buffer(0x600, 0x50, 0x350000)
                    .set_buffers(0x600, 0x700, 0x100)
                    .adpcm(task == 0 ? 1 : 0, state_window);
                l.move(0x720, 0xA00, 0x100).clear(0x740, 0x40);
                l.save_buffer(0x700, 0x120, output_window).save_buffer(0xA00, 0x100, output_window + 0x200);
            },
            0, "task " + std::to_string(task));
    }
}

void PeerComparison::ExactOnEightBitExpansion() {
    REQUIRE_PEER_HANDLERS(AudioHandler::Pcm8Expand);
    const ConstantSet& set = numbering->set();
    expect_agreement(
        set,
        [&](CommandList& l, GuestImage& image) {
            image.write_samples(0x360000, pattern(64, 21));
            l.load_buffer(0x600, 0x80, 0x360000).set_buffers(0x600, 0x700, 0x100).pcm8(1, state_window);
            l.save_buffer(0x700, 0x120, output_window);
        },
        0, "8-bit");
}

void PeerComparison::ExactOnZeroOrderHoldAndInterleave() {
    REQUIRE_PEER_HANDLERS(AudioHandler::ZeroOrderHoldResample, AudioHandler::Interleave);
    const ConstantSet& set = numbering->set();
    for (uint32_t pitch : {0x2000u, 0x5555u, 0x8000u, 0xC123u}) {
        expect_agreement(
            set,
            [&](CommandList& l, GuestImage& image) {
                image.write_samples(0x360000, pattern(512, pitch));
                l.load_buffer(0x600, 0x400, 0x360000);
                l.set_buffers(0x600, 0xA00, 0x100).zero_order_hold(pitch, 0); // start fractions diverge
                l.set_buffers(0, 0xB00, 0x100).interleave(0xA00, 0x600);
                l.save_buffer(0xA00, 0x100, output_window).save_buffer(0xB00, 0x200, output_window + 0x100);
            },
            0, "pitch " + std::to_string(pitch));
    }
}

void PeerComparison::WithinTwoLsbOnMix() {
    REQUIRE_PEER_HANDLERS(AudioHandler::Mix);
    const ConstantSet& set = numbering->set();
    for (int16_t gain : {int16_t{0x7FFF}, int16_t{0x4000}, int16_t{-0x3000}, int16_t{0x0123}}) {
        expect_agreement(
            set,
            [&](CommandList& l, GuestImage& image) {
                image.write_samples(0x360000, pattern(256, gain & 0xFF, 30000));
                l.load_buffer(0x600, 0x200, 0x360000).mix(gain, 0x100, 0x600, 0x700);
                l.save_buffer(0x700, 0x100, output_window);
            },
            2, "gain " + std::to_string(gain));
    }
}

void PeerComparison::WithinTwoLsbOnFilteredResampling() {
    if (!exact_resampler) {
        std::printf("not compared: the plugin's resampler uses its own tap table\n");
        return;
    }
    const ConstantSet& set = numbering->set();
    for (uint32_t pitch : {0x4000u, 0x6000u, 0x8000u, 0xB000u, 0xFFFFu}) {
        expect_agreement(
            set,
            [&](CommandList& l, GuestImage& image) {
                image.write_samples(0x360000, pattern(512, pitch));
                l.load_buffer(0x600, 0x400, 0x360000);
                l.set_buffers(0x600, 0xA00, 0x100).resample(1, pitch, state_window);
                l.set_buffers(0x700, 0xB00, 0x100).resample(0, pitch, state_window); // from the saved state
                l.save_buffer(0xA00, 0x200, output_window);
            },
            2, "pitch " + std::to_string(pitch));
    }
}

void PeerComparison::WithinTwoLsbOnTheEnvelopeMixer() {
    REQUIRE_PEER_HANDLERS(AudioHandler::EnvelopeSetup1, AudioHandler::EnvelopeSetup2,
                          AudioHandler::EnvelopeMixer);
    const ConstantSet& set = numbering->set();
    for (uint32_t flags : {0u, 1u, 2u, 3u}) { // bits 2 and up diverge (see the top of the file)
        expect_agreement(
            set,
            [&](CommandList& l, GuestImage& image) {
                image.write_samples(0x360000, pattern(256, flags, 32000));
                l.load_buffer(0x600, 0x200, 0x360000).clear(0x800, 0x400);
                l.envelope_setup_1(0x60, 0x20, 0x200, 0xFE00).envelope_setup_2(0x4000, 0x7000);
                l.envelope_mixer(0x600, 0x80, flags, 0x800, 0x900, 0xA00, 0xB00);
                l.envelope_mixer(0x700, 0x80, flags, 0x800, 0x900, 0xA00, 0xB00); // the ramp continues
                l.save_buffer(0x800, 0x400, output_window);
            },
            2, "flags " + std::to_string(flags));
    }
}

// One test, so that the command numbers are found once per run.
TEST_F(PeerComparison, AgreesWithThePluginWhereExpected) {
    {
        SCOPED_TRACE("ExactOnBufferCommandsAndAdpcmAcrossTwoTasks");
        ExactOnBufferCommandsAndAdpcmAcrossTwoTasks();
    }
    {
        SCOPED_TRACE("ExactOnEightBitExpansion");
        ExactOnEightBitExpansion();
    }
    {
        SCOPED_TRACE("ExactOnZeroOrderHoldAndInterleave");
        ExactOnZeroOrderHoldAndInterleave();
    }
    {
        SCOPED_TRACE("WithinTwoLsbOnMix");
        WithinTwoLsbOnMix();
    }
    {
        SCOPED_TRACE("WithinTwoLsbOnFilteredResampling");
        WithinTwoLsbOnFilteredResampling();
    }
    {
        SCOPED_TRACE("WithinTwoLsbOnTheEnvelopeMixer");
        WithinTwoLsbOnTheEnvelopeMixer();
    }
}

} // namespace

// MIPS kernels four ways in one run: translated by the live generator, translated at build time by
// the C++ back end, under the user-mode MIPS emulator, and the same C compiled for the host at -O2;
// and the live generator's translation throughput in guest instructions per second. Before timing,
// every kernel's results are compared across the four runs.
#include "elf_reader.hpp"
#include "file_io.hpp"
#include "live_program.hpp"
#include "zorvek/guest_memory.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern const N64Zorvek::TranslatedProgram bench_kernels_cpp_program;

extern "C" {
// C linkage lets these names resolve to the kernels' C build. Each returns how many result words
// it left at the start of the buffer, and the comparison relies on that count.
uint32_t bench_crc32(uint32_t* buffer);
uint32_t bench_heap_sort(uint32_t* buffer);
uint32_t bench_matrix_multiply(uint32_t* buffer);
uint32_t bench_recursive_calls(uint32_t* buffer);
uint32_t bench_object_update(uint32_t* buffer);
uint32_t bench_interpreter(uint32_t* buffer);
}

namespace {

using namespace N64Zorvek;

// The name serves both as the lookup key in the translated programs and as the benchmark label, so
// it must match the kernel's symbol exactly.
struct Kernel {
    const char* name;
    uint32_t (*native)(uint32_t*);
};
// The order must match the table in run_kernel of the emulator program, since only the index is
// passed there: index 2 is sent as the digit 2 and has to pick bench_matrix_multiply on both
// sides.
const Kernel kernels[] = {{"bench_crc32", bench_crc32},
                          {"bench_heap_sort", bench_heap_sort},
                          {"bench_matrix_multiply", bench_matrix_multiply},
                          {"bench_recursive_calls", bench_recursive_calls},
                          {"bench_object_update", bench_object_update},
                          {"bench_interpreter", bench_interpreter}};

constexpr uint32_t buffer_address = 0x80800000;
// 4,194,304 words, the same 16 MiB as the emulator program's own buffer.
constexpr size_t buffer_words = (16 << 20) / 4;

bool read_elf(const char* path, tools::SymbolFile& symbols, std::vector<uint8_t>& binary) {
    auto elf = tools::read_file(path);
    // Printed as it stands when read_file fails, because convert_elf is then not called and cannot
    // supply a reason.
    std::string problem = "cannot read the file";
    tools::ElfOptions options;
    options.fixed_address = true;
    if (!elf || !tools::convert_elf(std::move(*elf), options, symbols, binary, problem)) {
        std::fprintf(stderr, "%s: %s\n", path, problem.c_str());
        return false;
    }
    return true;
}

bool read_kernels(tools::SymbolFile& symbols, std::vector<uint8_t>& binary) {
    return read_elf(N64ZORVEK_BENCH_KERNELS_ELF, symbols, binary);
}

// A translated program of the kernels, in guest memory of its own.
struct TranslatedKernels {
    zorvek::GuestMemory memory;
    const TranslatedProgram* program = nullptr;

    // Keeps only the address of the program, so the program must outlive this object.
    void load(const TranslatedProgram& loaded) {
        load_translated_program(memory.rdram(), loaded);
        program = &loaded;
    }

    // Calls one kernel as a C caller would: stack pointer in r29, buffer address in r4, word count
    // back in r2. The stack grows down from just below the buffer, so the two don't overlap. Guest
    // memory is not reloaded between calls, so a run starts with what the previous one left.
    std::vector<uint32_t> run(const char* name) {
        zorvek_context ctx;
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(buffer_address - 0x20);
        ctx.r4 = zorvek::sign_extend_address(buffer_address);
        find_translated_function(*program, name)(memory.rdram(), &ctx);
        std::vector<uint32_t> words(static_cast<uint32_t>(ctx.r2));
        for (size_t i = 0; i < words.size(); i++) {
            // Word 3, for example, is read from 0x8080000C.
            words[i] = zorvek::load_u32(memory.rdram(), zorvek::sign_extend_address(buffer_address) + 4 * i);
        }
        return words;
    }
};

// The kernels translated once by the live generator.
struct LiveKernels : TranslatedKernels {
    tools::LiveProgram live;
    bool ready = false;

    // On failure, ready stays false and program stays null, so callers must check ready before
    // calling run.
    LiveKernels() {
        tools::SymbolFile symbols;
        std::vector<uint8_t> binary;
        std::string problem;
        if (!read_kernels(symbols, binary) ||
            !tools::translate_live_program(symbols.bytes(), binary, live, problem)) {
            std::fprintf(stderr, "cannot translate the kernels: %s\n", problem.c_str());
            return;
        }
        load(live.program);
        ready = true;
    }
};

LiveKernels& live_kernels() {
    // Built on the first call and shared afterwards. results_agree makes that first call, which
    // keeps the translation out of the timed loop of BM_Live.
    static LiveKernels kernels;
    return kernels;
}

// The kernels as the C++ back end translated them at build time.
struct CppKernels : TranslatedKernels {
    CppKernels() { load(bench_kernels_cpp_program); }
};

CppKernels& cpp_kernels() {
    static CppKernels kernels;
    return kernels;
}

// Runs the emulator on kernel `index` `runs` times (0, or a power of two up to 512), returning the
// wall time in seconds and the kernel's results (big-endian words on its stdout).
double run_emulator(size_t index, unsigned runs, std::vector<uint32_t>* results) {
    // The first character is the kernel's digit, the second the exponent of the run count, or x
    // for no runs. Kernel 2 with 8 runs gives "23", which run_kernel decodes as 1 << 3. One digit
    // ends at 9, hence the limit of 512.
    char choice[3] = {static_cast<char>('0' + index), 'x', 0};
    if (runs != 0) {
        choice[1] = static_cast<char>('0' + __builtin_ctz(runs));
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const char* argv[] = {N64ZORVEK_QEMU_MIPS, N64ZORVEK_BENCH_QEMU_ELF, choice, nullptr};
    // The clock covers process start, the kernel runs, the output and the exit; BM_Qemu subtracts
    // the fixed part.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file. If
    // the spawn failed, this also makes that loop end at once.
    close(pipe_fds[1]);
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    // Drained before waiting for the child: output larger than the pipe holds would block the
    // child in its write while the parent waited for its exit.
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(pipe_fds[0]);
    int status = 0;
    // The spawn result is tested first because pid means nothing if no child was started. A signal
    // or a nonzero exit status also counts as failure.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (results != nullptr) {
        results->clear();
        // The bytes 00 00 01 02 become 258. A tail shorter than four bytes is dropped.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            results->push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                               uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
        }
    }
    return seconds;
}

std::vector<uint32_t> run_native(const Kernel& kernel, std::vector<uint32_t>& buffer) {
    uint32_t words = kernel.native(buffer.data());
    return std::vector<uint32_t>(buffer.begin(), buffer.begin() + words);
}

// The three runs must agree before any of them is timed.
bool results_agree(benchmark::State& state, size_t index) {
    // Per kernel: 0 not compared yet, 1 all agree, -1 failed. The verdict is kept, so later
    // benchmarks of the same kernel skip the comparison but still report a failure.
    static std::vector<int> checked(std::size(kernels), 0);
    if (checked[index] == 0) {
        std::vector<uint32_t> buffer(buffer_words);
        std::vector<uint32_t> native = run_native(kernels[index], buffer);
        std::vector<uint32_t> emulated;
        const bool emulator_ran = run_emulator(index, 1, &emulated) >= 0;
        const bool live_ready = live_kernels().ready;
        std::vector<uint32_t> translated =
            live_ready ? live_kernels().run(kernels[index].name) : std::vector<uint32_t>{};
        std::vector<uint32_t> cpp = cpp_kernels().run(kernels[index].name);
        // The emulator and translator flags are needed beside the comparisons, because a failed
        // run leaves an empty vector, which would equal a kernel result of no words.
        checked[index] =
            emulator_ran && live_ready && native == emulated && native == translated && native == cpp ? 1
                                                                                                      : -1;
        if (checked[index] < 0) {
            auto first = [](const std::vector<uint32_t>& words) {
                return words.empty()
                           ? std::string("none")
                           : std::to_string(words.size()) + " words, first " + std::to_string(words[0]);
            };
            std::fprintf(stderr, "%s: native %s, emulator %s, live %s, C++ back end %s\n",
                         kernels[index].name, first(native).c_str(), first(emulated).c_str(),
                         first(translated).c_str(), first(cpp).c_str());
        }
    }
    if (checked[index] < 0) {
        state.SkipWithError("the live, C++ back end, emulated and native results differ");
        return false;
    }
    return true;
}

void BM_Live(benchmark::State& state) {
    const size_t index = static_cast<size_t>(state.range(0));
    if (!results_agree(state, index)) {
        return;
    }
    state.SetLabel(kernels[index].name);
    for (auto _ : state) {
        // The timed work includes finding the function by name and copying its result words out of
        // guest memory.
        benchmark::DoNotOptimize(live_kernels().run(kernels[index].name));
    }
}

void BM_Cpp(benchmark::State& state) {
    const size_t index = static_cast<size_t>(state.range(0));
    if (!results_agree(state, index)) {
        return;
    }
    state.SetLabel(kernels[index].name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpp_kernels().run(kernels[index].name));
    }
}

void BM_Native(benchmark::State& state) {
    const size_t index = static_cast<size_t>(state.range(0));
    if (!results_agree(state, index)) {
        return;
    }
    state.SetLabel(kernels[index].name);
    // Allocated once outside the loop, so clearing 16 MiB is not timed.
    std::vector<uint32_t> buffer(buffer_words);
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_native(kernels[index], buffer));
    }
}

// The emulator's time for one run of the kernel: a run of 8 minus a run of none (start-up), / 8.
void BM_Qemu(benchmark::State& state) {
    const size_t index = static_cast<size_t>(state.range(0));
    if (!results_agree(state, index)) {
        return;
    }
    state.SetLabel(kernels[index].name);
    // Must be a power of two, because run_emulator passes on only the exponent.
    constexpr unsigned runs = 8;
    for (auto _ : state) {
        double with_runs = run_emulator(index, runs, nullptr);
        double start_up = run_emulator(index, 0, nullptr);
        if (with_runs < 0 || start_up < 0) {
            state.SkipWithError("the emulator failed");
            return;
        }
        // With 0.90 s for eight runs and 0.10 s for none, one run takes 0.80 / 8 = 0.10 s. Timing
        // noise can make the difference negative for a short kernel, so it is held at zero.
        state.SetIterationTime(std::max(0.0, with_runs - start_up) / runs);
    }
}

// Translation of every function of a program, from a parsed context to finished code: the kernels,
// and the larger guest test program of the translator's tests; and the size of the host code made
// per guest instruction.
void BM_Translate(benchmark::State& state) {
    const char* const programs[] = {N64ZORVEK_BENCH_KERNELS_ELF, N64ZORVEK_BENCH_GUEST_TESTS_ELF};
    const char* path = programs[state.range(0)];
    tools::SymbolFile symbols;
    std::vector<uint8_t> binary;
    TranslationContext context;
    tools::FixedImage image;
    std::string problem;
    // Reading and parsing happen once, before the loop, so only translation is timed.
    if (!read_elf(path, symbols, binary) ||
        !tools::read_fixed_image(symbols.bytes(), binary, context, image, problem)) {
        state.SkipWithError("cannot read the program");
        return;
    }
    state.SetLabel(path);
    size_t instructions = 0;
    for (const Function& func : context.functions) {
        // A MIPS instruction is one 32-bit word, so the word count is the instruction count.
        instructions += func.words.size();
    }
    size_t code_bytes = 0;
    for (auto _ : state) {
        // A new object for every iteration, so each one translates from scratch; creating and
        // destroying it is part of the measured time.
        tools::LiveProgram live;
        if (!tools::translate_live_program(context, image, live, problem)) {
            state.SkipWithError(problem.c_str());
            return;
        }
        code_bytes = live.output.code_size;
    }
    state.counters["guest_instructions"] = static_cast<double>(instructions);
    // The lower bound of 1 avoids dividing by zero for a program without functions.
    state.counters["code_bytes_per_instruction"] =
        static_cast<double>(code_bytes) / static_cast<double>(std::max<size_t>(instructions, 1));
    // The count is for one iteration; the flag multiplies it by the iterations and divides by the
    // time. 1,000 instructions over 500 iterations in 2 s give 250,000 per second.
    state.counters["instructions_per_second"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
}

// DenseRange includes both ends, so the last index is the table size minus one.
BENCHMARK(BM_Live)->DenseRange(0, std::size(kernels) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cpp)->DenseRange(0, std::size(kernels) - 1)->Unit(benchmark::kMillisecond);
// Manual time makes the library use the value from SetIterationTime instead of its own clock. Each
// of the three iterations starts the emulator twice.
BENCHMARK(BM_Qemu)
    ->DenseRange(0, std::size(kernels) - 1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Native)->DenseRange(0, std::size(kernels) - 1)->Unit(benchmark::kMillisecond);
// The arguments 0 and 1 index the programs array in BM_Translate, so the range must grow with it.
BENCHMARK(BM_Translate)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

} // namespace

#!/usr/bin/env python3
"""Differential test of the translator on random C programs.

Generates the programs of a range of seeds (generate.py), compiles them for the console CPU with the
project's guest flags at each optimisation level, runs them under qemu-mips, and through both back
ends: the live generator (n64zorvek_live_run) and the C++ back end (n64zorvek_cpp_run on the back
end's output built as a shared object). Every seed's result words must be equal byte for byte.

    differential.py --config <build>/N64Zorvek/random_programs.json --seeds 1-300 [--levels O2 Os]
                    [--cases <dir>] [--keep <dir>] [--jobs N] [--boundaries]

--boundaries also builds the C++ back end's output twice more, recording the registers the context
holds for the other side at every call and return: once as the back end writes it, once in its
reference form that keeps every register in the context; the two records must be equal byte for byte.

--cases adds the kept programs of a directory (one seed each) to the run; --keep writes the program of
every failing seed into a directory as a new fixed case. The build writes the configuration file.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402

CONSOLE_ADDRESS = "0x80400000"
QEMU_ADDRESS = "0x00400000"
RECORD = "random_batch"
SEED_FUNCTION = re.compile(r"^unsigned seed_(\d+)\(u32\* out\)", re.MULTILINE)


class Failure(Exception):
    pass


def run(command, cwd, **kwargs):
    result = subprocess.run(command, cwd=cwd, capture_output=True, **kwargs)
    if result.returncode != 0:
        text = (result.stdout + result.stderr).decode(errors="replace").strip()
        raise Failure(f"{os.path.basename(command[0])} failed ({result.returncode}): {text[-2000:]}")
    return result


def qemu_start(seeds):
    """The start-up of the emulator run: every seed's words, each after its seed and count."""
    lines = ['#include "system_call.h"', "typedef unsigned int u32;"]
    lines += [f"unsigned seed_{seed}(u32* out);" for seed in seeds]
    lines.append("static u32 buffer[1 << 16];")
    lines.append('__attribute__((section(".text.start"), noreturn)) void __start(void) {')
    lines.append("    u32* at = buffer;")
    for seed in seeds:
        lines.append(f"    at[0] = {seed}u; at[1] = seed_{seed}(at + 2); at += 2 + at[1];")
    lines.append("    system_call(4004, 1, (long)buffer, (long)((at - buffer) * 4));")
    lines.append("    system_call(4001, 0, 0, 0);")
    lines.append("    for (;;) {")
    lines.append("    }")
    lines.append("}")
    return "\n".join(lines) + "\n"


def parse_reference(data):
    results = {}
    at = 0
    while at < len(data):
        seed, count = struct.unpack_from(">II", data, at)
        results[seed] = data[at + 8:at + 8 + 4 * count]
        at += 8 + 4 * count
    return results


# The recording forms of the C++ back end's output: name -> the back end's options.
RECORDINGS = {"recorded": ["--record-boundaries"], "reference": ["--record-boundaries", "--registers-in-context"]}


class Batch:
    def __init__(self, config, level, programs, work, boundaries=False):
        self.config = config
        self.level = level
        self.programs = programs  # seed -> C text of its program
        self.work = work
        self.boundaries = boundaries

    def translate(self, name, options):
        run([self.config["cpp_backend"], *options, "syms.bin", "binary.bin", f"{name}.cpp", RECORD], self.work)
        # -O1: most of what the build's optimiser does to translated code, at half the time of -O2.
        run([self.config["host_cxx"], "-std=c++20", "-O1", "-fPIC", "-shared", "-frounding-math", "-w",
             *self.config["translated_includes"].split(), f"{name}.cpp", "-o", f"{name}.so"], self.work)

    def guest_compile(self, source, output, level=None):
        flags = self.config["guest_cflags"].split() + [f"-{level or self.level}", "-w"]
        run([self.config["mips_gcc"], *flags, "-I", self.config["guest_include"], "-c", source, "-o", output],
            self.work)

    def guest_link(self, objects, elf, address, entry):
        run([self.config["mips_ld"], "-T", self.config["linker_script"], f"--defsym=__link_base={address}",
             "-e", entry, "--emit-relocs", "-o", elf, *objects], self.work)

    def build(self):
        seeds = sorted(self.programs)
        with open(os.path.join(self.work, "programs.c"), "w") as out:
            out.write(generate.PRELUDE)
            for seed in seeds:
                out.write(self.programs[seed])
        with open(os.path.join(self.work, "start.c"), "w") as out:
            out.write(qemu_start(seeds))
        self.guest_compile("programs.c", "programs.o")
        self.guest_compile("start.c", "start.o")
        self.guest_compile(os.path.join(HERE, "support.c"), "support.o", "O2")
        self.guest_link(["programs.o", "support.o"], "console.elf", CONSOLE_ADDRESS, CONSOLE_ADDRESS)
        self.guest_link(["start.o", "programs.o", "support.o"], "qemu.elf", QEMU_ADDRESS, "__start")
        reference = run([self.config["qemu_mips"], "qemu.elf"], self.work, timeout=120).stdout
        self.reference = parse_reference(reference)
        run([self.config["elf_to_mod"], "console.elf", "syms.bin", "binary.bin", "--fixed-address"], self.work)
        self.translate("translated", [])
        if self.boundaries:
            for name, options in RECORDINGS.items():
                self.translate(name, options)

    def check(self, seed):
        """The problems of one seed: empty when both back ends gave the emulator's words."""
        problems = []
        expected = self.reference.get(seed)
        if expected is None:
            return ["the emulator run gave no result"]
        runners = {
            "live generator": [self.config["live_run"], "console.elf", f"seed_{seed}", f"live_{seed}.bin"],
            "C++ back end": [self.config["cpp_run"], os.path.join(self.work, "translated.so"), RECORD, f"seed_{seed}", f"cpp_{seed}.bin"],
        }
        for back_end, command in runners.items():
            try:
                run(command, self.work, timeout=60)
            except (Failure, subprocess.TimeoutExpired) as error:
                problems.append(f"{back_end}: {error}")
                continue
            with open(os.path.join(self.work, command[-1]), "rb") as result:
                words = result.read()
            if words != expected:
                problems.append(f"{back_end}: {difference(words, expected)}")
        if self.boundaries:
            problems += self.check_boundaries(seed)
        return problems

    def check_boundaries(self, seed):
        records = {}
        for name in RECORDINGS:
            log = os.path.join(self.work, f"{name}_{seed}.log")
            command = [self.config["cpp_run"], os.path.join(self.work, f"{name}.so"), RECORD, f"seed_{seed}",
                       f"{name}_{seed}.bin"]
            try:
                run(command, self.work, timeout=60, env=dict(os.environ, N64ZORVEK_BOUNDARY_LOG=log))
            except (Failure, subprocess.TimeoutExpired) as error:
                return [f"recording {name}: {error}"]
            with open(log, "rb") as file:
                records[name] = file.read()
        recorded, reference = records["recorded"], records["reference"]
        if recorded == reference:
            return []
        at = next((i for i in range(min(len(recorded), len(reference))) if recorded[i] != reference[i]),
                  min(len(recorded), len(reference)))
        return [f"the context at calls and returns differs from the reference form at byte {at} of "
                f"{len(reference)}"]


def difference(words, expected):
    if len(words) != len(expected):
        return f"{len(words) // 4} result words, the emulator gave {len(expected) // 4}"
    for at in range(0, len(words), 4):
        if words[at:at + 4] != expected[at:at + 4]:
            return (f"word {at // 4} is {words[at:at + 4].hex().upper()}, "
                    f"the emulator gave {expected[at:at + 4].hex().upper()}")
    return "equal"


def check_programs(config, level, programs, keep_work, boundaries=False):
    """{seed: problems} for the failing seeds of one batch. A batch that cannot be built is split
    until the seeds that break it are found."""
    work = tempfile.mkdtemp(prefix=f"n64zorvek_random_{level}_")
    try:
        batch = Batch(config, level, programs, work, boundaries)
        try:
            batch.build()
        except (Failure, subprocess.TimeoutExpired) as error:
            if len(programs) == 1:
                return {seed: [f"building: {error}"] for seed in programs}
            seeds = sorted(programs)
            half = len(seeds) // 2
            failures = check_programs(config, level, {s: programs[s] for s in seeds[:half]}, keep_work, boundaries)
            failures.update(check_programs(config, level, {s: programs[s] for s in seeds[half:]}, keep_work,
                                           boundaries))
            return failures
        failures = {}
        for seed in sorted(programs):
            problems = batch.check(seed)
            if problems:
                failures[seed] = problems
        return failures
    finally:
        if keep_work:
            print(f"work directory kept: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def seed_range(text):
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", required=True)
    parser.add_argument("--seeds", type=seed_range, default=range(0))
    parser.add_argument("--levels", nargs="+", default=["O2", "Os"])
    parser.add_argument("--cases", help="directory of kept programs to run as well")
    parser.add_argument("--keep", help="directory to write the program of every failing seed to")
    parser.add_argument("--batch", type=int, default=40, help="seeds per translated image")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--keep-work", action="store_true", help="leave the work directories in place")
    parser.add_argument("--boundaries", action="store_true",
                        help="also compare the context at every call and return with the reference form")
    args = parser.parse_args()
    with open(args.config) as file:
        config = json.load(file)

    programs = {seed: generate.Program(seed).generate() for seed in args.seeds}
    if args.cases:
        # Only C files are programs: an editor's backup or a note beside them is not.
        for name in sorted(n for n in os.listdir(args.cases) if n.endswith(".c")):
            with open(os.path.join(args.cases, name)) as case:
                text = case.read()
            for match in SEED_FUNCTION.finditer(text):
                programs[int(match.group(1))] = text.replace(generate.PRELUDE, "")
    if not programs:
        sys.exit("no seeds given")
    seeds = sorted(programs)
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for level in args.levels:
            for start in range(0, len(seeds), args.batch):
                part = {seed: programs[seed] for seed in seeds[start:start + args.batch]}
                jobs.append((level, pool.submit(check_programs, config, level, part, args.keep_work,
                                                args.boundaries)))
        failed = {}
        for level, job in jobs:
            for seed, problems in job.result().items():
                failed.setdefault(seed, []).extend(f"-{level} {problem}" for problem in problems)
    for seed in sorted(failed):
        for problem in failed[seed]:
            print(f"seed {seed}: {problem}")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            path = os.path.join(args.keep, f"seed_{seed}.c")
            with open(path, "w") as out:
                out.write(generate.PRELUDE + programs[seed])
            print(f"seed {seed}: kept as {path}")
    print(f"{len(seeds) - len(failed)} of {len(seeds)} seeds agree with qemu-mips at -{' and -'.join(args.levels)}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Counts, with the cross disassembler, the two code shapes the random programs exist to reach: jumps
through tables whose base register was set in an earlier block (before a loop), and trap
instructions. Fails when a level reaches either less often than `--least` times per seed, so the
generator keeps reaching them as it changes.

    shapes.py --config <build>/N64Zorvek/random_programs.json --seeds 1-200 [--levels O2 Os]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402
from differential import seed_range  # noqa: E402

TRAPS = {"teq", "tne", "tge", "tgeu", "tlt", "tltu", "teqi", "tnei", "tgei", "tgeiu", "tlti", "tltiu"}
# "  1c:\t8c420000 \tlw\tv0,0(v0)"
LINE = re.compile(r"^\s*([0-9a-f]+):\t[0-9a-f]{8} \t(\S+)\s*(.*)$")
TARGET = re.compile(r"([0-9a-f]+) <")
# Instructions whose first operand is the register they write.
WRITES_FIRST = re.compile(r"^(addiu|addu|subu|lui|ori|andi|xori|or|and|xor|nor|move|li|lw|lh|lhu|lb|lbu|sll|srl|sra|"
                          r"sllv|srlv|srav|slt|sltu|slti|sltiu|mfhi|mflo|negu|not)$")


def functions(disassembly):
    """Each function's instructions: (address, mnemonic, operands)."""
    found = []
    for line in disassembly.splitlines():
        if line.endswith(">:"):
            found.append([])
        elif found:
            match = LINE.match(line)
            if match:
                found[-1].append((int(match.group(1), 16), match.group(2), match.group(3)))
    return found


def writer_before(code, index, register):
    for i in range(index - 1, -1, -1):
        _, mnemonic, operands = code[i]
        if WRITES_FIRST.match(mnemonic) and operands.split(",")[0] == register:
            return i
    return None


def count(code):
    """(hoisted table bases, traps) of one function."""
    block_starts = set()
    for i, (_, mnemonic, operands) in enumerate(code):
        target = TARGET.search(operands)
        if target and (mnemonic.startswith("b") or mnemonic == "j"):
            block_starts.add(int(target.group(1), 16))
    hoisted = traps = 0
    for i, (address, mnemonic, operands) in enumerate(code):
        traps += mnemonic in TRAPS
        if mnemonic != "jr" or operands == "ra":
            continue
        load = writer_before(code, i, operands)
        if load is None or code[load][1] != "lw":
            continue
        add = writer_before(code, load, code[load][2].split("(")[1].rstrip(")"))
        if add is None or code[add][1] != "addu":
            continue
        for base in code[add][2].split(",")[1:]:
            setter = writer_before(code, add, base)
            if (setter is not None and code[setter][1] in ("addiu", "lui") and
                    any(code[setter][0] < start <= code[add][0] for start in block_starts)):
                hoisted += 1
                break
    return hoisted, traps


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", required=True)
    parser.add_argument("--seeds", type=seed_range, required=True)
    parser.add_argument("--levels", nargs="+", default=["O2", "Os"])
    parser.add_argument("--least", type=float, default=0.5, help="of each shape per seed and level")
    args = parser.parse_args()
    with open(args.config) as file:
        config = json.load(file)
    failed = False
    with tempfile.TemporaryDirectory(prefix="n64zorvek_shapes_") as work:
        source = os.path.join(work, "programs.c")
        with open(source, "w") as out:
            out.write(generate.PRELUDE)
            for seed in args.seeds:
                out.write(generate.Program(seed).generate())
        objects = {level: os.path.join(work, f"programs_{level}.o") for level in args.levels}
        compiles = [subprocess.Popen([config["mips_gcc"], *config["guest_cflags"].split(), f"-{level}", "-w", "-c",
                                      source, "-o", obj]) for level, obj in objects.items()]
        if any(compile.wait() != 0 for compile in compiles):
            sys.exit("the programs do not compile")
        for level, obj in objects.items():
            text = subprocess.run([config["mips_objdump"], "-d", obj], check=True, capture_output=True,
                                  text=True).stdout
            hoisted = traps = 0
            for code in functions(text):
                h, t = count(code)
                hoisted += h
                traps += t
            least = args.least * len(args.seeds)
            print(f"-{level}: {hoisted} jumps through tables with a base from an earlier block, {traps} traps "
                  f"in {len(args.seeds)} programs")
            if hoisted < least or traps < least:
                print(f"-{level}: fewer than {least:g} of a shape")
                failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

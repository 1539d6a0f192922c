#!/usr/bin/env python3
"""Fails when the deepest chain of patch-set calls from a root function needs more stack than allowed.

Each function's frame is the compiler's own figure (-fstack-usage writes one .su file per object);
the calls are the jal and j instructions the cross toolchain's objdump lists between the image's
functions, a jal of a function to itself included. A call of a game routine that the image replaces
(by its replacement records, section and address) is a call of the replacement; other calls into
the game and to the host's natives leave the patch set and are not counted.
A frame of dynamic size, a called function without a figure, or a cycle of calls fails the check,
since none of them has a bound, unless the cycle passes through a function given a number of
levels: a chain then enters those functions at most that many times in all.

Usage: stack_depth.py <objdump> <elf> <su folder> <root function> <limit in bytes> [function=levels...]
"""

import pathlib
import re
import subprocess
import sys

FUNCTION = re.compile(r"^([0-9a-f]{8}) <([^>]+)>:$")
CALL = re.compile(r"^\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(jal|j)\s+([0-9a-f]+) <([^>+]+)>")
GAME_ROUTINE = re.compile(r"^game_(?:s(\d+)_)?([0-9A-Fa-f]{8})$")
RECORDS = ".patch_replacement_records"


def frames(folder):
    sizes = {}
    for su in pathlib.Path(folder).glob("*.su"):
        for line in su.read_text().splitlines():
            location, size, kind = line.rsplit("\t", 2)
            name = location.rsplit(":", 1)[-1]
            if kind != "static":
                sys.exit(f"{name} has a frame of {kind} size ({su.name})")
            sizes[name] = max(sizes.get(name, 0), int(size))
    return sizes


def replacements(objdump, elf, names):
    """The replacing function's name by the (game section, address) it replaces: records of three
    big-endian words, the function, the section and the address."""
    dump = subprocess.run([objdump, "-s", "-j", RECORDS, elf], capture_output=True, text=True)
    if dump.returncode != 0:
        sys.exit(f"{objdump} could not list {RECORDS} of {elf}: {dump.stderr.strip()}")
    words = []
    for line in dump.stdout.splitlines():
        fields = line.split()
        if len(fields) > 1 and re.fullmatch(r"[0-9a-f]+", fields[0]) and not line.startswith("Contents"):
            words += [int(word, 16) for word in fields[1:5] if re.fullmatch(r"[0-9a-f]{8}", word)]
    # Without records every call of a replaced routine would silently leave the patch set uncounted.
    if len(words) < 3:
        sys.exit(f"{elf} has no replacement records in {RECORDS}")
    return {(words[i + 1], words[i + 2]): names[words[i]] for i in range(0, len(words) - 2, 3)
            if words[i] in names}


def calls(objdump, elf):
    graph, names, current = {}, {}, None
    listing = subprocess.run([objdump, "-d", elf], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        header = FUNCTION.match(line)
        if header:
            current = header.group(2)
            names[int(header.group(1), 16)] = current
            graph.setdefault(current, set())
            continue
        call = CALL.match(line)
        # A jump to its own start is a loop in the same frame; a jal to itself is recursion.
        if call and current is not None and (call.group(1) == "jal" or call.group(3) != current):
            graph[current].add(call.group(3))
    replaced = replacements(objdump, elf, names)
    for callees in graph.values():
        for callee in list(callees):
            routine = GAME_ROUTINE.match(callee)
            if routine:
                section = int(routine.group(1) or 1)
                replacement = replaced.get((section, int(routine.group(2), 16)))
                if replacement:
                    callees.add(replacement)
    return graph


def main():
    objdump, elf, folder, root, limit = sys.argv[1:6]
    levels = {}
    for bound in sys.argv[6:]:
        name, count = bound.rsplit("=", 1)
        levels[name] = int(count)
    allowed = max(levels.values(), default=0)
    sizes, graph = frames(folder), calls(objdump, elf)
    depth, active = {}, []

    # The deepest chain from `name` with `used` entries of the bounded functions above it; None when
    # the chain may not enter `name` again.
    def deepest(name, used):
        if name in levels:
            used += 1
            if used > levels[name]:
                return None
        if (name, used) in depth:
            return depth[name, used]
        # Entering a bounded function raises `used`, so meeting the same pair again is a cycle that
        # entered none.
        if (name, used) in active:
            cycle = [member for member, _ in active[active.index((name, used)):]]
            sys.exit("calls without a bound: " + " -> ".join(cycle + [name]))
        if name not in sizes:
            sys.exit(f"{name} is called from the patch set but has no frame size")
        active.append((name, used))
        inner = [deepest(callee, used) for callee in graph.get(name, ()) if callee in graph]
        active.pop()
        below = max((chain for chain in inner if chain is not None), default=(0, []))
        depth[name, used] = (sizes[name] + below[0], [name] + below[1])
        return depth[name, used]

    if root not in graph:
        sys.exit(f"{root} is no function of {elf}")
    sys.setrecursionlimit(10000 + 100 * allowed)
    total, chain = deepest(root, 0)
    shown = " -> ".join(chain) if len(chain) <= 12 else " -> ".join(chain[:6] + ["..."] + chain[-5:])
    print(f"{root}: {total} bytes at the deepest, through {len(chain)} functions: {shown}")
    if total > int(limit):
        sys.exit(f"{root} needs {total} bytes of stack, more than the {limit} allowed")


if __name__ == "__main__":
    main()

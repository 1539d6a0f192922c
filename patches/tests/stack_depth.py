#!/usr/bin/env python3
"""Fails when the deepest chain of patch-set calls from a root function needs more stack than allowed.

Each function's frame is the compiler's own figure (-fstack-usage writes one .su file per object);
the calls are the jal and j instructions the cross toolchain's objdump lists between the image's
functions, a jal of a function to itself included. Calls into the game and to the host's natives
leave the patch set and are not counted.
A frame of dynamic size, a called function without a figure, or a cycle of calls fails the check,
since none of them has a bound.

Usage: stack_depth.py <objdump> <elf> <su folder> <root function> <limit in bytes>
"""

import pathlib
import re
import subprocess
import sys

FUNCTION = re.compile(r"^([0-9a-f]{8}) <([^>]+)>:$")
CALL = re.compile(r"^\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(jal|j)\s+([0-9a-f]+) <([^>+]+)>")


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


def calls(objdump, elf):
    graph, current = {}, None
    listing = subprocess.run([objdump, "-d", elf], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        header = FUNCTION.match(line)
        if header:
            current = header.group(2)
            graph.setdefault(current, set())
            continue
        call = CALL.match(line)
        # A jump to its own start is a loop in the same frame; a jal to itself is recursion.
        if call and current is not None and (call.group(1) == "jal" or call.group(3) != current):
            graph[current].add(call.group(3))
    return graph


def main():
    objdump, elf, folder, root, limit = sys.argv[1:6]
    sizes, graph = frames(folder), calls(objdump, elf)
    depth, active = {}, []

    def deepest(name):
        if name in depth:
            return depth[name]
        if name in active:
            sys.exit("calls without a bound: " + " -> ".join(active[active.index(name):] + [name]))
        if name not in sizes:
            sys.exit(f"{name} is called from the patch set but has no frame size")
        active.append(name)
        inner = [(deepest(callee), callee) for callee in graph.get(name, ()) if callee in graph]
        active.pop()
        below = max(inner, default=((0, []), None))[0]
        depth[name] = (sizes[name] + below[0], [name] + below[1])
        return depth[name]

    if root not in graph:
        sys.exit(f"{root} is no function of {elf}")
    total, chain = deepest(root)
    print(f"{root}: {total} bytes at the deepest, through {' -> '.join(chain)}")
    if total > int(limit):
        sys.exit(f"{root} needs {total} bytes of stack, more than the {limit} allowed")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The stack check of stack_depth.py on small programs built for the console CPU: a chain of calls is
summed frame by frame, a function that calls itself, directly or through another, has no bound
unless it is given a number of levels, which are then counted, and a call of a game routine that a
function replaces (by the image's replacement records) is a call of that function. An image without
replacement records fails the check, since it would follow no replacement.

Usage: stack_depth_test.py <gcc> <ld> <objdump> <stack_depth.py>
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

GCC, LD, OBJDUMP, CHECK = sys.argv[1:5]

PROGRAMS = {
    "chain": """
        __attribute__((noinline)) int leaf(volatile int* p) { volatile int big[40]; big[0] = *p; return big[0]; }
        __attribute__((noinline)) int middle(volatile int* p) { volatile int mid[8]; mid[0] = leaf(p); return mid[0] + 1; }
        int root(volatile int* p) { return middle(p) + leaf(p); }
    """,
    "direct": """
        __attribute__((noinline)) int count(volatile int* p) { return *p ? count(p + 1) + 1 : 0; }
        int root(volatile int* p) { return count(p); }
    """,
    "replaced": """
        void game_8009A72C(volatile int* p);
        __attribute__((noinline)) void replacement(volatile int* p) { volatile int big[40]; big[0] = *p; }
        const unsigned records[3] __attribute__((section(".patch_replacement_records"), used)) = {
            (unsigned)replacement, 1, 0x8009A72C};
        int root(volatile int* p) { game_8009A72C(p); return 0; }
    """,
    "mutual": """
        int odd(volatile int* p);
        __attribute__((noinline)) int even(volatile int* p) { return *p ? odd(p + 1) + 1 : 0; }
        __attribute__((noinline)) int odd(volatile int* p) { return *p ? even(p + 1) + 2 : 0; }
        int root(volatile int* p) { return even(p); }
    """,
    # `outer` recurses through the bounded `inner`, and on its own.
    "escape": """
        int outer(volatile int* p);
        __attribute__((noinline)) int inner(volatile int* p) { return *p ? outer(p + 1) + 1 : 0; }
        __attribute__((noinline)) int outer(volatile int* p) { return *p ? inner(p + 1) + outer(p + 3) : 0; }
        int root(volatile int* p) { return outer(p); }
    """,
}

# The image always carries replacement records; one of a routine nothing calls.
RECORD = """
    int root(volatile int* p);
    const unsigned records[3] __attribute__((section(".patch_replacement_records"), used)) = {
        (unsigned)root, 1, 0x80001000};
"""


def check(name, limit="2048", levels=(), recorded=True, hash_seed="0"):
    with tempfile.TemporaryDirectory(prefix="stack_depth_") as temporary:
        folder = pathlib.Path(temporary)
        source = folder / f"{name}.c"
        program = PROGRAMS[name]
        source.write_text(program + (RECORD if recorded and "records" not in program else ""))
        subprocess.run([GCC, "-march=vr4300", "-mabi=32", "-mno-abicalls", "-fno-pic", "-G0", "-O1",
                        "-fno-optimize-sibling-calls", "-ffreestanding", "-fstack-usage", "-c", str(source),
                        "-o", str(folder / f"{name}.o")], check=True, cwd=folder)
        elf = folder / f"{name}.elf"
        subprocess.run([LD, "-Ttext=0x80801000", "--defsym=game_8009A72C=0x8009A72C", "-e", "root", "-o",
                        str(elf), str(folder / f"{name}.o")], check=True)
        return subprocess.run([sys.executable, CHECK, OBJDUMP, str(elf), str(folder), "root", limit, *levels],
                              capture_output=True, text=True, env={**os.environ, "PYTHONHASHSEED": hash_seed})



class StackDepth(unittest.TestCase):
    def test_a_chain_is_summed_frame_by_frame(self):
        result = check("chain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("root -> middle -> leaf", result.stdout)
        self.assertNotEqual(check("chain", "64").returncode, 0)

    def test_recursion_has_no_bound(self):
        for name, cycle in (("direct", "count -> count"), ("mutual", "even -> odd -> even")):
            with self.subTest(name):
                result = check(name)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("calls without a bound: " + cycle, result.stderr)

    # The order a function's callees are followed in varies with the hash seed: every order must find
    # the cycle that enters no bounded function, also behind one that does.
    def test_a_cycle_beside_a_bounded_one_has_no_bound(self):
        for seed in map(str, range(8)):
            with self.subTest(seed=seed):
                result = check("escape", "100000", ("inner=3",), hash_seed=seed)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("calls without a bound: outer -> outer", result.stderr)

    def test_an_image_without_replacement_records_fails(self):
        result = check("chain", recorded=False)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn(".patch_replacement_records", result.stderr)

    def test_bounded_recursion_counts_its_levels(self):
        one = check("direct", "100000", ("count=1",))
        self.assertEqual(one.returncode, 0, one.stderr)
        for name, bound in (("direct", "count"), ("mutual", "even")):
            with self.subTest(name):
                single = check(name, "100000", (f"{bound}=1",))
                twenty = check(name, "100000", (f"{bound}=20",))
                self.assertEqual(twenty.returncode, 0, twenty.stderr)
                depth = lambda result: int(result.stdout.split(": ")[1].split(" ")[0])
                self.assertGreater(depth(twenty), depth(single) * 10)
                limit = str(depth(twenty) - 1)
                self.assertNotEqual(check(name, limit, (f"{bound}=20",)).returncode, 0)

    def test_a_replaced_game_routine_is_followed_into_its_replacement(self):
        result = check("replaced")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("root -> replacement", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

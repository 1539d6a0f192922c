#!/usr/bin/env python3
"""Writes random C programs for the console CPU, for the differential test of the translator.

Each seed gives one program: global data of every width, helpers with many live values, dense and
sparse switches, loops of several dense switches whose table bases the compiler keeps in registers
set before the loop, calls through a function-pointer table, nested loops with continue and break,
64-bit arithmetic, byte and halfword memory, a little float, and paths on which a pointer is null or a
divisor zero, guarded by tests the compiler cannot see through (it turns them into conditional
traps, which the programs never take). Its entry is

    unsigned seed_<n>(unsigned* out)

which writes result words to `out` and returns how many it wrote. Every name of the program starts
with p<n>_ or seed_<n>, so the programs of several seeds link into one image. Nothing a program
computes depends on where it is linked: no address is ever a result.

    generate.py <first seed> <last seed>   writes the programs of that range to standard output
"""
import random
import sys

U32_VARS = "abcdefgh"


class Program:
    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)
        self.p = f"p{seed}_"
        self.lines = []
        self.helpers = []

    def r(self, lo, hi):
        return self.rng.randint(lo, hi)

    def chance(self, percent):
        return self.rng.randrange(100) < percent

    def pick(self, items):
        return items[self.rng.randrange(len(items))]

    def const32(self):
        kind = self.r(0, 5)
        if kind == 0:
            return str(self.r(0, 16))
        if kind == 1:
            return f"0x{self.r(0, 0xFFFF):X}u"
        if kind == 2:
            return f"0x{self.rng.getrandbits(32):08X}u"
        if kind == 3:
            return f"0x{self.pick([0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFF8000, 0x8000]):X}u"
        return str(self.r(1, 1000)) + "u"

    # An unsigned 32-bit expression over the variables `names`.
    def expr(self, names, depth):
        if depth <= 0 or self.chance(20):
            return self.pick(names) if self.chance(75) else self.const32()
        x = self.expr(names, depth - 1)
        y = self.expr(names, depth - 1)
        kind = self.r(0, 21)
        if kind <= 4:
            return f"({x} {self.pick(['+', '-', '*', '&', '|', '^'])} {y})"
        if kind == 5:
            return f"({x} << ({y} & 31))"
        if kind == 6:
            return f"({x} >> ({y} & 31))"
        if kind == 7:
            return f"(u32)((s32){x} >> ({y} & 31))"
        if kind == 8:
            return f"({x} {self.pick(['<<', '>>'])} {self.r(0, 31)})"
        if kind == 9:
            return f"(u32)((s32){x} >> {self.r(0, 31)})"
        if kind == 10:
            return f"{self.p}udiv({x}, {y})"
        if kind == 11:
            return f"{self.p}sdiv({x}, {y})"
        if kind == 12:
            return f"{self.p}urem({x}, {y})"
        if kind == 13:
            return f"{self.p}srem({x}, {y})"
        if kind == 14:
            op = self.pick(["<", "<=", ">", ">=", "==", "!="])
            if self.chance(50):
                return f"(u32)((s32){x} {op} (s32){y})"
            return f"(u32)({x} {op} {y})"
        if kind == 15:
            return f"({self.expr(names, depth - 2)} ? {x} : {y})"
        if kind == 16:
            return f"({self.pick(['~', '-', '!'])}{x})"
        if kind == 17:
            return f"(u32)(s32)(s16){x}"
        if kind == 18:
            return f"(u32)(s32)(s8){x}"
        if kind == 19:
            return f"(u32)({x} && {y})" if self.chance(50) else f"(u32)({x} || {y})"
        if kind == 20:
            return f"(u32)((u64){x} * {y} >> 32)"
        return f"(u32)((s64)(s32){x} * (s32){y} >> 32)"

    def emit(self, text):
        self.lines.append(text)

    def data(self):
        p = self.p
        rng = self.rng
        self.emit(f"u8 {p}bytes[32] = {{{', '.join(str(rng.getrandbits(8)) for _ in range(32))}}};")
        self.emit(f"u16 {p}halves[16] = {{{', '.join(str(rng.getrandbits(16)) for _ in range(16))}}};")
        self.emit(f"u32 {p}words[16] = {{{', '.join(f'0x{rng.getrandbits(32):08X}u' for _ in range(16))}}};")
        self.emit(f"u64 {p}longs[8] = {{{', '.join(f'0x{rng.getrandbits(64):016X}ull' for _ in range(8))}}};")
        floats = ", ".join(f"{rng.uniform(-100, 100):.3f}f" for _ in range(8))
        self.emit(f"float {p}floats[8] = {{{floats}}};")
        self.emit(f"struct {p}record {{ s8 c; u8 uc; s16 h; u16 uh; u32 w; }} {p}records[4];")
        # Division is kept out of line, so that its guards stay as written; the traps the compiler
        # makes of guarded paths come from guarded() below.
        noipa = "static __attribute__((noipa))"
        self.emit(f"{noipa} u32 {p}udiv(u32 a, u32 b) {{ return b ? a / b : a; }}")
        self.emit(f"{noipa} u32 {p}urem(u32 a, u32 b) {{ return b ? a % b : a; }}")
        self.emit(f"{noipa} u32 {p}sdiv(u32 a, u32 b) {{ return b == 0 || b == ~0u ? a - b : (u32)((s32)a / (s32)b); }}")
        self.emit(f"{noipa} u32 {p}srem(u32 a, u32 b) {{ return b == 0 || b == ~0u ? a : (u32)((s32)a % (s32)b); }}")
        # Opaque to the compiler: what it cannot prove about these, it must keep a trap for.
        self.emit(f"{noipa} u32 {p}nonzero(u32 x) {{ return x != 0; }}")
        self.emit(f"{noipa} u32 {p}same(u32 x) {{ return x; }}")

    def helper(self):
        name = f"{self.p}h{len(self.helpers)}"
        self.helpers.append(name)
        attribute = "__attribute__((noinline)) " if self.chance(70) else ""
        self.emit(f"{attribute}u32 {name}(u32 a, u32 b, u32 c) {{")
        names = ["a", "b", "c"]
        for i in range(self.r(1, 4)):
            v = U32_VARS[3 + i]
            self.emit(f"    u32 {v} = {self.expr(names, 3)};")
            names.append(v)
        self.emit(f"    return {self.expr(names, 3)} ^ {' ^ '.join(names[3:])};")
        self.emit("}")

    def table(self):
        entries = ", ".join(self.helpers)
        self.emit(f"u32 (*const {self.p}table[])(u32, u32, u32) = {{{entries}}};")
        # A tail call through the table.
        self.emit(f"__attribute__((noinline)) u32 {self.p}call(u32 i, u32 a, u32 b) {{")
        self.emit(f"    return {self.p}table[i % {len(self.helpers)}u](a, b, i);")
        self.emit("}")

    def switch_body(self, names, cases, result):
        for value in cases:
            self.emit(f"    case {value}:")
            action = self.r(0, 3)
            if action == 0:
                self.emit(f"        {result} += {self.expr(names, 2)};")  # falls through
            elif action == 1:
                self.emit(f"        return {self.expr(names, 2)};")
            else:
                self.emit(f"        {result} ^= {self.expr(names, 2)};")
                self.emit("        break;")
        self.emit("    default:")
        self.emit(f"        {result} = {self.expr(names, 2)};")

    def dense_switch(self):
        name = f"{self.p}dense"
        count = self.r(6, 14)
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b) {{")
        self.emit(f"    u32 r = {self.expr(['a', 'b'], 1)};")
        self.emit(f"    switch (a % {count + self.r(0, 3)}u) {{")
        start = self.r(0, 3)
        cases = [start + i for i in range(count) if i == 0 or self.chance(85)]
        self.switch_body(["a", "b", "r"], cases, "r")
        self.emit("    }")
        self.emit("    return r;")
        self.emit("}")
        return name

    def sparse_switch(self):
        name = f"{self.p}sparse"
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b) {{")
        self.emit("    u32 r = b;")
        self.emit("    switch (a) {")
        cases = sorted(set(self.r(0, 5000) for _ in range(self.r(4, 10))))
        self.switch_body(["a", "b", "r"], cases, "r")
        self.emit("    }")
        self.emit("    return r;")
        self.emit("}")
        return name

    # A loop around a switch and calls, with more live values than the callee-saved registers:
    # the shape that makes the compiler keep switch bases in spilled stack slots and reuse $ra.
    def busy_loop(self):
        name = f"{self.p}busy"
        live = [f"v{i}" for i in range(self.r(8, 14))]
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b, u32 n) {{")
        for i, v in enumerate(live):
            self.emit(f"    u32 {v} = {self.p}words[{i % 16}] ^ {self.expr(['a', 'b'], 1)};")
        self.emit(f"    for (u32 i = 0; i < (n & 7) + 2; i++) {{")
        self.emit(f"        switch ((a + i) % {self.r(5, 9)}u) {{")
        for case in range(self.r(5, 8)):
            self.emit(f"        case {case}:")
            x, y = self.pick(live), self.pick(live)
            self.emit(f"            {x} += {self.pick(self.helpers)}({y}, i, {self.pick(live)});")
            if self.chance(80):
                self.emit("            break;")
        self.emit("        default:")
        self.emit(f"            {self.pick(live)} ^= i * {self.r(3, 99)}u;")
        self.emit("        }")
        self.emit(f"        {self.pick(live)} = {self.expr(live[:6] + ['i'], 2)};")
        self.emit("    }")
        self.emit(f"    return {' ^ '.join(live)};")
        self.emit("}")
        return name

    # More live values than registers around switches in loops, with calls and returns in the
    # cases: the compiler keeps switch bases in stack slots (or in $ra) and reuses the slots.
    def pressure(self):
        name = f"{self.p}pressure"
        live = [f"v{i}" for i in range(self.r(10, 30))]
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b, u32 n) {{")
        for i, v in enumerate(live):
            self.emit(f"    u32 {v} = a * {2 * i + 3}u ^ (b + {i}u);")
        for loop in range(self.r(1, 3)):
            self.emit(f"    for (u32 i = 0; i < (n & 3) + {self.r(1, 4)}u; i++) {{")
            cases = self.r(8, 13)
            self.emit(f"        switch ((i ^ {live[loop]}) % {cases + 1}u) {{")
            for case in range(cases):
                x, y, z = self.pick(live), self.pick(live), self.pick(live)
                kind = self.r(0, 9)
                if kind < 3:
                    self.emit(f"        case {case}: {x} += {self.pick(self.helpers)}({y}, {z}, i); break;")
                elif kind == 3:
                    self.emit(f"        case {case}: return {self.pick(self.helpers)}({y}, {z}, {x});")
                else:
                    self.emit(f"        case {case}: {x} += {y} * {z} ^ {self.pick(live)}; break;")
            self.emit(f"        default: {live[-1]} += {live[0]};")
            self.emit("        }")
            self.emit(f"        {self.pick(live)} ^= {' + '.join(self.rng.sample(live, 8))};")
            self.emit("    }")
        self.emit(f"    return {' ^ '.join(live)};")
        self.emit("}")
        return name

    def loops(self):
        name = f"{self.p}loops"
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b) {{")
        self.emit("    u32 acc = a;")
        self.emit(f"    for (u32 i = 0; i < {self.r(3, 9)}u; i++) {{")
        self.emit(f"        if ({self.expr(['acc', 'i', 'b'], 2)} & 1) continue;")
        self.emit(f"        for (u32 j = i; j < {self.r(4, 12)}u; j++) {{")
        self.emit(f"            acc = {self.expr(['acc', 'i', 'j', 'b'], 2)};")
        self.emit(f"            {self.p}bytes[(i + j) & 31] += (u8)acc;")
        self.emit(f"            {self.p}halves[j & 15] ^= (u16)(acc >> {self.r(0, 16)});")
        self.emit(f"            if ((acc & {self.r(3, 31)}u) == {self.r(0, 3)}u) break;")
        self.emit("        }")
        self.emit(f"        acc += (u32)(s32)(s8){self.p}bytes[i & 31] + (u32)(s32)(s16){self.p}halves[i & 15];")
        self.emit("    }")
        self.emit("    return acc;")
        self.emit("}")
        return name

    def wide(self):
        name = f"{self.p}wide"
        self.emit(f"__attribute__((noinline)) u64 {name}(u64 x, u64 y, u32 s) {{")
        ops = []
        for _ in range(self.r(3, 6)):
            kind = self.r(0, 7)
            if kind == 0:
                ops.append(f"x = x {self.pick(['+', '-', '*', '^', '&', '|'])} y;")
            elif kind == 1:
                ops.append("x = x << (s & 63);")
            elif kind == 2:
                ops.append("y = y >> (s & 63);")
            elif kind == 3:
                ops.append("x = (u64)((s64)x >> (s & 63));")
            elif kind == 4:
                ops.append(f"if ((s64)x {self.pick(['<', '>', '<='])} (s64)y) x += {self.r(1, 99)}ull; else y ^= x;")
            elif kind == 5:
                ops.append(f"s = s * {self.r(3, 17)}u + (u32)(x >> 32);")
            elif kind == 6:
                ops.append(f"x = x * 0x{self.rng.getrandbits(64):016X}ull + y;")
            else:
                ops.append("y = (u64)(s64)(s32)x + (y < x);")
        for op in ops:
            self.emit(f"    {op}")
        self.emit("    return x ^ (y << 1);")
        self.emit("}")
        return name

    def floats(self):
        name = f"{self.p}float_mix"
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b) {{")
        self.emit(f"    float x = (float)(s32)(a % 2000u) * {self.rng.uniform(0.1, 4):.3f}f - {self.p}floats[b & 7];")
        self.emit(f"    float y = {self.p}floats[a & 7] * {self.rng.uniform(-2, 2):.3f}f + (float)(s32)(b & 255);")
        self.emit(f"    double d = (double)x * {self.rng.uniform(-3, 3):.5f} + y;")
        self.emit(f"    if (x {self.pick(['<', '>', '<=', '=='])} y) x = y - x;")
        self.emit("    union { float f; u32 u; } bits;")
        self.emit("    bits.f = x * y + (float)d;")
        self.emit("    return bits.u ^ (u32)(s32)(d / 4.0) ^ (u32)(s32)x;")
        self.emit("}")
        return name

    def records(self):
        name = f"{self.p}records_fill"
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a) {{")
        self.emit(f"    struct {self.p}record* r = &{self.p}records[a & 3];")
        self.emit("    r->c = (s8)a; r->uc = (u8)(a >> 3); r->h = (s16)(a * 7); r->uh = (u16)(a >> 9);")
        self.emit("    r->w = (u32)r->c + r->uc + (u32)(s32)r->h + r->uh;")
        self.emit("    return r->w;")
        self.emit("}")
        return name

    # A loop around two or three dense switches with many live values: the compiler sets each
    # table's base before the loop and keeps it in a register (callee-saved when the cases call,
    # temporary when they do not), sometimes one base for several tables.
    def hoisted_switches(self):
        name = f"{self.p}hoisted"
        calls = self.chance(60)
        live = [f"v{i}" for i in range(self.r(6, 12))]
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b, u32 n) {{")
        for i, v in enumerate(live):
            self.emit(f"    u32 {v} = {self.p}words[{(i * 5) % 16}] + a * {2 * i + 1}u - b;")
        self.emit(f"    for (u32 i = 0; i < (n & 7) + {self.r(3, 6)}u; i++) {{")
        for switch in range(self.r(2, 3)):
            cases = self.r(6, 11)
            selector = self.pick([f"(a + i * {self.r(1, 9)}u)", f"({self.pick(live)} ^ i)", "(b >> (i & 7))"])
            self.emit(f"        switch ({selector} % {cases + self.r(0, 2)}u) {{")
            for case in range(cases):
                x, y, z = self.pick(live), self.pick(live), self.pick(live)
                kind = self.r(0, 9)
                if calls and kind < 3:
                    self.emit(f"        case {case}: {x} += {self.pick(self.helpers)}({y}, {z}, i); break;")
                elif kind == 3:
                    self.emit(f"        case {case}: {x} ^= {y} >> (i & 15); continue;")
                elif kind == 4:
                    self.emit(f"        case {case}: {x} -= {z};")  # falls through
                else:
                    self.emit(f"        case {case}: {x} += {y} * {self.r(3, 77)}u ^ {z}; break;")
            self.emit(f"        default: {self.pick(live)} ^= i + {self.r(1, 99)}u;")
            self.emit("        }")
        self.emit(f"        {self.pick(live)} += {' ^ '.join(self.rng.sample(live, 4))};")
        self.emit("    }")
        self.emit(f"    return {' ^ '.join(live)};")
        self.emit("}")
        return name

    # Paths on which a pointer is null or a divisor zero, each used only under a test that is
    # false there but that the compiler cannot evaluate; and comparisons that never hold, on values
    # whose range the compiler does not know. The compiler isolates the erroneous paths as
    # conditional traps and makes the comparisons trap instructions of most forms.
    def guarded(self):
        p = self.p
        name = f"{p}guarded"
        self.emit(f"__attribute__((noinline)) u32 {name}(u32 a, u32 b) {{")
        self.emit("    u32* q = 0;")
        self.emit("    u32 d = 0;")
        self.emit(f"    u32 r = {self.expr(['a', 'b'], 2)};")
        self.emit(f"    if ({self.expr(['a', 'b'], 1)} & {self.r(1, 15)}u) {{")
        self.emit(f"        q = &{p}words[b & 15];")
        self.emit(f"        d = b | {self.r(1, 9)}u;")
        self.emit(f"        r += {self.expr(['a', 'b'], 1)};")
        self.emit("    } else {")
        self.emit(f"        {p}words[a & 15] ^= {self.expr(['a', 'b'], 1)};")
        self.emit("    }")
        self.emit(f"    r += {p}nonzero((u32)q) ? *q : {self.const32()};")
        self.emit(f"    if (d == 0 && {p}nonzero(d)) r += a {self.pick(['/', '%'])} d;")
        self.emit(f"    if (d == 0 && {p}nonzero(d)) r += (u32)((s32)a {self.pick(['/', '%'])} (s32)d);")
        # x in 0..255, y = x + 1, z <= x and w >= 4096, no range visible to the compiler.
        self.emit(f"    u32 x = {p}same({self.expr(['a', 'b', 'r'], 1)} & 255u), y = x + {p}same(1);")
        self.emit(f"    u32 z = x & {p}same({self.r(0, 255)}u), w = {p}same(x | 4096u);")
        never = [
            "x == y", "x != y - 1u", "x >= y", "(s32)x >= (s32)y", "y < x", "(s32)y < (s32)x", "x < z",
            "(s32)x < (s32)z", "x == 256u", "x != (x & 255u)", f"(s32)x < -{self.r(1, 30000)}",
            f"x >= {self.r(256, 30000)}u", f"(s32)x >= {self.r(256, 30000)}", f"w < {self.r(1, 4096)}u",
            f"(s32)w < {self.r(1, 4096)}",
        ]
        for condition in self.rng.sample(never, self.r(3, 6)):
            self.emit(f"    if ({condition}) __builtin_trap();")
        self.emit("    return r ^ x;")
        self.emit("}")
        return name

    def generate(self):
        p = self.p
        self.emit(f"/* seed {self.seed} */")
        self.data()
        for _ in range(self.r(3, 5)):
            self.helper()
        self.table()
        dense = self.dense_switch()
        sparse = self.sparse_switch()
        busy = self.busy_loop()
        pressure = self.pressure()
        loops = self.loops()
        wide = self.wide()
        floats = self.floats()
        records = self.records()
        hoisted = self.hoisted_switches()
        guarded = self.guarded()
        self.emit(f"unsigned seed_{self.seed}(u32* out) {{")
        self.emit("    unsigned n = 0;")
        self.emit(f"    for (u32 k = 0; k < {self.r(4, 7)}u; k++) {{")
        self.emit(f"        u32 a = {p}words[k] + k, b = {p}words[15 - k] ^ (k << {self.r(1, 20)});")
        self.emit(f"        u32 s = a % {self.r(20, 5000)}u;")
        self.emit(f"        out[n++] = {p}table[(a ^ b) % {len(self.helpers)}u](a, b, k);")
        self.emit(f"        out[n++] = {p}call(a + k, b, s);")
        self.emit(f"        out[n++] = {dense}(a, b) + {dense}(k, a);")
        self.emit(f"        out[n++] = {sparse}(s, b) ^ {sparse}({self.r(0, 5000)}u, a);")
        self.emit(f"        out[n++] = {busy}(a, b, k);")
        self.emit(f"        out[n++] = {pressure}(a, b, k);")
        self.emit(f"        out[n++] = {loops}(a, b);")
        self.emit(f"        u64 w = {wide}({p}longs[k & 7], ((u64)a << 32) | b, s);")
        self.emit("        out[n++] = (u32)(w >> 32);")
        self.emit("        out[n++] = (u32)w;")
        self.emit(f"        out[n++] = {floats}(a, b);")
        self.emit(f"        out[n++] = {records}(a ^ k);")
        self.emit(f"        out[n++] = {hoisted}(a, b, k);")
        self.emit(f"        out[n++] = {guarded}(a, b);")
        self.emit("    }")
        self.emit("    for (u32 i = 0; i < 32; i += 4)")
        self.emit(f"        out[n++] = (u32){p}bytes[i] << 24 | (u32){p}bytes[i + 1] << 16 | (u32){p}bytes[i + 2] << 8 | {p}bytes[i + 3];")
        self.emit("    for (u32 i = 0; i < 16; i += 2)")
        self.emit(f"        out[n++] = (u32){p}halves[i] << 16 | {p}halves[i + 1];")
        self.emit("    return n;")
        self.emit("}")
        return "\n".join(self.lines) + "\n"


PRELUDE = """/* Generated by generate.py: random programs for the translator's differential test. */
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;
"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: generate.py <first seed> <last seed>")
    first, last = int(sys.argv[1]), int(sys.argv[2])
    sys.stdout.write(PRELUDE)
    for seed in range(first, last + 1):
        sys.stdout.write(Program(seed).generate())


if __name__ == "__main__":
    main()

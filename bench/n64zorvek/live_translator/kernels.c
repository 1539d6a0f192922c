/* Benchmark kernels, compiled for the console CPU (translated live, and run under the user-mode
   emulator) and for the host at -O2. Each takes a work buffer of at least 16 MiB, leaves its results
   at the start of the buffer and returns how many 32-bit words of results it wrote. Freestanding
   C: no library calls. */
typedef unsigned int u32;

/* A linear congruential generator that relies on unsigned wrap-around, so each build draws the
   same sequence: a state of 1 becomes 1015568748. Its low bits are weak (the lowest just
   alternates), which is why draws of a few bits are shifted down from the top. */
static u32 next_random(u32* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

/* CRC-32 (reflected, polynomial 0xEDB88320) of 8 MiB of pseudo-random bytes. */
u32 bench_crc32(u32* buffer) {
    enum { bytes = 8 << 20 };
    /* Words 0 to 15 are kept for results, the next 256 hold the table and the data bytes follow, a
       little over 8 MiB in all. */
    u32* table = buffer + 16;
    unsigned char* data = (unsigned char*)(table + 256);
    u32 state = 1;
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++) {
            /* Each step shifts out one bit and folds in the polynomial if that bit was 1. For i =
               128 seven steps only shift, leaving 1, and the eighth makes table[128] = 0xEDB88320. */
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    for (u32 i = 0; i < bytes; i++) {
        data[i] = (unsigned char)(next_random(&state) >> 24);
    }
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < bytes; i++) {
        /* The table replaces eight single-bit steps: the low byte of crc mixed with the data byte
           picks the entry, and the other 24 bits move down. */
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    buffer[0] = crc ^ 0xFFFFFFFFu;
    return 1;
}

/* Restores the max-heap below start, provided both subtrees of start are heaps already. end is the
   last valid index, not a count: with end = 4, node 1 has children 3 and 4, and node 2 has none,
   since 5 is past the end. */
static void sift_down(int* a, u32 start, u32 end) {
    u32 root = start;
    while (2 * root + 1 <= end) {
        u32 child = 2 * root + 1;
        u32 swap = root;
        if (a[swap] < a[child]) {
            swap = child;
        }
        /* The bound is tested before the read, because the last parent may have a left child only. */
        if (child + 1 <= end && a[swap] < a[child + 1]) {
            swap = child + 1;
        }
        /* The root is no smaller than its children, and the subtrees below were heaps, so nothing
           further down can be out of order. */
        if (swap == root) {
            return;
        }
        int t = a[root];
        a[root] = a[swap];
        a[swap] = t;
        root = swap;
    }
}

/* Heap sort of 200,000 pseudo-random integers; results: a checksum of the sorted order and its
   first and last elements. */
u32 bench_heap_sort(u32* buffer) {
    enum { count = 200000 };
    int* a = (int*)(buffer + 16);
    u32 state = 7;
    for (u32 i = 0; i < count; i++) {
        /* The cast makes draws of 0x80000000 and above negative, so the sort order is the signed
           one. */
        a[i] = (int)next_random(&state);
    }
    /* The test comes before the decrement, so the body sees 99,999 down to 0. Writing start >= 0
       would never end, as u32 is unsigned. */
    for (u32 start = count / 2; start-- > 0;) {
        sift_down(a, start, count - 1);
    }
    /* The largest remaining value moves to the end and the heap shrinks by one. At end = 1 the
       sift gets a one-element heap and returns at once. */
    for (u32 end = count - 1; end > 0; end--) {
        int t = a[0];
        a[0] = a[end];
        a[end] = t;
        sift_down(a, 0, end - 1);
    }
    u32 sum = 0;
    for (u32 i = 0; i < count; i++) {
        /* Multiplying by 31 makes each element's place count, so two different orders of the same
           values normally give different sums. */
        sum = sum * 31 + (u32)a[i];
    }
    buffer[0] = sum;
    buffer[1] = (u32)a[0];
    buffer[2] = (u32)a[count - 1];
    return 3;
}

/* C = A * B for 64x64 single-precision matrices; results: the bits of the first row of C and of
   the sum of all of C. */
u32 bench_matrix_multiply(u32* buffer) {
    enum { n = 64 };
    /* Starts past the 65 result words, so writing the results does not overwrite the matrices. */
    float* a = (float*)(buffer + 128);
    float* b = a + n * n;
    float* c = b + n * n;
    u32 state = 3;
    for (u32 i = 0; i < n * n; i++) {
        /* The top 12 bits give 0 to 4095, so an element lies from 0 to just under 4 in steps of
           1/1024: 2048 becomes 2.0. Both matrices draw from one sequence in turn, so splitting the
           loop would change the inputs. */
        a[i] = (float)(int)(next_random(&state) >> 20) / 1024.0f;
        b[i] = (float)(int)(next_random(&state) >> 20) / 1024.0f;
    }
    for (u32 i = 0; i < n; i++) {
        for (u32 j = 0; j < n; j++) {
            float sum = 0.0f;
            for (u32 k = 0; k < n; k++) {
                /* The sums can need more bits than a float holds, so additions may round.
                   Reordering them could change the result bits. */
                sum += a[i * n + k] * b[k * n + j];
            }
            c[i * n + j] = sum;
        }
    }
    float total = 0.0f;
    for (u32 i = 0; i < n * n; i++) {
        total += c[i];
    }
    /* Reads a float's bit pattern without converting its value, so that results can be compared
       exactly. */
    union {
        float f;
        u32 u;
    } bits;
    for (u32 j = 0; j < n; j++) {
        bits.f = c[j];
        buffer[j] = bits.u;
    }
    bits.f = total;
    buffer[n] = bits.u;
    return n + 1;
}

/* Call-heavy: the naive recursive Fibonacci number 27 (about 630,000 calls). */
static u32 __attribute__((noinline)) fib(u32 n) {
    /* fib(0) = 0 and fib(1) = 1 end the recursion. noinline keeps the calls in place, since they
       are what is being measured; fib(27) is 196,418. */
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

u32 bench_recursive_calls(u32* buffer) {
    buffer[0] = fib(27);
    return 1;
}

/* Game-style object update: 256 objects with position, velocity and a state word, each frame moved
   through small helper functions that take pointers, with a switch on the state. Results: the bits
   of a checksum of every position and the sum of the state words. */
typedef struct {
    float x, y, z;
} Vec3;

/* Eight 4-byte fields, so the 256 objects take 8 KiB of the buffer. */
typedef struct {
    Vec3 position;
    Vec3 velocity;
    u32 state;
    u32 timer;
} Object;

static void __attribute__((noinline)) vec_add_scaled(Vec3* out, const Vec3* v, float scale) {
    out->x += v->x * scale;
    out->y += v->y * scale;
    out->z += v->z * scale;
}

static float __attribute__((noinline)) vec_dot(const Vec3* a, const Vec3* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

static void __attribute__((noinline)) vec_scale(Vec3* v, float scale) {
    v->x *= scale;
    v->y *= scale;
    v->z *= scale;
}

/* Puts an object that fell through the floor back on it and turns its fall into a rise at half
   speed: -4 becomes 2. This overrides whatever state object_update has just chosen. An object
   exactly on the floor is left alone. */
static void __attribute__((noinline)) object_bounce(Object* object, float floor) {
    if (object->position.y < floor) {
        object->position.y = floor;
        object->velocity.y = -object->velocity.y * 0.5f;
        object->state = 3;
        object->timer = 8;
    }
}

/* One step for one object: the state adjusts the velocity, the new velocity moves the position,
   and the floor check comes last, so no object ends a step below -10. */
static void __attribute__((noinline)) object_update(Object* object, const Vec3* gravity, const Vec3* wind) {
    switch (object->state) {
    case 0: /* falling */
        vec_add_scaled(&object->velocity, gravity, 0.016f);
        break;
    /* This case sets no other state, so an object leaves it only by hitting the floor in
       object_bounce. */
    case 1: /* drifting */
        vec_add_scaled(&object->velocity, wind, 0.008f);
        /* Comparing the squared speed with 16 tests for a speed over 4 without a square root: 5
           gives 25 and is cut to 3.75. */
        if (vec_dot(&object->velocity, &object->velocity) > 16.0f) {
            vec_scale(&object->velocity, 0.75f);
        }
        break;
    case 2: /* braking */
        vec_scale(&object->velocity, 0.9f);
        if (object->timer-- == 0) {
            object->state = 0;
        }
        break;
    case 3: /* landed */
        /* The old value is tested and then decremented, so a timer of 8 expires on the ninth step.
           It wraps below zero at that point, which is harmless because state 4 does not read it. */
        if (object->timer-- == 0) {
            object->state = 4;
            object->velocity.y = 3.0f;
        }
        break;
    case 4: /* jumping */
        vec_add_scaled(&object->velocity, gravity, 0.016f);
        /* A jump starts at 3.0 and loses about 0.157 a step, so it turns downward on the 20th. */
        if (object->velocity.y < 0.0f) {
            object->state = 1;
        }
        break;
    /* Reached by starting states 5 to 7, which the three random bits allow; from here they join
       the cycle as state 2. */
    default:
        object->state = 2;
        object->timer = 4;
        break;
    }
    vec_add_scaled(&object->position, &object->velocity, 0.016f);
    object_bounce(object, -10.0f);
}

u32 bench_object_update(u32* buffer) {
    enum { count = 256, frames = 2000 };
    Object* objects = (Object*)(buffer + 16);
    u32 state = 11;
    for (u32 i = 0; i < count; i++) {
        /* Ranges follow from the shifts: x and z from -128 to 127, y from 0 to 127, sideways
           velocity from -8 to 7 and state from 0 to 7. The order of the draws fixes which object
           gets which values. */
        objects[i].position.x = (float)(int)(next_random(&state) >> 24) - 128.0f;
        objects[i].position.y = (float)(int)(next_random(&state) >> 25);
        objects[i].position.z = (float)(int)(next_random(&state) >> 24) - 128.0f;
        objects[i].velocity.x = (float)(int)(next_random(&state) >> 28) - 8.0f;
        objects[i].velocity.y = 0.0f;
        objects[i].velocity.z = (float)(int)(next_random(&state) >> 28) - 8.0f;
        objects[i].state = next_random(&state) >> 29;
        objects[i].timer = 0;
    }
    const Vec3 gravity = {0.0f, -9.8f, 0.0f};
    const Vec3 wind = {1.5f, 0.25f, -0.5f};
    for (u32 frame = 0; frame < frames; frame++) {
        for (Object* object = objects; object < objects + count; object++) {
            object_update(object, &gravity, &wind);
        }
    }
    union {
        float f;
        u32 u;
    } bits;
    float sum = 0.0f;
    u32 states = 0;
    for (u32 i = 0; i < count; i++) {
        sum += objects[i].position.x + objects[i].position.y + objects[i].position.z;
        states += objects[i].state;
    }
    bits.f = sum;
    buffer[0] = bits.u;
    buffer[1] = states;
    bits.f = objects[0].position.y;
    buffer[2] = bits.u;
    return 3;
}

/* A bytecode interpreter: a dense switch over 32 opcodes with a value stack in memory, a few
   opcodes calling helpers. The program is generated with a known stack depth at every step and run
   many times; results: the stack's top words and a checksum of the data memory. */
enum {
    /* The position of each opcode is its index into op_effect and op_needs, and the generator
       draws exactly five bits for 32 values. Adding or moving an opcode means changing both tables
       and, beyond 32, that draw. */
    op_push,
    op_dup,
    op_over,
    op_swap,
    op_rot,
    op_drop,
    op_add,
    op_sub,
    op_mul,
    op_and,
    op_or,
    op_xor,
    op_shl,
    op_shr,
    op_not,
    op_neg,
    op_inc,
    op_dec,
    op_load,
    op_store,
    op_min,
    op_max,
    op_eq,
    op_lt,
    op_select,
    op_hash,
    op_rotl,
    op_mix,
    op_abs,
    op_half,
    op_twice,
    op_nop,
    op_count
};

static u32 __attribute__((noinline)) helper_hash(u32 value) {
    /* The shifts carry high bits into low ones, and the multiplication wraps at 32 bits and
       carries low bits upward. */
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    return value;
}

static u32 __attribute__((noinline)) helper_rotl(u32 value, u32 amount) {
    amount &= 31;
    /* Zero is handled apart because the other branch would then shift by 32, which C leaves
       undefined. Rotating 0x80000001 by 1 gives 3. */
    return amount == 0 ? value : (value << amount) | (value >> (32 - amount));
}

static u32 __attribute__((noinline)) helper_mix(u32* memory, u32 a, u32 b) {
    /* The mask keeps the slot within the 64 words of data memory. The sum stays there, so later
       calls that hit the same slot build on it. */
    u32 slot = (a ^ b) & 63;
    memory[slot] += a + (b << 3);
    return memory[slot];
}

/* The change in stack depth of each opcode, and the words it needs on the stack. */
static const signed char op_effect[op_count] = {1, 1, 1, 0,  0,  -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0,
                                                0, 0, 0, -2, -1, -1, -1, -1, -2, 0,  -1, -1, 0,  0,  0, 0};
/* Kept apart from the depth change because an opcode can read more than it removes: op_rot leaves
   the depth as it was but touches three words. */
static const unsigned char op_needs[op_count] = {0, 1, 2, 2, 3, 1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,
                                                 1, 1, 1, 2, 2, 2, 2, 2, 3, 1, 2, 2, 1, 1, 1, 0};

/* Runs the code without checking stack bounds or operands, relying on the generator in
   bench_interpreter for both. The caller must fill stack[0] first. The result is the index of the
   top word, one less than the depth. */
static u32 __attribute__((noinline))
interpret(const unsigned char* code, u32 length, u32* stack, u32* memory) {
    u32* top = stack; /* points at the top word; the stack starts with one word */
    for (u32 pc = 0; pc < length;) {
        const u32 op = code[pc++];
        u32 a, b;
        switch (op) {
        case op_push:
            /* The operand is the byte after the opcode, 0 to 255, and pc steps over it so that it
               is not taken for an opcode. */
            top[1] = code[pc++];
            top++;
            break;
        case op_dup:
            top[1] = top[0];
            top++;
            break;
        case op_over:
            top[1] = top[-1];
            top++;
            break;
        case op_swap:
            a = top[0];
            top[0] = top[-1];
            top[-1] = a;
            break;
        case op_rot:
            a = top[-2];
            top[-2] = top[-1];
            top[-1] = top[0];
            top[0] = a;
            break;
        case op_drop:
            top--;
            break;
        case op_add:
            top[-1] += top[0];
            top--;
            break;
        case op_sub:
            top[-1] -= top[0];
            top--;
            break;
        case op_mul:
            top[-1] *= top[0];
            top--;
            break;
        case op_and:
            top[-1] &= top[0];
            top--;
            break;
        case op_or:
            top[-1] |= top[0];
            top--;
            break;
        case op_xor:
            top[-1] ^= top[0];
            top--;
            break;
        case op_shl:
            /* The mask keeps the count below 32, since C leaves larger shifts undefined and the
               builds could then disagree. */
            top[-1] <<= top[0] & 31;
            top--;
            break;
        case op_shr:
            top[-1] >>= top[0] & 31;
            top--;
            break;
        case op_not:
            top[0] = ~top[0];
            break;
        case op_neg:
            top[0] = -top[0];
            break;
        case op_inc:
            top[0]++;
            break;
        case op_dec:
            top[0]--;
            break;
        case op_load:
            top[0] = memory[top[0] & 63];
            break;
        case op_store:
            /* The top word is the address and the one below it the value; both are removed. */
            memory[top[0] & 63] = top[-1];
            top -= 2;
            break;
        case op_min:
            a = top[0];
            b = top[-1];
            /* The comparison is unsigned, as in op_max and op_lt, so 0xFFFFFFFF is the largest
               value and not -1. */
            top[-1] = a < b ? a : b;
            top--;
            break;
        case op_max:
            a = top[0];
            b = top[-1];
            top[-1] = a > b ? a : b;
            top--;
            break;
        case op_eq:
            top[-1] = top[-1] == top[0];
            top--;
            break;
        case op_lt:
            top[-1] = top[-1] < top[0];
            top--;
            break;
        case op_select:
            /* The top word is the condition: nonzero takes the middle word, zero keeps the lowest.
               One word remains of three. */
            top[-2] = top[0] ? top[-1] : top[-2];
            top -= 2;
            break;
        case op_hash:
            top[0] = helper_hash(top[0]);
            break;
        case op_rotl:
            top[-1] = helper_rotl(top[-1], top[0]);
            top--;
            break;
        case op_mix:
            top[-1] = helper_mix(memory, top[-1], top[0]);
            top--;
            break;
        case op_abs:
            /* The sign is tested as int but the negation is unsigned, so 0x80000000 gives itself
               and no signed overflow occurs; 0xFFFFFFFB gives 5. */
            top[0] = (int)top[0] < 0 ? -top[0] : top[0];
            break;
        case op_half:
            /* The signed shift copies the sign bit with GCC and Clang and rounds downward, so -5
               becomes -3. */
            top[0] = (u32)((int)top[0] >> 1);
            break;
        case op_twice:
            top[0] <<= 1;
            break;
        default:
            break;
        }
    }
    return (u32)(top - stack);
}

u32 bench_interpreter(u32* buffer) {
    enum { length = 8192, runs = 64, max_depth = 48 };
    /* The stack has 256 words, well over the depth of 48 that the generator allows; the data
       memory and then the code follow it. */
    u32* stack = buffer + 16;
    u32* memory = stack + 256;
    unsigned char* code = (unsigned char*)(memory + 64);
    u32 state = 5;
    u32 depth = 1, at = 0;
    /* Stopping two short leaves room for a push and its operand, so the last byte of the code is a
       filler op_nop and never a push without one. */
    while (at < length - 2) {
        u32 op = next_random(&state) >> 27;
        /* A draw is dropped if it would read below the stack, pass 48 words or leave none. At
           depth 2, op_store has the two words it needs but would leave none, so it is refused. */
        if (op_needs[op] > depth || depth + op_effect[op] > max_depth || depth + op_effect[op] < 1) {
            continue;
        }
        code[at++] = (unsigned char)op;
        if (op == op_push) {
            code[at++] = (unsigned char)(next_random(&state) >> 24);
        }
        /* A negative effect converts to a large unsigned value, and the wrap-around still gives
           the right depth: 5 with -1 is 4. */
        depth += op_effect[op];
    }
    for (; at < length; at++) {
        code[at] = op_nop;
    }
    for (u32 i = 0; i < 64; i++) {
        memory[i] = i * 0x9E3779B9u;
    }
    stack[0] = 1;
    u32 final_depth = 0;
    /* Only the position in the stack starts over: stack[0] and the data memory carry on from the
       run before. The final depth is the same each time, as it depends on the code alone. */
    for (u32 run = 0; run < runs; run++) {
        final_depth = interpret(code, length, stack, memory);
    }
    u32 sum = 0;
    for (u32 i = 0; i < 64; i++) {
        sum = sum * 31 + memory[i];
    }
    buffer[0] = final_depth;
    /* interpret returned an index, so this is the top word itself. */
    buffer[1] = stack[final_depth];
    buffer[2] = sum;
    return 3;
}

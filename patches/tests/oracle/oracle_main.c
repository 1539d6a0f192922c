/* The rebased patch set's driver under the user-mode emulator: reads a request from standard input
   (big-endian words), runs it against the patch set, the fake game's models and the logging stubs,
   and writes what it asks for to standard output. The translated harness runs the same request
   (patches/tests/oracle_test.cpp):
     ORACLE_STORE address value        store a guest word
     ORACLE_ANSWER vram v0 f0          what the stub of vram answers from now on
     ORACLE_CALL address f12 f14 n w.. call a function with n (at most 8) words; writes v0, f0, then
                                       the count of stub calls and each {vram, a0-a3, f12, f14}
     ORACLE_DUMP address n             writes n guest words */
#include "fake_game.h"
#include "oracle.h"
#include "system_call.h"

typedef struct {
    u32 vram, v0, f0;
} Answer;

#define MAX_ANSWERS 64u
#define LOG_RECORDS 4096u
#define LOG_WORDS 7u

static Answer answers[MAX_ANSWERS];
static u32 answer_count;
static u32 log_records[LOG_RECORDS * LOG_WORDS];
u32* oracle_log_at = log_records;
static u32 input[1u << 16];
static u32 output[1u << 18];
static u32 written;

u32 oracle_call(u32 target, const u32* words, u32 f12, u32 f14, u32* f0);

/* The stubs' answer: v0 in the high word (the register v0 under o32), f0's bits in the low (v1). */
unsigned long long oracle_answer(u32 vram) {
    for (u32 i = 0; i < answer_count; i++) {
        if (answers[i].vram == vram) {
            return (unsigned long long)answers[i].v0 << 32 | answers[i].f0;
        }
    }
    return 0;
}

/* The game's own sine and cosine behind the natives, as the host binds them, and the fake game's
   square root for the host's, as the translated harness answers them. */
f32 sinf(f32 angle) {
    return game_80023090(angle);
}
f32 cosf(f32 angle) {
    return game_80023250(angle);
}
f32 zorvek_sqrtf(f32 value) {
    return fake_sqrt(value);
}

static void put(u32 word) {
    if (written < sizeof output / sizeof output[0]) {
        output[written++] = word;
    }
}

static void run(const u32* at, const u32* end) {
    while (at < end) {
        u32 op = *at++;
        if (op == ORACLE_STORE && end - at >= 2) {
            store_u32(at[0], at[1]);
            at += 2;
        } else if (op == ORACLE_ANSWER && end - at >= 3 && answer_count < MAX_ANSWERS) {
            answers[answer_count++] = (Answer){at[0], at[1], at[2]};
            at += 3;
        } else if (op == ORACLE_CALL && end - at >= 4 && at[3] <= 8 && end - at >= 4 + (long)at[3]) {
            u32 words[8] = {0};
            for (u32 i = 0; i < at[3]; i++) {
                words[i] = at[4 + i];
            }
            oracle_log_at = log_records;
            u32 f0 = 0;
            put(oracle_call(at[0] - PATCH_ADDRESS_BIAS, words, at[1], at[2], &f0));
            put(f0);
            u32 records = (u32)(oracle_log_at - log_records) / LOG_WORDS;
            put(records);
            for (u32 i = 0; i < records * LOG_WORDS && i < LOG_RECORDS * LOG_WORDS; i++) {
                put(log_records[i]);
            }
            at += 4 + at[3];
        } else if (op == ORACLE_DUMP && end - at >= 2) {
            for (u32 i = 0; i < at[1]; i++) {
                put(load_u32(at[0] + 4 * i));
            }
            at += 2;
        } else {
            put(ORACLE_BAD_REQUEST);
            return;
        }
    }
}

__attribute__((section(".text.start"), noreturn)) void __start(void) {
    u32 size = 0;
    long got;
    while (size < sizeof input &&
           (got = system_call(4003, 0, (long)((char*)input + size), (long)(sizeof input - size))) > 0) {
        size += (u32)got;
    }
    fake_game_start();
    run(input, input + size / 4);
    system_call(4004, 1, (long)output, (long)(written * 4));
    system_call(4001, 0, 0, 0);
    for (;;) {
    }
}

/* Every game routine and native the patch set calls, where the fake game has no model (models
   override these weak symbols): each logs its vram or address, a0-a3, f12 and f14, and answers
   what the request scripted for it (0 unless scripted), v0 and f0. */
    .set noreorder
    .set noat

    .macro stub name, vram
    .weak \name
    .type \name, @function
\name:
    li $t0, \vram
    j oracle_stub
    nop
    .size \name, . - \name
    .endm

    .text
#define GAME_SECTION(number, rom, vram, size)
#define GAME_ROUTINE(section, name, vram, ...) stub name, vram
#define NATIVE(name, address, ...) stub name, address
#include "game_routines.inc"
#include "natives.inc"

/* t0: the routine's vram; the caller's arguments untouched. */
    .globl oracle_stub
    .type oracle_stub, @function
oracle_stub:
    lui $t1, %hi(oracle_log_at)
    lw $t2, %lo(oracle_log_at)($t1)
    sw $t0, 0($t2)
    sw $a0, 4($t2)
    sw $a1, 8($t2)
    sw $a2, 12($t2)
    sw $a3, 16($t2)
    mfc1 $t3, $f12
    sw $t3, 20($t2)
    mfc1 $t3, $f14
    sw $t3, 24($t2)
    addiu $t2, $t2, 28
    sw $t2, %lo(oracle_log_at)($t1)
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    jal oracle_answer
    move $a0, $t0
    mtc1 $v1, $f0
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size oracle_stub, . - oracle_stub

/* oracle_call(target, words[8], f12 bits, f14 bits, f0 out): calls the target with the words in
   a0-a3 and from sp + 16 on and the floats in f12 and f14; returns v0 and stores f0. */
    .globl oracle_call
    .type oracle_call, @function
oracle_call:
    addiu $sp, $sp, -48
    sw $ra, 44($sp)
    sw $s0, 40($sp)
    sw $s1, 36($sp)
    lw $s1, 64($sp)
    move $t9, $a0
    move $s0, $a1
    mtc1 $a2, $f12
    mtc1 $a3, $f14
    lw $t0, 16($s0)
    sw $t0, 16($sp)
    lw $t0, 20($s0)
    sw $t0, 20($sp)
    lw $t0, 24($s0)
    sw $t0, 24($sp)
    lw $t0, 28($s0)
    sw $t0, 28($sp)
    lw $a0, 0($s0)
    lw $a1, 4($s0)
    lw $a2, 8($s0)
    jalr $t9
    lw $a3, 12($s0)
    mfc1 $t0, $f0
    sw $t0, 0($s1)
    lw $ra, 44($sp)
    lw $s0, 40($sp)
    lw $s1, 36($sp)
    jr $ra
    addiu $sp, $sp, 48
    .size oracle_call, . - oracle_call

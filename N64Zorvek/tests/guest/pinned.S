/* Instructions whose results the user-mode emulator cannot show the way the console gives them:
   64-bit registers and operations (the emulator runs 32-bit code), shifts of values that are not
   sign-extended (also as load and store addresses), unordered float compares, division by zero, a
   switch through $ra, and a function without a return. The host test calls each function with chosen registers and checks the translated results. */
    .set noreorder
    .set noat
    .set gp=64

#define FUNCTION(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name

    .text
FUNCTION(pin_sra)
    jr $ra
    sra $v0, $a0, 4
END(pin_sra)

FUNCTION(pin_srav)
    jr $ra
    srav $v0, $a0, $a1
END(pin_srav)

FUNCTION(pin_sltiu)
    jr $ra
    sltiu $v0, $a0, -1
END(pin_sltiu)

/* A loop that runs twice, after which registers brought in hold 32-bit values as 32-bit locals. */
#define LOOP_TWICE              \
    addiu $t0, $zero, 2;        \
1:  addiu $t0, $t0, -1;         \
    bne $t0, $zero, 1b;         \
    nop

/* v0 = a0 moved, v1 = the 32-bit sum of a0 and 1, after a loop. */
FUNCTION(pin_move_whole)
    LOOP_TWICE
    or $v0, $a0, $zero
    jr $ra
    addiu $v1, $a0, 1
END(pin_move_whole)

/* v0 = a0 < a1 and v1 = a0 < -32768, unsigned, after a loop. */
FUNCTION(pin_loop_sltu)
    LOOP_TWICE
    sltu $v0, $a0, $a1
    jr $ra
    sltiu $v1, $a0, -32768
END(pin_loop_sltu)

FUNCTION(pin_wide_result)
    jr $ra
    dsll32 $v0, $a0, 0
END(pin_wide_result)

/* v1 = the 64-bit result of a call, moved. */
FUNCTION(pin_move_wide_result)
    addiu $sp, $sp, -8
    sw $ra, 4($sp)
    jal pin_wide_result
    nop
    or $v1, $v0, $zero
    lw $ra, 4($sp)
    jr $ra
    addiu $sp, $sp, 8
END(pin_move_wide_result)

/* v0 = 1 when the compare sets the condition flag. */
#define COMPARE(name, compare) \
FUNCTION(name)                 \
    compare $f12, $f14;        \
    addiu $v0, $zero, 0;       \
    bc1t 1f;                   \
    nop;                       \
    jr $ra;                    \
    nop;                       \
1:  jr $ra;                    \
    addiu $v0, $zero, 1;       \
END(name)

COMPARE(pin_c_ult_s, c.ult.s)
COMPARE(pin_c_un_s, c.un.s)

FUNCTION(pin_div)
    div $zero, $a0, $a1
    mflo $v0
    jr $ra
    mfhi $v1
END(pin_div)

FUNCTION(pin_divu)
    divu $zero, $a0, $a1
    mflo $v0
    jr $ra
    mfhi $v1
END(pin_divu)

FUNCTION(pin_ddiv)
    ddiv $zero, $a0, $a1
    mflo $v0
    jr $ra
    mfhi $v1
END(pin_ddiv)

FUNCTION(pin_dmultu)
    dmultu $a0, $a1
    mfhi $v0
    jr $ra
    mflo $v1
END(pin_dmultu)

FUNCTION(pin_dshifts)
    dsll32 $v0, $a0, 4
    jr $ra
    dsra32 $v1, $a0, 4
END(pin_dshifts)

FUNCTION(pin_ld_sd)
    ld $v0, 0($a0)
    daddiu $v0, $v0, 1
    jr $ra
    sd $v0, 8($a0)
END(pin_ld_sd)

FUNCTION(pin_ldl_ldr)
    ldl $v0, 0($a0)
    jr $ra
    ldr $v0, 7($a0)
END(pin_ldl_ldr)

FUNCTION(pin_sdl_sdr)
    sdl $a1, 0($a0)
    jr $ra
    sdr $a1, 7($a0)
END(pin_sdl_sdr)

/* Loads and stores through a0 whatever its upper half holds: addresses are the low word of the
   sum, sign-extended. */
FUNCTION(pin_wide_address)
    lw $v0, 16($a0)
    lbu $v1, 19($a0)
    sw $v0, 20($a0)
    jr $ra
    sb $v1, 24($a0)
END(pin_wide_address)

/* The same after a loop, where a0 and a1 are only read through their low words: v0 = the word at
   a0 + 16, stored again at a0 + 20, and v1 = the 32-bit sum of a0 and a1. */
FUNCTION(pin_loop_low_words)
    LOOP_TWICE
    lw $v0, 16($a0)
    sw $v0, 20($a0)
    jr $ra
    addu $v1, $a0, $a1
END(pin_loop_low_words)

FUNCTION(pin_fcsr)
    ctc1 $a0, $31
    cfc1 $v0, $31
    jr $ra
    nop
END(pin_fcsr)

FUNCTION(pin_runs_off_its_end)
    addiu $v0, $zero, 1
    addiu $v1, $zero, 2
END(pin_runs_off_its_end)

/* A jump table: v0 = 10, 20, 10 for a0 = 0, 1, 2. */
FUNCTION(pin_switch)
    lui $t0, %hi(pin_table)
    sll $t1, $a0, 2
    addu $t0, $t0, $t1
    lw $t0, %lo(pin_table)($t0)
    jr $t0
    nop
1:  jr $ra
    addiu $v0, $zero, 10
2:  jr $ra
    addiu $v0, $zero, 20
END(pin_switch)
    .section .rodata
pin_table:
    .word 1b, 2b, 1b
    .text

/* A switch through $ra, as the compiler emits it once $ra is saved: v0 = 30, 40, 30 for a0 = 0, 1,
   2; each case restores $ra and returns. */
FUNCTION(pin_ra_switch)
    addiu $sp, $sp, -8
    sw $ra, 4($sp)
    lui $ra, %hi(pin_ra_table)
    sll $t1, $a0, 2
    addu $ra, $ra, $t1
    lw $ra, %lo(pin_ra_table)($ra)
    jr $ra
    nop
1:  lw $ra, 4($sp)
    addiu $v0, $zero, 30
    jr $ra
    addiu $sp, $sp, 8
2:  lw $ra, 4($sp)
    addiu $v0, $zero, 40
    jr $ra
    addiu $sp, $sp, 8
END(pin_ra_switch)
    .section .rodata
pin_ra_table:
    .word 1b, 2b, 1b
    .text

FUNCTION(pin_after)
    jr $ra
    nop
END(pin_after)

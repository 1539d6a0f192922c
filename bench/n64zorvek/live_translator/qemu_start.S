# Start-up of the kernels under the user-mode emulator: `qemu-mips kernels.elf <k><r>` runs kernel
# k ('0'..'3') 2^r times ('0'..'9'; r = 'x' runs it no time) and writes its results to stdout.
    .set noreorder
    .section .text.start, "ax"
    .globl __start
__start:
    lw $a0, 8($sp)          # argv[1]
    jal run_kernel
    nop
1:  b 1b
    nop


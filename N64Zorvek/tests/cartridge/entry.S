/* The cartridge's entry point, the first word of its boot segment: it sets up the boot stack, which
   nothing else provides (the top of boot_stack, whose size os.h gives), and continues in C. */
    .section .text.start, "ax"
    .globl cart_entry
    .type cart_entry, @function
    .set noreorder
cart_entry:
    lui $sp, %hi(boot_stack + 0x2000)
    j boot
    addiu $sp, $sp, %lo(boot_stack + 0x2000)
    .size cart_entry, . - cart_entry

/* The patch set rebased for the user-mode emulator: guest memory 0x80000000-0x81000000 appears
   0x40000000 lower, and the program claims all of it, so that the emulator puts nothing of its own
   (its stack) there. The program itself lies where the fake game lies in guest memory, above the
   console's frame buffers. */
SECTIONS
{
    . = 0x40000000;
    .guest_below (NOLOAD) : { . = 0x700000; }
    .text : { *(.text.start) *(.text .text.*) *(.patch.replacements) *(.patch.exports) *(.patch.events) }
    .rodata : { *(.rodata .rodata.*) }
    /* The emulator sets its floating-point register mode by these flags; without them it takes
       another and every double (printed measures among them) comes apart. */
    .MIPS.abiflags : { *(.MIPS.abiflags) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
    __oracle_end = .;
    ASSERT(__oracle_end <= 0x41000000, "the rebased patch set reaches past guest memory's 16 MiB")
    .guest_above (NOLOAD) : { . = . + (0x41000000 - __oracle_end); }
    /DISCARD/ : { *(.patch.replacement_records) *(.reginfo) *(.pdr) *(.comment)
                  *(.gnu.attributes) *(.note*) *(.eh_frame*) *(.mdebug*) }
}

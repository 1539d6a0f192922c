/* Guest programs: code, read-only data and data in one contiguous image from __link_base
   (given with --defsym), then bss. The ELF tool needs exactly this shape. */
SECTIONS
{
    . = __link_base;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
    /* The floating-point mode record, after everything loaded; tools that run the ELF read it. */
    .MIPS.abiflags : { *(.MIPS.abiflags) }
    /DISCARD/ : { *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.eh_frame*) *(.mdebug*) }
}

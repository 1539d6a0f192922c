/* The patch image, linked at __link_base (0x80801000; given with --defsym): four code sections
   (new routines, replacements, exports, event functions) in this order, then read-only and
   initialised data, then zero-initialised data, all below 0x81000000, where mod code begins. The
   ELF tool takes the code sections by these names. The game's routines and the host's natives are
   absolute symbols from patch_symbols.ld, made from their tables. */
INCLUDE patch_symbols.ld

SECTIONS
{
    . = __link_base;
    .patch_routines : { *(.text .text.*) }
    .patch_replacements : { *(.patch.replacements) }
    .patch_exports : { *(.patch.exports) }
    .patch_events : { *(.patch.events) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
    ASSERT(. <= __link_base + 0x7FF000, "the patch set reaches 0x81000000, where mod code begins")
    /* The floating-point mode record, after everything loaded; tools that run the ELF read it. */
    .MIPS.abiflags : { *(.MIPS.abiflags) }
    /* {function, game section, game vram} of every replacement, for the ELF tool; not loaded. */
    .patch_replacement_records 0 (INFO) : { KEEP(*(.patch.replacement_records)) }
    /DISCARD/ : { *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.eh_frame*) *(.mdebug*) }
}

/* bench loops: the header and the loop in flash, the stack in SRAM. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x10001000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

ENTRY(bench_reset)

SECTIONS
{
    .text : { KEEP(*(.bench_header)) *(.text .text.*) } > FLASH
    bench_stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) }
}

/* core_probe: flash holds the header and the code; SRAM holds the slot
 * table (exception n enters at 0x20000000 + 4n), the handlers it branches
 * to, data and the stack. Everything in SRAM is loaded from the ELF file
 * directly (load address = run address); probe_reset clears .bss. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x10001000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

ENTRY(probe_reset)

SECTIONS
{
    .text :
    {
        KEEP(*(.probe_header))
        KEEP(*(.text .text.*))  /* every probe function is called from the host only */
        *(.rodata .rodata.*)
    } > FLASH

    .slots 0x20000000 :
    {
        KEEP(*(.probe_slots))
        KEEP(*(.probe_handlers))
    } > SRAM

    .data : { *(.data .data.*) } > SRAM
    .bss (NOLOAD) :
    {
        probe_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        probe_bss_end = .;
    } > SRAM

    probe_stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) }
}

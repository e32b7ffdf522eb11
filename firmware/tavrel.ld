/* Memory layout of the Tavrel image on the QIR1100.
 *
 * Flash (from 0x10001000): the 24-byte header __Vectors, code starting with
 * Reset_Handler, constant data, then the load images that Reset_Handler
 * copies to SRAM: the veneer table (at eROData), initialised data (at
 * DataLoadAddr) and SRAM code (at __ram_code_load).
 *
 * SRAM (0x20000000-0x20004000): the device enters exception n at
 * 0x20000000 + 4n, so the veneer table sits at the slot of exception 3;
 * then the stack, data, SRAM code, zero-initialised data, the heap and the
 * last word, .no_init, which holds SystemCoreClock and is never copied or
 * cleared (it is written before data initialisation).
 */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x10001000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

ENTRY(Reset_Handler)

stack_size = 0x400;

/* One load segment per image that is placed in flash; the SRAM-only areas
 * (stack, bss, .no_init) belong to no segment, so a loader never writes
 * anything for them. */
PHDRS
{
    text PT_LOAD;
    veneer PT_LOAD;
    data PT_LOAD;   /* .data and .ram_code: contiguous in flash and in SRAM */
}

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        KEEP(*(.text.Reset_Handler))
        *(.text .text.*)
        *(.rodata .rodata.*)
    } > FLASH :text

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    /* The static-constructor runner walks these; the firmware leaves them empty. */
    .preinit_array :
    {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array*))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } > FLASH
    .init_array :
    {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
        PROVIDE_HIDDEN(__init_array_end = .);
    } > FLASH
    .fini_array :
    {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array*))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } > FLASH

    eROData = ALIGN(4);

    .VENEER_Code 0x2000000C : AT(eROData)
    {
        VeneerStart = .;
        KEEP(*(.VENEER_Code))
        VeneerEnd = .;
    } > SRAM :veneer
    VeneerSize = SIZEOF(.VENEER_Code);

    Stack (NOLOAD) :
    {
        . = . + stack_size;
        . = ALIGN(8);
        __initial_sp = .;
    } > SRAM :NONE

    DataLoadAddr = eROData + VeneerSize;
    .data : AT(DataLoadAddr)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM :data
    __data_size = __data_end - __data_start;

    __ram_code_load = DataLoadAddr + __data_size;
    .ram_code : AT(__ram_code_load)
    {
        __ram_code_start = .;
        *(.ram_code .ram_code.*)
        . = ALIGN(4);
        __ram_code_end = .;
    } > SRAM :data
    __ram_code_size = __ram_code_end - __ram_code_start;

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM :NONE
    __bss_size = __bss_end - __bss_start;

    Heap_Bank1_Start = ALIGN(__bss_end, 8);

    .no_init 0x20003FFC (NOLOAD) :
    {
        Heap_Bank1_End = .;
        KEEP(*(.no_init))
    } > SRAM :NONE
    Heap_Bank1_Size = ABSOLUTE(Heap_Bank1_End - Heap_Bank1_Start);
}

ASSERT(VeneerStart == 0x2000000C && VeneerSize == 0x110,
       "the veneer table must fill 0x2000000C-0x2000011C")
ASSERT(__initial_sp - VeneerEnd >= stack_size, "stack smaller than stack_size")
ASSERT(__initial_sp == 0x20000520, "initial stack pointer moved")
ASSERT(Heap_Bank1_Start <= Heap_Bank1_End, "data and bss do not fit in SRAM")
ASSERT(SIZEOF(.no_init) <= 4, ".no_init holds one word")
ASSERT(__ram_code_load + __ram_code_size <= ORIGIN(FLASH) + LENGTH(FLASH),
       "the load images do not fit in flash")

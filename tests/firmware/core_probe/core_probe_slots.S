@ Exception slots of core_probe and the code they reach. Each used slot
@ holds one branch to its handler, which lives right after the table.
    .syntax unified
    .thumb

    .section .probe_slots, "ax"
    .org 3 * 4
    b probe_hardfault           @ exception 3
    .org 11 * 4
    b probe_svc                 @ exception 11
    .org 14 * 4
    b probe_pendsv              @ exception 14
    .org 15 * 4
    b probe_systick             @ exception 15
    .org 16 * 4

    .section .probe_handlers, "ax"

@ HardFault: records the stacked return address and the count. With
@ probe_state.fault_mode 0 it resumes at the stacked LR (the faulting leaf
@ function returns to its caller); otherwise it ends in Default_handler.
    .thumb_func
    .global probe_hardfault
probe_hardfault:
    mrs r1, msp
    ldr r0, =probe_state
    ldr r2, [r1, #24]
    str r2, [r0, #0]            @ fault_pc
    ldr r3, [r0, #4]
    adds r3, #1
    str r3, [r0, #4]            @ fault_count
    ldr r3, [r0, #8]            @ fault_mode
    cmp r3, #0
    bne 1f
    ldr r2, [r1, #20]
    str r2, [r1, #24]           @ resume at the stacked LR
    bx lr
1:  ldr r3, =Default_handler
    bx r3

@ SysTick: counts, records the nesting depth it sees, and deliberately
@ changes every register and flag the frame saves.
    .thumb_func
    .global probe_systick
probe_systick:
    ldr r0, =probe_state
    ldr r1, [r0, #12]
    adds r1, #1
    str r1, [r0, #12]           @ tick_count
    ldr r1, [r0, #16]
    adds r1, #1
    str r1, [r0, #16]           @ tick_depth
    ldr r2, [r0, #20]
    cmp r1, r2
    bls 2f
    str r1, [r0, #20]           @ tick_max_depth
2:  ldr r2, [r0, #24]           @ tick_spin: instructions to burn
3:  subs r2, #1
    bpl 3b
    ldr r1, [r0, #16]
    subs r1, #1
    str r1, [r0, #16]
    movs r1, #0
    movs r2, #0
    movs r3, #0
    mov r12, r3
    subs r0, r3, #1             @ N set, C clear
    bx lr

@ SVC: counts.
    .thumb_func
    .global probe_svc
probe_svc:
    ldr r0, =probe_state
    ldr r1, [r0, #28]
    adds r1, #1
    str r1, [r0, #28]           @ svc_count
    bx lr

@ PendSV has no handler of its own here.
    .thumb_func
probe_pendsv:
    ldr r3, =Default_handler
    bx r3
    .ltorg

@ Faulting leaf functions; the label ..._at marks the faulting instruction.
    .text
    .macro probe_fault name
    .thumb_func
    .global \name
\name:
    .endm

probe_fault probe_read_unmapped
    ldr r1, =0x50000000
    .global probe_read_unmapped_at
probe_read_unmapped_at:
    ldr r0, [r1]
    bx lr

probe_fault probe_write_unmapped
    ldr r1, =0x30000000
    movs r0, #7
    .global probe_write_unmapped_at
probe_write_unmapped_at:
    str r0, [r1, #4]
    bx lr

probe_fault probe_write_flash
    ldr r1, =0x10001000
    movs r0, #7
    .global probe_write_flash_at
probe_write_flash_at:
    str r0, [r1]
    bx lr

probe_fault probe_invalid_instruction
    movs r0, #1
    .global probe_invalid_instruction_at
probe_invalid_instruction_at:
    udf #0
    bx lr

probe_fault probe_divide
    movs r0, #9
    movs r1, #3
    .global probe_divide_at
probe_divide_at:
    .inst.w 0xfbb0f0f1          @ udiv r0, r0, r1: ARMv7-M only
    bx lr

probe_fault probe_fetch_unmapped
    ldr r1, =0x30000001
    bx r1                       @ fault at 0x30000000, LR still the caller's

probe_fault probe_svc_call
    svc #0
    bx lr

@ Register soak: mixes r1-r12 and the carry flag for r0 iterations and
@ returns a hash of all of them. An exception that does not restore a
@ register or the flags changes the result.
probe_fault probe_register_soak
    push {r4-r7, lr}
    mov r4, r8
    mov r5, r9
    mov r6, r10
    mov r7, r11
    push {r4-r7}
    ldr r1, =0x12345678
    ldr r2, =0x9abcdef0
    ldr r3, =0x0f1e2d3c
    ldr r4, =0x4b5a6978
    ldr r5, =0x87654321
    ldr r6, =0x0fedcba9
    ldr r7, =0x31415926
    mov r8, r1
    mov r9, r2
    mov r10, r3
    mov r11, r4
    mov r12, r5
4:  adds r1, r1, r2
    adcs r2, r3
    eors r3, r1
    adcs r4, r5
    add r8, r1
    adcs r5, r6
    add r12, r2
    mov r6, r12
    adcs r6, r7
    add r9, r6
    mov r7, r9
    eors r7, r4
    add r10, r7
    add r11, r3
    adcs r3, r7
    subs r0, #1
    bne 4b
    mov r0, r1
    eors r0, r2
    adds r0, r3
    eors r0, r4
    adds r0, r5
    eors r0, r6
    adds r0, r7
    mov r1, r8
    eors r0, r1
    mov r1, r9
    adds r0, r1
    mov r1, r10
    eors r0, r1
    mov r1, r11
    adds r0, r1
    mov r1, r12
    eors r0, r1
    pop {r4-r7}
    mov r8, r4
    mov r9, r5
    mov r10, r6
    mov r11, r7
    pop {r4-r7, pc}

@ Byte and word accesses with the address and value the host gives.
probe_fault probe_read8
    ldrb r0, [r0]
    bx lr

probe_fault probe_write8
    strb r1, [r0]
    bx lr

@ A write and, in the very next instruction, a read: probe_write_then_read
@ (address, value, read address) returns what the read saw.
probe_fault probe_write_then_read
    str r1, [r0]
    ldr r0, [r2]
    bx lr

@ Reads a word until the bits of r1 are clear; returns the number of reads.
probe_fault probe_poll_while_set
    movs r2, #0
5:  adds r2, #1
    ldr r3, [r0]
    tst r3, r1
    bne 5b
    mov r0, r2
    bx lr

@ Spins r0 times with exceptions masked (PRIMASK) and returns the tick
@ count seen at the end of the masked stretch.
probe_fault probe_masked_spin
    cpsid i
6:  subs r0, #1
    bpl 6b
    ldr r0, =probe_state
    ldr r0, [r0, #12]
    cpsie i
    bx lr

@ The same, but the tick count is read right after the stretch ends.
probe_fault probe_masked_spin_then_count
    cpsid i
7:  subs r0, #1
    bpl 7b
    cpsie i
    ldr r0, =probe_state
    ldr r0, [r0, #12]
    bx lr

@ Three reads of one address, in one straight line of code, summed with
@ weights so their order shows.
probe_fault probe_read_three
    ldr r1, [r0]
    ldr r2, [r0]
    ldr r3, [r0]
    lsls r2, r2, #8
    lsls r3, r3, #16
    adds r0, r1, r2
    adds r0, r3
    bx lr

@ A load that the load before it in the block could be taken for: the
@ first reads a pointer from r0, the second reads what it points to, and
@ at the second both compute the same address from the registers.
probe_fault probe_load_through
    ldr r1, [r0]
    adds r0, r1, #0
    .global probe_load_through_at
probe_load_through_at:
    ldr r2, [r0]
    mov r0, r2
    bx lr

@ probe_load_after_many(pointer, address): 33 loads of pointer, then one
@ of address, all in one block.
probe_fault probe_load_after_many
    .rept 33
    ldr r2, [r0]
    .endr
    .global probe_load_after_many_at
probe_load_after_many_at:
    ldr r0, [r1]
    bx lr

@ probe_push_twice(address, value): two pushes of value with SP at
@ address (a register window: each write must name its own push); SP is
@ restored.
probe_fault probe_push_twice
    mov r2, sp
    mov sp, r0
    push {r1}
    push {r1}
    mov sp, r2
    bx lr
    .ltorg

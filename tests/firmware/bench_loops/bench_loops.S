@ One loop per image (BENCH_LOOP_compute, _store or _read), entered from
@ reset and never left. Eight work instructions and a branch per iteration.
    .syntax unified
    .thumb

    .section .bench_header, "a"
    .word bench_stack_top
    .word bench_reset

    .text
    .thumb_func
    .global bench_reset
bench_reset:
#if defined(BENCH_LOOP_compute)
    movs r1, #3
1:  adds r0, r0, r1
    eors r2, r0
    lsls r3, r2, #3
    adds r0, r0, r3
    eors r2, r0
    lsrs r3, r2, #5
    adds r0, r0, r3
    eors r2, r0
    b 1b
#elif defined(BENCH_LOOP_store)
    ldr r1, =0x20000100
1:  str r0, [r1]
    str r0, [r1, #4]
    str r0, [r1, #8]
    str r0, [r1, #12]
    str r0, [r1, #16]
    str r0, [r1, #20]
    str r0, [r1, #24]
    adds r0, #1
    b 1b
#elif defined(BENCH_LOOP_read)
    ldr r1, =0x40010308         @ SCU CGATSTAT0, a stored register
1:  ldr r0, [r1]
    ldr r0, [r1]
    ldr r0, [r1]
    ldr r0, [r1]
    ldr r0, [r1]
    ldr r0, [r1]
    ldr r0, [r1]
    ldr r0, [r1]
    b 1b
#else
#error "no loop chosen"
#endif
    .ltorg

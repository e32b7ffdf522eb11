@ Ways to run the stack below its region, called from the host.
    .syntax unified
    .thumb
    .text

@ probe_recurse(depth): depth nested calls of 16 stack bytes each. The
@ labels mark its two stack writes.
    .thumb_func
    .global probe_recurse
probe_recurse:
    push {r4, lr}
    sub sp, #8
    .global probe_recurse_store
probe_recurse_store:
    str r0, [sp]
    cmp r0, #0
    beq 1f
    subs r0, #1
    bl probe_recurse
1:  add sp, #8
    pop {r4, pc}

@ probe_svc_with_sp(sp): a supervisor call with SP set to the argument.
    .thumb_func
    .global probe_svc_with_sp
probe_svc_with_sp:
    mov r2, sp
    mov sp, r0
    svc #0
    .global probe_svc_return
probe_svc_return:
    mov sp, r2
    bx lr

@ probe_push_with_sp(sp): a push with SP set to the argument.
    .thumb_func
    .global probe_push_with_sp
probe_push_with_sp:
    mov r2, sp
    mov sp, r0
    .global probe_push
probe_push:
    push {r4}
    pop {r4}
    mov sp, r2
    bx lr

@ Every Thumb instruction format of the ARM7TDMI, for the disassembler's
@ test (see arm_classes.s).
        .text
        .thumb
        .syntax divided
        .global _start
        .thumb_func
_start:
        @ Shifts, add and subtract, 8-bit immediates.
        lsl     r0, r1, #2
        lsr     r0, r1, #32
        lsr     r0, r1, #1
        asr     r7, r6, #1
        asr     r7, r6, #32
        lsl     r0, r1, #0
        add     r0, r1, r2
        sub     r0, r1, r2
        add     r0, r1, #3
        sub     r0, r1, #7
        add     r0, r1, #0
        mov     r0, #255
        mov     r5, #0
        cmp     r0, #1
        add     r3, #200
        sub     r3, #1
        @ ALU operations.
        and     r0, r1
        eor     r0, r1
        lsl     r0, r1
        lsr     r0, r1
        asr     r0, r1
        adc     r0, r1
        sbc     r0, r1
        ror     r0, r1
        tst     r0, r1
        neg     r0, r1
        cmp     r0, r1
        cmn     r0, r1
        orr     r0, r1
        mul     r0, r1
        bic     r0, r1
        mvn     r7, r6
        @ High registers and BX.
        add     r0, r8
        add     r8, r0
        add     r8, r9
        add     sp, r1
        cmp     r0, r8
        cmp     r8, r0
        cmp     lr, ip
        mov     r0, r8
        mov     r8, r0
        mov     pc, lr
        mov     r8, r8
        bx      lr
        bx      r8
        bx      r0
        bx      pc
        @ Loads and stores.
        ldr     r0, literal
        ldr     r7, literal
        ldr     r0, [r1, r2]
        str     r0, [r1, r2]
        ldrb    r0, [r1, r2]
        strb    r0, [r1, r2]
        strh    r0, [r1, r2]
        ldrh    r0, [r1, r2]
        ldsb    r0, [r1, r2]
        ldsh    r7, [r6, r5]
        ldr     r0, [r1, #4]
        str     r0, [r1, #124]
        ldr     r0, [r1]
        ldrb    r0, [r1, #31]
        strb    r0, [r1]
        ldrh    r0, [r1, #62]
        strh    r0, [r1, #2]
        ldr     r0, [sp, #4]
        str     r0, [sp, #1020]
        ldr     r1, [sp]
        @ Address arithmetic, stack.
        add     r0, pc, #4
        add     r1, pc, #1020
        add     r0, sp, #1020
        add     r7, sp, #0
        add     sp, #508
        sub     sp, #8
        add     sp, #0
        sub     sp, #508
        push    {r4, lr}
        pop     {r4, pc}
        push    {r0-r7}
        push    {lr}
        pop     {r1}
        pop     {r0, r2, r4, r6, pc}
        stmia   r0!, {r1, r2}
        ldmia   r0!, {r1, r2}
        .inst.n 0xc805                  @ ldmia r0, {r0, r2}: base in the list
        .inst.n 0xc7ff                  @ stmia r7!, {r0-r7}
        @ Branches and software interrupts.
back:
        beq     back
        bne     after
        bcs     back
        bcc     after
        bmi     back
        bpl     after
        bvs     back
        bvc     after
        bhi     back
        bls     after
        bge     back
        blt     after
        bgt     back
        ble     after
        b       back
        b       after
        bl      _start
        bl      after
        bl      far
        swi     200
        swi     0
        .inst.n 0xde00
        .inst.n 0xdeff
        .align  2
after:
        nop
        .align  2
literal:
        .word   0x12345678
        .space  0x3000
        .thumb_func
far:
        bx      lr

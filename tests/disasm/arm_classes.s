@ Every class of ARM instruction the ARM7TDMI executes, with the operand
@ forms that print differently, for the disassembler's test: the build
@ assembles this file and keeps objdump's listing of it beside our firmware's.
        .text
        .arm
        .global _start
_start:
        @ Data processing: every opcode, S and conditions, every operand form.
        mov     r0, r0
        mov     r0, r1
        movs    r0, r1
        moveq   r0, #1
        moveqs  r0, r1
        mvn     r0, #0
        mvnne   r3, r4, lsl #1
        and     r9, r8, r7
        eors    r0, r1, #0xff
        sub     r0, r1, r2
        rsb     r0, r1, #0
        add     r0, r1, r2
        adds    r0, r1, r2, lsl #2
        add     r0, r1, r2, lsr r3
        add     r0, r1, r2, asr #32
        add     r0, r1, r2, lsr #32
        add     r0, r1, r2, ror #3
        add     r0, r1, r2, rrx
        adc     r0, r1, #0x3fc
        sbc     r0, r1, r2
        rsc     r0, r1, r2
        tst     r0, #0xff00
        teq     r0, r1, lsl r2
        cmp     r0, #5
        cmn     r0, r1
        cmpgt   sp, lr, asr #4
        orr     r12, r11, r10
        orrmi   r0, r0, #0x80000000
        mov     r0, #0x104
        mov     r0, #4096
        mov     r0, #0x80000000
        mvns    r0, #0xff
        bic     r0, r0, #0xf0000000
        bics    r0, r0, r1, ror r2
        eor     sp, lr, pc
        @ Shifted MOV reads as the shift.
        mov     r0, r1, lsl #2
        mov     r0, r1, lsr r2
        movs    r0, r1, asr #1
        mov     r0, r1, lsr #32
        mov     r0, r1, ror #31
        movle   r0, r1, ror r3
        mov     r0, r1, rrx
        movs    pc, lr
        subs    pc, lr, #4
        add     r0, pc, #8
        sub     r0, pc, #8
        @ Multiplies.
        mul     r0, r1, r2
        muls    r0, r1, r2
        mla     r0, r1, r2, r3
        mlaeqs  r0, r1, r2, r3
        umull   r0, r1, r2, r3
        umlal   r0, r1, r2, r3
        smull   r0, r1, r2, r3
        smlals  r0, r1, r2, r3
        umullne r4, r5, r6, r7
        @ Swap, status registers, BX.
        swp     r0, r1, [r2]
        swpb    r0, r1, [r2]
        swpeq   r3, r4, [r5]
        mrs     r0, cpsr
        mrs     r0, spsr
        mrsne   r1, cpsr
        msr     cpsr_c, r0
        msr     cpsr_fc, r0
        msr     cpsr_f, #0xf0000000
        msr     spsr_fsxc, r1
        msr     spsr_x, r1
        msr     cpsr_s, #3
        msr     cpsr_c, #0xd3
        bx      lr
        bxeq    r0
        @ Word and byte transfers: every addressing form.
        ldr     r0, [r1]
        ldr     r0, [r1, #4]
        ldr     r0, [r1, #-4]
        ldr     r0, [r1, #-0]
        ldr     r0, [r1, #4]!
        ldr     r0, [r1, #0]!
        ldr     r0, [r1], #4
        ldr     r0, [r1], #-4
        ldr     r0, [r1], #0
        ldr     r0, [r1, r2]
        ldr     r0, [r1, -r2]
        ldr     r0, [r1, r2, lsl #2]!
        ldr     r0, [r1, r2, lsr #32]
        ldr     r0, [r1, -r2, ror #1]
        ldr     r0, [r1, r2, rrx]
        ldr     r0, [r1], r2, asr #3
        ldr     r0, [r1], -r2
        ldrb    r0, [r1, #1]
        strb    r0, [r1], #1
        strneb  r0, [r1, #-2]
        ldrt    r0, [r1], #4
        strbt   r0, [r1]
        ldrbt   r0, [r1], r2
        ldreqbt r0, [r1], -r2
        str     r0, [sp, #-4]!
        ldr     r0, [sp], #4
        ldr     pc, [sp], #4
        streq   r1, [sp, #-4]!
        str     r0, [sp, #-8]!
        ldr     r0, [sp], #8
        ldr     r0, literal
        ldr     r0, [pc, #-8]
        str     r0, [pc, #16]
        ldrb    r0, [pc, #3]
        @ Halfword and signed transfers.
        ldrh    r0, [r1]
        ldrh    r0, [r1, #2]
        ldrh    r0, [r1, #-2]!
        ldrh    r0, [r1, #-0]
        ldrh    r0, [r1], #2
        ldrh    r0, [r1], #0
        strh    r0, [r1, r2]
        strh    r0, [r1, #255]
        strh    r0, [pc, #-3]
        ldrsh   r0, [r1, -r2]
        ldrsb   r0, [r1], r2
        ldrsb   r0, [r1], -r2
        ldreqsh r5, [r6, #0x22]!
        ldrh    r0, literal
        @ Block transfers.
        ldm     r0, {r1, r2}
        ldmia   r0!, {r1-r3}
        ldmib   r0, {r1}
        ldmda   r0, {r1}
        ldmdb   r0!, {r1, r5, pc}
        stmia   r0, {r1}
        stmdb   sp!, {r4, lr}
        ldmia   sp!, {r4, pc}
        stmdb   sp!, {r4}
        ldmia   sp!, {r4}
        stmdb   sp, {r4, r5}
        ldmia   sp, {r4, r5}
        stmia   sp!, {r4, r5}
        stmib   r0, {r1}^
        ldmia   r0, {r1, pc}^
        ldmfd   sp!, {r0-r12, pc}^
        stmda   r0!, {r1, r2}
        stmnedb r0!, {r0-r15}
        ldmeqia sp!, {r0, r1}
        stmia   sp!, {r4}
        stmib   sp!, {r4, r5}
        ldmib   sp!, {r4, r5}
        ldmdb   sp!, {r4}
        stmdb   sp, {r4, r5}^
        stmneia sp!, {r4, r5}
        ldm     sp, {r4}
        @ Branches and software interrupts.
        b       _start
        bl      _start
        blne    after
        bgt     after
        bcs     after
        bcc     _start
        svc     0x123456
        svc     0
        svcvs   0xffffff
        @ Coprocessors (numbers objdump has no names for) and UDF.
        cdp     p3, 2, c3, c4, c5, 6
        cdpeq   p7, 15, c15, c0, c1, 0
        mcr     p15, 0, r0, c1, c0, 0
        mrc     p14, 1, r2, c3, c4, 5
        mrcne   p15, 7, r3, c15, c15, 7
        ldc     p3, c3, [r4, #8]
        stcl    p7, c3, [r4], #-8
        ldc     p12, c1, [r0, #-16]!
        stc     p13, c7, [r1], {4}
        ldcl    p14, c0, [r2]
        .inst   0xe7f000f0
        .inst   0xe7f123f4
after:
        nop
literal:
        .word   0x12345678

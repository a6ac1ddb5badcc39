@ Small programs for the run-loop tests, linked at the BIOS ROM. Each entry
@ sits at a fixed offset (a multiple of 0x40) so a test can start the CPU on it
@ by setting r15 after reset; registers a routine expects are noted at the entry.

        .syntax unified
        .arm
        .text
        .global _start

@ 0x000: busy loop that stores every pass, so it is never idle.
_start:
busy:
        mov     r3, #0x200
1:      add     r0, r0, #1
        str     r0, [r3]
        b       1b

@ 0x040: a few instructions at the reset clock, then a word store of 8 to
@ CLK_MODE (top rate), then the busy loop.
        .org    0x040
clock_switch:
        mov     r1, #0x0B000000
        mov     r2, #8
        add     r0, r0, #1
        add     r0, r0, #1
        add     r0, r0, #1
        str     r2, [r1]
        b       busy

@ 0x080: request sleep with a word store to CLK_POWER; the next instructions
@ run until 3 cycles have passed, then the CPU sleeps. r4-r7 show how far it got.
        .org    0x080
sleep:
        mov     r1, #0x0B000000
        mov     r2, #1
        str     r2, [r1, #4]
        mov     r4, #1
        mov     r5, #2
        mov     r6, #3
        mov     r7, #4
1:      b       1b

@ 0x0C0: wait until one of the request bits in r8 is latched in the interrupt
@ controller's hold register, then store it to 0x200 and stop in a loop.
        .org    0x0C0
wait_hold:
        mov     r1, #0x0A000000
1:      ldr     r0, [r1]
        tst     r0, r8
        beq     1b
        mov     r3, #0x200
        str     r0, [r3]
2:      b       2b

@ 0x100: poll the word at r1 forever; the result is thrown away, so only the
@ access itself can make an iteration differ from the one before.
        .org    0x100
poll_any:
1:      ldr     r0, [r1]
        mov     r0, #0
        cmp     r0, #0
        beq     1b

@ 0x140: the classic idle wait: load a RAM word, compare with 0, branch back
@ while equal (r1 = RAM address).
        .org    0x140
poll_ram:
1:      ldr     r0, [r1]
        cmp     r0, #0
        beq     1b
        mov     r3, #0x200
        str     r0, [r3]
2:      b       2b

@ 0x180: the same wait with a store in it: never idle.
        .org    0x180
poll_ram_store:
1:      ldr     r0, [r1]
        str     r0, [r1, #4]
        cmp     r0, #0
        beq     1b
2:      b       2b

@ 0x1C0: a loop that calls a routine at r9 each pass (the routine returns
@ with mov pc, lr).
        .org    0x1C0
call_loop:
1:      mov     lr, pc
        mov     pc, r9
        b       1b

@ 0x200: branch to self.
        .org    0x200
idle_forever:
        b       idle_forever

@ 0x240: a coprocessor instruction, which the core does not implement.
        .org    0x240
coprocessor:
        mov     r0, #1
        mcr     p14, 0, r0, c0, c0, 0
        b       .

@ Brevel demo firmware: a small BIOS-like program of our own that runs from
@ reset at 0x04000000, so the emulator can be shown and tested without a
@ BIOS dump.
@
@ What it does:
@   - raises the CPU clock to 7.99 MHz and installs its IRQ handler through
@     the exception vectors in RAM;
@   - timer 0 interrupts 64 times a second; each one moves a ball across the
@     screen and redraws the buttons;
@   - timer 1 toggles the DAC between +8192 and -8192: a 440 Hz square wave,
@     880 Hz while Fire/Action is held;
@   - the real-time clock's 1 Hz interrupt grows a seconds bar at the bottom;
@   - the screen shows "BREVEL", a rule, the ball, five button boxes (Left,
@     Up, Down, Right, Fire/Action; filled while held) and the seconds bar;
@   - when the flash holds our test app (firmware/app_counter.s) in block 1,
@     every new Fire/Action press is counted in that app's data, so the card
@     write-back has a real save to store. Any other card is only read.
@
@ Between interrupts the main loop polls a RAM counter, a loop the emulator's
@ idle skip recognises.

        .equ    RAM_VARS,       0x100       @ variables, see the offsets below
        .equ    V_TICKS,        0x00        @ timer 0 interrupts seen
        .equ    V_SECONDS,      0x04        @ real-time clock interrupts seen
        .equ    V_BALL_X,       0x08        @ ball column, 0-28
        .equ    V_BALL_DIR,     0x0C        @ +1 or -1
        .equ    V_LAST_BUTTONS, 0x10        @ button lines at the last redraw
        .equ    V_DAC_PHASE,    0x18        @ 0: high half of the wave, 1: low half
        .equ    IRQ_STACK_TOP,  0x800
        .equ    SVC_STACK_TOP,  0x700

        .equ    INTC,           0x0A000000
        .equ    INTC_HOLD,      0x00
        .equ    INTC_STATUS,    0x04        @ current request lines (buttons)
        .equ    INTC_ENABLE,    0x08
        .equ    INTC_ACK,       0x10
        .equ    IRQ_TIMER0,     0x080
        .equ    IRQ_TIMER1,     0x100
        .equ    IRQ_RTC,        0x200

        .equ    BTN_FIRE,       0x01        @ request bits of the button lines
        .equ    BTN_RIGHT,      0x02
        .equ    BTN_LEFT,       0x04
        .equ    BTN_DOWN,       0x08
        .equ    BTN_UP,         0x10

        .equ    TIMERS,         0x0A800000  @ timer i at +0x10*i
        .equ    T_RELOAD,       0x0
        .equ    T_CONTROL,      0x8
        .equ    T_RUN,          0x4
        .equ    T_PRESCALE_512, 0x2
        .equ    T_PRESCALE_2,   0x0

        .equ    CLK_MODE,       0x0B000000
        .equ    CLK_FASTEST,    8           @ 7,995,392 Hz

        .equ    LCD_VRAM,       0x0D000100  @ 32 rows of 4 bytes, bit x = column x
        .equ    DAC_CTRL,       0x0D800010
        .equ    DAC_SAMPLE,     0x0D800014

        .equ    FLASH_APP,      0x08002100  @ physical flash, block 1 + 0x100
        .equ    TEST_MARK_LO,   0x4C565242  @ "BRVL"
        .equ    TEST_MARK_HI,   0x54534554  @ "TEST"

        @ 7,995,392 Hz / 512 = 15,616 counts a second; 244 counts per period
        @ gives exactly 64 interrupts a second.
        .equ    TIMER0_RELOAD,  243
        @ 7,995,392 Hz / 2 = 3,997,696 counts a second; a half wave of 4543
        @ counts is 440 Hz, of 2272 counts 880 Hz.
        .equ    TONE_LOW,       4542
        .equ    TONE_HIGH,      2271

        .equ    ROW_TEXT,       2
        .equ    ROW_RULE,       11
        .equ    ROW_BALL,       14          @ four rows
        .equ    ROW_BOXES,      21          @ four rows
        .equ    ROW_BAR,        28          @ two rows
        @ Top and bottom edges of the five button boxes.
        .equ    BOX_EDGES, (0xF << 2) | (0xF << 8) | (0xF << 14) | (0xF << 20) | (0xF << 26)

        .text
        .arm
        .global _start
_start:
        @ Exception vectors live in RAM. Every vector but IRQ parks the CPU in
        @ a loop of its own; IRQ loads the handler's address from 0x20.
        mov     r0, #0
        ldr     r1, =0xEAFFFFFE             @ b .
        str     r1, [r0, #0x04]
        str     r1, [r0, #0x08]
        str     r1, [r0, #0x0C]
        str     r1, [r0, #0x10]
        str     r1, [r0, #0x14]
        str     r1, [r0, #0x1C]
        ldr     r1, =0xE59FF000             @ ldr pc, [pc, #0]: the word at 0x20
        str     r1, [r0, #0x18]
        ldr     r1, =irq_handler
        str     r1, [r0, #0x20]

        msr     cpsr_c, #0xD2               @ IRQ mode, interrupts off
        mov     sp, #IRQ_STACK_TOP
        msr     cpsr_c, #0xD3               @ back to Supervisor
        mov     sp, #SVC_STACK_TOP

        ldr     r0, =CLK_MODE
        mov     r1, #CLK_FASTEST
        str     r1, [r0]

        mov     r0, #RAM_VARS
        mov     r1, #1
        str     r1, [r0, #V_BALL_DIR]

        bl      draw_static

        ldr     r0, =TIMERS
        ldr     r1, =TIMER0_RELOAD
        str     r1, [r0, #T_RELOAD]
        mov     r1, #(T_RUN | T_PRESCALE_512)
        str     r1, [r0, #T_CONTROL]
        ldr     r1, =TONE_LOW
        str     r1, [r0, #0x10 + T_RELOAD]
        mov     r1, #(T_RUN | T_PRESCALE_2)
        str     r1, [r0, #0x10 + T_CONTROL]

        ldr     r0, =DAC_CTRL
        mov     r1, #1                      @ converter on
        str     r1, [r0]

        ldr     r0, =INTC
        mov     r1, #(IRQ_TIMER0 | IRQ_TIMER1 | IRQ_RTC)
        str     r1, [r0, #INTC_ENABLE]

        msr     cpsr_c, #0x53               @ Supervisor, IRQ on, FIQ off

main_loop:
        mov     r4, #RAM_VARS
        ldr     r5, [r4, #V_TICKS]
wait_tick:                                  @ idle until timer 0 has fired
        ldr     r6, [r4, #V_TICKS]
        cmp     r6, r5
        beq     wait_tick
        bl      draw_frame
        b       main_loop

@ The parts of the screen that never change.
draw_static:
        ldr     r0, =LCD_VRAM
        ldr     r1, =text_rows
        add     r2, r0, #(ROW_TEXT * 4)
        mov     r3, #7
1:      ldr     r12, [r1], #4
        str     r12, [r2], #4
        subs    r3, r3, #1
        bne     1b
        ldr     r1, =0x7FFFFFFE             @ the rule, columns 1-30
        str     r1, [r0, #(ROW_RULE * 4)]
        ldr     r1, =BOX_EDGES
        str     r1, [r0, #(ROW_BOXES * 4)]
        str     r1, [r0, #((ROW_BOXES + 3) * 4)]
        bx      lr

@ Called once per timer 0 interrupt.
draw_frame:
        stmfd   sp!, {r4-r8, lr}
        ldr     r8, =LCD_VRAM
        mov     r7, #RAM_VARS

        @ The ball bounces between columns 0 and 28.
        ldr     r1, [r7, #V_BALL_X]
        ldr     r2, [r7, #V_BALL_DIR]
        add     r1, r1, r2
        cmp     r1, #28
        mvnge   r2, #0
        cmp     r1, #0
        movle   r2, #1
        str     r1, [r7, #V_BALL_X]
        str     r2, [r7, #V_BALL_DIR]
        mov     r3, #0xF
        mov     r3, r3, lsl r1
        str     r3, [r8, #(ROW_BALL * 4)]
        str     r3, [r8, #((ROW_BALL + 1) * 4)]
        str     r3, [r8, #((ROW_BALL + 2) * 4)]
        str     r3, [r8, #((ROW_BALL + 3) * 4)]

        @ Button boxes: the two middle rows are filled while a button is held.
        ldr     r4, =INTC
        ldr     r4, [r4, #INTC_STATUS]
        mov     r5, #0
        tst     r4, #BTN_LEFT
        orrne   r5, r5, #(0xF << 2)
        orreq   r5, r5, #(0x9 << 2)
        tst     r4, #BTN_UP
        orrne   r5, r5, #(0xF << 8)
        orreq   r5, r5, #(0x9 << 8)
        tst     r4, #BTN_DOWN
        orrne   r5, r5, #(0xF << 14)
        orreq   r5, r5, #(0x9 << 14)
        tst     r4, #BTN_RIGHT
        orrne   r5, r5, #(0xF << 20)
        orreq   r5, r5, #(0x9 << 20)
        tst     r4, #BTN_FIRE
        orrne   r5, r5, #(0xF << 26)
        orreq   r5, r5, #(0x9 << 26)
        str     r5, [r8, #((ROW_BOXES + 1) * 4)]
        str     r5, [r8, #((ROW_BOXES + 2) * 4)]

        @ Fire/Action raises the tone by an octave (timer 1 takes the new
        @ reload value at its next underflow).
        ldr     r0, =TIMERS
        tst     r4, #BTN_FIRE
        ldrne   r1, =TONE_HIGH
        ldreq   r1, =TONE_LOW
        str     r1, [r0, #0x10 + T_RELOAD]

        @ Count new Fire/Action presses in our test app's data, if it is there.
        ldr     r1, [r7, #V_LAST_BUTTONS]
        str     r4, [r7, #V_LAST_BUTTONS]
        bic     r1, r4, r1
        tst     r1, #BTN_FIRE
        beq     no_press
        ldr     r2, =FLASH_APP
        ldr     r3, [r2]
        ldr     r6, =TEST_MARK_LO
        cmp     r3, r6
        bne     no_press
        ldr     r3, [r2, #4]
        ldr     r6, =TEST_MARK_HI
        cmp     r3, r6
        bne     no_press
        ldrb    r3, [r2, #8]
        add     r3, r3, #1
        strb    r3, [r2, #8]
no_press:

        @ Seconds bar, drawn by a Thumb routine (interworking through BX).
        ldr     r1, [r7, #V_SECONDS]
        ldr     r12, =seconds_bar
        mov     lr, pc                      @ returns to the instruction after the BX
        bx      r12
        str     r3, [r8, #(ROW_BAR * 4)]
        str     r3, [r8, #((ROW_BAR + 1) * 4)]
        ldmfd   sp!, {r4-r8, pc}

@ Thumb: the seconds bar's row, one column per second, starting again every
@ 32. In: r1 = seconds. Out: r3 = the row's bits. Returns to ARM code.
        .thumb
        .thumb_func
seconds_bar:
        mov     r3, #31
        and     r1, r3
        mov     r3, #1
        lsl     r3, r1
        sub     r3, #1
        bx      lr
        .arm
        .align  2

irq_handler:
        stmfd   sp!, {r0-r3, lr}
        ldr     r0, =INTC
        ldr     r1, [r0, #INTC_HOLD]
        ldr     r2, [r0, #INTC_ENABLE]
        and     r1, r1, r2
        str     r1, [r0, #INTC_ACK]         @ acknowledge what is served here
        mov     r3, #RAM_VARS
        tst     r1, #IRQ_TIMER0
        ldrne   r2, [r3, #V_TICKS]
        addne   r2, r2, #1
        strne   r2, [r3, #V_TICKS]
        tst     r1, #IRQ_RTC
        ldrne   r2, [r3, #V_SECONDS]
        addne   r2, r2, #1
        strne   r2, [r3, #V_SECONDS]
        tst     r1, #IRQ_TIMER1
        beq     irq_done
        @ Square wave: the DAC takes bits 6-15 of the sample as a signed value.
        ldr     r2, [r3, #V_DAC_PHASE]
        eor     r2, r2, #1
        str     r2, [r3, #V_DAC_PHASE]
        ldr     r0, =DAC_SAMPLE
        cmp     r2, #0
        moveq   r2, #0x2000                 @ +8192
        ldrne   r2, =0xE000                 @ -8192
        str     r2, [r0]
irq_done:
        ldmfd   sp!, {r0-r3, lr}
        subs    pc, lr, #4

        .ltorg

        .align  2
text_rows:                                  @ "BREVEL", columns 2-30
        .word   0x0BD2F39C          @ ..###..###..####.#..#.####.#....
        .word   0x085214A4          @ ..#..#.#..#.#....#..#.#....#....
        .word   0x085214A4          @ ..#..#.#..#.#....#..#.#....#....
        .word   0x09D2739C          @ ..###..###..###..#..#.###..#....
        .word   0x085212A4          @ ..#..#.#.#..#....#..#.#....#....
        .word   0x084C14A4          @ ..#..#.#..#.#.....##..#....#....
        .word   0x7BCCF49C          @ ..###..#..#.####..##..####.####.

        @ A BIOS image is exactly 16 KB: fill the rest of the ROM.
        .org    0x4000, 0xFF

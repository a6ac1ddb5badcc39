@ Brevel infrared demo firmware: a BIOS-like program of our own, linked at the
@ ROM (0x04000000), that sends and receives a short message through the
@ IrDA port. Two machines running it, joined by the IR link, can talk to each
@ other; the same image plays both roles.
@
@ Roles:
@   - It always listens. Every light-on edge it sees raises the IrDA interrupt;
@     the handler measures the time since the previous light-on edge with
@     timer 0 and decodes the message from those spacings.
@   - Each new press of Fire/Action sends one message: "HI" followed by the
@     number of this message (1, 2, ...). Timer 1 interrupts every millisecond
@     and switches the LED; the port is in transmit mode while the message
@     goes out and listens again afterwards.
@
@ The code, pulse-distance modulated on the LED:
@   - every symbol starts with a 1 ms light pulse; what counts is the spacing
@     of the light-on edges: 8 ms marks the start of a message, 2 ms is a 0
@     bit, 4 ms a 1 bit;
@   - a message is a leader pulse, the start spacing, MESSAGE_LENGTH * 8 bit
@     spacings (most significant bit of the first byte first) and a closing
@     pulse that ends the last bit: 26 pulses, at most 104 ms;
@   - only the on edges are timed, so the port's stretching of an off edge
@     (by up to 200 ticks) changes nothing, and every light or dark phase lasts
@     well over the receiver's 52-tick glitch filter. The IR link delays every
@     edge by the same amount, so the spacings arrive as they were sent.
@
@ Results, at fixed RAM addresses:
@   RX_MESSAGE (0x180)     the bytes of the last complete message received
@   V_RX_COUNT (0x108)     messages received
@   V_TX_COUNT (0x104)     messages sent
@ The LCD shows them: "IR LINK", then "RX nn" (messages received, hex), the
@ last message ("HI 01": two characters and the number in hex; "-- --" before
@ the first) and "TX nn" (messages sent).
@
@ Between interrupts the main loop polls the Fire/Action line and a RAM
@ counter, a loop the emulator's idle skip recognises.

        .equ    RAM_VARS,       0x100
        .equ    V_EPOCH,        0x00        @ bumped whenever the screen needs redrawing
        .equ    V_TX_COUNT,     0x04        @ messages sent
        .equ    V_RX_COUNT,     0x08        @ messages received
        .equ    V_TX_BUSY,      0x0C        @ 1 while a message goes out
        .equ    V_TX_INDEX,     0x10        @ pulse being sent, 0 = leader
        .equ    V_TX_COUNTDOWN, 0x14        @ milliseconds left in the current phase
        .equ    V_TX_LED,       0x18        @ LED level now
        .equ    V_TX_GAP,       0x1C        @ dark milliseconds after the current pulse
        .equ    V_RX_LAST,      0x20        @ timer 0 at the previous light-on edge
        .equ    V_RX_BITS,      0x24        @ bits of the message so far; -1 outside a message
        .equ    V_RX_SHIFT,     0x28        @ bits being assembled
        .equ    V_LAST_FIRE,    0x2C        @ Fire/Action line at the last look
        .equ    RX_WORK,        0x140       @ message being received
        .equ    RX_MESSAGE,     0x180       @ last complete message received
        .equ    TX_MESSAGE,     0x1C0       @ message being sent
        .equ    MESSAGE_LENGTH, 3           @ 'H', 'I', number
        .equ    IRQ_STACK_TOP,  0x800
        .equ    SVC_STACK_TOP,  0x700

        .equ    INTC,           0x0A000000
        .equ    INTC_HOLD,      0x00
        .equ    INTC_STATUS,    0x04
        .equ    INTC_ENABLE,    0x08
        .equ    INTC_ACK,       0x10
        .equ    IRQ_TIMER1,     0x0100
        .equ    IRQ_IRDA,       0x1000
        .equ    BTN_FIRE,       0x01

        .equ    TIMERS,         0x0A800000  @ timer i at +0x10*i
        .equ    T_RELOAD,       0x0
        .equ    T_COUNTER,      0x4
        .equ    T_CONTROL,      0x8
        .equ    T_RUN,          0x4
        .equ    T_PRESCALE_32,  0x1
        .equ    T_PRESCALE_512, 0x2

        .equ    CLK_MODE,       0x0B000000
        .equ    CLK_FASTEST,    8           @ 7,995,392 Hz

        .equ    IRDA,           0x0C800000
        .equ    IRDA_MODE,      0x0         @ bits 0-1: 0 listen, 1 transmit
        .equ    IRDA_DATA,      0x4         @ bit 0: LED; reads 1 while no light is received
        .equ    IRDA_TRANSMIT,  1

        .equ    LCD_VRAM,       0x0D000100  @ 32 rows of 4 bytes, bit x = column x

        @ Transmit timing: 7,995,392 Hz / 32 = 249,856 counts a second; a
        @ period of 250 counts is 1.0006 ms.
        .equ    TX_TICK_RELOAD, 249
        .equ    PULSE_MS,       1
        .equ    ZERO_MS,        2
        .equ    ONE_MS,         4
        .equ    START_MS,       8
        .equ    TX_LAST_PULSE,  MESSAGE_LENGTH * 8 + 1

        @ Receive timing: timer 0 runs free at 7,995,392 Hz / 512, one count
        @ every 64 us. Spacings of light-on edges, in counts:
        @   below 16 (1 ms)            too short: the message is abandoned
        @   16-46 (1-3 ms)             a 0 bit (2 ms is 31 counts)
        @   47-93 (3-6 ms)             a 1 bit (4 ms is 62 counts)
        @   94-187 (6-12 ms)           start of a message (8 ms is 125 counts)
        @   188 and more               a pause: the message is abandoned
        .equ    RX_MIN_ZERO,    16
        .equ    RX_MIN_ONE,     47
        .equ    RX_MIN_START,   94
        .equ    RX_MIN_PAUSE,   188

        .equ    ROW_TITLE,      1
        .equ    ROW_RULE,       7
        .equ    ROW_RX,         10
        .equ    ROW_MESSAGE,    17
        .equ    ROW_TX,         24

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

        mov     r4, #RAM_VARS
        mvn     r0, #0
        str     r0, [r4, #V_RX_BITS]        @ no message under way

        @ Timer 0 runs free over its whole range: the receiver's stopwatch.
        ldr     r0, =TIMERS
        ldr     r1, =0xFFFF
        str     r1, [r0, #T_RELOAD]
        mov     r1, #(T_RUN | T_PRESCALE_512)
        str     r1, [r0, #T_CONTROL]

        ldr     r0, =IRDA
        mov     r1, #0
        str     r1, [r0, #IRDA_MODE]        @ listen

        ldr     r0, =INTC
        mov     r1, #(IRQ_IRDA | IRQ_TIMER1)
        str     r1, [r0, #INTC_ENABLE]

        msr     cpsr_c, #0x53               @ Supervisor, IRQ on, FIQ off

main_loop:
        mov     r4, #RAM_VARS
        ldr     r5, [r4, #V_EPOCH]
        bl      redraw
wait:                                       @ idle until Fire/Action moves or the screen changes
        ldr     r0, =INTC
        ldr     r1, [r0, #INTC_STATUS]
        and     r1, r1, #BTN_FIRE
        ldr     r2, [r4, #V_LAST_FIRE]
        cmp     r1, r2
        bne     fire_changed
        ldr     r3, [r4, #V_EPOCH]
        cmp     r3, r5
        beq     wait
        b       main_loop
fire_changed:
        str     r1, [r4, #V_LAST_FIRE]
        cmp     r1, #0
        blne    tx_start                    @ a new press sends a message
        b       wait

@ ------------------------------------------------------------ sending

@ Starts a message unless one is going out already. Called with IRQs on;
@ timer 1 is stopped until the end, so the handler stays out of the way.
tx_start:
        stmfd   sp!, {r4, lr}
        mov     r3, #RAM_VARS
        ldr     r0, [r3, #V_TX_BUSY]
        cmp     r0, #0
        bne     9f
        ldr     r2, =TX_MESSAGE
        mov     r0, #'H'
        strb    r0, [r2]
        mov     r0, #'I'
        strb    r0, [r2, #1]
        ldr     r0, [r3, #V_TX_COUNT]
        add     r0, r0, #1
        strb    r0, [r2, #2]                @ the number of this message
        mov     r1, #0
        str     r1, [r3, #V_TX_INDEX]
        bl      tx_set_gap
        mov     r0, #PULSE_MS
        str     r0, [r3, #V_TX_COUNTDOWN]
        mov     r0, #1
        str     r0, [r3, #V_TX_LED]
        str     r0, [r3, #V_TX_BUSY]
        ldr     r2, =IRDA
        mov     r0, #IRDA_TRANSMIT
        str     r0, [r2, #IRDA_MODE]
        mov     r0, #1
        str     r0, [r2, #IRDA_DATA]        @ light on: the leader pulse
        ldr     r2, =TIMERS
        mov     r0, #TX_TICK_RELOAD
        str     r0, [r2, #(0x10 + T_RELOAD)]
        mov     r0, #(T_RUN | T_PRESCALE_32)
        str     r0, [r2, #(0x10 + T_CONTROL)]
9:      ldmfd   sp!, {r4, pc}

@ r1 = pulse index, r3 = RAM_VARS. Stores in V_TX_GAP how long the LED stays
@ dark after that pulse: the symbol's spacing minus the pulse. Uses r0, r2.
tx_set_gap:
        cmp     r1, #0
        moveq   r0, #START_MS
        beq     1f
        cmp     r1, #TX_LAST_PULSE
        bxeq    lr                          @ the closing pulse has no gap
        sub     r0, r1, #1                  @ bit number
        ldr     r2, =TX_MESSAGE
        ldrb    r2, [r2, r0, lsr #3]
        and     r0, r0, #7
        rsb     r0, r0, #7
        mov     r2, r2, lsr r0
        tst     r2, #1
        moveq   r0, #ZERO_MS
        movne   r0, #ONE_MS
1:      sub     r0, r0, #PULSE_MS
        str     r0, [r3, #V_TX_GAP]
        bx      lr

@ Timer 1, every millisecond while a message goes out. Uses r0-r3, r12.
tx_tick:
        mov     r3, #RAM_VARS
        ldr     r0, [r3, #V_TX_BUSY]
        cmp     r0, #0
        bxeq    lr
        ldr     r0, [r3, #V_TX_COUNTDOWN]
        subs    r0, r0, #1
        str     r0, [r3, #V_TX_COUNTDOWN]
        bxne    lr
        ldr     r12, =IRDA
        ldr     r0, [r3, #V_TX_LED]
        cmp     r0, #0
        beq     tx_next_pulse
        @ End of a pulse: light off, then the gap, unless this was the last.
        mov     r0, #0
        str     r0, [r12, #IRDA_DATA]
        str     r0, [r3, #V_TX_LED]
        ldr     r1, [r3, #V_TX_INDEX]
        cmp     r1, #TX_LAST_PULSE
        ldrne   r0, [r3, #V_TX_GAP]
        strne   r0, [r3, #V_TX_COUNTDOWN]
        bxne    lr
        @ The message is out: stop the timer and listen again.
        ldr     r0, =TIMERS
        mov     r1, #0
        str     r1, [r0, #(0x10 + T_CONTROL)]
        str     r1, [r12, #IRDA_MODE]
        str     r1, [r3, #V_TX_BUSY]
        ldr     r1, [r3, #V_TX_COUNT]
        add     r1, r1, #1
        str     r1, [r3, #V_TX_COUNT]
        ldr     r1, [r3, #V_EPOCH]
        add     r1, r1, #1
        str     r1, [r3, #V_EPOCH]
        bx      lr
tx_next_pulse:
        ldr     r1, [r3, #V_TX_INDEX]
        add     r1, r1, #1
        str     r1, [r3, #V_TX_INDEX]
        mov     r0, #1
        str     r0, [r12, #IRDA_DATA]       @ light on
        str     r0, [r3, #V_TX_LED]
        mov     r0, #PULSE_MS
        str     r0, [r3, #V_TX_COUNTDOWN]
        b       tx_set_gap

@ ------------------------------------------------------------ receiving

@ An IrDA edge was delivered. Uses r0-r3.
rx_edge:
        ldr     r0, =IRDA
        ldr     r1, [r0, #IRDA_MODE]
        tst     r1, #3
        bxne    lr                          @ sending: not ours
        ldr     r1, [r0, #IRDA_DATA]
        tst     r1, #1
        bxne    lr                          @ the light went out: only on edges are timed
        ldr     r0, =TIMERS
        ldr     r1, [r0, #T_COUNTER]        @ timer 0 counts down
        mov     r3, #RAM_VARS
        ldr     r2, [r3, #V_RX_LAST]
        str     r1, [r3, #V_RX_LAST]
        sub     r2, r2, r1
        mov     r2, r2, lsl #16
        mov     r2, r2, lsr #16             @ counts since the previous on edge
        cmp     r2, #RX_MIN_ZERO
        blo     rx_abandon
        cmp     r2, #RX_MIN_ONE
        movlo   r0, #0
        blo     rx_bit
        cmp     r2, #RX_MIN_START
        movlo   r0, #1
        blo     rx_bit
        cmp     r2, #RX_MIN_PAUSE
        bhs     rx_abandon
        mov     r0, #0                      @ start of a message
        str     r0, [r3, #V_RX_BITS]
        str     r0, [r3, #V_RX_SHIFT]
        bx      lr
rx_abandon:
        mvn     r0, #0
        str     r0, [r3, #V_RX_BITS]
        bx      lr

@ r0 = the bit, r3 = RAM_VARS.
rx_bit:
        ldr     r1, [r3, #V_RX_BITS]
        cmp     r1, #0
        bxlt    lr                          @ no start seen: ignore
        ldr     r2, [r3, #V_RX_SHIFT]
        orr     r2, r0, r2, lsl #1
        str     r2, [r3, #V_RX_SHIFT]
        add     r1, r1, #1
        str     r1, [r3, #V_RX_BITS]
        tst     r1, #7
        bxne    lr
        ldr     r0, =(RX_WORK - 1)
        strb    r2, [r0, r1, lsr #3]        @ a whole byte
        cmp     r1, #(MESSAGE_LENGTH * 8)
        bxne    lr
        @ A whole message: publish it.
        ldr     r0, =RX_WORK
        ldr     r2, [r0]
        ldr     r0, =RX_MESSAGE
        str     r2, [r0]
        ldr     r2, [r3, #V_RX_COUNT]
        add     r2, r2, #1
        str     r2, [r3, #V_RX_COUNT]
        ldr     r2, [r3, #V_EPOCH]
        add     r2, r2, #1
        str     r2, [r3, #V_EPOCH]
        mvn     r1, #0
        str     r1, [r3, #V_RX_BITS]
        bx      lr

irq_handler:
        stmfd   sp!, {r0-r5, r12, lr}
        ldr     r0, =INTC
        ldr     r1, [r0, #INTC_HOLD]
        ldr     r2, [r0, #INTC_ENABLE]
        and     r4, r1, r2
        str     r4, [r0, #INTC_ACK]         @ acknowledge what is served here
        tst     r4, #IRQ_IRDA
        blne    rx_edge
        tst     r4, #IRQ_TIMER1
        blne    tx_tick
        ldmfd   sp!, {r0-r5, r12, lr}
        subs    pc, lr, #4

@ ------------------------------------------------------------ screen

redraw:
        stmfd   sp!, {r4, r5, lr}
        mov     r4, #RAM_VARS
        ldr     r0, =str_title
        mov     r1, #2
        mov     r2, #ROW_TITLE
        bl      draw_string
        ldr     r0, =LCD_VRAM
        ldr     r1, =0x7FFFFFFE             @ a rule, columns 1-30
        str     r1, [r0, #(ROW_RULE * 4)]

        ldr     r0, =str_rx
        mov     r1, #2
        mov     r2, #ROW_RX
        bl      draw_string
        ldr     r0, [r4, #V_RX_COUNT]
        mov     r1, #14
        mov     r2, #ROW_RX
        bl      draw_hex

        ldr     r0, [r4, #V_RX_COUNT]
        cmp     r0, #0
        bne     1f
        ldr     r0, =str_nothing
        mov     r1, #2
        mov     r2, #ROW_MESSAGE
        bl      draw_string
        b       2f
1:      ldr     r5, =RX_MESSAGE
        ldrb    r0, [r5]
        mov     r1, #2
        mov     r2, #ROW_MESSAGE
        bl      draw_char
        ldrb    r0, [r5, #1]
        mov     r1, #6
        mov     r2, #ROW_MESSAGE
        bl      draw_char
        mov     r0, #' '
        mov     r1, #10
        mov     r2, #ROW_MESSAGE
        bl      draw_char
        ldrb    r0, [r5, #2]
        mov     r1, #14
        mov     r2, #ROW_MESSAGE
        bl      draw_hex

2:      ldr     r0, =str_tx
        mov     r1, #2
        mov     r2, #ROW_TX
        bl      draw_string
        ldr     r0, [r4, #V_TX_COUNT]
        mov     r1, #14
        mov     r2, #ROW_TX
        bl      draw_hex
        ldmfd   sp!, {r4, r5, pc}

@ r0 = NUL-terminated text, r1 = left column, r2 = top row.
draw_string:
        stmfd   sp!, {r4-r6, lr}
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
1:      ldrb    r0, [r4], #1
        cmp     r0, #0
        beq     2f
        mov     r1, r5
        mov     r2, r6
        bl      draw_char
        add     r5, r5, #4
        b       1b
2:      ldmfd   sp!, {r4-r6, pc}

@ r0 = byte (low 8 bits shown as two hex digits), r1 = left column, r2 = top row.
draw_hex:
        stmfd   sp!, {r4-r6, lr}
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
        mov     r0, r4, lsr #4
        and     r0, r0, #0xF
        bl      hex_digit
        mov     r1, r5
        mov     r2, r6
        bl      draw_char
        and     r0, r4, #0xF
        bl      hex_digit
        add     r1, r5, #4
        mov     r2, r6
        bl      draw_char
        ldmfd   sp!, {r4-r6, pc}

hex_digit:
        cmp     r0, #10
        addlo   r0, r0, #'0'
        addhs   r0, r0, #('A' - 10)
        bx      lr

@ r0 = character, r1 = left column (0-28), r2 = top row (0-27). Clears the
@ 4 x 5 cell and draws the 3 x 5 glyph; characters outside the font show '?'.
draw_char:
        stmfd   sp!, {r4-r6, lr}
        sub     r0, r0, #0x20
        cmp     r0, #64
        movhs   r0, #('?' - 0x20)
        ldr     r3, =font
        add     r3, r3, r0, lsl #1
        ldrh    r3, [r3]
        ldr     r4, =LCD_VRAM
        add     r4, r4, r2, lsl #2
        mov     r5, #0xF
        mov     r5, r5, lsl r1              @ the cell's four columns
        mov     r6, #5
1:      ldr     r2, [r4]
        bic     r2, r2, r5
        and     r0, r3, #7
        orr     r2, r2, r0, lsl r1
        str     r2, [r4], #4
        mov     r3, r3, lsr #3
        subs    r6, r6, #1
        bne     1b
        ldmfd   sp!, {r4-r6, pc}

        .ltorg

str_title:      .asciz  "IR LINK"
str_rx:         .asciz  "RX "
str_tx:         .asciz  "TX "
str_nothing:    .asciz  "-- --"

@ 3 x 5 glyphs for characters 0x20-0x5F: bit 3 * row + column, row 0 at the
@ top, column 0 at the left. Characters without a glyph show '?'.
        .align  2
font:
        .hword  0x0000, 0x2092, 0x20A3, 0x20A3, 0x20A3, 0x20A3, 0x20A3, 0x20A3   @ sp ! " # $ % & '
        .hword  0x20A3, 0x20A3, 0x20A3, 0x20A3, 0x20A3, 0x01C0, 0x2000, 0x20A3   @ ( ) * + , - . /
        .hword  0x7B6F, 0x749A, 0x72A3, 0x38A3, 0x49ED, 0x38CF, 0x7BCE, 0x24A7   @ 0 1 2 3 4 5 6 7
        .hword  0x7BEF, 0x39EF, 0x0410, 0x20A3, 0x20A3, 0x20A3, 0x1511, 0x20A3   @ 8 9 : ; < = > ?
        .hword  0x20A3, 0x5BEA, 0x3AEB, 0x624E, 0x3B6B, 0x72CF, 0x12CF, 0x6B4E   @ @ A B C D E F G
        .hword  0x5BED, 0x7497, 0x2B24, 0x5AED, 0x7249, 0x5BFD, 0x5B6B, 0x2B6A   @ H I J K L M N O
        .hword  0x12EB, 0x676A, 0x5AEB, 0x388E, 0x2497, 0x7B6D, 0x2B6D, 0x5FED   @ P Q R S T U V W
        .hword  0x5AAD, 0x24AD, 0x72A7, 0x20A3, 0x20A3, 0x20A3, 0x20A3, 0x20A3   @ X Y Z [ \ ] ^ _

        @ A BIOS image is exactly 16 KB: fill the rest of the ROM.
        .org    0x4000, 0xFF

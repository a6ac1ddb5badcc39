@ A tiny single-block app image for the loader and write-back tests.
@
@ It is data rather than a program: a title sector with the "MCX0" marker
@ that identifies a PocketStation app, then a test marker that the demo
@ firmware (demo.s) looks for. When the demo finds "BRVLTEST" at flash
@ offset 0x2100 (this image placed in block 1) it counts Fire/Action presses
@ in the byte after the marker, so the card write-back and the hold-save pass
@ have a real flash change to store. 512 bytes in all.

        .text
        .global _start
_start:
title_sector:
        .ascii  "SC"                @ 0x00: save magic
        .byte   0x11                @ 0x02: one icon frame
        .byte   0x01                @ 0x03: one block
        .ascii  "BREVEL COUNTER TEST APP"   @ 0x04: title (shown by the BIOS menu)
        .space  0x52 - (. - title_sector)
        .ascii  "MCX0"              @ 0x52: PocketStation app marker
        .space  0x100 - (. - title_sector)
marker:
        .ascii  "BRVLTEST"          @ 0x100: looked for by the demo firmware
press_count:
        .byte   0                   @ 0x108: Fire/Action presses counted by the demo
        .space  0x200 - (. - title_sector)

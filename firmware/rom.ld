/* Links a program at the BIOS ROM (0x04000000), where the CPU starts after reset. */
ENTRY(_start)
SECTIONS
{
  . = 0x04000000;
  .text : { *(.text*) *(.rodata*) *(.data*) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}

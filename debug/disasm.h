// A disassembler for the ARM7TDMI's two instruction sets (ARMv4T), written
// in the syntax of GNU objdump so that its text can be checked against the
// assembler's own listings. Instructions are classified with the core's own
// classifier, so an encoding is shown as what this core executes (an ARMv5
// encoding such as CLZ reads as the ARMv4 instruction the core runs).
//
// Pure functions: no allocation, no state, safe on any 32-bit input. Text is
// "mnemonic" padded to DISASM_MNEMONIC_WIDTH, then the operands, then for
// PC-relative forms a comment "@ <address>". It is always terminated and cut
// short to fit `size`.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t DISASM_MNEMONIC_WIDTH = 8;
// Enough for the longest line either instruction set produces.
constexpr size_t DISASM_TEXT_SIZE = 96;

// One ARM instruction `word` at address `pc`. Returns 4, the bytes it spans.
size_t disasm_arm(uint32_t word, uint32_t pc, char* out, size_t size);

// One Thumb instruction at `pc`: `halfwords` holds the halfword at pc in bits
// 15-0 and the one after it in bits 31-16. A BL pair (a first half followed
// by a second half) is shown as one "bl <target>" and returns 4; everything
// else, including a lone half of a BL, returns 2.
size_t disasm_thumb(uint32_t halfwords, uint32_t pc, char* out, size_t size);

// Where a branch at `pc` goes, for the debugger's Step Over and for marking
// calls: true with the target for B, BL (either set, a BL pair in Thumb)
// and conditional branches. `link` tells whether it is a call that returns
// to the next instruction.
bool disasm_branch_target(uint32_t word_or_halfwords, uint32_t pc, bool thumb, uint32_t* target,
                          bool* link);

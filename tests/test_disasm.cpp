// The disassembler against the assembler's own listings: every instruction
// objdump lists in our firmware and in tests/disasm/*.s (every ARM and Thumb
// class with its operand forms) must read the same in our text. What objdump
// cannot check - classes it names after later cores or other coprocessors,
// encodings this core runs differently, the halves of a Thumb BL - is in the
// tables of hand cases.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/disasm.h"

namespace {

// How our text and objdump's are made comparable. Each rule removes a purely
// cosmetic difference:
// - everything from '@' on: objdump's comments repeat an immediate in hex,
//   give an alias's original form ("(mov r0, r0)") or flag UNPREDICTABLE
//   operands; ours give a PC-relative load's address. Neither is part of the
//   instruction.
// - " <symbol+offset>" after an address: we have no symbol table.
// - runs of blanks and tabs become one blank: objdump separates the columns
//   with tabs, we pad the mnemonic with spaces.
std::string normalise(const std::string& text) {
    std::string s = text.substr(0, text.find('@'));
    for (size_t open; (open = s.find('<')) != std::string::npos;) {
        size_t close = s.find('>', open);
        if (close == std::string::npos) break;
        size_t start = open;
        while (start > 0 && s[start - 1] == ' ') --start;
        s.erase(start, close + 1 - start);
    }
    std::string out;
    for (char c : s) {
        bool blank = c == ' ' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string arm_text(uint32_t word, uint32_t pc = 0) {
    char buffer[DISASM_TEXT_SIZE];
    EXPECT_EQ(disasm_arm(word, pc, buffer, sizeof buffer), 4u);
    return buffer;
}

std::string thumb_text(uint32_t halfwords, uint32_t pc = 0, size_t* bytes = nullptr) {
    char buffer[DISASM_TEXT_SIZE];
    size_t n = disasm_thumb(halfwords, pc, buffer, sizeof buffer);
    if (bytes) *bytes = n;
    return buffer;
}

struct ListingResult {
    bool found;
    int compared;
    int thumb;
    std::string failures;  // the first few mismatches
};

// Reads one objdump -d listing and compares every instruction line. Lines of
// data (the $d parts objdump shows as .word / .short) and encodings objdump
// marks UNDEFINED are not instructions to compare.
ListingResult compare_listing(const std::string& path) {
    ListingResult r{false, 0, 0, {}};
    std::ifstream in(path);
    if (!in) return r;
    r.found = true;
    int failures = 0;
    for (std::string line; std::getline(in, line);) {
        // " 4000000:\te3a00000 \tmov\tr0, #0"
        size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        std::string address = line.substr(0, colon);
        size_t first = address.find_first_not_of(' ');
        if (first == std::string::npos ||
            address.find_first_not_of("0123456789abcdef", first) != std::string::npos)
            continue;
        size_t code_end = line.find('\t', colon + 2);
        if (code_end == std::string::npos) continue;
        std::string code = line.substr(colon + 2, code_end - colon - 2);
        std::string text = line.substr(code_end + 1);
        if (text.rfind(".word", 0) == 0 || text.rfind(".short", 0) == 0 ||
            text.rfind(".byte", 0) == 0 || text.find("UNDEFINED") != std::string::npos)
            continue;
        uint32_t pc = uint32_t(std::stoul(address.substr(first), nullptr, 16));
        std::istringstream fields(code);
        std::string a, b;
        fields >> a >> b;
        std::string ours;
        if (a.size() == 8) {
            ours = arm_text(uint32_t(std::stoul(a, nullptr, 16)), pc);
        } else {
            uint32_t halfwords = uint32_t(std::stoul(a, nullptr, 16));
            if (!b.empty()) halfwords |= uint32_t(std::stoul(b, nullptr, 16)) << 16;
            size_t bytes = 0;
            ours = thumb_text(halfwords, pc, &bytes);
            if (bytes != (b.empty() ? 2u : 4u)) ours += " (wrong length)";
            ++r.thumb;
        }
        ++r.compared;
        if (normalise(ours) != normalise(text) && ++failures <= 20)
            r.failures += line + "\n    ours: " + ours + "\n";
    }
    if (failures > 20) r.failures += "... and " + std::to_string(failures - 20) + " more\n";
    return r;
}

class ObjdumpListing : public testing::TestWithParam<const char*> {};

TEST_P(ObjdumpListing, EveryInstructionReadsAsObjdumpReadsIt) {
#ifndef BREVEL_DISASM_DIR
    GTEST_SKIP() << "the build found no arm-none-eabi-objdump to make the listings";
#else
    std::string path = std::string(BREVEL_DISASM_DIR) + "/" + GetParam() + ".lst";
    ListingResult r = compare_listing(path);
    ASSERT_TRUE(r.found) << path;
    EXPECT_GT(r.compared, 0) << "no instruction lines in " << path;
    EXPECT_TRUE(r.failures.empty()) << r.failures;
    if (std::strcmp(GetParam(), "thumb_classes") == 0) {
        EXPECT_EQ(r.thumb, r.compared);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Firmware, ObjdumpListing,
                         testing::Values("demo", "ir_demo", "app_counter", "run_loops"));
INSTANTIATE_TEST_SUITE_P(EveryClass, ObjdumpListing,
                         testing::Values("arm_classes", "thumb_classes"));

TEST(Disassembler, NormalisationKeepsTheInstruction) {
    EXPECT_EQ(normalise("ldr\tr1, [pc, #608]\t@ 400026c <irq_done+0x8>"), "ldr r1, [pc, #608]");
    EXPECT_EQ(normalise("beq.n\t4000000 <start>"), "beq.n 4000000");
    EXPECT_EQ(normalise("nop\t\t\t@ (mov r0, r0)"), "nop");
    EXPECT_EQ(normalise("push    {r4, lr}"), "push {r4, lr}");
}

struct HandCase {
    uint32_t code;
    uint32_t pc;
    const char* text;
    const char* why;
};

// ARM classes our firmware does not use and objdump cannot check.
TEST(Disassembler, ArmHandCases) {
    const HandCase cases[] = {
        {0xE10F0000, 0, "mrs r0, CPSR", "status register read"},
        {0xE14FC000, 0, "mrs ip, SPSR", ""},
        {0xE16FF00E, 0, "msr SPSR_fsxc, lr", "every field"},
        {0xE120F001, 0, "msr CPSR_, r1", "no field: writes nothing"},
        {0xE328F20F, 0, "msr CPSR_f, #-268435456", "rotated immediate, signed like objdump"},
        {0xE1020091, 0, "swp r0, r1, [r2]", ""},
        {0x11453097, 0, "swpbne r3, r7, [r5]", "byte swap with a condition"},
        {0xE8FD9FFF, 0, "ldm sp!, {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, sl, fp, ip, pc}^",
         "exception return: not a pop"},
        {0xE9C00002, 0, "stmib r0, {r1}^", "user-bank store"},
        {0xE8500000, 0, "ldmda r0, {}^", "empty list"},
        {0xE0F10392, 0, "smlals r0, r1, r2, r3", "long multiply, signed, accumulate"},
        {0x40A54796, 0, "umlalmi r4, r5, r6, r7", ""},
        {0xEE010F10, 0, "mcr 15, 0, r0, cr1, cr0, {0}", "coprocessor as a bare number"},
        {0xEE332EB4, 0, "mrc 14, 1, r2, cr3, cr4, {5}", ""},
        {0xEE2431C5, 0, "cdp 1, 2, cr3, cr4, cr5, {6}", "objdump names coprocessor 1 for the FPA"},
        {0xED943202, 0, "ldc 2, cr3, [r4, #8]", "objdump: lfm"},
        {0xEC643202, 0, "stcl 2, cr3, [r4], #-8", "objdump: sfm"},
        {0xEC500000, 0, "ldcl 0, cr0, [r0], {0}", "unindexed, objdump: mra (XScale)"},
        {0xE7F000F0, 0, "udf #0", ""},
        {0xE7F123F4, 0, "udf #4660", ""},
        {0xE6000010, 0, "undefined 0xe6000010", "the undefined space"},
        {0x07FFFFFF, 0, "undefined 0x07ffffff", ""},
        {0xEF123456, 0, "svc 0x00123456", ""},
        // Later cores' encodings, as this ARMv4T core executes them.
        {0xE16F0F11, 0, "cmn pc, r1, lsl pc", "CLZ on ARMv5: a flagless compare here"},
        {0xE12FFF31, 0, "bx r1", "BLX (register) on ARMv5: BX here"},
        {0xE1C000D0, 0, "strh r0, [r0]", "LDRD on ARMv5TE: every store form stores a halfword"},
        {0xE1000090, 0, "swp r0, r0, [r0]", ""},
        {0xFA000000, 0x100, "bnv 108", "BLX (immediate) on ARMv5: never executes here"},
        {0xFD000000, 0, "stcnv 0, cr0, [r0, #-0]", "STC2 on ARMv5"},
        {0xE320F000, 0, "msr CPSR_, #0", "NOP hint on ARMv6K"},
        // PC-relative loads name the address they read.
        {0xE59F1260, 0x04000004, "ldr r1, [pc, #608] @ 400026c", ""},
        {0xE51F0008, 0x04000120, "ldr r0, [pc, #-8] @ 4000120", ""},
        {0xE1DF08B0, 0x04000144, "ldrh r0, [pc, #128] @ 40001cc", ""},
        {0xE5BF0004, 0, "ldr r0, [pc, #4]!", "write-back: no address to name"},
        // Branches wrap around the address space.
        {0xEAFFFFFE, 0x10, "b 10", "branch to itself"},
        {0xEBFFFFFD, 0x0, "bl fffffffc", ""},
        {0xE1A00000, 0, "nop", ""},
        {0x01A00000, 0, "moveq r0, r0", "only the unconditional form is the NOP"},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::string ours = arm_text(c.code, c.pc);
        // The comment is part of the expected text here.
        std::string collapsed;
        for (char ch : ours) {
            bool blank = ch == ' ';
            if (blank && !collapsed.empty() && collapsed.back() == ' ') continue;
            collapsed += ch;
        }
        EXPECT_EQ(collapsed, c.text) << std::hex << c.code;
    }
}

TEST(Disassembler, ThumbHandCases) {
    const struct {
        uint32_t halfwords;
        uint32_t pc;
        size_t bytes;
        const char* text;
        const char* why;
    } cases[] = {
        {0xFFB5F7FF, 0x02000092, 4, "bl 2000000", "BL pair: one call"},
        {0xF80DF000, 0x02000096, 4, "bl 20000b4", ""},
        {0xFFFEF7FF, 0x00000000, 4, "bl 0", "call to itself"},
        {0x0000F7FF, 0x02000000, 2, "bl (first half) lr = 1fff004",
         "a first half alone only sets LR"},
        {0xF7FFF801, 0x02000000, 2, "bl (second half) pc = lr + 2", "the second half alone"},
        {0x0000E800, 0, 2, "undefined 0xe800", "BLX suffix on ARMv5: faults here"},
        {0x0000BE00, 0, 2, "undefined 0xbe00", "BKPT on ARMv5: faults here"},
        {0x00004780, 0, 2, "bx r0", "BLX (register) on ARMv5: BX here"},
        {0x00004607, 0, 2, "mov r7, r0", "two low registers in the high-register form"},
        {0x000046C0, 0, 2, "nop", ""},
        {0x0000DE05, 0, 2, "udf #5", ""},
        {0x0000DFC8, 0, 2, "svc 200", ""},
        {0x0000D0FE, 0x100, 2, "beq.n 100", "conditional branch to itself"},
        {0x0000E7FE, 0x100, 2, "b.n 100", ""},
        {0x0000481A, 0x0400004E, 2, "ldr r0, [pc, #104] @ 40000b8",
         "PC-relative: the word-aligned PC"},
        {0x0000A001, 0x04000070, 2, "add r0, pc, #4 @ 4000078", ""},
        {0x0000BC00, 0, 2, "pop {}", "empty list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        size_t bytes = 0;
        std::string ours = thumb_text(c.halfwords, c.pc, &bytes);
        std::string collapsed;
        for (char ch : ours) {
            if (ch == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
            collapsed += ch;
        }
        EXPECT_EQ(collapsed, c.text) << std::hex << c.halfwords;
        EXPECT_EQ(bytes, c.bytes) << std::hex << c.halfwords;
    }
}

TEST(Disassembler, BranchTargets) {
    const struct {
        uint32_t code;
        uint32_t pc;
        bool thumb;
        bool branch;
        uint32_t target;
        bool link;
    } cases[] = {
        {0xEB000016, 0x04000058, false, true, 0x040000B8, true},
        {0x0AFFFFFC, 0x040000AC, false, true, 0x040000A4, false},
        {0xFA000000, 0x100, false, false, 0, false},  // NV: never taken
        {0xE12FFF1E, 0, false, false, 0, false},      // BX: target in a register
        {0xFFB5F7FF, 0x02000092, true, true, 0x02000000, true},
        {0x0000D0BA, 0x02000088, true, true, 0x02000000, false},
        {0x0000E010, 0x02000090, true, true, 0x020000B4, false},
        {0x0000F7FF, 0x02000000, true, false, 0, false},  // a lone first half
        {0x00004770, 0, true, false, 0, false},
    };
    for (const auto& c : cases) {
        uint32_t target = 0;
        bool link = false;
        EXPECT_EQ(disasm_branch_target(c.code, c.pc, c.thumb, &target, &link), c.branch)
            << std::hex << c.code;
        if (!c.branch) continue;
        EXPECT_EQ(target, c.target) << std::hex << c.code;
        EXPECT_EQ(link, c.link) << std::hex << c.code;
    }
}

// Any word is safe: the text fits DISASM_TEXT_SIZE without being cut, and a
// short buffer gets a terminated prefix of it.
TEST(Disassembler, AnyEncodingFitsAndShortBuffersStayTerminated) {
    uint32_t x = 0x12345678;
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::string full = arm_text(x, x);
        ASSERT_LT(full.size(), DISASM_TEXT_SIZE - 1) << std::hex << x;
        for (size_t size : {size_t(1), size_t(5), size_t(9), full.size(), full.size() + 1}) {
            char small[DISASM_TEXT_SIZE + 1];
            std::memset(small, 'X', sizeof small);
            disasm_arm(x, x, small, size);
            ASSERT_EQ(std::strlen(small), std::min(full.size(), size - 1));
            ASSERT_EQ(full.compare(0, size - 1, small), 0);
            ASSERT_EQ(small[size], 'X') << "wrote past the buffer";
        }
    }
    for (uint32_t h = 0; h < 0x10000; ++h) {
        for (uint32_t next : {0x0000u, 0xF800u, 0xFFFFu}) {
            std::string full = thumb_text(h | (next << 16), h << 8);
            ASSERT_LT(full.size(), DISASM_TEXT_SIZE - 1) << std::hex << h;
        }
    }
    char none[1] = {'X'};
    disasm_arm(0xE1A00000, 0, none, 0);
    EXPECT_EQ(none[0], 'X') << "a zero-size buffer is left alone";
}

}  // namespace

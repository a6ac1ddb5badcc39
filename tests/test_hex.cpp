// Hexadecimal text: exactly the asked number of digits, nothing around them.
#include <gtest/gtest.h>

#include "machine/hex.h"

namespace {

TEST(Hex, ExactDigitsOnly) {
    const struct {
        const char* text;
        size_t digits;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"EEEEEEEE", 8, true, 0xEEEEEEEEu},
        {"0123abCD", 8, true, 0x0123ABCDu},
        {"BCC7B9", 6, true, 0xBCC7B9u},
        {"1f", 2, true, 0x1Fu},
        {"1234567", 8, false, 0},    // too short: stops at the terminator
        {"123456789", 8, false, 0},  // a ninth character
        {"0x12345678", 8, false, 0},
        {" 1234567", 8, false, 0},
        {"+1234567", 8, false, 0},
        {"12345G78", 8, false, 0},
        {"", 1, false, 0},
        {nullptr, 8, false, 0},
        {"123456789", 9, false, 0},  // more than 32 bits is never asked for
        {"1", 0, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t out = 0xDEADBEEF;
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(hex_parse(c.text, c.digits, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.value : 0xDEADBEEFu) << "a failure leaves the value alone";
    }
}

}  // namespace

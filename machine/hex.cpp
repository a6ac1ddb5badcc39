/*
 * Parses fixed-width hexadecimal text digit by digit, in either letter case, building the value
 * most significant digit first and rejecting any text that goes on past the last digit.
 */
#include "machine/hex.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool hex_parse(const char* text, size_t digits, uint32_t& out) {
    if (!text || digits < 1 || digits > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; i++) {
        int d = hex_digit(text[i]);  // the terminator is no digit, so a short text stops here
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    // Example: "1F" with 2 digits gives 0x1F; "1F0" with 2 digits fails here.
    if (text[digits] != '\0') return false;
    out = v;
    return true;
}

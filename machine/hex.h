// Hexadecimal text, as settings, dialogs and command lines write numbers
// (hardware IDs, colours, button bytes).
#pragma once
#include <cstddef>
#include <cstdint>

// Exactly `digits` (1..8) characters 0-9, A-F or a-f and then the end of the
// text; the first digit is the most significant. Anything else (a missing
// text, fewer or more digits, a blank, a sign, a "0x" prefix) fails and
// leaves `out` unchanged.
bool hex_parse(const char* text, size_t digits, uint32_t& out);

// The frames' input as the command line gives it: an input script of button
// words per frame range (--input or --input-file) and raw input bytes, one
// per frame (--input-bytes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Options;

// The input byte's bits, as the program builds it: the buttons and a reset.
constexpr uint8_t INPUT_RESET = 0x80;
constexpr uint8_t INPUT_BUTTONS = 0x1F;

// Both are read, and the script checked, before anything is loaded; the
// bytes per frame are made once the number of frames is known (a played
// movie decides it).
struct InputSource {
    std::string script;
    std::vector<uint8_t> raw_bytes;
};

// Reads the script file and the byte file the options name and checks the
// script. False after saying why on stderr.
bool input_source_read(const Options& o, InputSource& in);

// One input byte per frame: the script's entries, then the raw bytes over
// the frames they reach. Frames that nothing names get 0.
std::vector<uint8_t> input_source_bytes(const InputSource& in, uint64_t frames);

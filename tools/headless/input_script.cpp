/*
 * Turns the command line's input sources into one input byte per frame. input_source_read takes
 * the script from the --input text or, when a file path is set, from that file. It checks the
 * script's syntax by parsing it into an empty vector, and it reads the raw byte file.
 * input_source_bytes later parses the same script into a zero-filled vector of the requested
 * length and lays the raw bytes over its first frames. parse_input_script splits the text into
 * FRAMES:BUTTONS entries and hands the part after the colon to parse_button_word.
 */
#include "tools/headless/input_script.h"

#include <cstdio>
#include <cstring>

#include "machine/hex.h"
#include "machine/platform.h"
#include "tools/headless/options.h"

namespace {

// Accepts "none", "0x" with two hex digits, or names joined by '+', OR-ing each name's bit;
// "up+fire" gives 0x01 | 0x10 = 0x11. Any unknown or empty part fails, such as the one after the
// trailing '+' in "fire+".
bool parse_button_word(const std::string& word, uint8_t& out) {
    if (word == "none") {
        out = 0;
        return true;
    }
    if (word.size() == 4 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        uint32_t v;
        if (!hex_parse(word.c_str() + 2, 2, v)) return false;
        out = uint8_t(v);
        // A hex byte with 0x20 or 0x40 set is refused, so "0x90" (fire plus reset) passes but
        // "0x20" does not.
        return (out & 0x60) == 0;  // bits 5 and 6 are not buttons
    }
    struct Name {
        const char* name;
        uint8_t bit;
    };
    static const Name names[] = {{"up", 0x01},   {"right", 0x02}, {"down", 0x04},
                                 {"left", 0x08}, {"fire", 0x10},  {"reset", INPUT_RESET}};
    out = 0;
    size_t start = 0;
    // Using "<=" lets the part after the last '+' be read, or the whole word when there is no '+'.
    // That last part sets plus to the word's size, so start becomes size + 1 and the loop stops.
    while (start <= word.size()) {
        size_t plus = word.find('+', start);
        if (plus == std::string::npos) plus = word.size();
        const std::string part = word.substr(start, plus - start);
        bool found = false;
        for (const Name& n : names) {
            if (part == n.name) {
                out |= n.bit;
                found = true;
            }
        }
        if (!found) return false;
        start = plus + 1;
    }
    return true;
}

// Fills one input byte per frame. False with `error` naming the bad entry.
bool parse_input_script(const std::string& script, std::vector<uint8_t>& inputs,
                        std::string& error) {
    // With an empty vector, frames is 0 and no entry writes anything, so the call only checks the
    // syntax.
    const uint64_t frames = inputs.size();
    size_t pos = 0, line = 1;
    while (pos < script.size()) {
        const char c = script[pos];
        if (c == '\n') {
            line++;
            pos++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ';') {
            pos++;
            continue;
        }
        if (c == '#') {
            while (pos < script.size() && script[pos] != '\n') pos++;
            continue;
        }
        size_t end = pos;
        while (end < script.size() && std::strchr(" \t\r\n,;#", script[end]) == nullptr) end++;
        const std::string entry = script.substr(pos, end - pos);
        pos = end;

        const std::string where = "line " + std::to_string(line) + ": \"" + entry + "\"";
        // The split is at the first colon, so "1:a:b" hands "a:b" to the button parser, which
        // fails.
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            error = where + " is not FRAMES:BUTTONS";
            return false;
        }
        const std::string range = entry.substr(0, colon);
        uint8_t value;
        if (!parse_button_word(entry.substr(colon + 1), value)) {
            error = where +
                    " names no buttons I know (up, right, down, left, fire, reset, "
                    "none or 0xHH without bits 0x60)";
            return false;
        }
        uint32_t first, last;
        const size_t dash = range.find('-');
        bool ok;
        if (dash == std::string::npos) {
            ok = parse_u32(range.c_str(), 0, UINT32_MAX, first);
            last = first;
        } else if (dash + 1 == range.size()) {
            ok = parse_u32(range.substr(0, dash).c_str(), 0, UINT32_MAX, first);
            last = UINT32_MAX;
        } else {
            // "-5" has an empty left side, which parse_u32 refuses, and "9-3" fails on first <=
            // last.
            ok = parse_u32(range.substr(0, dash).c_str(), 0, UINT32_MAX, first) &&
                 parse_u32(range.substr(dash + 1).c_str(), 0, UINT32_MAX, last) && first <= last;
        }
        if (!ok) {
            error = where + " has no valid frame range (N, N-M or N-)";
            return false;
        }
        // The 64-bit counter cannot wrap when last is UINT32_MAX. Entries apply in text order, so
        // "0-:fire, 5:none" leaves frame 5 at 0.
        for (uint64_t f = first; f <= last && f < frames; f++) inputs[f] = value;
    }
    return true;
}

}  // namespace

bool input_source_read(const Options& o, InputSource& in) {
    in.script = o.input_script;
    std::string script_origin = "--input";
    if (!o.input_file_path.empty()) {
        std::vector<uint8_t> bytes;
        std::string why;
        // 16u << 20 is 16 MiB, passed as the size argument.
        const FileReadStatus status = platform_read_file(o.input_file_path, bytes, 16u << 20, &why);
        if (status != FileReadStatus::Ok) {
            std::fprintf(stderr, "brevel-headless: couldn't read the input script %s: %s\n",
                         o.input_file_path.c_str(), why.c_str());
            return false;
        }
        // A script file replaces any --input text.
        in.script.assign(bytes.begin(), bytes.end());
        script_origin = o.input_file_path;
    }
    if (!in.script.empty()) {
        std::string error;
        std::vector<uint8_t> none;
        if (!parse_input_script(in.script, none, error)) {
            std::fprintf(stderr, "brevel-headless: input script %s, %s\n", script_origin.c_str(),
                         error.c_str());
            return false;
        }
    }
    if (!o.input_bytes_path.empty()) {
        std::string why;
        // The size argument is MAX_FRAMES, one byte per frame.
        if (platform_read_file(o.input_bytes_path, in.raw_bytes, uint64_t(MAX_FRAMES), &why) !=
            FileReadStatus::Ok) {
            std::fprintf(stderr, "brevel-headless: couldn't read the input bytes %s: %s\n",
                         o.input_bytes_path.c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> input_source_bytes(const InputSource& in, uint64_t frames) {
    std::vector<uint8_t> inputs(frames, 0);
    if (!in.script.empty()) {
        std::string error;
        parse_input_script(in.script, inputs, error);  // checked when it was read
    }
    // Raw bytes overwrite the script's values only over their own length. Frames past the file's
    // end keep what the script gave them, and bytes past the frame count are dropped.
    for (size_t f = 0; f < in.raw_bytes.size() && f < inputs.size(); f++) {
        inputs[f] = in.raw_bytes[f];
    }
    return inputs;
}

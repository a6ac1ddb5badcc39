// Shared by the headless runner's tests: the built tool started as a program
// in a temporary folder, what it printed, and the files it wrote.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "machine/platform.h"
#include "temp_dir.h"

namespace headless_test {

using Bytes = std::vector<uint8_t>;

inline const std::string TOOL = BREVEL_HEADLESS_PATH;
inline const std::string DEMO = std::string(BREVEL_FIRMWARE_DIR) + "/demo.bin";
inline const std::string TEST_APP = std::string(BREVEL_FIRMWARE_DIR) + "/app_counter.bin";

// The runs' folders are the tests' shared scratch directory.
using ::TempDir;

inline Bytes read_file(const std::string& path) {
    Bytes out;
    EXPECT_EQ(platform_read_file(path, out, 64 << 20), FileReadStatus::Ok) << path;
    return out;
}

inline std::string read_text(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

inline uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

struct Result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the tool with the given arguments (each single-quoted for the shell).
inline Result run_tool(const TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "'" + TOOL + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + dir.file("stdout") + "' 2>'" + dir.file("stderr") + "' </dev/null";
    const int status = std::system(cmd.c_str());
    Result r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(dir.file("stdout"));
    r.err = read_text(dir.file("stderr"));
    return r;
}

// The value of "key: value" in the digest, from the first line that starts
// with the key.
inline std::string digest_value(const std::string& out, const std::string& key) {
    const std::string needle = key + ": ";
    size_t at = out.find(needle);
    while (at != std::string::npos && at != 0 && out[at - 1] != '\n') at = out.find(needle, at + 1);
    if (at == std::string::npos) return "";
    at += needle.size();
    return out.substr(at, out.find('\n', at) - at);
}

// The output without the lines that start with one of `prefixes`: what is
// left must be equal between runs that end in the same machine state.
inline std::string digest_without(const std::string& out,
                                  std::initializer_list<const char*> prefixes) {
    std::string kept;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        bool keep = true;
        for (const char* prefix : prefixes) keep = keep && line.rfind(prefix, 0) != 0;
        if (keep) kept += line + "\n";
        pos = end + 1;
    }
    return kept;
}

}  // namespace headless_test

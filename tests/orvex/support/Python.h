// Runs a python3 reference script of tests/orvex/support with the given standard input and returns
// its standard output; fails the test when it cannot run.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include "OndrelTestPaths.h"

namespace orvex::test {

// Lets a test compare orvex's results with ones computed in Python. run_python puts the input in a
// temporary file, has a shell feed it to python3 and collects what is printed. lines_of splits
// such text into records, and hex and unhex carry raw bytes through it as text. Failures are
// recorded as non-fatal expectations, so the caller still gets whatever output was read.
inline std::string support_path(const std::string& name) {
    return std::string(ONDREL_SOURCE_DIR) + "/tests/orvex/support/" + name;
}

// `script` is a file name in tests/orvex/support, or "-c" code when it starts with "import".
inline std::string run_python(const std::string& script, const std::string& input) {
    char input_path[] = "/tmp/orvex-python-XXXXXX";
    const int fd = mkstemp(input_path);
    EXPECT_GE(fd, 0);
    { std::ofstream(input_path) << input; }
    close(fd);
    std::string command = "python3 ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Inline code goes through a file of its own, which spares its quotes and newlines any shell
    // escaping.
    if (script.rfind("import", 0) == 0) {
        char code_path[] = "/tmp/orvex-python-code-XXXXXX";
        const int cfd = mkstemp(code_path);
        { std::ofstream(code_path) << script; }
        close(cfd);
        command += std::string(code_path);
    } else {
        command += "'" + support_path(script) + "'";
    }
    command += " < '" + std::string(input_path) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::string out;
    std::array<char, 4096> buf;
    while (pipe && !feof(pipe)) {
        const std::size_t n = fread(buf.data(), 1, buf.size(), pipe);
        out.append(buf.data(), n);
    }
    // pclose waits for the command to end; zero means it exited normally with code 0. A pipe that
    // never opened counts as a failure through -1.
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << "python3 failed: " << command;
    std::filesystem::remove(input_path);
    return out;
}

// Keeps empty lines and a last line without a newline, but a final newline adds no entry:
// "a\n\nb\n" gives "a", "", "b".
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string hex(const auto& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // The cast comes first because a plain char may be negative and would index before the
        // table; 0xaf gives "af".
        out += digits[static_cast<std::uint8_t>(b) >> 4];
        out += digits[static_cast<std::uint8_t>(b) & 0xf];
    }
    return out;
}

inline std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Takes whole pairs only, so "c0f" yields just 0xc0; std::stoi throws when a pair does not
    // start with a hex digit.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace orvex::test

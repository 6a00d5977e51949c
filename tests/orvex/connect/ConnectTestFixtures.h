// Text-format fixtures of tests/fixtures/connect encoded by protoc itself, so that the messages
// under test come from an independent encoder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include "OndrelTestPaths.h"

namespace orvex::test {

// `protoc --encode=<type>` of the fixture `name`, with `proto` from orvex/protocol.
inline std::string protoc_encode(const std::string& name, const std::string& type, const std::string& proto) {
    const std::string command = "protoc --encode=" + type + " -I '" + std::string(ONDREL_SOURCE_DIR) +
                                "/orvex/protocol' " + proto + " < '" + std::string(ONDREL_TEST_FIXTURES) + "/connect/" +
                                name + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe && !feof(pipe)) out.append(buf, fread(buf, 1, sizeof buf, pipe));
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
    return out;
}

// Runs a shell command with `input` on its standard input; gives its standard output.
inline std::string run_command(const std::string& command, const std::string& input) {
    const auto path = std::filesystem::temp_directory_path() / ("orvex-connect-" + std::to_string(::getpid()) + ".in");
    { std::ofstream(path, std::ios::binary) << input; }
    FILE* pipe = popen((command + " < '" + path.string() + "'").c_str(), "r");
    std::string out;
    char buf[4096];
    while (pipe && !feof(pipe)) out.append(buf, fread(buf, 1, sizeof buf, pipe));
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << command;
    std::filesystem::remove(path);
    return out;
}

// The tests' python references run on Debian's python3, which carries python3-protobuf.
inline std::string connect_python(const std::string& script, const std::string& arguments, const std::string& input) {
    return run_command("/usr/bin/python3 '" + std::string(ONDREL_SOURCE_DIR) + "/tests/orvex/connect/support/" + script +
                           "' " + arguments,
                       input);
}

inline std::string transfer_bytes(const std::string& name) {
    return protoc_encode(name, "spotify.player.proto.TransferState", "transfer_state.proto");
}

}  // namespace orvex::test

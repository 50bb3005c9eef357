#pragma once

#include <string>
#include <vector>

// Runs a program with arguments given as bytes. QProcess passes its
// arguments on as UTF-8, so it cannot hand a program a file name that is
// not UTF-8; this can.
struct RawResult {
    bool exited = false; // false: killed by a signal, or stopped at the time limit
    int exitCode = -1;
    std::string out;
    std::string err;
};

// environment: extra NAME=VALUE entries over the test's own environment.
RawResult RunRaw(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, int timeoutMs = 20000);

// The names in a folder, as bytes: Qt's listing leaves out names that are
// not UTF-8.
std::vector<std::string> NamesIn(const std::string& folder);

#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exit_status = -1;  // exit code, or 128 + signal number
    std::string out;       // everything written to standard output
    std::string err;       // everything written to standard error
    bool timed_out = false;
};

// Runs argv[0] (found on PATH) with the given arguments and extra environment,
// collects both output streams and waits at most `timeout`; a process still
// running then is killed.
ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::map<std::string, std::string> &extra_env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Path of the built program (VIRESKAL_BINARY, set by the test harness).
std::string program_path();

// A fresh directory below TEST_TMPDIR (or /tmp), removed by the caller or with it.
std::string make_temp_dir(const std::string &prefix);

// Bare names of the entries of `dir`, sorted; none if it does not exist.
std::vector<std::string> files_in(const std::string &dir);

}  // namespace testsupport

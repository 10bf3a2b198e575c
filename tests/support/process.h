#pragma once

#include <string>
#include <vector>

// Runs programs of the build the way a user would, for the end-to-end tests.

struct ProcessResult {
    int exit_code = -1;      // the code it exited with; -1 when killed or timed out
    bool timed_out = false;
    std::string output;      // standard output and standard error together
};

// Runs argv[0] with its arguments in folder, with the given NAME=VALUE
// settings added to (or, with an empty value, removed from) the environment.
// Killed after timeout_seconds.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment, double timeout_seconds);

// A fresh empty folder under the system's temporary folder.
std::string make_temporary_folder();

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

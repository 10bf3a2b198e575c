#pragma once

#include <string>
#include <vector>

// Runs programs of the build the way a user would, for the end-to-end tests.

struct ProcessResult {
    int exit_code = -1;      // the code it exited with; -1 when killed or timed out
    bool timed_out = false;
    std::string output;      // standard output and standard error together
};

// A program started and not yet waited for.
struct StartedProcess {
    int pid = -1;
    std::string log_path;
};

// Starts argv[0] with its arguments in folder, with the given NAME=VALUE
// settings added to (or, with an empty value, removed from) the environment.
StartedProcess start_process(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment);

// Waits for it to end; kills it after timeout_seconds.
ProcessResult finish_process(const StartedProcess& process, double timeout_seconds);

// Whether it has ended, without waiting or killing it; if so, `result`
// tells how.
bool poll_process(const StartedProcess& process, ProcessResult& result);

// start_process and finish_process in one.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment, double timeout_seconds);

// The processor time a running process has used so far, all its threads,
// in seconds; 0 once it is gone.
double cpu_seconds(int pid);

// The processes whose name (the kernel's, at most 15 characters) is `name`.
std::vector<int> processes_named(const std::string& name);

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the test program exits.
std::string make_temporary_folder();

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

/*
 * Forks and runs a program with its output sent to a log file in a temporary folder, then collects
 * the exit code and that log once the program has ended. A started process is reaped by either
 * finish_process or a successful poll_process, and both delete the log as they read it. Other
 * helpers read /proc for processor time and process names. Temporary folders are remembered in a
 * static list, which an exit handler empties from disk.
 */
#include "support/process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

StartedProcess start_process(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment)
{
    StartedProcess process;
    // Made before the fork, so that parent and child agree on the path.
    process.log_path = make_temporary_folder() + "/output";

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        int log = open(process.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        // Reading standard input gives end of file at once, so the program cannot wait for the
        // terminal.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        for (const std::string& setting : environment) {
            size_t equals = setting.find('=');
            std::string name = setting.substr(0, equals);
            std::string value = setting.substr(equals + 1);
            // "NAME=" removes NAME; it does not set it to an empty string.
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    process.pid = pid;
    return process;
}

// The output, read once the program has ended; its folder goes with it.
static std::string take_output(const StartedProcess& process)
{
    std::string output = read_file(process.log_path);
    unlink(process.log_path.c_str());
    rmdir(process.log_path.substr(0, process.log_path.rfind('/')).c_str());
    return output;
}

ProcessResult finish_process(const StartedProcess& process, double timeout_seconds)
{
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the program still runs, so the deadline is looked at
    // about every 10 ms.
    while (waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(process.pid, SIGKILL);
            // Reaps the killed program, which also ensures that it writes no more before its log
            // is read.
            waitpid(process.pid, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A program ended by a signal has no exit code and keeps the -1.
    if (!result.timed_out && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.output = take_output(process);
    return result;
}

// A true answer comes once: it reaps the process and deletes its log, so a later call returns
// false and finish_process has nothing left to collect.
bool poll_process(const StartedProcess& process, ProcessResult& result)
{
    int status = 0;
    if (waitpid(process.pid, &status, WNOHANG) != process.pid)
        return false;
    result = {};
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.output = take_output(process);
    return true;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment, double timeout_seconds)
{
    return finish_process(start_process(argv, folder, environment), timeout_seconds);
}

double cpu_seconds(int pid)
{
    std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    std::getline(stat, field, ')');  // the name may hold spaces
    long ticks = 0;
    // After the name comes field 3. Fields 14 and 15 are the user and system time in clock ticks:
    // 150 and 50 at 100 ticks a second make 2.0 seconds. A process that is gone reads as an empty
    // file, which ends the loop at 0.
    for (int k = 3; k <= 15 && stat >> field; k++)
        if (k >= 14)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<int> processes_named(const std::string& name)
{
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        // Only the entries made up of digits are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm = read_file("/proc/" + pid + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            found.push_back(std::stoi(pid));
    }
    return found;
}

// Folders made by this test program, removed when it exits. A child forked
// by a death test that exits normally runs the same handler: it leaves
// them to the parent.
static std::vector<std::string> TemporaryFolders;
// The process that made the first folder, and the only one that may delete them.
static pid_t TemporaryFoldersOwner;

static void remove_temporary_folders()
{
    if (getpid() != TemporaryFoldersOwner)
        return;
    std::error_code ignored;
    for (const std::string& folder : TemporaryFolders)
        std::filesystem::remove_all(folder, ignored);
}

std::string make_temporary_folder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/tunnel-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        std::abort();
    // The first folder registers the handler, so it runs once however many follow.
    if (TemporaryFolders.empty()) {
        TemporaryFoldersOwner = getpid();
        std::atexit(remove_temporary_folders);
    }
    TemporaryFolders.push_back(pattern);
    return pattern;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

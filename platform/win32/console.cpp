#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/console.h"

namespace {

bool has_handle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The thread that hands each line written to standard output or error to
// the debugger's output, reading from the other end of their pipe.
HANDLE ForwardThread = nullptr;
bool ForwardsOutput = false;
bool ForwardsError = false;

DWORD WINAPI forward_lines(void* pipe)
{
    std::array<char, 512> buffer;
    std::string line;
    DWORD got = 0;
    while (ReadFile(pipe, buffer.data(), buffer.size(), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; i++) {
            line += buffer[i];
            if (buffer[i] == '\n') {
                OutputDebugStringA(line.c_str());
                line.clear();
            }
        }
    }
    if (!line.empty())
        OutputDebugStringA(line.c_str());
    CloseHandle(pipe);
    return 0;
}

void replace_stream(std::FILE* stream, int descriptor)
{
    _dup2(descriptor, _fileno(stream));
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

void forward_to_debugger(bool output, bool error)
{
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        return;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_TEXT);
    if (descriptor < 0) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return;
    }
    if (output)
        replace_stream(stdout, descriptor);
    if (error)
        replace_stream(stderr, descriptor);
    _close(descriptor);
    ForwardsOutput = output;
    ForwardsError = error;
    ForwardThread = CreateThread(nullptr, 0, forward_lines, read_end, 0, nullptr);
    std::atexit(console_finish);
}

// Runs before main. The object file is always linked: the backend's way out
// of the process calls console_finish.
struct ConsoleSetUp {
    ConsoleSetUp()
    {
        bool output = !has_handle(STD_OUTPUT_HANDLE);
        bool error = !has_handle(STD_ERROR_HANDLE);
        if (!output && !error)
            return;
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            if (output)
                std::freopen("CONOUT$", "w", stdout);
            if (error)
                std::freopen("CONOUT$", "w", stderr);
            return;
        }
        forward_to_debugger(output, error);
    }
};

ConsoleSetUp SetUp;

}  // namespace

void console_finish()
{
    if (!ForwardThread)
        return;
    // Closing the pipe's last writing end lets the thread read to its end.
    if (ForwardsOutput) {
        std::fflush(stdout);
        _close(_fileno(stdout));
    }
    if (ForwardsError) {
        std::fflush(stderr);
        _close(_fileno(stderr));
    }
    WaitForSingleObject(ForwardThread, 2000);
    ForwardThread = nullptr;
}

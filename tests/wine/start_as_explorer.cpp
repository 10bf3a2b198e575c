// start_as_explorer PROGRAM [ARGUMENT...]
//
// Starts PROGRAM as Explorer starts a program that is double-clicked: a
// window program without a console and without standard handles. Until it
// ends, watches for the message boxes it shows; of each, writes on standard
// output its title, whether the program's display window (class "test")
// was still there, and its text, then closes it with its OK button. Exits
// with the program's exit code, or 255 when it cannot be started.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Search {
    DWORD process;
    HWND box;
};

// A visible dialog window of the process: what MessageBox shows.
BOOL CALLBACK find_box(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::array<char, 64> name{};
    GetClassNameA(window, name.data(), name.size());
    if (process != search->process || std::string(name.data()) != "#32770" || !IsWindowVisible(window))
        return TRUE;
    search->box = window;
    return FALSE;
}

std::string text_of(HWND window)
{
    std::array<char, 4096> text{};
    GetWindowTextA(window, text.data(), text.size());
    return text.data();
}

// The box's message: its static control with text (the other holds the icon).
BOOL CALLBACK find_message(HWND child, LPARAM parameter)
{
    std::array<char, 64> name{};
    GetClassNameA(child, name.data(), name.size());
    if (std::string(name.data()) != "Static" || text_of(child).empty())
        return TRUE;
    *reinterpret_cast<std::string*>(parameter) = text_of(child);
    return FALSE;
}

void report_and_close(HWND box)
{
    std::string message;
    EnumChildWindows(box, find_message, reinterpret_cast<LPARAM>(&message));
    bool display_open = FindWindowA("test", nullptr) != nullptr;
    std::printf("box: %s\ndemo window: %s\ntext: %s\n", text_of(box).c_str(), display_open ? "open" : "closed",
                message.c_str());
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    while (IsWindow(box))
        Sleep(50);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: start_as_explorer PROGRAM [ARGUMENT...]\n");
        return 255;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // the lines as written, for Linux to read
    std::string command;
    for (int i = 1; i < argc; i++)
        command += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "start_as_explorer: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 255;
    }
    while (WaitForSingleObject(started.hProcess, 100) == WAIT_TIMEOUT) {
        Search search = {started.dwProcessId, nullptr};
        EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
        if (search.box)
            report_and_close(search.box);
    }
    DWORD exit_code = 255;
    GetExitCodeProcess(started.hProcess, &exit_code);
    std::printf("exit code: %lu\n", exit_code);
    return static_cast<int>(exit_code);
}

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/console.h"

namespace {

// The box's title: the program's name as Windows shows it.
constexpr const char* MESSAGE_TITLE = "Tunnel";
// Every line the program says about a problem begins with its name, which
// the box's title already gives.
constexpr std::string_view LINE_PREFIX = "tunnel: ";

bool has_handle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// One stream without a console: a pipe whose other end a thread of its own
// reads, handing each line to the debugger's output and keeping it for the
// message box.
struct Forward {
    std::FILE* stream = nullptr;
    HANDLE thread = nullptr;
    HANDLE pipe = nullptr;  // the reading end
    std::string said;       // what the stream carried; read once the thread has ended
};

std::array<Forward, 2> Forwards;  // standard output, standard error
bool Finished = false;

DWORD WINAPI forward_lines(void* parameter)
{
    auto* forward = static_cast<Forward*>(parameter);
    std::array<char, 512> buffer;
    std::string line;
    DWORD got = 0;
    while (ReadFile(forward->pipe, buffer.data(), buffer.size(), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; i++) {
            line += buffer[i];
            if (buffer[i] == '\n') {
                OutputDebugStringA(line.c_str());
                forward->said += line;
                line.clear();
            }
        }
    }
    if (!line.empty()) {
        OutputDebugStringA(line.c_str());
        forward->said += line + "\n";
    }
    CloseHandle(forward->pipe);
    return 0;
}

// Points `stream` (standard output or error, descriptor 1 or 2) at
// `handle`, unbuffered. A window program started without standard handles
// has streams without a descriptor at all (-2), which some C libraries'
// freopen refuses (Wine's): the stream is given its descriptor directly.
bool point_stream(std::FILE* stream, HANDLE handle, int mode)
{
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | mode);
    if (descriptor < 0)
        return false;
    int standard = stream == stdout ? 1 : 2;
    _dup2(descriptor, standard);
    _close(descriptor);
    stream->_file = standard;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return true;
}

void forward(Forward& forward, std::FILE* stream)
{
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        return;
    // The lines as written: the box and the debugger's output take "\n".
    if (!point_stream(stream, write_end, _O_BINARY)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return;
    }
    forward.stream = stream;
    forward.pipe = read_end;
    forward.thread = CreateThread(nullptr, 0, forward_lines, &forward, 0, nullptr);
}

// What the streams carried, for the box: the problems without the name
// the title gives, a paragraph each, since the box wraps long lines.
std::string box_text(const std::string& output, const std::string& error)
{
    std::string text = output;
    size_t start = 0;
    while (start < error.size()) {
        size_t end = error.find('\n', start);
        std::string line = error.substr(start, end - start);
        if (line.rfind(LINE_PREFIX, 0) == 0) {
            line.erase(0, LINE_PREFIX.size());
            if (!text.empty())
                text += "\n";
        }
        text += line + "\n";
        start = end == std::string::npos ? error.size() : end + 1;
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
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
            for (std::FILE* stream : {output ? stdout : nullptr, error ? stderr : nullptr}) {
                if (!stream)
                    continue;
                HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
                if (console != INVALID_HANDLE_VALUE && !point_stream(stream, console, _O_TEXT))
                    CloseHandle(console);
            }
            return;
        }
        if (output)
            forward(Forwards[0], stdout);
        if (error)
            forward(Forwards[1], stderr);
        std::atexit(console_finish);
    }
};

ConsoleSetUp SetUp;

}  // namespace

void console_finish()
{
    if (Finished)
        return;
    Finished = true;
    std::array<std::string, 2> said;  // what each stream carried
    for (size_t k = 0; k < Forwards.size(); k++) {
        Forward& forward = Forwards[k];
        if (!forward.thread)
            continue;
        // Closing the pipe's last writing end lets the thread read to its end.
        std::fflush(forward.stream);
        _close(_fileno(forward.stream));
        if (WaitForSingleObject(forward.thread, 2000) == WAIT_OBJECT_0)
            said[k] = std::move(forward.said);
        CloseHandle(forward.thread);
        forward.thread = nullptr;
    }
    std::string text = box_text(said[0], said[1]);
    if (!text.empty())
        MessageBoxA(nullptr, text.c_str(), MESSAGE_TITLE,
                    MB_OK | MB_SETFOREGROUND | (said[1].empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

#include <windows.h>

#include <array>

#include "platform/files.h"

// The ANSI form, as the files are opened with the C library's ANSI names.
std::string files_program_folder()
{
    std::array<char, MAX_PATH + 1> path{};
    DWORD length = GetModuleFileNameA(nullptr, path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "";
    std::string folder(path.data(), length);
    size_t separator = folder.find_last_of("\\/");
    return separator == std::string::npos ? "" : folder.substr(0, separator + 1);
}

// A Windows program keeps its files beside it.
std::string files_data_folder()
{
    return "";
}

const char* files_help_places()
{
    return "from the folder it is started in, or\n"
           "else from the folder tunnel.exe is in: keep them beside it.\n";
}

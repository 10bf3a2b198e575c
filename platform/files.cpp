/*
 * Looks names up by existence alone, opening nothing, and puts the same search into words.
 */
#include "platform/files.h"

#include <filesystem>
#include <system_error>

static bool exists(const std::string& path)
{
    // The error_code overload returns false on failure instead of throwing.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string files_find(const char* name)
{
    if (exists(name))
        return name;
    for (const std::string& folder : {files_program_folder(), files_data_folder()}) {
        if (!folder.empty() && exists(folder + name))
            return folder + name;
    }
    return name;
}

std::string files_places()
{
    std::string data = files_data_folder();
    if (data.empty())
        return "in the working folder or beside the program";
    // Drops the trailing separator; the empty string, undefined for pop_back, has returned
    // already.
    data.pop_back();
    return "in the working folder, beside the program or in " + data;
}

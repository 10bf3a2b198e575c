#include "platform/files.h"

#include <filesystem>
#include <system_error>

std::string files_find(const char* name)
{
    std::error_code error;
    if (std::filesystem::exists(name, error))
        return name;
    std::string folder = files_program_folder();
    if (!folder.empty()) {
        std::string beside = folder + name;
        if (std::filesystem::exists(beside, error))
            return beside;
    }
    return name;
}

#include "capture/output.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_empty_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error) && fs::is_empty(path, error) && !error;
}

}  // namespace

std::string output_check(const std::string& path, const std::string& made, bool folder)
{
    fs::path parent = fs::path(path).parent_path();
    std::string where = parent.empty() ? "." : parent.string();
    std::error_code error;
    if (!fs::exists(where, error))
        return path + ": there is no folder " + where;
    if (!fs::is_directory(where, error))
        return path + ": " + where + " is not a folder";
    if (access(where.c_str(), W_OK | X_OK) != 0)
        return path + ": the folder " + where + " does not take new files";
    if (!folder) {
        if (fs::is_directory(made, error))
            return made + " is a folder";
        return "";
    }
    for (const std::string& name : {made, output_partial(made)})
        if (fs::exists(name, error) && !is_empty_folder(name))
            return "the pictures and sound go into the folder " + name + ", which " +
                   (fs::is_directory(name, error) ? "is not empty" : "is a file");
    return "";
}

std::string output_partial(const std::string& path)
{
    return path + ".part";
}

int32_t output_finish(const std::string& path, std::string& error)
{
    std::error_code failure;
    fs::rename(output_partial(path), path, failure);
    if (failure) {
        error = "cannot rename " + output_partial(path) + " to " + path + ": " + failure.message();
        return 0;
    }
    return 1;
}

void output_discard(const std::string& path)
{
    std::error_code ignored;
    fs::remove_all(output_partial(path), ignored);
}

uint64_t output_size(const std::string& path)
{
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        uintmax_t bytes = fs::file_size(path, error);
        return error ? 0 : bytes;
    }
    uint64_t bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path, error))
        if (entry.is_regular_file(error))
            bytes += entry.file_size(error);
    return bytes;
}

/*
 * Makes test modules by running the build's song tool through the shell, in a folder named after
 * the process id.
 */
#include "support/songs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/paths.h"

namespace {

struct SongFolder {
    std::filesystem::path path;

    SongFolder()
        : path(std::filesystem::temp_directory_path() / ("tunnel-songs-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(path);
    }

    ~SongFolder()
    {
        // The error_code overload reports failure without throwing, which would end the program
        // from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string make_song_file(const std::string& option)
{
    static SongFolder folder;
    // Dropping two dashes turns "--test" into "test.mod"; repeating an option reuses the same
    // path.
    std::string file = (folder.path / (option.empty() ? "TRALLOX.MOD" : option.substr(2) + ".mod")).string();
    std::string command = "'";
    command.append(binary_path("tools/make_song")).append("' ").append(option);
    command.append(" '").append(file).append("'");
    if (std::system(command.c_str()) != 0)
        return "";
    return file;
}

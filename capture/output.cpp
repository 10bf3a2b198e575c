/*
 * Guards the place where a capture's result lands and moves the result there. The path goes
 * through output_check before the work, through output_partial for the name to work under, and
 * then to output_finish, or to output_discard when the result is given up. The check and the
 * finish share in_the_way, so both apply the same rules to what is on disk at that moment. Nothing
 * is remembered between calls, and refusals come back as text.
 */
#include "capture/output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// False for a missing path and for a folder that cannot be read, so an unreadable folder counts as
// occupied.
bool is_empty_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error) && fs::is_empty(path, error) && !error;
}

// The names a capture gives what it writes into a folder: 000000.png,
// 000001.png, ... and audio.wav.
bool is_capture_file_name(const std::string& name)
{
    if (name == "audio.wav")
        return true;
    // "000123.png" has 10 characters, so 6 digits are checked; longer numbers pass too. A name
    // under four characters gives 0 and fails before compare could start past its end.
    size_t digits = name.size() >= 4 ? name.size() - 4 : 0;
    return digits >= 6 && name.compare(digits, 4, ".png") == 0 &&
           std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(digits),
                       [](unsigned char c) { return std::isdigit(c); });
}

// A folder with something in it, and nothing but what a capture writes.
bool is_capture_folder(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_directory(path, error) || fs::is_empty(path, error))
        return false;
    // One foreign entry, or a subfolder even with a fitting name, disqualifies the whole folder,
    // which keeps --overwrite from deleting other work.
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (!entry.is_regular_file(error) || !is_capture_file_name(entry.path().filename().string()))
            return false;
    // A folder that cannot be opened gives a loop without entries; the error keeps it from passing
    // as a capture.
    return !error;
}

// Why a folder of pictures and sound cannot be made at `name`, or "" when
// nothing is there or an empty folder is. `replaceable`: an earlier
// capture there would be replaced with --overwrite.
std::string folder_taken(const std::string& name, bool replaceable)
{
    std::error_code error;
    // symlink_status looks at a link itself, so a link to nowhere still counts as something in the
    // way.
    if (!fs::exists(fs::symlink_status(name, error)) || is_empty_folder(name))
        return "";
    const char* which = !fs::is_directory(name, error)             ? "is a file"
                        : replaceable && is_capture_folder(name) ? "holds an earlier capture: give --overwrite to replace it"
                                                                 : "is not empty";
    return "the pictures and sound go into the folder " + name + ", which " + which;
}

// Why the output cannot take the name `made`, or "".
std::string in_the_way(const std::string& made, bool folder, bool overwrite)
{
    std::error_code error;
    if (folder)
        return overwrite && is_capture_folder(made) ? "" : folder_taken(made, true);
    // Refused even with `overwrite`: a rename cannot put a file in a folder's place.
    if (fs::is_directory(made, error))
        return made + " is a folder";
    if (!overwrite && fs::exists(fs::symlink_status(made, error)))
        return made + " is there already: give --overwrite to replace it";
    return "";
}

// Takes an earlier capture's folder away: its pictures and sound, then the
// folder itself, which fails if anything else has come into it.
int32_t remove_capture_folder(const fs::path& path, std::string& error)
{
    std::error_code failure;
    // The names are collected first, because removing entries during the walk would leave it
    // unspecified what the iterator still sees.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, failure))
        if (is_capture_file_name(entry.path().filename().string()))
            files.push_back(entry.path());
    // The test keeps the first failure: a later successful remove would clear it.
    for (const fs::path& file : files)
        if (!failure)
            fs::remove(file, failure);
    if (!failure)
        fs::remove(path, failure);
    if (failure)
        error = "cannot replace the earlier capture in " + path.string() + ": " + failure.message();
    return !failure;
}

}  // namespace

std::string output_check(const std::string& path, const std::string& made, bool folder, bool overwrite)
{
    fs::path parent = fs::path(path).parent_path();
    // A bare "clip.mp4" has no parent part and means the current folder.
    std::string where = parent.empty() ? "." : parent.string();
    std::error_code error;
    if (!fs::exists(where, error))
        return path + ": there is no folder " + where;
    if (!fs::is_directory(where, error))
        return path + ": " + where + " is not a folder";
    // Creating an entry in a folder takes both write and search permission.
    if (access(where.c_str(), W_OK | X_OK) != 0)
        return path + ": the folder " + where + " does not take new files";
    std::string problem = in_the_way(made, folder, overwrite);
    // Leftovers under a folder's temporary name block the capture even with `overwrite`, hence the
    // false.
    if (problem.empty() && folder)
        problem = folder_taken(output_partial(made), false);
    return problem;
}

// Appended to the whole name, "clip.mp4" giving "clip.mp4.part", so the final rename stays within
// one folder.
std::string output_partial(const std::string& path)
{
    return path + ".part";
}

int32_t output_finish(const std::string& path, bool overwrite, std::string& error)
{
    std::error_code failure;
    // What was made tells whether this is a folder or a file; the caller does not pass it.
    bool folder = fs::is_directory(output_partial(path), failure);
    error = in_the_way(path, folder, overwrite);
    if (!error.empty())
        return 0;
    // A rename cannot replace a folder with files in it, so the earlier capture goes first.
    // in_the_way has already refused one without `overwrite`; an empty folder is left for the
    // rename to replace.
    if (folder && is_capture_folder(path) && !remove_capture_folder(path, error))
        return 0;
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
        // A missing or unreadable file counts as 0 bytes.
        return error ? 0 : bytes;
    }
    uint64_t bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path, error))
        if (entry.is_regular_file(error))
            bytes += entry.file_size(error);
    return bytes;
}

#include "demo/assets.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "image/png_loader.h"
#include "platform/files.h"

static std::string not_found() { return "not found " + files_places(); }

static bool exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The first code recorded decides: later ones follow from it.
static const char* png_problem()
{
    switch (png_error_count() > 0 ? png_error(0) : 0) {
    case PNG_ERR_SIGNATURE:
        return "not a PNG file";
    case PNG_ERR_OPEN:
        return "cannot be read";
    case PNG_ERR_HEADER:
        return "a PNG this loader does not read (16 bits per sample, interlaced, or over 16,777,216 pixels)";
    default:
        return "its image data is damaged";
    }
}

Image32* assets_load_logo(std::string& problem)
{
    std::string path = files_find(LOGO_FILE);
    Image32* logo = png_load(path.c_str());
    problem.clear();
    std::error_code error;
    if (!logo)
        problem = !exists(path) ? not_found() : std::filesystem::is_directory(path, error) ? "a folder, not a file" : png_problem();
    return logo;
}

std::string assets_logo_note(const Image32* logo)
{
    if (!logo || (logo->width == FRAME_WIDTH && logo->height == FRAME_HEIGHT))
        return "";
    return std::to_string(logo->width) + "x" + std::to_string(logo->height) + ", not " +
           std::to_string(FRAME_WIDTH) + "x" + std::to_string(FRAME_HEIGHT) +
           ": only the part that overlaps the picture is drawn";
}

MusicSong* assets_load_song(std::string& problem)
{
    std::string path = files_find(SONG_FILE);
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    const char* why = music_song_problem(song);
    problem = !why ? "" : exists(path) ? why : not_found();
    return song;
}

std::string assets_song_note(const MusicSong* song)
{
    const char* damage = music_song_damage(song);
    return damage ? damage : "";
}

bool assets_found(const char* name)
{
    return exists(files_find(name));
}

void assets_say(const char* file, const std::string& problem, const char* consequence)
{
    if (problem.empty())
        return;
    if (consequence)
        std::fprintf(stderr, "tunnel: %s: %s; %s\n", file, problem.c_str(), consequence);
    else
        std::fprintf(stderr, "tunnel: %s: %s\n", file, problem.c_str());
}

void assets_say_if_unheard()
{
    if (const char* silent = music_output_problem())
        std::fprintf(stderr, "tunnel: no sound: %s; the song runs silently, in time\n", silent);
}

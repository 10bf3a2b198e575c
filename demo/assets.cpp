/*
 * Loads the logo and the song and words whatever went wrong with them. Each loader finds a path,
 * tries to load it, and only after a failure asks the file system whether the file was there at
 * all. Reasons and notes travel as strings in which "" means nothing to report, so callers can
 * hand them straight to the printing function, which then stays silent.
 */
#include "demo/assets.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "image/png_loader.h"
#include "platform/files.h"

static std::string not_found() { return "not found " + files_places(); }

static bool exists(const std::string& path)
{
    // The error_code overload reports failure instead of throwing; a path that cannot be examined
    // therefore counts as absent.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

static std::string number(uint32_t value) { return std::to_string(value); }

static std::string size_text(uint32_t width, uint32_t height) { return number(width) + "x" + number(height); }

// The one cause of the last failed load, in a few words.
static std::string png_problem()
{
    PngFailure failure = png_failure();
    // The meaning of the two numbers depends on the fault: rows present and rows expected for
    // CutShort, width and height for TooLarge. With 50 and 200, CutShort reads "cut short (50 of
    // its 200 rows)".
    uint32_t first = failure.first, second = failure.second;
    switch (failure.fault) {
    case PngFault::CannotRead: return "cannot be read";
    case PngFault::Empty: return "the file is empty";
    case PngFault::NotPng: return "not a PNG file";
    case PngFault::CutShort:
        // A total of 0 rows means the height was never learned, so no row count can be given.
        if (second == 0)
            return "cut short before the end of its image header";
        return "cut short (" + number(first) + " of its " + number(second) + " rows)";
    case PngFault::BitDepth:
        // PNG does define 16 bits, so that depth is described as the demo's limit and not as an
        // error in the file.
        if (first == 16)
            return "16 bits per sample, where the demo reads at most 8";
        return "a bit depth of " + number(first) + ", which PNG does not have";
    case PngFault::DepthForColour:
        return number(first) + " bits per sample with colour type " + number(second) + ", which PNG does not allow";
    case PngFault::ColourType: return "colour type " + number(first) + ", which PNG does not have";
    case PngFault::Compression: return "compression method " + number(first) + ", which PNG does not have";
    case PngFault::Filter: return "filter method " + number(first) + ", which PNG does not have";
    case PngFault::Interlaced:
        if (first == 1)
            return "interlaced, which the demo does not read";
        return "interlace method " + number(first) + ", which PNG does not have";
    case PngFault::TooLarge:
        return size_text(first, second) + ", larger than the demo takes (" + number(PNG_MAX_SIDE) + " a side, " +
               number(PNG_MAX_PIXELS) + " pixels in all)";
    case PngFault::NoPixels: return size_text(first, second) + ": an image without pixels";
    case PngFault::DataBeforeHeader: return "its image data comes before its image header";
    case PngFault::NoImageData: return "no image data";
    case PngFault::ShortData:
        return "its image data holds " + number(first) + " of its " + number(second) + " rows";
    case PngFault::OutOfMemory: return "not enough memory to load it";
    // These leave the switch for the general wording below, which also keeps the function from
    // ending without a value.
    case PngFault::Damaged:
    case PngFault::None: break;
    }
    return "its image data is damaged";
}

Image32* assets_load_logo(std::string& problem)
{
    std::string path = files_find(LOGO_FILE);
    Image32* logo = png_load(path.c_str());
    problem.clear();
    std::error_code error;
    // From the most basic cause to the most detailed: absent, then a folder of that name, and only
    // then the decoder's own reason.
    if (!logo)
        problem = !exists(path) ? not_found() : std::filesystem::is_directory(path, error) ? "a folder, not a file" : png_problem();
    return logo;
}

std::string assets_logo_note(const Image32* logo)
{
    // A null logo gets no note, since its load has already produced a problem. A 400 by 100 logo
    // gives "400x100, not 320x200" and the rest.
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
    // A missing file takes precedence over the player's reason, which would describe only the
    // consequence.
    problem = !why ? "" : exists(path) ? why : not_found();
    return song;
}

std::string assets_song_note(const MusicSong* song)
{
    const char* damage = music_song_damage(song);
    // A std::string must not be built from a null pointer, so null becomes "" here.
    return damage ? damage : "";
}

bool assets_found(const char* name)
{
    // Only existence is tested: a damaged file, or a folder of that name, also counts as found.
    return exists(files_find(name));
}

void assets_say(const char* file, const std::string& problem, const char* consequence)
{
    if (problem.empty())
        return;
    // For example "tunnel: logo.png: not a PNG file; the demo runs without its logo"; without a
    // consequence the line ends after the problem.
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

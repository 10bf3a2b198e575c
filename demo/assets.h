#pragma once

// The demo's two files, "logo.png" and "TRALLOX.MOD": read from the working
// folder as designed, or else from beside the program or from the installed
// data folder (platform/files.h). When one cannot be used, the reason comes
// back in a few words for the one line a person is told.

#include <string>

#include "common/types.h"
#include "platform/music.h"

constexpr const char* LOGO_FILE = "logo.png";
constexpr const char* SONG_FILE = "TRALLOX.MOD";

// What the show does without each, as its line says.
constexpr const char* WITHOUT_LOGO = "the demo runs without its logo";
constexpr const char* WITHOUT_SONG = "no music, and the demo runs until Escape";

// The logo, or null with the reason in `problem`. The record is the
// caller's, released with std::free.
Image32* assets_load_logo(std::string& problem);

// A logo whose size is not the frame's is drawn where the two overlap: ""
// for a logo of the frame's size, otherwise a note saying so.
std::string assets_logo_note(const Image32* logo);

// The song, loaded with FMUSIC_LoadSong; `problem` says why it plays
// nothing, or is "" when it loaded. Null only when memory runs out.
MusicSong* assets_load_song(std::string& problem);

// What is missing from a song that loaded: "" when nothing is known to be,
// otherwise a note saying so.
std::string assets_song_note(const MusicSong* song);

// Whether the file is there to be read, in the working folder or beside
// the program.
bool assets_found(const char* name);

// The one line on standard error that tells a person what is wrong with a
// file and what follows from it (consequence may be null); nothing when
// `problem` is "".
void assets_say(const char* file, const std::string& problem, const char* consequence);

// The one line that says why the playing song is not heard, if it is not.
void assets_say_if_unheard();

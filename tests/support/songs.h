#pragma once

#include <string>

// Runs the song tool of the build (tools/make_song) and returns the path of
// the module it wrote into this process's temporary folder, or "" when the
// tool failed. `option` is "" for the song, "--test" for the 12-order
// module that wraps after order 10 every 2.4 s, "--loop-test" for the
// 6-order one that never reaches order 10, "--logo-test" for the 40-order
// one that passes order 14 and wraps every 8 s. The folder goes at exit.
std::string make_song_file(const std::string& option);

#pragma once

// Where a capture's result goes: a file (the video, the picture) or, when
// there is no ffmpeg, a folder of pictures and sound. It is made under a
// temporary name beside its own, PATH.part, and takes its own name only
// when complete, so that a failed or interrupted capture leaves nothing
// that looks finished.

#include <cstdint>
#include <string>

// Looks before any work. The folder that `path` names a file in must exist
// and take new files, and the name of what is made there, `made` (`path`
// itself, or the folder of pictures and sound), must be free for it:
// nothing at all in the way of a file, unless `overwrite` allows a file
// there to be replaced; no file, and no folder with anything in it, in the
// way of a folder, nor at the temporary name of a folder, except that
// `overwrite` allows an earlier capture's folder (000000.png... and
// audio.wav, nothing else) to be replaced. "" when all is well, otherwise
// the reason.
std::string output_check(const std::string& path, const std::string& made, bool folder, bool overwrite);

// The temporary name the output is made under.
std::string output_partial(const std::string& path);

// Gives the complete output its own name, looking again as output_check
// did, since a capture takes a while: what `overwrite` allows to be
// replaced is replaced. 1 when done; 0 with the reason in `error`.
int32_t output_finish(const std::string& path, bool overwrite, std::string& error);

// Removes the output made under the temporary name, a file or a folder
// with everything in it.
void output_discard(const std::string& path);

// The bytes of a file, or of all the files in a folder.
uint64_t output_size(const std::string& path);

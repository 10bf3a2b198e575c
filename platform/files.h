#pragma once

// Where the programs find the files they read by name: the working folder
// first, as the demo was designed, then the folder the program itself is
// in, so that it runs from anywhere, then the folder an installed copy
// keeps them in.

#include <string>

// The folder that holds the running program, with a trailing separator,
// or "" where the platform cannot tell.
std::string files_program_folder();

// The folder an installed program's files are in, a setting of the build,
// with a trailing separator; "" where programs are not installed that way.
std::string files_data_folder();

// The path to open for `name`: `name` itself when the working folder has
// it, otherwise the first of the program folder's and the data folder's
// copies that is there, otherwise `name` again (so that opening it reports
// the working folder's error).
std::string files_find(const char* name);

// Where files_find looks, in words, for the line that says a file is
// missing: "in the working folder, beside the program or in FOLDER".
std::string files_places();

// Where files_find looks, as the --help text says it after "It reads
// logo.png and TRALLOX.MOD ", in the words of the platform: lines of at
// most 72 columns, each ending in "\n". (The page has no command line.)
const char* files_help_places();

#pragma once

// Where the program finds the files it reads by name: the working folder
// first, as the demo was designed, then the folder the program itself is
// in, so that it runs from anywhere.

#include <string>

// The folder that holds the running program, with a trailing separator,
// or "" where the platform cannot tell.
std::string files_program_folder();

// The path to open for `name`: `name` itself when the working folder has
// it, otherwise the program folder's copy when there is one, otherwise
// `name` again (so that opening it reports the working folder's error).
std::string files_find(const char* name);

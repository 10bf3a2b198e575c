/*
 * Names the places to look for files, as folder strings to put before a file name.
 */
#include <SDL.h>

#include "platform/files.h"

std::string files_program_folder()
{
    char* base = SDL_GetBasePath();
    if (!base)
        return "";
    // Copied first, because SDL's string must be freed here.
    std::string folder = base;
    SDL_free(base);
    return folder;
}

std::string files_data_folder()
{
    return TUNNEL_DATA_DIR "/";
}

const char* files_help_places()
{
    return "from the working folder, or else from\n"
           "beside the program, or from the folder it was installed with.\n";
}

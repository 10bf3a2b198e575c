#include <SDL.h>

#include "platform/files.h"

std::string files_program_folder()
{
    char* base = SDL_GetBasePath();
    if (!base)
        return "";
    std::string folder = base;
    SDL_free(base);
    return folder;
}

std::string files_data_folder()
{
    return TUNNEL_DATA_DIR "/";
}

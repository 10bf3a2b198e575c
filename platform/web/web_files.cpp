#include "platform/files.h"

// The page places the files it fetched in the program's working folder;
// there is no folder of the program besides.
std::string files_program_folder()
{
    return "";
}

std::string files_data_folder()
{
    return "";
}

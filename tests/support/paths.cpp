/*
 * Joins a relative path onto a root folder fixed when the tests are compiled.
 */
#include "support/paths.h"

std::string source_path(const std::string& relative)
{
    return std::string(TUNNEL_SOURCE_DIR) + "/" + relative;
}

std::string binary_path(const std::string& relative)
{
    return std::string(TUNNEL_BINARY_DIR) + "/" + relative;
}

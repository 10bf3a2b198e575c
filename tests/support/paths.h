#pragma once

#include <string>

// Where the tests find the project's files, the shared test data and the
// programs of the build.
std::string source_path(const std::string& relative);  // under the checkout
std::string shared_path(const std::string& relative);  // under TUNNEL_SHARED_DIR, ../shared unless set
std::string binary_path(const std::string& relative);  // under the build folder

#pragma once

#include <string>

// Where the tests find the project's files (the test data among them) and
// the programs of the build.
std::string source_path(const std::string& relative);  // under the checkout
std::string binary_path(const std::string& relative);  // under the build folder

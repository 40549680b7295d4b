#pragma once

// Header-only file helpers shared by the test suites of every layer.

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace umbx_test
{

// Whole content of the file at aPath, read as bytes; empty when it cannot be opened.
inline std::string readFile(const std::string& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// True when something exists at aPath.
inline bool fileExists(const std::string& aPath)
{
    struct stat status;
    return stat(aPath.c_str(), &status) == 0;
}

} // namespace umbx_test

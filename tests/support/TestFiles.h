#pragma once

// Header-only file helpers shared by the test suites of every layer.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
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

// Names in the folder aPath other than "." and "..", in the order the folder lists them.
inline std::vector<std::string> folderEntries(const std::string& aPath)
{
    std::vector<std::string> names;
    if (DIR* folder = opendir(aPath.c_str()))
    {
        while (const dirent* entry = readdir(folder))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(folder);
    }
    return names;
}

} // namespace umbx_test

// Keeps the layers honest: a file may include headers of its own layer and of
// the layers below, never above; the foundations and the attenuation data
// never include OpenGL. Each file's layer is the target whose CMake source
// list names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path root = fs::path(UMBX_TEST_DATA_DIR).parent_path().parent_path();

struct Layer
{
    const char* list; // CMake file holding the layer's source list
    const char* base; // folder its entries are relative to
    bool gl_allowed;
};

// Lowest first.
const Layer layers[] = {
    {"source/umbx/core.cmake", "source/umbx", false},
    {"source/umbx/gl.cmake", "source/umbx", true},
    {"source/umbx/physics.cmake", "source/umbx", false},
    {"source/umbx/scene.cmake", "source/umbx", true},
    {"source/umbx/renderer.cmake", "source/umbx", true},
    {"source/SimpleUMBX/CMakeLists.txt", "source/SimpleUMBX", true},
    {"apps/skiascan/CMakeLists.txt", "apps/skiascan", true},
};

std::string read(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// File name (without folder) -> rank of the layer that lists it.
std::map<std::string, int> fileLayers(std::vector<std::pair<fs::path, int>>& files)
{
    std::map<std::string, int> by_name;
    const std::regex entry(R"(([A-Za-z0-9_./]+\.(h|hpp|inl|cpp)))");
    for (int rank = 0; rank < int(std::size(layers)); ++rank)
    {
        const std::string text = read(root / layers[rank].list);
        for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
        {
            const fs::path p = root / layers[rank].base / (*it)[1].str();
            if (!fs::exists(p))
                continue;
            by_name.emplace(p.filename().string(), rank);
            files.emplace_back(p, rank);
        }
    }
    return by_name;
}
} // namespace

TEST(Layering, IncludesPointDownOnly)
{
    std::vector<std::pair<fs::path, int>> files;
    const auto by_name = fileLayers(files);
    ASSERT_FALSE(files.empty());

    const std::regex include(R"(#\s*include\s*["<]([^">]+)[">])");
    for (const auto& [path, rank] : files)
    {
        const std::string text = read(path);
        for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it)
        {
            const std::string target = (*it)[1].str();
            if (!layers[rank].gl_allowed)
                EXPECT_TRUE(target.rfind("GL/", 0) != 0 && target.rfind("GLFW/", 0) != 0)
                    << path << " includes " << target;
            const auto found = by_name.find(fs::path(target).filename().string());
            if (found != by_name.end())
                EXPECT_LE(found->second, rank)
                    << path << " includes " << target << " from " << layers[found->second].list;
        }
    }
}

TEST(Layering, EveryLibraryHeaderIsInASourceList)
{
    std::vector<std::pair<fs::path, int>> files;
    const auto by_name = fileLayers(files);
    for (const auto& e : fs::directory_iterator(root / "source/umbx/include/Umbravis"))
        EXPECT_TRUE(by_name.count(e.path().filename().string()))
            << e.path() << " is listed in no layer's CMake file";
}

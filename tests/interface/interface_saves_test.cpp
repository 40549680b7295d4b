// The interface's numbered result files are written whole or not at all: a save
// that fails part-way (a child process with a small file size limit) leaves no
// file of the generated name and an earlier file of that name as it was.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimpleUMBX.h"
#include "Umbravis/Exception.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace
{

const char* const kChildFlag = "UMBX_INTERFACE_SAVES_CHILD";

std::string folder()
{
    return ::testing::TempDir() + "umbx_interface_saves/";
}

// The sinogram and projection set need no read-back, so they are saved without a
// renderer: empty images, whose headers alone exceed the 16-byte limit.
TEST(InterfaceSavesChild, FailingSaves)
{
    if (!std::getenv(kChildFlag))
        GTEST_SKIP() << "runs in a child process of InterfaceSaves";
    ASSERT_EQ(chdir(folder().c_str()), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(umbx::saveLastSinogram(), Umbravis::Exception);
    EXPECT_THROW(umbx::saveLastProjectionSet(), Umbravis::Exception);
    EXPECT_THROW(umbx::saveLastProjectionSet("named.mhd"), Umbravis::Exception);
}

TEST(InterfaceSaves, FailedSaveLeavesNoFileOrTheEarlierFile)
{
    if (std::getenv(kChildFlag))
        GTEST_SKIP();
    fs::remove_all(folder());
    fs::create_directories(folder());
    std::ofstream(folder() + "projection_set-0.mha") << "earlier";
    std::ofstream(folder() + "named.raw") << "earlier data";

    const umbx_test::ChildRun run =
        umbx_test::runChildTest(kChildFlag, "InterfaceSavesChild", "FailingSaves");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"named.raw", "projection_set-0.mha"}));
    EXPECT_EQ(umbx_test::readFile(folder() + "projection_set-0.mha"), "earlier");
    EXPECT_EQ(umbx_test::readFile(folder() + "named.raw"), "earlier data");
}

} // namespace

// The interface's numbered result files are written whole or not at all: a save
// that fails part-way (a child process with a small file size limit) leaves no
// file of the generated name and an earlier file of that name as it was. A result
// that was never computed is neither handed out nor saved.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "interface/InterfaceTestSupport.h"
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
// renderer: small images given to it as if computed, whose headers alone exceed the
// 16-byte limit.
TEST(InterfaceSavesChild, FailingSaves)
{
    if (!std::getenv(kChildFlag))
        GTEST_SKIP() << "runs in a child process of InterfaceSaves";
    ASSERT_EQ(chdir(folder().c_str()), 0);
    umbx::g_xray_renderer.getSinogramImage() = Umbravis::Image<float>(4, 3, 2, 1.0f);
    umbx::g_xray_renderer.getProjectionSetImage() = Umbravis::Image<float>(4, 2, 3, 1.0f);
    umbx::g_sinogram_computed = umbx::g_projection_set_computed = true;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const auto& save :
         std::vector<std::function<void()>>{[] { umbx::saveLastSinogram(); },
                                            [] { umbx::saveLastProjectionSet(); },
                                            [] { umbx::saveLastProjectionSet("named.mhd"); }})
    {
        const std::string text = umbx_test::thrownText(save);
        EXPECT_NE(text, "");
        EXPECT_EQ(text.find("computed"), std::string::npos) << text; // a write failure
    }
}

// Nothing computed (no renderer at all): every fetch and save of a result refuses,
// saying which result is missing, and writes no file, not even a temporary one.
TEST(InterfaceSavesChild, NothingComputed)
{
    if (!std::getenv(kChildFlag))
        GTEST_SKIP() << "runs in a child process of InterfaceSaves";
    ASSERT_EQ(chdir((folder() + "empty").c_str()), 0);
    const std::string xray = "No X-ray image has been computed yet.";
    const std::string lbuffer = "No L-buffer has been computed yet.";
    const std::string cumulated = "No cumulated L-buffer has been computed yet.";
    const std::string sinogram = "No sinogram has been computed yet.";
    const std::string set = "No projection set has been computed yet.";
    const std::vector<std::pair<std::function<void()>, std::string>> calls = {
        {[] { umbx::getLastImage(); }, xray},
        {[] { umbx::saveLastXRayImage(); }, xray},
        {[] { umbx::saveLastXRayImage("x.mha"); }, xray},
        {[] { umbx::getLastLBuffer(); }, lbuffer},
        {[] { umbx::saveLastLBuffer(); }, lbuffer},
        {[] { umbx::saveLastLBuffer("l.mhd"); }, lbuffer},
        {[] { umbx::saveLastCumulatedLBuffer(); }, cumulated},
        {[] { umbx::saveLastCumulatedLBuffer("c.tif"); }, cumulated},
        {[] { umbx::getLastSinogram(); }, sinogram},
        {[] { umbx::saveLastSinogram(); }, sinogram},
        {[] { umbx::saveLastSinogram("s.mhd"); }, sinogram},
        {[] { umbx::getLastProjectionSet(); }, set},
        {[] { umbx::saveLastProjectionSet(); }, set},
        {[] { umbx::saveLastProjectionSet("p.raw.gz"); }, set}};
    for (const auto& [call, message] : calls)
    {
        const std::string text = umbx_test::thrownText(call);
        EXPECT_EQ(text.substr(0, text.find('\n')), "Error: " + message);
    }
    EXPECT_EQ(umbx_test::folderEntries("."), std::vector<std::string>{});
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

    std::vector<std::string> names = umbx_test::folderEntries(folder());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"named.raw", "projection_set-0.mha"}));
    EXPECT_EQ(umbx_test::readFile(folder() + "projection_set-0.mha"), "earlier");
    EXPECT_EQ(umbx_test::readFile(folder() + "named.raw"), "earlier data");
}

TEST(InterfaceSaves, NothingComputedIsRefusedAndWritesNothing)
{
    if (std::getenv(kChildFlag))
        GTEST_SKIP();
    fs::remove_all(folder() + "empty");
    fs::create_directories(folder() + "empty");
    const umbx_test::ChildRun run =
        umbx_test::runChildTest(kChildFlag, "InterfaceSavesChild", "NothingComputed");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(umbx_test::folderEntries(folder() + "empty"), std::vector<std::string>{});
}

} // namespace

// Writes under a temporary name that becomes the destination only on commit.
#include <gtest/gtest.h>

#include "Umbravis/AtomicFile.h"
#include "support/TestFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using Umbravis::AtomicFile;

namespace
{
struct AtomicFileTest : ::testing::Test
{
    fs::path folder;
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("umbx_atomic_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::size_t entries() const
    {
        return std::size_t(std::distance(fs::directory_iterator(folder), {}));
    }
};
} // namespace

TEST_F(AtomicFileTest, CommitReplacesTheDestinationAndAbandonKeepsTheOldFile)
{
    const std::string target = (folder / "a.txt").string();
    std::ofstream(target) << "old";
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.created());
        EXPECT_EQ(fs::path(file.path()).parent_path(), folder);
        std::ofstream(file.path()) << "half";
        // Abandoned: the destination keeps its complete earlier content.
    }
    EXPECT_EQ(umbx_test::readFile(target), "old");
    EXPECT_EQ(entries(), 1u);

    {
        AtomicFile file(target);
        ASSERT_TRUE(file.created());
        std::ofstream(file.path()) << "new";
        EXPECT_EQ(umbx_test::readFile(target), "old");
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(umbx_test::readFile(target), "new");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, BareNamesAndUmaskPermissions)
{
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    const mode_t old_mask = ::umask(022);
    {
        AtomicFile file("bare.bin");
        ASSERT_TRUE(file.created());
        EXPECT_EQ(file.path().find('/'), std::string::npos);
        ASSERT_TRUE(file.commit());
    }
    ::umask(old_mask);
    fs::current_path(previous);
    struct stat status
    {
    };
    ASSERT_EQ(::stat((folder / "bare.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(AtomicFileTest, FailuresLeaveNothing)
{
    // A folder that does not exist: nothing can be created.
    AtomicFile missing((folder / "no" / "such.txt").string());
    EXPECT_FALSE(missing.created());
    EXPECT_FALSE(missing.commit());

    // A destination that is a non-empty folder cannot be replaced: the rename fails
    // and the temporary file is removed.
    fs::create_directories(folder / "dir" / "inner");
    {
        AtomicFile file((folder / "dir").string());
        ASSERT_TRUE(file.created());
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(fs::is_directory(folder / "dir" / "inner"));
}

TEST_F(AtomicFileTest, LinksAreWrittenThroughAndDevicesDirectly)
{
    // A link to a regular file: the file it names is replaced, the link stays.
    const fs::path target = folder / "target.txt";
    std::ofstream(target) << "old";
    fs::create_symlink(target, folder / "link.txt");
    {
        AtomicFile file((folder / "link.txt").string());
        ASSERT_TRUE(file.created());
        std::ofstream(file.path()) << "new";
        ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_EQ(umbx_test::readFile(target.string()), "new");
    EXPECT_EQ(entries(), 2u);

    // A device cannot be replaced: it is written as it is and stays a device.
    {
        AtomicFile file("/dev/null");
        ASSERT_TRUE(file.created());
        EXPECT_EQ(file.path(), "/dev/null");
        std::ofstream(file.path()) << "nothing";
        EXPECT_TRUE(file.commit());
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    {
        AtomicFile abandoned("/dev/null");
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

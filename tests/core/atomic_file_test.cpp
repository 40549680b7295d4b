// Writes under a temporary name that becomes the destination only on commit, and
// treats what it writes over as a careful editor does: as root and, in children
// that become the user "nobody", as an unprivileged user.
#include <gtest/gtest.h>

#include "Umbravis/AtomicFile.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        folder =
            fs::temp_directory_path() / ("umbx_atomic_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Every test user may reach the folder; what it may write is set per test.
        fs::permissions(folder, fs::perms(0755));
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

// A name as long as the folder allows gets a temporary name that fits too: hidden,
// the name's start cut short, never inside a UTF-8 character, and still unique when
// two names differ only past the cut. One byte more is refused, as a direct write is.
TEST_F(AtomicFileTest, NamesOfTheLongestLengthAreWritten)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 40);
    const std::size_t longest = std::size_t(limit);
    std::string accents; // two-byte characters
    while (accents.size() + 2 < longest)
        accents += "\xc3\xa9";
    // The cut falls inside a character in one of the two accented names.
    const std::vector<std::string> names = {std::string(longest, 'n'),
                                            std::string(longest - 1, 'n') + "t", "x" + accents,
                                            accents + "x"};
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (const std::string& name : names)
    {
        ASSERT_EQ(name.size(), longest);
        files.push_back(std::make_unique<AtomicFile>((folder / name).string()));
        const AtomicFile& file = *files.back();
        ASSERT_TRUE(file.created()) << std::strerror(errno);
        const fs::path temporary(file.path());
        EXPECT_EQ(temporary.parent_path(), folder);
        const std::string base = temporary.filename().string();
        EXPECT_LE(base.size(), longest);
        ASSERT_EQ(base[0], '.');
        const std::size_t suffix = base.rfind("." + std::to_string(::getpid()) + ".");
        ASSERT_NE(suffix, std::string::npos) << base;
        const std::string copied = base.substr(1, suffix - 1);
        EXPECT_GT(copied.size(), longest - 30);
        EXPECT_EQ(name.compare(0, copied.size(), copied), 0) << base;
        EXPECT_NE(static_cast<unsigned char>(name[copied.size()]) & 0xC0, 0x80) << base;
        std::ofstream(file.path()) << name.back();
    }
    EXPECT_EQ(files[0]->path().substr(0, 200), files[1]->path().substr(0, 200));
    for (const auto& file : files)
        ASSERT_TRUE(file->commit());
    for (const std::string& name : names)
        EXPECT_EQ(umbx_test::readFile(folder / name), std::string(1, name.back()));
    EXPECT_EQ(entries(), names.size());

    errno = 0;
    AtomicFile too_long((folder / std::string(longest + 1, 'n')).string());
    EXPECT_FALSE(too_long.created());
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(entries(), names.size());
}

namespace
{
// What writeOver() reports.
enum WriteResult : int
{
    kWritten = 0,
    kRefusedNoAccess = 10, // refused before writing, errno EACCES
    kRefusedOther = 11,    // refused before writing, another errno
    kWriteFailed = 12,
    kCommitFailed = 13,
};

// Writes `text` to `path` through an AtomicFile, as every writer does.
int writeOver(const std::string& path, const std::string& text)
{
    AtomicFile file(path);
    if (!file.created())
        return errno == EACCES ? kRefusedNoAccess : kRefusedOther;
    {
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return kWriteFailed;
    }
    return file.commit() ? kWritten : kCommitFailed;
}

// Same, in a child that is the unprivileged user, with umask 022.
int writeOverAsUnprivileged(const std::string& path, const std::string& text)
{
    return umbx_test::runInChild(
        [&]()
        {
            if (!umbx_test::becomeUnprivileged())
                return 99;
            ::umask(022);
            return writeOver(path, text);
        });
}

struct stat statusOf(const fs::path& path)
{
    struct stat status = {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A file with the given content, mode, owner and group (owner and group as root only).
void makeFile(const fs::path& path, const std::string& content, mode_t mode, uid_t owner = 0,
              gid_t group = 0)
{
    std::ofstream(path) << content;
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

constexpr uid_t kUser = umbx_test::kUnprivilegedUser;
constexpr gid_t kUserGroup = umbx_test::kUnprivilegedGroup;

struct ReplaceCase
{
    const char* name;
    bool unprivileged; // written by "nobody" in a folder of its own, else by this process
    mode_t mode;       // of the file written over
    uid_t owner;
    gid_t group;
    mode_t expected_mode;
    uid_t expected_owner;
    gid_t expected_group;
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

struct AtomicFileReplace : AtomicFileTest, ::testing::WithParamInterface<ReplaceCase>
{
};
} // namespace

// The replacing file takes the mode, group and owner of the file it replaces, not
// 0666 less the umask; a group that cannot be kept gets the bits of others.
TEST_P(AtomicFileReplace, KeepsModeGroupAndOwner)
{
    const ReplaceCase& c = GetParam();
    if (::geteuid() != 0 && (c.owner != 0 || c.group != 0))
        GTEST_SKIP() << "files of another owner or group need root to be made";
    if (c.unprivileged && !umbx_test::whyNoUnprivilegedUser().empty())
        GTEST_SKIP() << umbx_test::whyNoUnprivilegedUser();
    if (c.unprivileged)
        ASSERT_EQ(::chown(folder.c_str(), kUser, kUserGroup), 0);
    const fs::path target = folder / "result.pgm";
    makeFile(target, "old", c.mode, c.owner, c.group);

    int result;
    if (c.unprivileged)
    {
        result = writeOverAsUnprivileged(target, "new");
    }
    else
    {
        const mode_t old_mask = ::umask(022);
        result = writeOver(target, "new");
        ::umask(old_mask);
    }
    ASSERT_EQ(result, kWritten);
    EXPECT_EQ(umbx_test::readFile(target), "new");
    const struct stat status = statusOf(target);
    EXPECT_EQ(status.st_mode & 07777, c.expected_mode);
    if (::geteuid() == 0)
    {
        EXPECT_EQ(status.st_uid, c.expected_owner);
        EXPECT_EQ(status.st_gid, c.expected_group);
    }
    EXPECT_EQ(entries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileReplace,
    ::testing::Values(
        ReplaceCase{"private", false, 0600, 0, 0, 0600, 0, 0},
        ReplaceCase{"read_only_written_by_root", false, 0444, 0, 0, 0444, 0, 0},
        // Root writing over a user's file leaves it the user's.
        ReplaceCase{"users_file_written_by_root", false, 0640, kUser, kUserGroup, 0640, kUser,
                    kUserGroup},
        ReplaceCase{"user_private", true, 0600, kUser, kUserGroup, 0600, kUser, kUserGroup},
        ReplaceCase{"user_group_readable", true, 0640, kUser, kUserGroup, 0640, kUser, kUserGroup},
        // "nobody" is not in group 0: its group's rights fall to those of others.
        ReplaceCase{"user_file_of_a_foreign_group", true, 0660, kUser, 0, 0600, kUser, kUserGroup}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// A file the user may not write is refused before anything is written, even in a
// folder where the user could rename a file over it, and stays as it was.
TEST_F(AtomicFileTest, FileTheUserMayNotWriteIsRefusedAndStays)
{
    if (!umbx_test::whyNoUnprivilegedUser().empty())
        GTEST_SKIP() << umbx_test::whyNoUnprivilegedUser();
    fs::permissions(folder, fs::perms(0777)); // anyone may create and rename here
    struct Case
    {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    for (const Case& c : {Case{"root_read_only.pgm", 0444, 0}, Case{"root_0644.pgm", 0644, 0},
                          Case{"own_read_only.pgm", 0444, kUser}})
    {
        const fs::path target = folder / c.name;
        makeFile(target, "old", c.mode, c.owner, c.owner);
        EXPECT_EQ(writeOverAsUnprivileged(target, "new"), kRefusedNoAccess) << c.name;
        EXPECT_EQ(umbx_test::readFile(target), "old") << c.name;
        const struct stat status = statusOf(target);
        EXPECT_EQ(status.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(status.st_uid, c.owner) << c.name;
    }
    EXPECT_EQ(entries(), 3u); // no temporary file left
}

// A link to a folder is refused as the folder is, and stays a link; a dangling link
// creates the file it names; chains of links are followed.
TEST_F(AtomicFileTest, LinksToFoldersAreRefusedAndDanglingLinksWrittenThrough)
{
    fs::create_directories(folder / "dir");
    fs::create_directory_symlink(folder / "dir", folder / "to_dir");
    EXPECT_EQ(writeOver((folder / "to_dir").string(), "new"), kCommitFailed);
    EXPECT_TRUE(fs::is_symlink(folder / "to_dir"));
    EXPECT_TRUE(fs::is_directory(folder / "dir"));
    EXPECT_TRUE(fs::is_empty(folder / "dir"));

    // Relative targets are read from the link's folder.
    fs::create_directories(folder / "sub");
    fs::create_symlink("made.txt", folder / "sub" / "dangling");
    EXPECT_EQ(writeOver((folder / "sub" / "dangling").string(), "made"), kWritten);
    EXPECT_TRUE(fs::is_symlink(folder / "sub" / "dangling"));
    EXPECT_EQ(umbx_test::readFile((folder / "sub" / "made.txt").string()), "made");

    // A chain: first -> second -> sub/made.txt.
    fs::create_symlink("sub/dangling", folder / "second");
    fs::create_symlink(folder / "second", folder / "first");
    EXPECT_EQ(writeOver((folder / "first").string(), "again"), kWritten);
    EXPECT_TRUE(fs::is_symlink(folder / "first"));
    EXPECT_TRUE(fs::is_symlink(folder / "second"));
    EXPECT_EQ(umbx_test::readFile((folder / "sub" / "made.txt").string()), "again");

    // A dangling link into a missing folder cannot be written; a loop is refused.
    fs::create_symlink(folder / "missing" / "x.txt", folder / "nowhere");
    EXPECT_EQ(writeOver((folder / "nowhere").string(), "x"), kRefusedOther);
    EXPECT_TRUE(fs::is_symlink(folder / "nowhere"));
    fs::create_symlink("loop", folder / "loop");
    EXPECT_EQ(writeOver((folder / "loop").string(), "x"), kRefusedOther);
    EXPECT_TRUE(fs::is_symlink(folder / "loop"));

    EXPECT_EQ(entries(), 7u); // dir, to_dir, sub, second, first, nowhere, loop: nothing else
}

namespace
{
// Sets or clears the immutable flag of a folder; false where the file system or the
// process cannot.
bool setImmutable(const fs::path& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done)
    {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
} // namespace

// Where the folder takes no new file, an existing file that may be written is
// written in place (same file, same mode); a new file there is still refused.
TEST_F(AtomicFileTest, FolderThatTakesNoNewFileHasItsFilesWrittenInPlace)
{
    if (!umbx_test::whyNoUnprivilegedUser().empty())
        GTEST_SKIP() << umbx_test::whyNoUnprivilegedUser();
    // Root's 0755 folder, "nobody"'s private file.
    const fs::path target = folder / "result.pgm";
    makeFile(target, "old", 0600, kUser, kUserGroup);
    const ino_t inode = statusOf(target).st_ino;
    EXPECT_EQ(writeOverAsUnprivileged(target, "new"), kWritten);
    EXPECT_EQ(umbx_test::readFile(target), "new");
    EXPECT_EQ(statusOf(target).st_ino, inode);
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(writeOverAsUnprivileged(folder / "fresh.pgm", "new"), kRefusedNoAccess);
    EXPECT_EQ(entries(), 1u);

    // A sticky folder open to all: root's 0666 file cannot be renamed over by
    // "nobody", but written.
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    makeFile(shared / "common.pgm", "old", 0666, 0, 0);
    EXPECT_EQ(writeOverAsUnprivileged(shared / "common.pgm", "new"), kWritten);
    EXPECT_EQ(umbx_test::readFile(shared / "common.pgm"), "new");
    EXPECT_EQ(statusOf(shared / "common.pgm").st_uid, 0u);
    EXPECT_EQ(statusOf(shared / "common.pgm").st_mode & 07777, 0666u);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1);
}

// Root may create files in every folder, except an immutable one.
TEST_F(AtomicFileTest, ImmutableFolderHasItsFilesWrittenInPlaceByRoot)
{
    const fs::path target = folder / "result.pgm";
    makeFile(target, "old", 0640, ::geteuid(), ::getegid());
    if (!setImmutable(folder, true))
        GTEST_SKIP() << "the folder cannot be made immutable here (needs root and a file "
                        "system with the immutable flag)";
    const int result = writeOver(target, "new");
    const int fresh = writeOver((folder / "fresh.pgm").string(), "new");
    ASSERT_TRUE(setImmutable(folder, false));
    EXPECT_EQ(result, kWritten);
    EXPECT_EQ(umbx_test::readFile(target), "new");
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(fresh, kRefusedOther); // EPERM
    EXPECT_EQ(entries(), 1u);
}

namespace
{
void removeUnfinishedAndEnd(int signal_number)
{
    AtomicFile::removeUnfinished();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
} // namespace

// A handler that calls removeUnfinished() removes the temporary files of the writes
// in progress, and only those: a committed file and an earlier file stay whole.
TEST_F(AtomicFileTest, HandlerRemovesTheFilesInProgress)
{
    const fs::path committed = folder / "committed.txt";
    const fs::path earlier = folder / "earlier.txt";
    const fs::path fresh = folder / "fresh.txt";
    std::ofstream(earlier) << "earlier";
    const fs::path previous = fs::current_path();
    const int status = umbx_test::runInChild(
        [&]()
        {
            std::signal(SIGTERM, removeUnfinishedAndEnd);
            if (writeOver(committed.string(), "whole") != kWritten)
                return 1;
            // Relative names are recorded as absolute ones: the working folder may change.
            fs::current_path(folder);
            AtomicFile over_earlier("earlier.txt");
            AtomicFile new_file(fresh.string());
            if (!over_earlier.created() || !new_file.created())
                return 2;
            std::ofstream(over_earlier.path()) << "half";
            std::ofstream(new_file.path()) << "half";
            fs::current_path(previous);
            std::raise(SIGTERM);
            return 3;
        });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(umbx_test::readFile(committed), "whole");
    EXPECT_EQ(umbx_test::readFile(earlier), "earlier");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(entries(), 2u);
}

#include "Umbravis/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Umbravis
{

namespace
{
// Folder part of a path with its trailing slash ("" for a bare name).
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the chain of links that starts at `path` to the name that a write through
// it creates or replaces. `exists` and `status` tell whether that name exists and
// what it is. False with errno set when the chain cannot be followed.
bool followLinks(const std::string& path, std::string& target, bool& exists, struct stat& status)
{
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    target = path;
    for (int links = 0;; ++links)
    {
        if (target.empty() || target.back() == '/')
        {
            errno = EISDIR;
            return false;
        }
        if (::lstat(target.c_str(), &status) != 0)
        {
            exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(status.st_mode))
        {
            exists = true;
            return true;
        }
        if (links == kMaxLinks)
        {
            errno = ELOOP;
            return false;
        }
        char text[PATH_MAX];
        const ssize_t length = ::readlink(target.c_str(), text, sizeof(text));
        if (length < 0)
            return false;
        if (std::size_t(length) == sizeof(text))
        {
            errno = ENAMETOOLONG;
            return false;
        }
        // A relative link names a file beside the link; the kernel resolves the
        // folder part the same way.
        const std::string linked(text, std::size_t(length));
        target = !linked.empty() && linked.front() == '/' ? linked : folderOf(target) + linked;
    }
}

// Longest name, in bytes, that a file in `folder` ("" for the working folder) may
// have: the file system's limit on a name, and what is left of the limit on a whole
// path.
std::size_t nameLimit(const std::string& folder)
{
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    const std::size_t path_room = folder.size() + 1 < PATH_MAX ? PATH_MAX - 1 - folder.size() : 0;
    return std::max<std::size_t>(1, std::min(std::size_t(limit), path_room));
}

// The first `length` bytes of `name`, fewer where that would split a UTF-8 sequence.
std::string leadingPart(const std::string& name, std::size_t length)
{
    if (length >= name.size())
        return name;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return name.substr(0, length);
}

// True when the sticky bit of the folder holding `path` keeps this process from
// renaming another file over it (neither the file nor the folder is its own).
bool stickyFolderKeeps(const std::string& path, const struct stat& file)
{
    const uid_t self = ::geteuid();
    if (self == 0 || file.st_uid == self)
        return false;
    const std::string folder = folderOf(path);
    struct stat status;
    return ::stat(folder.empty() ? "." : folder.c_str(), &status) == 0 &&
           (status.st_mode & S_ISVTX) != 0 && status.st_uid != self;
}

// ------------------------------------------------------------------ interrupts

// Temporary files in progress, readable from a signal handler: fixed buffers in
// static storage, each guarded by a lock-free state. A record is armed only while
// its file exists under that name.
enum : int
{
    kFree = 0,
    kTaken = 1, // buffer being filled or file not yet created: not to be removed
    kArmed = 2, // the file exists: removeUnfinished() removes it
};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");

struct InterruptRecord
{
    std::atomic<int> state;
    char path[PATH_MAX + 1];
};
constexpr int kInterruptRecords = 8; // writes in progress at once; beyond that not recorded
InterruptRecord g_records[kInterruptRecords];

// A free record, taken; -1 when all are in use.
int takeRecord()
{
    for (int i = 0; i < kInterruptRecords; ++i)
    {
        int expected = kFree;
        if (g_records[i].state.compare_exchange_strong(expected, kTaken))
            return i;
    }
    return -1;
}

// Writes `path` into the record as an absolute name, so that a later change of the
// working folder does not matter. False when it does not fit.
bool fillRecord(int record, const std::string& path)
{
    char* buffer = g_records[record].path;
    constexpr std::size_t kSize = sizeof(g_records[record].path);
    std::size_t used = 0;
    if (path.front() != '/')
    {
        if (!::getcwd(buffer, kSize))
            return false;
        used = std::strlen(buffer);
        if (used + 1 >= kSize)
            return false;
        if (buffer[used - 1] != '/')
            buffer[used++] = '/';
    }
    if (used + path.size() >= kSize)
        return false;
    std::memcpy(buffer + used, path.c_str(), path.size() + 1);
    return true;
}

// Holds the interrupt signals back for its scope, so that creating or renaming a
// file and arming or releasing its record happen as one step for a handler.
class InterruptsHeld
{
public:
    InterruptsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : AtomicFile::kInterruptSignals)
            sigaddset(&held, signal_number);
        m_held = ::pthread_sigmask(SIG_BLOCK, &held, &m_previous) == 0;
    }
    ~InterruptsHeld()
    {
        if (m_held)
            ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t m_previous;
    bool m_held = false;
};
} // namespace

AtomicFile::AtomicFile(std::string destination) : m_destination(std::move(destination))
{
    struct stat status;
    bool exists = false;
    if (!followLinks(m_destination, m_final, exists, status))
        return;
    // A folder, or a link to one, is refused by the rename in commit(), which cannot
    // put a file in a folder's place.
    if (exists && !S_ISDIR(status.st_mode))
    {
        if (!S_ISREG(status.st_mode))
        {
            // A device or a pipe: there is nothing to replace, and renaming over it would
            // put a regular file in its place.
            m_temporary = m_final;
            m_direct = true;
            return;
        }
        // A file that may not be written is refused, as opening it would be.
        if (::faccessat(AT_FDCWD, m_final.c_str(), W_OK, AT_EACCESS) != 0)
            return;
        if (stickyFolderKeeps(m_final, status))
        {
            m_temporary = m_final;
            m_direct = true;
            return;
        }
        m_replaces = true;
        m_owner = status.st_uid;
        m_group = status.st_gid;
        m_mode = status.st_mode & 0777;
    }

    const std::string folder = folderOf(m_final);
    const std::string base = m_final.substr(folder.size());
    static std::atomic<unsigned int> counter{0};
    m_record = takeRecord();
    // A hidden name with the process id and a counter; O_EXCL makes it ours alone,
    // so a clash with another writer only moves on to the next number. The copied
    // name is cut short only where the whole would be too long for the folder, so
    // that every name the destination may have gets a temporary name.
    std::size_t limit = 0; // longest name in the folder; 0 until a name was too long
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string suffix =
            "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
        std::size_t room = base.size();
        if (limit != 0)
            room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
        const std::string candidate = folder + "." + leadingPart(base, room) + suffix;
        const bool recorded = m_record >= 0 && fillRecord(m_record, candidate);
        int descriptor;
        {
            InterruptsHeld held;
            // A file that replaces another stays private until commit() gives it
            // the replaced file's mode.
            descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                m_replaces ? 0600 : 0666);
            if (descriptor >= 0 && recorded)
                g_records[m_record].state.store(kArmed);
        }
        if (descriptor >= 0)
        {
            m_descriptor = descriptor;
            m_temporary = candidate;
            return;
        }
        if (errno == ENAMETOOLONG && limit == 0)
        {
            limit = nameLimit(folder);
            continue;
        }
        if (errno != EEXIST)
            break;
    }
    const int saved = errno;
    releaseRecord();
    if (m_replaces && (saved == EACCES || saved == EPERM || saved == EROFS))
    {
        // The folder takes no new file, but the file itself may be written: in place.
        m_replaces = false;
        m_temporary = m_final;
        m_direct = true;
        return;
    }
    errno = saved;
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::commit()
{
    if (m_temporary.empty())
        return false;
    if (m_direct)
    {
        m_temporary.clear();
        return true;
    }
    if (m_replaces)
    {
        // Owner and group where the process may set them (the owner only as root);
        // a group that cannot be kept gets no more access than others have.
        struct stat status;
        const bool known = ::fstat(m_descriptor, &status) == 0;
        bool group_kept = known && status.st_gid == m_group;
        if (known && (status.st_uid != m_owner || !group_kept))
        {
            if (::fchown(m_descriptor, m_owner, m_group) == 0)
                group_kept = true;
            else if (!group_kept)
                group_kept = ::fchown(m_descriptor, uid_t(-1), m_group) == 0;
        }
        const mode_t mode = group_kept ? m_mode : (m_mode & ~mode_t(070)) | ((m_mode & 07) << 3);
        ::fchmod(m_descriptor, mode); // on failure the file stays private (0600)
    }
    ::close(m_descriptor);
    m_descriptor = -1;

    int renamed;
    int saved;
    {
        InterruptsHeld held;
        renamed = std::rename(m_temporary.c_str(), m_final.c_str());
        saved = errno;
        if (renamed == 0)
            releaseRecord();
    }
    if (renamed != 0)
    {
        discard();
        errno = saved;
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_temporary.empty())
        return;
    if (!m_direct)
    {
        const int saved = errno;
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
        std::remove(m_temporary.c_str());
        releaseRecord();
        errno = saved;
    }
    m_temporary.clear();
}

void AtomicFile::releaseRecord()
{
    if (m_record >= 0)
        g_records[m_record].state.store(kFree);
    m_record = -1;
}

void AtomicFile::removeUnfinished() noexcept
{
    for (InterruptRecord& record : g_records)
        if (record.state.load() == kArmed)
            ::unlink(record.path);
}

} // namespace Umbravis

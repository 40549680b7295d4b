#include "Umbravis/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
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
} // namespace

AtomicFile::AtomicFile(std::string destination) : m_destination(std::move(destination))
{
    if (m_destination.empty() || m_destination.back() == '/')
    {
        errno = EISDIR;
        return;
    }
    struct stat status;
    if (::lstat(m_destination.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
        ::stat(m_destination.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    {
        // Write beside the file the link names, so that the link itself stays.
        if (char* target = ::realpath(m_destination.c_str(), nullptr))
        {
            m_destination = target;
            std::free(target);
        }
    }
    if (::stat(m_destination.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode))
    {
        // A device or a pipe: there is nothing to replace, and renaming over it would
        // put a regular file in its place.
        m_temporary = m_destination;
        m_direct = true;
        return;
    }

    const std::string folder = folderOf(m_destination);
    const std::string base = m_destination.substr(folder.size());
    static unsigned int counter = 0;
    // A hidden name with the process id and a counter; O_EXCL makes it ours alone,
    // so a clash with another writer only moves on to the next number.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string candidate = folder + "." + base + "." + std::to_string(getpid()) + "." +
                                      std::to_string(counter++) + ".tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close(fd);
            m_temporary = candidate;
            return;
        }
        if (errno != EEXIST)
            return;
    }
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
    if (std::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
    {
        const int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    m_temporary.clear();
    return true;
}

void AtomicFile::discard()
{
    if (m_temporary.empty() || m_direct)
    {
        m_temporary.clear();
        return;
    }
    const int saved = errno;
    std::remove(m_temporary.c_str());
    errno = saved;
    m_temporary.clear();
}

} // namespace Umbravis

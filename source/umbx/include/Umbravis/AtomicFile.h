#pragma once

// Files that are whole or absent: each writer writes under a temporary name in
// the destination's folder and renames it over the destination only once it
// has been closed without error, so a full disk, a killed process or two runs
// writing the same name never leave a truncated or mixed file under the final
// name, and an earlier complete file stays untouched until the new one is whole.

#include <string>

namespace Umbravis
{

/// A temporary file beside `destination` that becomes `destination` on commit().
/// Destroyed uncommitted (a failed or abandoned write), it removes the temporary
/// file. The temporary file is created empty with mode 0666 less the umask, so
/// the committed file has the permissions of a file that was written directly.
/// A destination that is a symbolic link to a regular file is written through the
/// link (the link stays); one that exists and is not a regular file (a device such
/// as /dev/null, a pipe) is written directly, since it cannot be replaced.
class AtomicFile
{
public:
    /// Creates the temporary file; created() says whether that worked (errno is kept).
    explicit AtomicFile(std::string destination);
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// True when the temporary file exists and can be written.
    bool created() const { return !m_temporary.empty(); }

    /// Name to open and write: the temporary file.
    const std::string& path() const { return m_temporary; }

    /// Name the file takes on commit().
    const std::string& destination() const { return m_destination; }

    /// Renames the closed temporary file over the destination. False (with the
    /// temporary file removed) when the rename fails.
    bool commit();

    /// Removes the temporary file now; the destination is left as it was.
    void discard();

private:
    std::string m_destination;
    std::string m_temporary;
    bool m_direct = false; // path() is the destination itself
};

} // namespace Umbravis

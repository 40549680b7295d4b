#pragma once

// Files that are whole or absent: each writer writes under a temporary name in
// the destination's folder and renames it over the destination only once it
// has been closed without error, so a full disk, a killed process or two runs
// writing the same name never leave a truncated or mixed file under the final
// name, and an earlier complete file stays untouched until the new one is whole.
// The temporary name is hidden and unique to the process and the write:
// ".NAME.PID.N.tmp", with NAME cut short (on a UTF-8 character boundary) where
// the whole would pass the folder's limit on a name, so that every name the
// destination may have can be written.
//
// What is written over is treated as a careful editor treats it:
// - a file the process may not write (write permission checked with its
//   effective ids) is refused and stays as it is;
// - the replacing file takes the permission bits, group and owner of the file
//   it replaces, each where the process may set it (the owner only as root, so
//   that root writing over a user's file leaves it the user's); where the group
//   cannot be kept, its permission bits become those for others, so nobody
//   gains access through the new group;
// - a folder, or a link to a folder, is refused on commit() (the link stays); a
//   link to a regular file, or a dangling link, is written through (the file the
//   link names is replaced or created, the link stays);
// - a device or a pipe, which cannot be replaced, is written directly;
// - an existing file in a folder where no temporary file may be created (no
//   write permission on the folder, an immutable folder) or whose sticky bit
//   keeps the file from being replaced, is written in place, as a direct write
//   would: such a write is not whole-or-absent.
// A new file gets mode 0666 less the umask, as a file written directly.
//
// Interrupts: the temporary files of the writes in progress (up to eight at once)
// are recorded where a signal handler can remove them (removeUnfinished()). The
// library installs no handler, so that a host program's signal handling stays its
// own; a program that wants the cleanup on the interrupt signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) installs one.

#include <csignal>
#include <string>

#include <sys/types.h>

namespace Umbravis
{

/// A temporary file beside the destination that becomes the destination on commit().
/// Destroyed uncommitted (a failed or abandoned write), it removes the temporary
/// file. See the file comment for what happens to an existing destination.
class AtomicFile
{
public:
    /// Creates the temporary file; created() says whether that worked (errno is kept:
    /// EACCES for a file the process may not write).
    explicit AtomicFile(std::string destination);
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// True when the temporary file exists and can be written.
    bool created() const { return !m_temporary.empty(); }

    /// Name to open and write: the temporary file, or the destination itself when
    /// it is written directly or in place (open it truncating).
    const std::string& path() const { return m_temporary; }

    /// Name given to the constructor, which messages show.
    const std::string& destination() const { return m_destination; }

    /// Gives the closed temporary file the replaced file's owner, group and mode
    /// and renames it over the destination. False (with the temporary file
    /// removed) when the rename fails.
    bool commit();

    /// Removes the temporary file now; the destination is left as it was.
    void discard();

    /// Removes the temporary file of every write in progress in this process.
    /// Async-signal-safe: meant for a handler of the interrupt signals, which then
    /// ends the process. Files written directly or in place are left as they are.
    static void removeUnfinished() noexcept;

    /// The signals a handler calling removeUnfinished() is meant for: SIGINT and
    /// SIGQUIT from a terminal's keys, SIGTERM (kill's default), SIGHUP (a closed
    /// terminal). They are held back while a temporary file is created or renamed,
    /// so that a handler meets no temporary file that is not recorded.
    static constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

private:
    void releaseRecord();

    std::string m_destination;
    std::string m_final;     // the file that commit() replaces (the one a link names)
    std::string m_temporary; // path(); empty when nothing was created
    int m_descriptor = -1;   // open on the temporary file until commit()
    int m_record = -1;       // slot of the interrupt record, -1 when none
    bool m_direct = false;   // path() is the destination itself
    bool m_replaces = false; // an existing file is replaced: its attributes are kept
    uid_t m_owner = 0;
    gid_t m_group = 0;
    mode_t m_mode = 0;
};

} // namespace Umbravis

#pragma once

// Runs one test of this binary in a fresh process. The interface keeps one
// simulation in process-wide objects, so checks that need a clean start, or
// that read what is printed at exit, run as a child. Work that must end the
// process, or act as another user, runs in a forked child.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace umbx_test
{

struct ChildRun
{
    int status = -1; // exit status, -1 when the child did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs `suite`.`test` with the environment variable `flag` set to 1 (the
// child tests skip without it) and collects its two output streams.
inline ChildRun runChildTest(const std::string& flag, const std::string& suite,
                             const std::string& test)
{
    char exe[4096] = {0};
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ChildRun run;
    if (length <= 0)
        return run;

    const std::string err_file = ::testing::TempDir() + suite + "_" + test + ".err";
    const std::string command = flag + "=1 '" + std::string(exe) + "' --gtest_filter=" + suite +
                                "." + test + " 2>'" + err_file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err_file);
    std::stringstream err;
    err << in.rdbuf();
    run.err = err.str();
    return run;
}

// Runs `work` in a forked child with standard output and error sent to /dev/null
// (standard error to `error_file` when one is named); returns the child's exit
// status, or 128 + the number of the signal that ended it.
inline int runInChild(const std::function<int()>& work, const std::string& error_file = "")
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(error_file.empty() ? null
                                : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
             2);
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The user ("nobody") that children become to act as an unprivileged user.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// Empty when a child can become the unprivileged user; otherwise the reason why not.
inline std::string whyNoUnprivilegedUser()
{
    if (geteuid() != 0)
        return "the tests do not run as root: no child can become another user";
    if (!getpwuid(kUnprivilegedUser))
        return "there is no user 65534 to act as";
    return "";
}

// In a child: drops every group and becomes the unprivileged user; false on failure.
inline bool becomeUnprivileged()
{
    return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedGroup) == 0 &&
           setuid(kUnprivilegedUser) == 0;
}

} // namespace umbx_test

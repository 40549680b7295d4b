#pragma once

// Runs one test of this binary in a fresh process. The interface keeps one
// simulation in process-wide objects, so checks that need a clean start, or
// that read what is printed at exit, run as a child.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

} // namespace umbx_test

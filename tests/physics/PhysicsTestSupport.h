#pragma once

// Helpers shared by the attenuation-data tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace umbx_test
{

// Sets (or, with a null value, unsets) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
        {
            m_had_old = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had_old)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had_old = false;
    std::string m_old;
};

// A fresh folder under the test temp dir.
inline std::string makeTempFolder(const std::string& name)
{
    const std::string folder = ::testing::TempDir() + "umbx_physics_" + name;
    mkdir(folder.c_str(), 0755);
    return folder;
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// Runs `statement` and fails when it throws nothing; when it throws `type`, runs
// `check` with umbx_what_ (std::string) holding what().
#define UMBX_EXPECT_THROWN_(statement, type, check)                                                \
    do                                                                                             \
    {                                                                                              \
        try                                                                                        \
        {                                                                                          \
            statement;                                                                             \
            ADD_FAILURE() << "no exception from " #statement;                                      \
        }                                                                                          \
        catch (const type& umbx_error_)                                                            \
        {                                                                                          \
            const std::string umbx_what_(umbx_error_.what());                                      \
            check;                                                                                 \
        }                                                                                          \
    } while (false)

// Expects `statement` to throw an exception whose what() contains `text`.
#define EXPECT_THROW_WITH(statement, text)                                                         \
    UMBX_EXPECT_THROWN_(statement, std::exception,                                                 \
                        EXPECT_NE(umbx_what_.find(text), std::string::npos)                        \
                            << "what(): " << umbx_what_ << "\nexpected to contain: " << (text))

// Expects `statement` to throw Umbravis::Exception whose message (the first
// line of what(), after "Error: ") is exactly `message`.
#define EXPECT_THROW_MESSAGE(statement, message)                                                   \
    UMBX_EXPECT_THROWN_(statement, Umbravis::Exception,                                            \
                        EXPECT_EQ(umbx_what_.substr(0, umbx_what_.find('\n')),                     \
                                  std::string("Error: ") + (message)))

} // namespace umbx_test

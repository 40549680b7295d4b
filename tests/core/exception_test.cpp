/*
 * Checks the text that exceptions return from what(): a message line followed by file, function
 * and line. The expected text comes from lines(), so a change of layout is made there once.
 * Constructors, the throwing macro and the fixed messages of subclasses are all compared with it
 * in full.
 */
#include <gtest/gtest.h>

#include <string>

#include "Umbravis/Exception.h"

using namespace Umbravis;

namespace
{
std::string lines(const std::string& first, const char* file, const char* function, int line)
{
    return first + "\n\t- in File: " + file + "\n\t- in Function: " + function +
           "\n\t- at Line: " + std::to_string(line) + "\n";
}

void throwOutOfBounds(int& line)
{
    // Stored before the throw, since nothing after it runs; the macro must stay on the very next
    // line for the + 1 to hold.
    line = __LINE__ + 1;
    UMBX_THROW(OutOfBoundsException);
}
} // namespace

TEST(Exception, TextLayoutWithMessage)
{
    const Exception e("a/b.cpp", "getPixel", 42, "bad pixel");
    EXPECT_EQ(e.what(), lines("Error: bad pixel", "a/b.cpp", "getPixel", 42));
    const Exception s("f.cpp", "g", 7, std::string("from string"));
    EXPECT_EQ(s.what(), lines("Error: from string", "f.cpp", "g", 7));
}

TEST(Exception, NullMessageLeavesTrailingBlank)
{
    // The cast gives the null the type const char*, so that it selects the constructor taking a C
    // string.
    const Exception e("f.cpp", "g", 1, static_cast<const char*>(nullptr));
    EXPECT_EQ(e.what(), lines("Error: ", "f.cpp", "g", 1));
}

TEST(Exception, ThrowMacroFillsBareFunctionNameAndLine)
{
    int line = 0;
    try
    {
        throwOutOfBounds(line);
        FAIL() << "no throw";
    }
    catch (const std::exception& e)
    {
        // Caught through the standard base, the text is the same.
        EXPECT_EQ(e.what(),
                  lines("Error: Out of bounds Memory Access.", __FILE__, "throwOutOfBounds", line));
    }
}

TEST(Exception, FixedMessagesOfSubclasses)
{
    const OutOfMemoryException m("f.cpp", "h", 3);
    EXPECT_EQ(m.what(), lines("Error: Out of memory.", "f.cpp", "h", 3));

    const FileDoesNotExistException f("f.cpp", "loadSTLFile", 9, "my mesh file.stl");
    const std::string text = f.what();
    EXPECT_EQ(text,
              lines("Error: cannot open the file \"my mesh file.stl\"", "f.cpp", "loadSTLFile", 9));
    // Searching from position 1 skips the leading prefix and shows that it is not put in twice.
    EXPECT_EQ(text.find("Error: ", 1), std::string::npos);

    const Exception& base = f;
    EXPECT_STREQ(base.what(), text.c_str());
}

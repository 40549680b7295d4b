// Shader programs: building from text and files, compile and link errors,
// attribute bindings, enabling and ownership of the OpenGL names.

#include <GL/glew.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"
#include "gl_test_helpers.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

// Holds the entry point loaded by GLEW while countingUseProgram stands in for it. It must be set
// before the replacement is installed, because the replacement forwards each call through it.
PFNGLUSEPROGRAMPROC g_real_use_program = nullptr;
int g_use_program_calls = 0;
// GLEW turns glUseProgram into a call through the pointer __glewUseProgram, so storing this
// function there lets a test count the calls. The signature and GLAPIENTRY must match that pointer
// type, since the calling convention differs on some platforms.
void GLAPIENTRY countingUseProgram(GLuint anId)
{
    ++g_use_program_calls;
    g_real_use_program(anId);
}

std::string writeFile(const std::string& aName, const std::string& aContent)
{
    // The caller's name is appended to the temporary directory as it is, so two calls with the
    // same name overwrite one file.
    const std::string path = ::testing::TempDir() + aName;
    // Binary mode keeps "\n" as one byte on every platform, which the line splitting tests rely
    // on. The stream is closed when the function returns, so the content is flushed before the
    // caller opens the path.
    std::ofstream file(path, std::ios::binary);
    file << aContent;
    return path;
}

// Version line of the edition the probe picks.
std::string versionLine()
{
    return isOpenGL32Available() ? "#version 150\n" : "#version 110\n";
}

// A fragment source that does not compile in either edition.
std::string brokenFragmentSource()
{
    return versionLine() + "void main() { this is not GLSL }\n";
}

// A vertex source that compiles but calls a function defined nowhere: linking fails.
std::string unresolvedVertexSource()
{
    // The prototype alone satisfies the compiler. The missing body is noticed when the program is
    // linked, which separates the link error path from the compile error path.
    return versionLine() + "vec4 undefinedFunction();\n"
                           "void main() { gl_Position = undefinedFunction(); }\n";
}

// Expects the call to throw Exception and returns its text.
template <typename F> std::string exceptionText(F aCall)
{
    // Exceptions of unrelated types are not caught here and end the test as a failure.
    try
    {
        aCall();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    // ADD_FAILURE is used because FAIL returns without a value and cannot appear in a function
    // that returns a string. The empty text returned next also fails the callers' prefix checks.
    ADD_FAILURE() << "no exception";
    return std::string();
}

// Fixture for the tests that need a context. It leaves no program current, so one test's enabled
// shader cannot influence the next.
class ShaderTest : public umbx_test::GLTest
{
protected:
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped the test, so a GL call here has to be
        // guarded by the context check.
        if (hasContext())
            glUseProgram(0);
    }
};

TEST_F(ShaderTest, BuildsFromTextAndFromFiles)
{
    Shader from_text;
    from_text.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    EXPECT_TRUE(from_text.isReady());
    EXPECT_NE(from_text.getProgramHandle(), 0u);
    // Source passed as text has no file, and this fixed string is reported in place of a path.
    EXPECT_EQ(from_text.getVertexSourceFileName(), "Built in.");
    EXPECT_EQ(from_text.getFragmentSourceFileName(), "Built in.");
    GLint linked = GL_FALSE;
    glGetProgramiv(from_text.getProgramHandle(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    const std::string vertex_file = writeFile("flat.vert", umbx_test::flatVertexSource());
    const std::string fragment_file = writeFile("flat.frag", umbx_test::flatFragmentSource());
    Shader from_files;
    from_files.loadFiles(vertex_file, fragment_file);
    EXPECT_TRUE(from_files.isReady());
    // Loading from files also sets the shader names to the paths, so that error messages can name
    // the files.
    EXPECT_EQ(from_files.getVertexShaderName(), vertex_file);
    EXPECT_EQ(from_files.getFragmentShaderName(), fragment_file);
    EXPECT_EQ(from_files.getVertexSourceFileName(), vertex_file);
    from_files.enable();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // The query returns a signed integer while the handle is unsigned, hence the cast.
    EXPECT_EQ(current, GLint(from_files.getProgramHandle()));
    Shader::disable();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(ShaderTest, CompileErrorNamesTheShaderAndCarriesTheLog)
{
    Shader shader;
    // The names are set before loading because the error text is composed during loadSource.
    shader.setVertexShaderName("l_buffer.vert");
    shader.setFragmentShaderName("l_buffer.frag");
    const std::string text = exceptionText(
        [&] { shader.loadSource(umbx_test::flatVertexSource(), brokenFragmentSource()); });

    const std::string head = "Error: Shader program compilation error in:\n\tl_buffer.frag\n"
                             "See error below:\n";
    // With a start position of 0, rfind can match only at the beginning, so this is a "starts
    // with" test. It is an ASSERT because the substr below needs the text to be at least as long
    // as the head.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // The log is what lies between the head and the "- in File:" trailer of the exception text.
    // The length is the trailer's position minus the head's length, since substr takes a length
    // and not an end position.
    const std::string log = text.substr(head.size(), text.find("\t- in File: ") - head.size());
    EXPECT_GT(log.size(), 2u) << "the driver's log follows: " << text;
    EXPECT_NE(text.find("Shader"), std::string::npos);
    EXPECT_FALSE(shader.isReady());

    // The vertex shader is named when it is the one that fails.
    const std::string vertex_text = exceptionText(
        [&] { shader.loadSource(brokenFragmentSource(), umbx_test::flatFragmentSource()); });
    // The same object is loaded again after its failed build, so this also shows that the names
    // set above survive a failure.
    EXPECT_EQ(vertex_text.rfind("Error: Shader program compilation error in:\n\tl_buffer.vert\n"
                                "See error below:\n",
                                0),
              0u)
        << vertex_text;
}

TEST_F(ShaderTest, CompileErrorWithoutNamesHasNoNameLine)
{
    Shader shader;
    const std::string text = exceptionText(
        [&] { shader.loadSource(umbx_test::flatVertexSource(), brokenFragmentSource()); });
    // Without names, the line holding the tab and the name is dropped, and the log heading follows
    // the first line directly.
    EXPECT_EQ(text.rfind("Error: Shader program compilation error in:\nSee error below:\n", 0), 0u)
        << text;
}

TEST_F(ShaderTest, LinkErrorNamesBothShadersAndCarriesTheLog)
{
    Shader named;
    named.setVertexShaderName("a.vert");
    named.setFragmentShaderName("a.frag");
    const std::string text = exceptionText(
        [&] { named.loadSource(unresolvedVertexSource(), umbx_test::flatFragmentSource()); });
    const std::string head = "Error: Shader program linkage error\n in:\n\ta.vert and a.frag\n";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // Finding the heading exactly at head.size() proves that nothing stands between the two names
    // and the log.
    EXPECT_EQ(text.find("See error below:\n"), head.size()) << text;
    EXPECT_FALSE(named.isReady());

    Shader unnamed;
    const std::string unnamed_text = exceptionText(
        [&] { unnamed.loadSource(unresolvedVertexSource(), umbx_test::flatFragmentSource()); });
    EXPECT_EQ(unnamed_text.rfind("Error: Shader program linkage error\n", 0), 0u) << unnamed_text;
    // The " in:" part belongs to the names, so it must vanish together with them and not leave an
    // empty list behind.
    EXPECT_EQ(unnamed_text.find(" in:"), std::string::npos) << unnamed_text;
}

TEST_F(ShaderTest, FailedBuildIsReleasedByTheNextLoad)
{
    Shader shader;
    EXPECT_THROW(shader.loadSource(umbx_test::flatVertexSource(), brokenFragmentSource()),
                 Exception);
    // A failed build leaves the object unusable but not broken: enable reports it by throwing, and
    // the next load starts afresh.
    EXPECT_THROW(shader.enable(), Exception);
    shader.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    EXPECT_TRUE(shader.isReady());
    EXPECT_NO_THROW(shader.enable());
}

TEST_F(ShaderTest, AttributeLocationsFollowTheStandardBindings)
{
    // Declared in the reverse order of their locations, all used.
    std::string vertex;
    if (isOpenGL32Available())
    {
        // Each attribute contributes to an output that the fragment shader reads or to
        // gl_Position. An unused attribute may be removed by the linker, and its location would
        // then be reported as -1.
        vertex =
            "#version 150\n"
            "in vec3 in_Normal;\n"
            "in vec3 in_TexCoord;\n"
            "in vec3 in_Vertex;\n"
            "out vec3 v;\n"
            "void main() { v = in_Normal + in_TexCoord; gl_Position = vec4(in_Vertex, 1.0); }\n";
    }
    else
    {
        vertex =
            "#version 110\n"
            "attribute vec3 in_Normal;\n"
            "attribute vec3 in_TexCoord;\n"
            "attribute vec3 in_Vertex;\n"
            "varying vec3 v;\n"
            "void main() { v = in_Normal + in_TexCoord; gl_Position = vec4(in_Vertex, 1.0); }\n";
    }
    const std::string fragment =
        isOpenGL32Available()
            ? "#version 150\nin vec3 v;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(v, "
              "1.0); }\n"
            : "#version 110\nvarying vec3 v;\nvoid main() { gl_FragColor = vec4(v, 1.0); }\n";
    Shader shader;
    shader.loadSource(vertex, fragment);
    const GLuint id = shader.getProgramHandle();
    // A driver that numbered attributes by declaration would give in_Normal 0 and in_Vertex 2.
    // Getting 0, 1 and 2 in this order therefore shows that the locations were bound before
    // linking.
    EXPECT_EQ(glGetAttribLocation(id, "in_Vertex"), 0);
    EXPECT_EQ(glGetAttribLocation(id, "in_TexCoord"), 1);
    EXPECT_EQ(glGetAttribLocation(id, "in_Normal"), 2);
}

TEST_F(ShaderTest, EnableTwiceMakesOneUseProgramCall)
{
    Shader shader;
    shader.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    // Unbinding first makes the first enable issue a real call. It happens before the counter is
    // installed, so it is not counted.
    glUseProgram(0);

    // Save, replace, then reset the counter: the saved pointer has to be valid before the first
    // counted call is forwarded.
    g_real_use_program = __glewUseProgram;
    __glewUseProgram = countingUseProgram;
    g_use_program_calls = 0;
    shader.enable();
    shader.enable();
    // The pointer is restored before the check, so later GL calls, including the one in TearDown,
    // bypass the counter.
    __glewUseProgram = g_real_use_program;
    EXPECT_EQ(g_use_program_calls, 1);
}

TEST_F(ShaderTest, EnableOfAnEmptyShaderThrows)
{
    // Make sure a program was created once in this process.
    Shader ready;
    ready.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());

    Shader empty;
    const std::string text = exceptionText([&] { empty.enable(); });
    // Making program 0 current is legal in OpenGL and would raise no error, so the exception is
    // what tells the caller that nothing was loaded.
    EXPECT_EQ(text.rfind("Error: Trying to enable a shader program that is not ready.\n", 0), 0u)
        << text;
}

TEST_F(ShaderTest, ReloadAndReleaseDeleteTheOldNames)
{
    Shader shader;
    shader.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    const GLuint first = shader.getProgramHandle();
    // OpenGL postpones the deletion of a program that is current, and glIsProgram stays true until
    // then. Enabling it here makes the checks below cover the harder case, where it must be
    // unbound as well as deleted.
    shader.enable();

    shader.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    EXPECT_EQ(glIsProgram(first), GL_FALSE) << "the previous program is deleted";
    // Starts at -1 so that a query that writes nothing cannot pass for program 0.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0) << "the released program was current and is made not current";

    const GLuint second = shader.getProgramHandle();
    shader.release();
    EXPECT_EQ(shader.getProgramHandle(), 0u);
    EXPECT_FALSE(shader.isReady());
    EXPECT_EQ(glIsProgram(second), GL_FALSE);
}

TEST_F(ShaderTest, MoveTransfersTheProgram)
{
    Shader source;
    source.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    const GLuint id = source.getProgramHandle();

    Shader moved(std::move(source));
    EXPECT_EQ(moved.getProgramHandle(), id);
    EXPECT_TRUE(moved.isReady());
    // The source gives up its handle. If it kept the name, both destructors would delete the same
    // program.
    EXPECT_EQ(source.getProgramHandle(), 0u);
    EXPECT_FALSE(source.isReady());

    Shader assigned;
    assigned.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    const GLuint replaced = assigned.getProgramHandle();
    // The target already owns a program, so move assignment has to delete that one before or while
    // taking over the new handle.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.getProgramHandle(), id);
    EXPECT_EQ(glIsProgram(replaced), GL_FALSE) << "the overwritten program is deleted";
    EXPECT_EQ(glIsProgram(id), GL_TRUE);
}

TEST_F(ShaderTest, MissingSourceFileThrowsWithItsName)
{
    Shader shader;
    const std::string missing = ::testing::TempDir() + "no such shader.vert";
    try
    {
        shader.loadFiles(missing, missing);
        // FAIL returns from the test body, so the checks after the catch block run only when the
        // expected exception arrived.
        FAIL() << "no exception";
    }
    catch (const FileDoesNotExistException& e)
    {
        EXPECT_EQ(
            std::string(e.what()).rfind("Error: cannot open the file \"" + missing + "\"\n", 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(shader.isReady());
}

// ---- reading source files (no context needed) -----------------------------

struct LoadFileCase
{
    // Used as the test name suffix and as part of the file name, so it must be unique among the
    // cases and consist of letters, digits or underscores.
    const char* name;
    const char* content;
    // The expected lines, with the newline that loadFile puts at the end of each.
    std::vector<std::string> lines;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const LoadFileCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

// Derives from the plain GoogleTest class and not from GLTest, so these cases run without a
// context.
class ShaderLoadFileTest : public ::testing::TestWithParam<LoadFileCase>
{
};

TEST_P(ShaderLoadFileTest, SplitsIntoLinesEndingWithNewline)
{
    const LoadFileCase& c = GetParam();
    const std::string path = writeFile(std::string("load_") + c.name + ".txt", c.content);
    char** lines = nullptr;
    int count = Shader::loadFile(path, lines);
    // The sizes must agree before the loop, which indexes both the returned array and the expected
    // lines by the same count.
    ASSERT_EQ(count, int(c.lines.size()));
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(std::string(lines[i]), c.lines[std::size_t(i)]) << "line " << i;
    }
    // The count is needed to free the individual lines. The pointer is passed by reference and
    // comes back null, so it cannot be used by mistake afterwards.
    Shader::freeSource(count, lines);
    EXPECT_EQ(lines, nullptr);
}

// The number of lines is the number of newlines plus one, because whatever follows the last
// newline counts as a line and gets a newline of its own. "a\nbc\n" has two newlines and gives
// three lines, the last being just "\n"; an empty file gives one such line.
INSTANTIATE_TEST_SUITE_P(
    Files, ShaderLoadFileTest,
    ::testing::Values(LoadFileCase{"NoFinalNewline", "a\nbc", {"a\n", "bc\n"}},
                      LoadFileCase{"FinalNewline", "a\nbc\n", {"a\n", "bc\n", "\n"}},
                      LoadFileCase{"Empty", "", {"\n"}},
                      LoadFileCase{"BlankLines", "\n\nx", {"\n", "\n", "x\n"}}),
    [](const ::testing::TestParamInfo<LoadFileCase>& anInfo) { return anInfo.param.name; });

TEST(ShaderLoadFile, MissingFileThrowsFileDoesNotExist)
{
    char** lines = nullptr;
    EXPECT_THROW(Shader::loadFile(::testing::TempDir() + "missing.glsl", lines),
                 FileDoesNotExistException);
    // The output pointer is untouched on failure, so the caller has nothing to free.
    EXPECT_EQ(lines, nullptr);
}

} // namespace

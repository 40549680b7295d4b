#pragma once

// One GLSL program made of one vertex shader and one fragment shader, built
// from two texts or two files.

#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace Umbravis
{

// Owns one program object and its two shader objects. Sources are compiled,
// the standard attributes bound ("in_Vertex" 0, "in_TexCoord" 1,
// "in_Normal" 2) and the program linked; every failure throws Exception, a
// failed compilation with the shader's name and the driver's info log.
// Not copyable: owners keep it in place; a move transfers the OpenGL names.
// The names are deleted only in a context that shares the objects of the one
// that made them (see sharesObjectsWithCurrentContext); elsewhere, or with no
// context current, they are forgotten and left to their share group, which
// frees them: the same numbers may name another context's programs.
class Shader
{
public:
    // Empty: no program, not ready.
    Shader();

    // Releases the program and its shaders.
    ~Shader();

    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Takes over the other's program and sources; the other is left empty.
    Shader(Shader&& aShader) noexcept;
    Shader& operator=(Shader&& aShader) noexcept;

    // Build the program from two GLSL texts (releases any previous program).
    void loadSource(const std::string& aVertexSource, const std::string& aFragmentSource);

    // Build the program from two files; the shader names become the file names.
    void loadFiles(const std::string& aVertexFileName, const std::string& aFragmentFileName);

    // Make this program current (no call when it already is); refused in a context
    // that does not share the objects of the one that made it.
    void enable();

    // Make no program current (no call when none ever was created or none is current).
    static void disable();

    // Delete shaders and program (forget them in a context that cannot reach
    // them), free the sources; not ready afterwards.
    void release();

    // Program id, 0 when none; used for glGetUniformLocation.
    GLuint getProgramHandle() const { return m_program; }

    // True once both shaders compiled and the program linked.
    bool isReady() const { return m_ready; }

    // True when the program is ready and the current context shares the objects of
    // the one that made it: enable() can use it here.
    bool isUsableInCurrentContext() const;

    // Label of the vertex shader used in error messages (e.g. "l_buffer.vert").
    void setVertexShaderName(const std::string& aName) { m_vertex_shader_name = aName; }
    const std::string& getVertexShaderName() const { return m_vertex_shader_name; }

    // Label of the fragment shader used in error messages (e.g. "l_buffer.frag").
    void setFragmentShaderName(const std::string& aName) { m_fragment_shader_name = aName; }
    const std::string& getFragmentShaderName() const { return m_fragment_shader_name; }

    // File the vertex source came from, "Built in." for a text.
    const std::string& getVertexSourceFileName() const { return m_vertex_source_file_name; }

    // File the fragment source came from, "Built in." for a text.
    const std::string& getFragmentSourceFileName() const { return m_fragment_source_file_name; }

    // Create, compile and attach one shader of aType (GL_VERTEX_SHADER or
    // GL_FRAGMENT_SHADER) from aLineCount zero-terminated lines; returns its id.
    GLuint compileShader(GLenum aType, int aLineCount, char** aLineSet);

    // Bind the standard attribute locations and link.
    void linkProgram();

    // Read a text file into newly allocated lines, each ending with "\n";
    // returns the line count (newline count + 1). Throws
    // FileDoesNotExistException, or OutOfMemoryException.
    static int loadFile(const std::string& aFileName, char**& aLineSet);

    // Store one vertex source text and compile it.
    void setVertexSource(const std::string& aSource);

    // Store one fragment source text and compile it.
    void setFragmentSource(const std::string& aSource);

    // Read the vertex source from a file and compile it.
    void loadVertexFile(const std::string& aFileName);

    // Read the fragment source from a file and compile it.
    void loadFragmentFile(const std::string& aFileName);

    // Free a source array made by loadFile or the setters; aLineSet becomes null.
    static void freeSource(int& aLineCount, char**& aLineSet);

private:
    // Create the program object; throws "Cannot create a shader program.".
    void createProgram();

    std::string m_vertex_shader_name;
    std::string m_fragment_shader_name;
    std::string m_vertex_source_file_name;
    std::string m_fragment_source_file_name;
    char** m_vertex_source;
    int m_vertex_line_count;
    char** m_fragment_source;
    int m_fragment_line_count;
    bool m_ready;
    GLuint m_program;
    GLuint m_vertex_shader;
    GLuint m_fragment_shader;
    // markCurrentContext() of the context that made the names.
    std::uint64_t m_context;

    // Set by every successful load: the implementation supports programs.
    static bool m_program_created;
};

} // namespace Umbravis

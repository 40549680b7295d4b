/*
 * Compiles a vertex and a fragment source, links them into one OpenGL program and switches that
 * program on and off. loadSource() and loadFiles() take the same path: release() drops what the
 * object held, createProgram() makes a new program, both stages are compiled and attached to it,
 * and linkProgram() joins them. m_ready turns true only after the link, so a load that fails to
 * compile or link leaves a shader that enable() refuses. The object owns its GL names and source
 * lines; m_context marks the context of those names, which enable() and release() check first.
 */
#include "Umbravis/Shader.h"

#include <cstring>
#include <fstream>
#include <new>
#include <utility>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

// One flag shared by all Shader objects, set by the first load that gets through linking and not
// cleared again here. Until then enable() throws and disable() returns without calling OpenGL.
bool Shader::m_program_created = false;

namespace
{

// Copy of aText as a new zero-terminated array.
char* duplicate(const std::string& aText)
{
    char* copy = new char[aText.size() + 1];
    // The extra byte is the terminator. compileShader() passes no lengths to OpenGL, so the end of
    // each string is found by that zero.
    std::memcpy(copy, aText.c_str(), aText.size() + 1);
    return copy;
}

// Current program; a negative value throws "Invalid program handle.".
GLint currentProgram()
{
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    if (id < 0)
    {
        UMBX_THROW(Exception, "Invalid program handle.");
    }
    return id;
}

// Info log of a shader or program object.
std::string infoLog(GLuint anId, bool anIsProgram)
{
    GLint length = 0;
    if (anIsProgram)
    {
        glGetProgramiv(anId, GL_INFO_LOG_LENGTH, &length);
    }
    else
    {
        glGetShaderiv(anId, GL_INFO_LOG_LENGTH, &length);
    }
    if (length <= 0)
    {
        return std::string();
    }
    // The length OpenGL reports includes the terminator, but the written count does not. A log of
    // 5 characters reports 6, gets a buffer of 7 bytes and is cut back to 5 by the resize below.
    std::string log(std::size_t(length) + 1, '\0');
    GLsizei written = 0;
    if (anIsProgram)
    {
        glGetProgramInfoLog(anId, length + 1, &written, &log[0]);
    }
    else
    {
        glGetShaderInfoLog(anId, length + 1, &written, &log[0]);
    }
    log.resize(std::size_t(written < 0 ? 0 : written));
    return log;
}

std::string programInfoLog(GLuint anId)
{
    return infoLog(anId, true);
}

std::string shaderInfoLog(GLuint anId)
{
    return infoLog(anId, false);
}

// Detach and delete a shader object when it exists; its name becomes 0.
void deleteShader(GLuint aProgram, GLuint& aShader)
{
    if (aShader == 0)
    {
        return;
    }
    if (aProgram)
    {
        // OpenGL only marks a shader for deletion while it is attached. Detaching first lets it go
        // now and keeps it from being linked together with its replacement.
        glDetachShader(aProgram, aShader);
    }
    glDeleteShader(aShader);
    aShader = 0;
}

} // namespace

// Makes no OpenGL call, so a Shader can be constructed before a context exists; the GL objects are
// made when a source is loaded.
Shader::Shader()
    : m_vertex_source(nullptr), m_vertex_line_count(0), m_fragment_source(nullptr),
      m_fragment_line_count(0), m_ready(false), m_program(0), m_vertex_shader(0),
      m_fragment_shader(0), m_context(0)
{
}

Shader::~Shader()
{
    try
    {
        // Normally does all the work and leaves zero names and null sources, so the steps after
        // the catch find nothing. They matter when release() throws part way, for instance in
        // currentProgram(), before it has deleted anything.
        release();
    }
    catch (...)
    {
        // Destructors never throw; the names are deleted below regardless.
    }
    if (m_fragment_shader)
    {
        glDeleteShader(m_fragment_shader);
    }
    if (m_vertex_shader)
    {
        glDeleteShader(m_vertex_shader);
    }
    if (m_program)
    {
        glDeleteProgram(m_program);
    }
    freeSource(m_vertex_line_count, m_vertex_source);
    freeSource(m_fragment_line_count, m_fragment_source);
}

// Takes over the GL names and source arrays and leaves zeros and nulls behind. Otherwise both
// objects would delete the same program and free the same lines.
Shader::Shader(Shader&& aShader) noexcept
    : m_vertex_shader_name(std::move(aShader.m_vertex_shader_name)),
      m_fragment_shader_name(std::move(aShader.m_fragment_shader_name)),
      m_vertex_source_file_name(std::move(aShader.m_vertex_source_file_name)),
      m_fragment_source_file_name(std::move(aShader.m_fragment_source_file_name)),
      m_vertex_source(std::exchange(aShader.m_vertex_source, nullptr)),
      m_vertex_line_count(std::exchange(aShader.m_vertex_line_count, 0)),
      m_fragment_source(std::exchange(aShader.m_fragment_source, nullptr)),
      m_fragment_line_count(std::exchange(aShader.m_fragment_line_count, 0)),
      m_ready(std::exchange(aShader.m_ready, false)),
      m_program(std::exchange(aShader.m_program, 0)),
      m_vertex_shader(std::exchange(aShader.m_vertex_shader, 0)),
      m_fragment_shader(std::exchange(aShader.m_fragment_shader, 0)),
      m_context(std::exchange(aShader.m_context, 0))
{
}

Shader& Shader::operator=(Shader&& aShader) noexcept
{
    if (this != &aShader)
    {
        // The old program and sources move into a local object whose destructor frees them at the
        // end of this block; plain overwriting would leak them. On self-assignment this would
        // destroy the shader's own contents, hence the test above.
        Shader old(std::move(*this));
        m_vertex_shader_name = std::move(aShader.m_vertex_shader_name);
        m_fragment_shader_name = std::move(aShader.m_fragment_shader_name);
        m_vertex_source_file_name = std::move(aShader.m_vertex_source_file_name);
        m_fragment_source_file_name = std::move(aShader.m_fragment_source_file_name);
        m_vertex_source = std::exchange(aShader.m_vertex_source, nullptr);
        m_vertex_line_count = std::exchange(aShader.m_vertex_line_count, 0);
        m_fragment_source = std::exchange(aShader.m_fragment_source, nullptr);
        m_fragment_line_count = std::exchange(aShader.m_fragment_line_count, 0);
        m_ready = std::exchange(aShader.m_ready, false);
        m_program = std::exchange(aShader.m_program, 0);
        m_vertex_shader = std::exchange(aShader.m_vertex_shader, 0);
        m_fragment_shader = std::exchange(aShader.m_fragment_shader, 0);
        m_context = std::exchange(aShader.m_context, 0);
    }
    return *this;
}

void Shader::createProgram()
{
    // Program and shader names mean something only in contexts that share objects, so the context
    // is marked together with the new name for the later checks. Both callers run release() first,
    // so no earlier program name is overwritten here.
    m_context = markCurrentContext();
    m_program = glCreateProgram();
    UMBX_CHECK_GL_ERRORS();
    if (m_program == 0)
    {
        UMBX_THROW(Exception, "Cannot create a shader program.");
    }
}

void Shader::loadSource(const std::string& aVertexSource, const std::string& aFragmentSource)
{
    release();
    // The program must exist before the sources are set, because compileShader() attaches its
    // result to m_program.
    createProgram();
    setVertexSource(aVertexSource);
    setFragmentSource(aFragmentSource);
    linkProgram();
    m_ready = true;
    m_program_created = true;
}

void Shader::loadFiles(const std::string& aVertexFileName, const std::string& aFragmentFileName)
{
    release();
    createProgram();
    // Stored before loading, since compileShader() and linkProgram() quote these names in their
    // error messages.
    m_vertex_shader_name = aVertexFileName;
    m_fragment_shader_name = aFragmentFileName;
    loadVertexFile(aVertexFileName);
    loadFragmentFile(aFragmentFileName);
    linkProgram();
    m_ready = true;
    m_program_created = true;
}

void Shader::enable()
{
    if (!m_program_created)
    {
        UMBX_THROW(Exception, "Shader programs are not supported by your OpenGL implementation.");
    }
    // m_program is tested as well because release() zeroes it before its last error check but
    // clears m_ready only after it.
    if (!m_ready || m_program == 0)
    {
        UMBX_THROW(Exception, "Trying to enable a shader program that is not ready.");
    }
    if (!sharesObjectsWithCurrentContext(m_context))
    {
        // Here the number names another program, or none (GL_INVALID_VALUE).
        UMBX_THROW(Exception, "Trying to enable a shader program made in an OpenGL context whose "
                              "objects the current one does not share.");
    }
    // The switch is skipped when this program is already current.
    if (GLuint(currentProgram()) != m_program)
    {
        glUseProgram(m_program);
        UMBX_CHECK_GL_ERRORS();
    }
}

// Asks what enable() would check, but answers false instead of throwing. m_program_created needs
// no test here, since a load that sets m_ready sets that flag right after.
bool Shader::isUsableInCurrentContext() const
{
    return m_ready && m_program != 0 && sharesObjectsWithCurrentContext(m_context);
}

// Switches off whichever program is current, even one that another Shader or other code enabled.
// Without a completed load it does nothing.
void Shader::disable()
{
    if (!m_program_created)
    {
        return;
    }
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    if (id != 0)
    {
        glUseProgram(0);
        UMBX_CHECK_GL_ERRORS();
    }
}

void Shader::release()
{
    // In a context that does not share objects with m_context, the same numbers may belong to
    // other objects. The names are then forgotten without being deleted, and only the sources are
    // freed.
    if ((m_program || m_vertex_shader || m_fragment_shader) &&
        !sharesObjectsWithCurrentContext(m_context))
    {
        m_program = 0;
        m_vertex_shader = 0;
        m_fragment_shader = 0;
    }
    if (m_program)
    {
        // A program that is deleted while current lives on until it is replaced, so it is switched
        // off first. Another program that happens to be current is left enabled.
        if (GLuint(currentProgram()) == m_program)
        {
            disable();
        }
    }
    if (m_fragment_shader)
    {
        glDeleteShader(m_fragment_shader);
        m_fragment_shader = 0;
    }
    if (m_vertex_shader)
    {
        glDeleteShader(m_vertex_shader);
        m_vertex_shader = 0;
    }
    if (m_program)
    {
        glDeleteProgram(m_program);
        m_program = 0;
    }
    // The names are already zero here, so if this check throws, a later release() or the
    // destructor will not delete them twice. The sources are still held then and are freed by that
    // later call.
    UMBX_CHECK_GL_ERRORS();
    freeSource(m_vertex_line_count, m_vertex_source);
    m_vertex_line_count = 0;
    freeSource(m_fragment_line_count, m_fragment_source);
    m_fragment_line_count = 0;
    m_ready = false;
}

// Compiles the lines, attaches the result to m_program and returns its name, which the caller
// stores. A shader that fails to compile is deleted here and the exception carries its log, so the
// caller's member stays 0.
GLuint Shader::compileShader(GLenum aType, int aLineCount, char** aLineSet)
{
    const GLuint id = glCreateShader(aType);
    UMBX_CHECK_GL_ERRORS();
    if (id == 0)
    {
        if (aType == GL_VERTEX_SHADER)
        {
            UMBX_THROW(Exception, "Cannot create the vertex shader.");
        }
        if (aType == GL_FRAGMENT_SHADER)
        {
            UMBX_THROW(Exception, "Cannot create the fragment shader.");
        }
        UMBX_THROW(Exception, "Cannot create shader with an unknown type.");
    }

    // The null length array makes OpenGL read each string up to its zero. The strings are joined
    // with nothing between them, which is why loadFile() ends each line with a newline.
    glShaderSource(id, aLineCount, const_cast<const GLchar**>(aLineSet), nullptr);
    glCompileShader(id);
    GLint status = GL_FALSE;
    glGetShaderiv(id, GL_COMPILE_STATUS, &status);
    UMBX_CHECK_GL_ERRORS();

    if (status == GL_TRUE)
    {
        glAttachShader(m_program, id);
        UMBX_CHECK_GL_ERRORS();
        return id;
    }

    // The log must be read before the shader is deleted below.
    const std::string log = shaderInfoLog(id);

    const std::string* name = nullptr;
    if (aType == GL_FRAGMENT_SHADER)
    {
        name = &m_fragment_shader_name;
    }
    else if (aType == GL_VERTEX_SHADER)
    {
        name = &m_vertex_shader_name;
    }
    else
    {
        glDeleteShader(id);
        UMBX_THROW(Exception, "Cannot create shader with an unknown type.");
    }

    std::string message = "Shader program compilation error in:\n";
    if (!name->empty())
    {
        message += "\t" + *name + "\n";
    }
    message += "See error below:\n";
    message += log;

    glDeleteShader(id);
    UMBX_THROW(Exception, message);
}

void Shader::linkProgram()
{
    // Attribute locations take effect only at the next link, so they are bound before
    // glLinkProgram(). Without them the linker would choose its own numbers.
    glBindAttribLocation(m_program, 0, "in_Vertex");
    glBindAttribLocation(m_program, 1, "in_TexCoord");
    glBindAttribLocation(m_program, 2, "in_Normal");
    glLinkProgram(m_program);
    GLint status = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &status);
    UMBX_CHECK_GL_ERRORS();
    if (status == GL_TRUE)
    {
        return;
    }

    std::string message = "Shader program linkage error\n";
    // The names are added only when both are known.
    if (!m_vertex_shader_name.empty() && !m_fragment_shader_name.empty())
    {
        message += " in:\n\t" + m_vertex_shader_name + " and " + m_fragment_shader_name + "\n";
    }

    // The linker's log follows, as for compilation errors, so the cause is not lost.
    const std::string log = programInfoLog(m_program);
    if (!log.empty())
    {
        message += "See error below:\n" + log;
    }
    UMBX_THROW(Exception, message);
}

// Reads a file into newly allocated lines and returns their count. aLineSet must be null on entry,
// as freeSource() leaves it: an earlier array would be leaked, and the catch block relies on the
// null if the first allocation fails.
int Shader::loadFile(const std::string& aFileName, char**& aLineSet)
{
    std::ifstream file(aFileName.c_str(), std::ios::in | std::ios::binary);
    if (!file.is_open())
    {
        UMBX_THROW(FileDoesNotExistException, aFileName);
    }

    // Counts newlines plus one, so the last line needs no newline of its own. "a\nb" gives 2
    // lines, "a\n" gives "a\n" and an extra "\n", and an empty file gives a single "\n".
    int line_count = 1;
    char c;
    while (file.get(c))
    {
        if (c == '\n')
        {
            ++line_count;
        }
    }
    // Counting ran to the end of the file and left the fail bit set; seekg() would fail until it
    // is cleared.
    file.clear();
    file.seekg(0, std::ios::beg);

    try
    {
        aLineSet = new char*[std::size_t(line_count)];
        for (int i = 0; i < line_count; ++i)
        {
            // Null entries let freeSource() run over the whole array when a later allocation fails
            // with only some lines copied.
            aLineSet[i] = nullptr;
        }
        std::string line;
        for (int i = 0; i < line_count; ++i)
        {
            line.clear();
            std::getline(file, line);
            line += "\n";
            aLineSet[i] = duplicate(line);
        }
    }
    catch (const std::bad_alloc&)
    {
        freeSource(line_count, aLineSet);
        file.close();
        UMBX_THROW(OutOfMemoryException);
    }

    file.close();
    return line_count;
}

// Replaces the vertex stage with one string and compiles it at once; createProgram() must have
// run. m_ready goes false because the new shader is not yet linked.
void Shader::setVertexSource(const std::string& aSource)
{
    m_vertex_source_file_name = "Built in.";
    m_ready = false;
    deleteShader(m_program, m_vertex_shader);
    freeSource(m_vertex_line_count, m_vertex_source);
    m_vertex_source = new char*[1];
    m_vertex_source[0] = duplicate(aSource);
    // The whole text counts as one entry, whatever newlines it contains.
    m_vertex_line_count = 1;
    m_vertex_shader = compileShader(GL_VERTEX_SHADER, m_vertex_line_count, m_vertex_source);
}

void Shader::setFragmentSource(const std::string& aSource)
{
    m_fragment_source_file_name = "Built in.";
    m_ready = false;
    deleteShader(m_program, m_fragment_shader);
    freeSource(m_fragment_line_count, m_fragment_source);
    m_fragment_source = new char*[1];
    m_fragment_source[0] = duplicate(aSource);
    m_fragment_line_count = 1;
    m_fragment_shader = compileShader(GL_FRAGMENT_SHADER, m_fragment_line_count, m_fragment_source);
}

void Shader::loadVertexFile(const std::string& aFileName)
{
    m_vertex_source_file_name = aFileName;
    m_ready = false;
    deleteShader(m_program, m_vertex_shader);
    freeSource(m_vertex_line_count, m_vertex_source);
    // Set before loadFile(), so that a throw there leaves a null array with a count of 0.
    m_vertex_line_count = 0;
    m_vertex_line_count = loadFile(aFileName, m_vertex_source);
    m_vertex_shader = compileShader(GL_VERTEX_SHADER, m_vertex_line_count, m_vertex_source);
}

void Shader::loadFragmentFile(const std::string& aFileName)
{
    m_fragment_source_file_name = aFileName;
    m_ready = false;
    deleteShader(m_program, m_fragment_shader);
    freeSource(m_fragment_line_count, m_fragment_source);
    m_fragment_line_count = 0;
    // loadFile() fills the member array through its reference parameter; the count it returns must
    // stay paired with that array for freeSource().
    m_fragment_line_count = loadFile(aFileName, m_fragment_source);
    m_fragment_shader = compileShader(GL_FRAGMENT_SHADER, m_fragment_line_count, m_fragment_source);
}

// Frees the lines, then the array, and nulls the pointer so that a second call returns at once.
// The count is not changed here, so callers reset it themselves.
void Shader::freeSource(int& aLineCount, char**& aLineSet)
{
    if (aLineSet == nullptr)
    {
        return;
    }
    for (int i = 0; i < aLineCount; ++i)
    {
        delete[] aLineSet[i];
    }
    delete[] aLineSet;
    aLineSet = nullptr;
}

} // namespace Umbravis

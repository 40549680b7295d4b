// Vertex buffers: a known triangle drawn into a float framebuffer and read
// back, buffer life cycle, byte sizes, usage hints, type errors and adoption
// of external buffers.

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGL2VBO.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"
#include "gl_test_helpers.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

// NDC spans 2 units, so one pixel is 2 / 8 = 0.25 units wide. The coverage formula below depends
// on this size and has to be reworked if it changes.
const int g_size = 8; // render target width and height in pixels

// Vertices in normalised device coordinates: v1 is a decoy that only a draw
// ignoring the indices would use; the triangle is v0, v2, v3.
const double g_vertices[] = {-1, -1, 0, 5, 5, 0, 1, -1, 0, -1, 1, 0};
// Skips index 1, the decoy. The values fit into the smallest index type, so the same list serves
// 8, 16 and 32 bit indices.
const int g_triangle_indices[] = {0, 2, 3};

// The same triangle without the decoy, drawn as plain arrays.
const float g_triangle[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};

// Uploads positions only: aVertexCount vertices of three aType components, GL_TRIANGLES.
void setPositions(VBO& aVBO, int aVertexCount, GLenum aType, const void* aPositions)
{
    // The argument groups are positions, normals, texture coordinates and colours, in that order.
    // A group of zeros with a null pointer marks an attribute as absent.
    aVBO.setVertexData(GL_TRIANGLES, aVertexCount, 3, aType, aPositions, 0, 0, 0, nullptr, 0, 0, 0,
                       nullptr, 0, 0, 0, nullptr);
}

// Translation applied through the modelview matrix, in NDC units (2 pixels).
const float g_shift_x = 0.5f;

// Value written by the fragment shader; exact in every float format.
const float g_value = 0.25f;

// Pixel (i, j) centre lies at u = (i + 0.5) / 4 - 1, v = (j + 0.5) / 4 - 1. The
// shifted triangle (-0.5,-1), (1.5,-1), (-0.5,1) covers u > -0.5 and u + v < 0.5:
// i >= 2 and i + j < 9 inside; i <= 1 or i + j > 9 outside (i + j == 9 lies on
// the edge and is not checked).
enum class Coverage
{
    inside,
    outside,
    edge
};

// Classifies a pixel by its centre. Pixel (1, 0) has u = 1.5 / 4 - 1 = -0.625, left of the
// triangle, so it is outside. Pixel (2, 0) has u = -0.375 and i + j = 2, so it is inside. Pixel
// (7, 2) has u + v = 0.875 - 0.375 = 0.5 and lies on the slanted edge.
Coverage expectedCoverage(int i, int j)
{
    // The left edge at u = -0.5 falls between the centres of columns 1 and 2, so only the slanted
    // edge can pass through a centre. Columns 0 and 1 never reach i + j = 9, because j is at most
    // 7.
    if (i <= 1 || i + j > 9)
    {
        return Coverage::outside;
    }
    return i + j == 9 ? Coverage::edge : Coverage::inside;
}

// Draws with the flat program into an 8x8 GL_R32F target and checks coverage.
class VBOTest : public umbx_test::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The base class may have skipped the test or failed fatally for lack of a context.
        // Returning from the base SetUp does not stop this one, so the state is checked before the
        // first GL object is created.
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        m_target = std::make_unique<umbx_test::FloatTarget>(GL_R32F, g_size, g_size);
        m_program.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when there is nothing to release.
        if (!hasContext())
            return;
        // The GL objects are released here explicitly and not left to the destructors of the
        // fixture, which run later.
        m_target.reset();
        m_program.release();
        // The matrices are globals and draw leaves its translation in them, so they are reset for
        // the tests that follow.
        g_current_modelview_matrix.loadIdentity();
        g_current_projection_matrix.loadIdentity();
    }

    // Clear the target, draw aVBO shifted by g_shift_x and read the red channel back.
    std::vector<float> draw(VBO& aVBO)
    {
        ScopedFBO fbo;
        ScopedShaderProgram program;
        // The target must be bound before the clear and the draw, since both act on the
        // framebuffer bound at that moment.
        m_target->fbo.bind();
        glViewport(0, 0, g_size, g_size);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // OpenGL uniform calls act on the current program, so it is enabled before the matrices
        // and the value are passed on. The translation in turn has to be stored before
        // uploadMatrices.
        m_program.enable();
        g_current_modelview_matrix = Matrix4x4<float>::buildTranslationMatrix(g_shift_x, 0, 0);
        umbx_test::uploadMatrices();
        umbx_test::setValue(g_value, 0, 0, 1);
        aVBO.display();
        // The pixels are read before the scoped objects above are destroyed, so the target is
        // still bound at this point.
        return umbx_test::readPixels(g_size, g_size, GL_RED, 1);
    }

    // Every pixel inside the triangle holds aValue, every pixel outside 0.
    static void expectTriangle(const std::vector<float>& aPixels, float aValue)
    {
        for (int j = 0; j < g_size; ++j)
        {
            for (int i = 0; i < g_size; ++i)
            {
                // Rows are stored one after another from the bottom, as glReadPixels delivers
                // them, so j grows with v. Pixel (2, 3) is element 3 * 8 + 2 = 26.
                const float pixel = aPixels[std::size_t(j * g_size + i)];
                switch (expectedCoverage(i, j))
                {
                case Coverage::inside:
                    // Exact comparison is possible because the values used, 0.25 and 0.75, have
                    // exact float representations.
                    EXPECT_EQ(pixel, aValue) << "inside pixel (" << i << ", " << j << ")";
                    break;
                case Coverage::outside:
                    EXPECT_EQ(pixel, 0.0f) << "outside pixel (" << i << ", " << j << ")";
                    break;
                case Coverage::edge:
                    break;
                }
            }
        }
    }

    // Queries a buffer by name through GL_ARRAY_BUFFER. A buffer name is not tied to one target,
    // so this works for index buffers too and leaves the element array binding, which is part of
    // the vertex array state, alone.
    static GLint bufferParameter(GLuint aBuffer, GLenum aParameter)
    {
        // Stays -1 if the query fails, which no size or usage check accepts.
        GLint value = -1;
        glBindBuffer(GL_ARRAY_BUFFER, aBuffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, aParameter, &value);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return value;
    }

    // A pointer, because the target can be created only once SetUp has confirmed a context.
    std::unique_ptr<umbx_test::FloatTarget> m_target;
    Shader m_program;
};

// Appends the bytes of aValue as stored in memory.
template <typename T> void appendBytes(std::vector<unsigned char>& aBytes, T aValue)
{
    // Reading an object through unsigned char is allowed by the aliasing rules, and the native
    // byte order it yields is the one OpenGL expects in client data.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&aValue);
    aBytes.insert(aBytes.end(), p, p + sizeof aValue);
}

// Vertices as aType (GL_FLOAT or GL_DOUBLE).
std::vector<unsigned char> vertexBytes(GLenum aType)
{
    std::vector<unsigned char> bytes;
    // The 12 values become 48 bytes as GL_FLOAT and 96 bytes as GL_DOUBLE. Types other than
    // GL_FLOAT are written as double.
    for (const double value : g_vertices)
    {
        if (aType == GL_FLOAT)
        {
            appendBytes(bytes, float(value));
        }
        else
        {
            appendBytes(bytes, value);
        }
    }
    return bytes;
}

// Triangle indices as anIndexType.
std::vector<unsigned char> indexBytes(GLenum anIndexType)
{
    std::vector<unsigned char> bytes;
    // Three indices take 3, 6 or 12 bytes depending on the type. Types other than the two tested
    // below are written as 32 bits.
    for (const int index : g_triangle_indices)
    {
        if (anIndexType == GL_UNSIGNED_BYTE)
        {
            appendBytes(bytes, std::uint8_t(index));
        }
        else if (anIndexType == GL_UNSIGNED_SHORT)
        {
            appendBytes(bytes, std::uint16_t(index));
        }
        else
        {
            appendBytes(bytes, std::uint32_t(index));
        }
    }
    return bytes;
}

struct DrawCase
{
    const char* name;
    GLenum vertex_type;
    GLenum index_type;
};

void PrintTo(const DrawCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

// Adds the parameter through WithParamInterface because VBOTest already derives from the
// GoogleTest base class, which TestWithParam would bring in a second time.
class VBODrawTest : public VBOTest, public ::testing::WithParamInterface<DrawCase>
{
};

TEST_P(VBODrawTest, IndexedTriangleCoversTheExpectedPixels)
{
    const DrawCase& c = GetParam();
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    const std::vector<unsigned char> vertices = vertexBytes(c.vertex_type);
    // All 4 vertices are uploaded, decoy included. Drawn as arrays, they would form v0, v1, v2,
    // which misses pixel (2, 6), for example, although the expected triangle contains it. A pass
    // therefore proves that the indices were used.
    setPositions(*vbo, 4, c.vertex_type, vertices.data());
    const std::vector<unsigned char> indices = indexBytes(c.index_type);
    vbo->setIndexData(3, c.index_type, indices.data());
    EXPECT_NE(vbo->getIndexBufferId(), 0u);

    expectTriangle(draw(*vbo), g_value);
    // Catches errors that OpenGL recorded during upload or drawing without any visible effect on
    // the pixels.
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Types, VBODrawTest,
                         ::testing::Values(DrawCase{"FloatUByte", GL_FLOAT, GL_UNSIGNED_BYTE},
                                           DrawCase{"FloatUShort", GL_FLOAT, GL_UNSIGNED_SHORT},
                                           DrawCase{"FloatUInt", GL_FLOAT, GL_UNSIGNED_INT},
                                           DrawCase{"DoubleUShort", GL_DOUBLE, GL_UNSIGNED_SHORT}),
                         [](const ::testing::TestParamInfo<DrawCase>& anInfo)
                         { return anInfo.param.name; });

TEST_F(VBOTest, NewVerticesDropTheIndicesAndDrawAsArrays)
{
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    const std::vector<unsigned char> decoy = vertexBytes(GL_FLOAT);
    setPositions(*vbo, 4, GL_FLOAT, decoy.data());
    const std::vector<unsigned char> indices = indexBytes(GL_UNSIGNED_SHORT);
    vbo->setIndexData(3, GL_UNSIGNED_SHORT, indices.data());
    // Remembered to check that the second upload reuses the buffer name instead of generating
    // another.
    const GLuint vertex_buffer = vbo->getVertexBufferId();

    // The triangle as plain arrays, uploaded into the same buffer.
    setPositions(*vbo, 3, GL_FLOAT, g_triangle);
    // The old indices 0, 2, 3 would reach past the three new vertices, so they must not outlive
    // the upload.
    EXPECT_EQ(vbo->getIndexBufferId(), 0u);
    EXPECT_EQ(vbo->getIndexCount(), 0);
    EXPECT_EQ(vbo->getVertexBufferId(), vertex_buffer) << "names are reused";
    expectTriangle(draw(*vbo), g_value);
}

TEST_F(VBOTest, IndexDataWithoutCountOrDataDeletesTheIndexBuffer)
{
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    const std::vector<unsigned char> vertices = vertexBytes(GL_FLOAT);
    setPositions(*vbo, 4, GL_FLOAT, vertices.data());
    const std::vector<unsigned char> indices = indexBytes(GL_UNSIGNED_INT);

    vbo->setIndexData(3, GL_UNSIGNED_INT, indices.data());
    GLuint buffer = vbo->getIndexBufferId();
    ASSERT_NE(buffer, 0u);
    // A count of zero with valid data, and below a valid count with null data, are two separate
    // ways to say "no indices". Both have to delete the buffer.
    vbo->setIndexData(0, GL_UNSIGNED_INT, indices.data());
    EXPECT_EQ(vbo->getIndexBufferId(), 0u);
    // The zero id shows that the object forgot the name; this shows that the buffer itself was
    // deleted and did not leak.
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);

    vbo->setIndexData(3, GL_UNSIGNED_INT, indices.data());
    // Read again because the previous buffer is gone and a new one was generated.
    buffer = vbo->getIndexBufferId();
    vbo->setIndexData(3, GL_UNSIGNED_INT, nullptr);
    EXPECT_EQ(vbo->getIndexBufferId(), 0u);
    EXPECT_EQ(glIsBuffer(buffer), GL_FALSE);

    // A count without a buffer draws the vertices as arrays, never from client memory.
    setPositions(*vbo, 3, GL_FLOAT, g_triangle);
    // The vertex upload above already dropped the indices. This call passes a count of 3 with no
    // data, which must not make display draw with indices.
    vbo->setIndexData(3, GL_UNSIGNED_INT, nullptr);
    expectTriangle(draw(*vbo), g_value);
}

TEST_F(VBOTest, AttributesThatDisappearLoseTheirBuffers)
{
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float tex_coords[] = {0, 0, 1, 0, 0, 1};
    vbo->setVertexData(GL_TRIANGLES, 3, 3, GL_FLOAT, g_triangle, 3, 3, GL_FLOAT, normals, 3, 2,
                       GL_FLOAT, tex_coords, 0, 0, 0, nullptr);
    const GLuint normal_buffer = vbo->getNormalBufferId();
    const GLuint tex_coord_buffer = vbo->getTexCoordBufferId();
    ASSERT_NE(normal_buffer, 0u);
    ASSERT_NE(tex_coord_buffer, 0u);
    // 3 vertices of 2 floats of 4 bytes each: 3 * 2 * 4 = 24.
    EXPECT_EQ(vbo->getTexCoordByteSize(), 24);

    setPositions(*vbo, 3, GL_FLOAT, g_triangle);
    EXPECT_EQ(vbo->getNormalBufferId(), 0u);
    EXPECT_EQ(vbo->getTexCoordBufferId(), 0u);
    EXPECT_EQ(glIsBuffer(normal_buffer), GL_FALSE);
    EXPECT_EQ(glIsBuffer(tex_coord_buffer), GL_FALSE);

    // Only the vertex array edition stores the enabled attributes in an object that can be
    // inspected, so the block is skipped for the other class.
    if (auto* vbo3 = dynamic_cast<OpenGL3VBO*>(vbo.get()))
    {
        glBindVertexArray(vbo3->getVertexArrayId());
        GLint normals_enabled = -1;
        GLint vertices_enabled = -1;
        // Attribute 2 is the normal and 0 the position, the same locations that the shader binds.
        // An attribute left enabled after its buffer was deleted would make the draw read from a
        // buffer that no longer exists.
        glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &normals_enabled);
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &vertices_enabled);
        glBindVertexArray(0);
        EXPECT_EQ(normals_enabled, GL_FALSE);
        EXPECT_EQ(vertices_enabled, GL_TRUE);
    }
    expectTriangle(draw(*vbo), g_value);
}

TEST_F(VBOTest, ByteSizesAndUsageHint)
{
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    EXPECT_EQ(vbo->getBufferUsageHint(), GLenum(GL_DYNAMIC_DRAW));

    // 300 doubles make 100 vertices of three components, 300 * 8 = 2400 bytes. The 36 short
    // indices take 36 * 2 = 72 bytes.
    std::vector<double> vertices(300, 0.5);
    std::vector<unsigned short> indices(36, 1);
    // The hint has to be set before the upload, since OpenGL receives the usage together with the
    // data. The GL_BUFFER_USAGE query below confirms that it arrived there.
    vbo->setBufferUsageHint(GL_STATIC_DRAW);
    setPositions(*vbo, 100, GL_DOUBLE, vertices.data());
    vbo->setIndexData(36, GL_UNSIGNED_SHORT, indices.data());

    EXPECT_EQ(vbo->getVertexByteSize(), 2400);
    EXPECT_EQ(vbo->getIndexByteSize(), 72);
    EXPECT_EQ(bufferParameter(vbo->getVertexBufferId(), GL_BUFFER_SIZE), 2400);
    EXPECT_EQ(bufferParameter(vbo->getVertexBufferId(), GL_BUFFER_USAGE), GL_STATIC_DRAW);
    EXPECT_EQ(bufferParameter(vbo->getIndexBufferId(), GL_BUFFER_SIZE), 72);
    EXPECT_EQ(vbo->getBufferUsageHint(), GLenum(GL_STATIC_DRAW)) << "setVertexData keeps the hint";

    const GLuint vertex_buffer = vbo->getVertexBufferId();
    // reset returns the description to its defaults, with no vertices and no primitive type, but
    // keeps the buffer names for the next upload. destroy, further down, gives up the names too.
    vbo->reset();
    EXPECT_EQ(vbo->getBufferUsageHint(), GLenum(GL_DYNAMIC_DRAW));
    EXPECT_EQ(vbo->getVertexCount(), 0);
    EXPECT_EQ(vbo->getPrimitiveType(), 0u);
    EXPECT_EQ(vbo->getVertexBufferId(), vertex_buffer) << "reset keeps the names";

    // Set to a value other than the default again, otherwise the check after destroy would pass
    // without destroy doing anything to the hint.
    vbo->setBufferUsageHint(GL_STATIC_DRAW);
    vbo->destroy();
    EXPECT_EQ(vbo->getBufferUsageHint(), GLenum(GL_DYNAMIC_DRAW));
    EXPECT_EQ(vbo->getVertexBufferId(), 0u);
    EXPECT_EQ(vbo->getIndexBufferId(), 0u);
    // The name was saved before reset, because the object reports 0 after destroy.
    EXPECT_EQ(glIsBuffer(vertex_buffer), GL_FALSE);
}

// One combination of attribute types for setVertexData. The colour type stands before the texture
// coordinate type here, while the call takes them the other way round.
struct TypeErrorCase
{
    const char* name;
    GLenum vertex_type;
    GLenum normal_type;
    GLenum colour_type;
    GLenum tex_coord_type;
};

void PrintTo(const TypeErrorCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class VBOTypeErrorTest : public VBOTest, public ::testing::WithParamInterface<TypeErrorCase>
{
};

TEST_P(VBOTypeErrorTest, InvalidAttributeTypeThrows)
{
    const TypeErrorCase& c = GetParam();
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    // Nine floats cover three vertices of three components, the largest attribute passed, so one
    // array can serve the four attributes.
    const float data[9] = {};
    try
    {
        vbo->setVertexData(GL_TRIANGLES, 3, 3, c.vertex_type, data, 3, 3, c.normal_type, data, 3, 2,
                           c.tex_coord_type, data, 3, 3, c.colour_type, data);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Error: Invalid data type.\n", 0), 0u) << e.what();
    }
    // Even when the positions are valid and a later attribute is not, no vertex buffer exists
    // afterwards. The types therefore have to be checked before the first buffer is generated.
    EXPECT_EQ(vbo->getVertexBufferId(), 0u) << "nothing is uploaded";
}

// Each case has a single wrong type among valid ones, so a failure points at the check for that
// attribute. Types that OpenGL itself would accept, such as unsigned bytes for colours, are
// rejected as well.
INSTANTIATE_TEST_SUITE_P(
    Types, VBOTypeErrorTest,
    ::testing::Values(TypeErrorCase{"VertexInt", GL_INT, GL_FLOAT, GL_FLOAT, GL_FLOAT},
                      TypeErrorCase{"VertexAbsent", 0, GL_FLOAT, GL_FLOAT, GL_FLOAT},
                      TypeErrorCase{"NormalShort", GL_FLOAT, GL_SHORT, GL_FLOAT, GL_FLOAT},
                      TypeErrorCase{"ColourUByte", GL_FLOAT, GL_FLOAT, GL_UNSIGNED_BYTE, GL_FLOAT},
                      TypeErrorCase{"TexCoordInt", GL_FLOAT, GL_FLOAT, GL_FLOAT, GL_INT}),
    [](const ::testing::TestParamInfo<TypeErrorCase>& anInfo) { return anInfo.param.name; });

TEST_F(VBOTest, InvalidIndexTypeAndMissingPrimitiveThrow)
{
    std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    setPositions(*vbo, 3, GL_FLOAT, g_triangle);
    const unsigned int indices[] = {0, 1, 2};
    // The vertices are valid here, so the exception can come only from the index type.
    EXPECT_THROW(vbo->setIndexData(3, GL_FLOAT, indices), Exception);

    std::unique_ptr<VBO> empty = umbx_test::makeVBO();
    try
    {
        // Nothing was uploaded, so no primitive type is set, and display has to report that
        // instead of drawing.
        empty->display();
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Error: Invalid primitive type.\n", 0), 0u)
            << e.what();
    }
}

TEST_F(VBOTest, MoveTransfersTheNames)
{
    // Declared outside the branches so that the moved-to object outlives the source, whose
    // destructor runs at the end of its branch.
    std::unique_ptr<VBO> drawn;
    GLuint vertex_buffer = 0;
    if (isOpenGL32Available())
    {
        OpenGL3VBO source;
        setPositions(source, 3, GL_FLOAT, g_triangle);
        vertex_buffer = source.getVertexBufferId();
        const GLuint vertex_array = source.getVertexArrayId();
        auto target = std::make_unique<OpenGL3VBO>(std::move(source));
        EXPECT_EQ(source.getVertexBufferId(), 0u);
        // The vertex array name has to move along with the buffer. A source that kept it would
        // delete it while the target still draws with it.
        EXPECT_EQ(source.getVertexArrayId(), 0u);
        EXPECT_EQ(source.getVertexCount(), 0);
        EXPECT_EQ(target->getVertexArrayId(), vertex_array);
        drawn = std::move(target);
    }
    else
    {
        OpenGL2VBO source;
        setPositions(source, 3, GL_FLOAT, g_triangle);
        vertex_buffer = source.getVertexBufferId();
        auto target = std::make_unique<OpenGL2VBO>(std::move(source));
        EXPECT_EQ(source.getVertexBufferId(), 0u);
        drawn = std::move(target);
    }
    // The moved-from object was destroyed at the end of its scope without deleting anything.
    EXPECT_EQ(drawn->getVertexBufferId(), vertex_buffer);
    // Were the source still the owner of the name, its destructor would have deleted the buffer by
    // now.
    EXPECT_EQ(glIsBuffer(vertex_buffer), GL_TRUE);
    expectTriangle(draw(*drawn), g_value);
    // Destroying the new owner deletes the buffer, so the move transferred the duty to delete as
    // well as the name.
    drawn.reset();
    EXPECT_EQ(glIsBuffer(vertex_buffer), GL_FALSE);
}

TEST_F(VBOTest, OpenGL2ColoursDrawThroughTheColourArray)
{
    // Core contexts have removed the client arrays, GL_COLOR_ARRAY among them, so there is nothing
    // to test there.
    if (isCoreContext())
    {
        GTEST_SKIP() << "client arrays need a compatibility context (GLSL 1.10 edition)";
    }
    // Replaces the program loaded by SetUp with the variant requested by the true argument.
    m_program.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource(true));
    OpenGL2VBO vbo;
    // Three components per colour; the red channel is what the target keeps.
    const float colours[] = {0.75f, 0.1f, 0.2f, 0.75f, 0.3f, 0.4f, 0.75f, 0.5f, 0.6f};
    vbo.setVertexData(GL_TRIANGLES, 3, 3, GL_FLOAT, g_triangle, 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                      3, 3, GL_FLOAT, colours);
    EXPECT_EQ(vbo.getColourComponents(), 3);
    EXPECT_NE(vbo.getColourBufferId(), 0u);
    // draw still passes g_value, 0.25, to the program. Finding 0.75 in the pixels shows that the
    // colours came from the buffer.
    expectTriangle(draw(vbo), 0.75f);
    // Starts as GL_TRUE, so a query that writes nothing makes the check fail.
    GLboolean colour_array = GL_TRUE;
    glGetBooleanv(GL_COLOR_ARRAY, &colour_array);
    EXPECT_EQ(colour_array, GL_FALSE) << "display disables the client arrays it enabled";
}

TEST_F(VBOTest, OpenGL3AdoptsExternalBuffersAndKeepsItsOwn)
{
    if (!isOpenGL32Available())
    {
        GTEST_SKIP() << "vertex-array objects belong to the GLSL 1.50 edition";
    }
    const unsigned short indices[] = {0, 1, 2};
    GLuint external[2] = {0, 0};
    glGenBuffers(2, external);
    glBindBuffer(GL_ARRAY_BUFFER, external[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof g_triangle, g_triangle, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, external[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    {
        // The inner scope ends the life of the object before the checks that follow it, which look
        // for the effect of its destructor.
        OpenGL3VBO vbo;
        vbo.setVertexVBO(3, external[0], 0, 0);
        vbo.setIndexVBO(3, GL_UNSIGNED_SHORT, external[1]);
        EXPECT_EQ(vbo.getVertexBufferId(), external[0]);
        EXPECT_EQ(vbo.getIndexBufferId(), external[1]);
        // setVertexData was never called on this object, so the primitive type comes from the
        // adoption itself.
        EXPECT_EQ(vbo.getPrimitiveType(), GLenum(GL_TRIANGLES));
        expectTriangle(draw(vbo), g_value);
        // The exception must not lose the buffer adopted earlier; it is still expected to be
        // deleted with the object.
        EXPECT_THROW(vbo.setIndexVBO(3, GL_FLOAT, external[1]), Exception);
    }
    EXPECT_EQ(glIsBuffer(external[0]), GL_FALSE) << "adopted buffers are owned and deleted";
    EXPECT_EQ(glIsBuffer(external[1]), GL_FALSE);

    // An object that already owns a vertex buffer keeps drawing from it.
    OpenGL3VBO own;
    setPositions(own, 3, GL_FLOAT, g_triangle);
    const GLuint own_buffer = own.getVertexBufferId();
    GLuint decoy = 0;
    glGenBuffers(1, &decoy);
    // Even after the shift these vertices stay at x >= 5.5, outside the visible range, so drawing
    // from the decoy would leave the target empty.
    const float far_away[] = {5, 5, 0, 6, 5, 0, 5, 6, 0};
    glBindBuffer(GL_ARRAY_BUFFER, decoy);
    glBufferData(GL_ARRAY_BUFFER, sizeof far_away, far_away, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Adoption takes effect only where the object has no vertex buffer yet, so this call leaves
    // the existing one in place.
    own.setVertexVBO(3, decoy, 0, 0);
    EXPECT_EQ(own.getVertexBufferId(), own_buffer);
    expectTriangle(draw(own), g_value);
    // The decoy was not adopted, so it still belongs to the test and has to be deleted here.
    glDeleteBuffers(1, &decoy);
}

} // namespace

// PolygonMesh vertex buffer and drawing, on a hidden window's context (both shader
// editions, through the two CTest runs of this binary).

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/VBO.h"
#include "scene/polygon_mesh_test_shapes.h"
#include "support/GLTestContext.h"

using mesh_test::thrownMessage;
using Umbravis::PolygonMesh;
using Umbravis::VBO;
using Umbravis::Vec3;

namespace
{

// The first aCount floats of an OpenGL array buffer.
std::vector<float> readBuffer(GLuint aBuffer, std::size_t aCount)
{
    std::vector<float> values(aCount);
    // The read goes through GL_ARRAY_BUFFER and leaves 0 bound, not the former binding, so a test
    // that needs its own array buffer bound has to bind it again after the call.
    glBindBuffer(GL_ARRAY_BUFFER, aBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(aCount * sizeof(float)), values.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return values;
}

// Adds nothing to GLTest; it only gives the plain tests here a suite name of their own, while the
// context, window() and takeGLError() come from the base.
class PolygonMeshGL : public umbx_test::GLTest
{
};

} // namespace

// A mesh built with the upload flag false has no VBO until it is first displayed. The box is not
// indexed, so 12 triangles of 3 corners give 36 vertices and 108 floats.
TEST_F(PolygonMeshGL, FirstDisplayUploadsAndLaterOnesDoNot)
{
    PolygonMesh mesh = mesh_test::makeBox(1, 2, 3, 4, 5, 6, false);
    ASSERT_EQ(mesh.getVBO(), nullptr);
    mesh.display();
    ASSERT_NE(mesh.getVBO(), nullptr);
    // The reference is used after further display and updateVBO calls, so the test relies on the
    // mesh keeping the same VBO object through them.
    const VBO& vbo = *mesh.getVBO();
    // The box was built with GL_STATIC_DRAW, yet the hint here is dynamic: display chooses its own
    // hint for the buffer that it creates.
    EXPECT_EQ(vbo.getBufferUsageHint(), GLenum(GL_DYNAMIC_DRAW));
    EXPECT_EQ(vbo.getVertexCount(), 36);
    EXPECT_EQ(vbo.getPrimitiveType(), GLenum(GL_TRIANGLES));
    const GLuint buffer = vbo.getVertexBufferId();
    EXPECT_NE(buffer, 0u);
    EXPECT_EQ(readBuffer(buffer, 108), mesh_test::vertexList(mesh));

    // A vertex written directly is not re-uploaded by display; updateVBO brings it over.
    mesh.setVertex(0, Vec3<float>(-7, -8, -9));
    mesh.display();
    // An unchanged buffer name does not show that nothing was uploaded, since new data can go into
    // the same buffer. The contents are read as well: they still start with (1, 2, 3), corner 0 of
    // the box, and not with the vertex just written.
    EXPECT_EQ(vbo.getVertexBufferId(), buffer);
    EXPECT_EQ(readBuffer(buffer, 3), (std::vector<float>{1, 2, 3}));
    mesh.updateVBO(GL_STATIC_DRAW, GL_TRIANGLES);
    EXPECT_EQ(vbo.getBufferUsageHint(), GLenum(GL_STATIC_DRAW));
    EXPECT_EQ(readBuffer(buffer, 3), (std::vector<float>{-7, -8, -9}));
}

// The display flag is looked at before anything else. A hidden box gets no VBO, and a hidden mesh
// without vertices returns quietly, where the same mesh when visible throws.
TEST_F(PolygonMeshGL, HiddenMeshCreatesNothing)
{
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, true);
    mesh.setDisplayFlag(false);
    mesh.display();
    mesh.displayWireFrame();
    EXPECT_EQ(mesh.getVBO(), nullptr);

    PolygonMesh empty;
    empty.setDisplayFlag(false);
    empty.display();
}

TEST_F(PolygonMeshGL, VisibleMeshWithoutVerticesCannotBeDrawn)
{
    PolygonMesh empty;
    EXPECT_EQ(thrownMessage([&] { empty.display(); }),
              "Cannot display the mesh: it has no vertex.");
}

TEST_F(PolygonMeshGL, NormalsUploadedOnePerVertexOrNotAtAll)
{
    PolygonMesh withNormals = mesh_test::makeBox(0, 0, 0, 1, 1, 1, true);
    withNormals.updateVBO(GL_STATIC_DRAW, GL_TRIANGLES);
    // The indexed box has 8 vertices for 36 indices, and normals are counted per vertex, not per
    // triangle corner: 8 normals, hence 24 floats in the normal buffer.
    EXPECT_EQ(withNormals.getVBO()->getNormalCount(), 8);
    EXPECT_EQ(withNormals.getVBO()->getIndexCount(), 36);
    EXPECT_EQ(readBuffer(withNormals.getVBO()->getNormalBufferId(), 24),
              withNormals.getNormalArray());

    PolygonMesh lines;
    // The flag true uploads at once, so getVBO() can be dereferenced without a display or
    // updateVBO call before it. Two line vertices form no triangle to take a normal from, and the
    // normal buffer name stays 0.
    lines.setInternalData(GL_LINES, std::vector<float>{0, 0, 0, 1, 1, 1}, true, GL_STATIC_DRAW);
    EXPECT_EQ(lines.getVBO()->getNormalCount(), 0);
    EXPECT_EQ(lines.getVBO()->getNormalBufferId(), 0u);
    EXPECT_EQ(lines.getVBO()->getPrimitiveType(), GLenum(GL_LINES));
}

TEST_F(PolygonMeshGL, DoubleVerticesUploadedAsDoubles)
{
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}, true,
                         GL_STATIC_DRAW);
    EXPECT_EQ(mesh.getVBO()->getVertexType(), GLenum(GL_DOUBLE));
    // 9 coordinates of 8 bytes are 72 bytes; a conversion to float on the way would give 36.
    EXPECT_EQ(mesh.getVBO()->getVertexByteSize(), 72);
}

TEST_F(PolygonMeshGL, ExternalBuffersSetDynamicUsage)
{
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const std::vector<float> vertices = mesh_test::vertexList(mesh);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // This upload makes the VBO exist, as getVBO() is null before it, and sets the hint to
    // GL_STATIC_DRAW. The dynamic hint expected below must therefore come from the calls that
    // follow.
    mesh.updateVBO(GL_STATIC_DRAW, GL_TRIANGLES);
    mesh.getVBO()->destroy();
    mesh.setExternalVBO(buffer, 0, 0, 0);
    EXPECT_EQ(mesh.getVBO()->getBufferUsageHint(), GLenum(GL_DYNAMIC_DRAW));
    // The VBO class in use depends on the context, so ownership is decided at run time. Where the
    // buffer was adopted, deleting it here would take it away from the VBO; in the other branch
    // the test still owns it and has to delete it.
    if (dynamic_cast<Umbravis::OpenGL3VBO*>(mesh.getVBO()))
    {
        // The 3.2 buffer adopted (and now owns) the caller's buffer.
        EXPECT_EQ(mesh.getVBO()->getVertexBufferId(), buffer);
        EXPECT_EQ(mesh.getVBO()->getVertexCount(), 36);
    }
    else
    {
        glDeleteBuffers(1, &buffer);
    }
}

TEST_F(PolygonMeshGL, BufferFollowsAssignmentAndArithmetic)
{
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    // The display fills a buffer first. The operations below have to keep that buffer in step with
    // the arrays without another display or updateVBO call.
    mesh.display();
    const GLuint buffer = mesh.getVBO()->getVertexBufferId();

    // Assignment: the buffer holds the new triangles at once.
    const PolygonMesh other = mesh_test::makeBox(10, 0, 0, 2, 2, 2, true);
    mesh = other;
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 8);
    EXPECT_EQ(mesh.getVBO()->getIndexCount(), 36);
    // The name taken before the assignment is read on purpose: the buffer is refilled in place
    // although the mesh went from 36 plain vertices to 8 indexed ones. After the sum the name is
    // fetched again, so growth is free to change it.
    EXPECT_EQ(readBuffer(buffer, 24), mesh_test::vertexList(other));

    // Sum and difference: the same.
    mesh += mesh_test::makeBox(20, 0, 0, 1, 1, 1, true);
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 16);
    EXPECT_EQ(mesh.getVBO()->getIndexCount(), 72);
    EXPECT_EQ(readBuffer(mesh.getVBO()->getVertexBufferId(), 48), mesh_test::vertexList(mesh));
    mesh -= mesh_test::makeBox(30, 0, 0, 1, 1, 1, true);
    // The difference appends the operand's vertices just as the sum does, 16 + 8 = 24. It does not
    // cut one solid out of the other.
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 24);

    // Assigning an empty mesh leaves nothing old to draw.
    mesh = PolygonMesh();
    // The VBO object outlives the assignment of an empty mesh and is only emptied, so getVBO() can
    // still be dereferenced here.
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 0);
}

TEST_F(PolygonMeshGL, GeometryRefreshesAFilledBuffer)
{
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, true);
    mesh.updateVBO(GL_STATIC_DRAW, GL_TRIANGLES);
    mesh.applyScale(2, 3, 4);
    // vertexList reads the mesh's own arrays and readBuffer the OpenGL copy, so equality means
    // that the scaling reached both.
    EXPECT_EQ(readBuffer(mesh.getVBO()->getVertexBufferId(), 24), mesh_test::vertexList(mesh));
    mesh.applyTranslation(Vec3<float>(1, 1, 1));
    EXPECT_EQ(readBuffer(mesh.getVBO()->getVertexBufferId(), 24), mesh_test::vertexList(mesh));
    EXPECT_EQ(mesh.getVBO()->getBufferUsageHint(), GLenum(GL_STATIC_DRAW));

    // Dropping the index gives each of the 36 corners a vertex of its own. Merging then joins
    // equal vertices again and rebuilds the index, back to 8 vertices and 36 indices; the buffer
    // must report the new counts after each step.
    mesh.removeIndex();
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 36);
    EXPECT_EQ(mesh.getVBO()->getIndexCount(), 0);
    mesh.mergeVertices();
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 8);
    EXPECT_EQ(mesh.getVBO()->getIndexCount(), 36);
}

namespace
{

// An operation that changes the vertices, normals or faces of a mesh.
struct MeshChange
{
    // Also becomes the suffix of the test's name, so it has to be unique in the list and consist
    // of letters, digits or underscores.
    const char* name;
    // Chooses the layout the box starts with. It must be one that the change can alter: merging
    // needs the repeated vertices of the plain list, and removing an index needs an index.
    bool indexed;
    // Called twice on the same mesh, first to be refused and then to succeed, so it must not keep
    // state between calls.
    std::function<void(PolygonMesh&)> change;
};

// What of a mesh a change may touch.
struct MeshArrays
{
    std::vector<float> triangles; // corners dereferenced
    std::vector<float> normals;
    unsigned int vertices;
    unsigned int indices;
    // The bounding box as the mesh reports it, which shows a refused change that had already moved
    // the bounds but not the vertices.
    Vec3<float> min, max;

    // Copies the arrays instead of referring to them, so that the snapshot keeps its values while
    // the mesh changes.
    explicit MeshArrays(const PolygonMesh& aMesh)
        : triangles(mesh_test::triangleList(aMesh)), normals(aMesh.getNormalArray()),
          vertices(aMesh.getNumberOfVertices()), indices(aMesh.getNumberOfIndices()),
          min(aMesh.getLocalMinCorner()), max(aMesh.getLocalMaxCorner())
    {
    }

    // Compares exactly, as a refused change must leave the very same values. The counts are needed
    // beside the triangles: removing the index leaves the dereferenced corners as they were, and
    // only 8 vertices with 36 indices becoming 36 with 0 tells the two states apart.
    bool operator==(const MeshArrays& anOther) const
    {
        return triangles == anOther.triangles && normals == anOther.normals &&
               vertices == anOther.vertices && indices == anOther.indices && min == anOther.min &&
               max == anOther.max;
    }
};

// Makes no context current for its lifetime, then gives the suite's context back.
class NoCurrentContext
{
public:
    explicit NoCurrentContext(GLFWwindow* aWindow) : m_window(aWindow)
    {
        // Detaches the context from the calling thread only; the window and the buffers in its
        // context stay alive.
        glfwMakeContextCurrent(nullptr);
    }
    // Restoring in the destructor also covers a scope left by an exception, so that later tests
    // find their context again.
    ~NoCurrentContext() { glfwMakeContextCurrent(m_window); }
    // A copy would make the context current again when the first of the two is destroyed, while
    // the other still promises that there is none.
    NoCurrentContext(const NoCurrentContext&) = delete;
    NoCurrentContext& operator=(const NoCurrentContext&) = delete;

private:
    // Borrowed, not owned: the window has to outlive this object.
    GLFWwindow* m_window;
};

// The parameter comes through WithParamInterface because GLTest already is a test fixture;
// TestWithParam would bring in a second testing::Test base.
class PolygonMeshChangeGL : public umbx_test::GLTest, public testing::WithParamInterface<MeshChange>
{
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MeshChange. Without it a failure would print the parameter as raw bytes.
void PrintTo(const MeshChange& aChange, std::ostream* anOutput)
{
    *anOutput << aChange.name;
}

} // namespace

// A change of a mesh whose buffer holds data, with no context current to upload it in,
// is refused before anything changes; with the context current the buffer holds the
// new arrays at once. The box's normals are doubled and uploaded first, so that every
// change, normals recomputed or normalised included, changes something.
TEST_P(PolygonMeshChangeGL, DrawnMeshTakesTheChangeOrRefusesIt)
{
    const MeshChange& c = GetParam();
    PolygonMesh mesh = mesh_test::makeBox(1, 2, 3, 4, 5, 6, c.indexed);
    for (unsigned int i = 0; i < mesh.getNumberOfNormals(); ++i)
    {
        mesh.setVertexNormal(i, mesh.getVertexNormal(i) * 2.0f);
    }
    mesh.updateVBO(GL_STATIC_DRAW, GL_TRIANGLES);
    const MeshArrays before(mesh);

    {
        // The inner braces end the life of this object before the second change, which needs the
        // context back.
        const NoCurrentContext none(window());
        // thrownMessage removes the "Error: " prefix and all from the first line feed on, and
        // reports a failure itself when nothing is thrown.
        EXPECT_EQ(thrownMessage([&] { c.change(mesh); }),
                  "A vertex buffer upload needs a current OpenGL context, and none is current: "
                  "create a window first.");
    }
    EXPECT_TRUE(MeshArrays(mesh) == before) << "the refused change changed the mesh";

    c.change(mesh);
    // Guards the test itself: a list entry that changes nothing would make the comparison after
    // the refusal meaningless, so it fails here.
    EXPECT_FALSE(MeshArrays(mesh) == before);
    const VBO& vbo = *mesh.getVBO();
    EXPECT_EQ(vbo.getVertexCount(), int(mesh.getNumberOfVertices()));
    EXPECT_EQ(vbo.getIndexCount(), int(mesh.getNumberOfIndices()));
    EXPECT_EQ(readBuffer(vbo.getVertexBufferId(), 3 * mesh.getNumberOfVertices()),
              mesh_test::vertexList(mesh));
    EXPECT_EQ(readBuffer(vbo.getNormalBufferId(), mesh.getNormalArray().size()),
              mesh.getNormalArray());
    // The upload made by the change keeps the hint given to updateVBO instead of falling back to
    // the dynamic one that display uses.
    EXPECT_EQ(vbo.getBufferUsageHint(), GLenum(GL_STATIC_DRAW));
}

INSTANTIATE_TEST_SUITE_P(
    EveryChange, PolygonMeshChangeGL,
    testing::Values(
        MeshChange{"Scale", false, [](PolygonMesh& m) { m.applyScale(2, -1, 1); }},
        MeshChange{"Translation", true, [](PolygonMesh& m) { m += Vec3<float>(1, 0, 0); }},
        MeshChange{"MirroringTransformation", true,
                   [](PolygonMesh& m) {
                       // The matrix has determinant -1. A mirror turns a counter-clockwise
                       // triangle clockwise, a case that a translation or rotation does not reach.
                       m.applyTransformation(
                           Umbravis::Matrix4x4<float>::buildScaleMatrix(1, 1, -1));
                   }},
        MeshChange{"IndexRemoved", true, [](PolygonMesh& m) { m.removeIndex(); }},
        MeshChange{"VerticesMerged", false, [](PolygonMesh& m) { m.mergeVertices(); }},
        MeshChange{"FacesSplit", true, [](PolygonMesh& m) { m.splitFaces(); }},
        MeshChange{"NormalsInverted", false, [](PolygonMesh& m) { m.invertNormalVectors(); }},
        MeshChange{"NormalsComputed", true, [](PolygonMesh& m) { m.computeNormalVectors(); }},
        MeshChange{"NormalsNormalised", false, [](PolygonMesh& m) { m.normaliseNormals(); }},
        MeshChange{"Assigned", false,
                   [](PolygonMesh& m) { m = mesh_test::makeBox(0, 0, 0, 1, 1, 1, true); }}),
    [](const testing::TestParamInfo<MeshChange>& anInfo)
    { return std::string(anInfo.param.name); });

TEST_F(PolygonMeshGL, WireFrameLeavesPolygonModeFilled)
{
    // The mode is set to lines first, so a fill mode read afterwards must have been set by
    // displayWireFrame and is not just the default.
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    mesh.displayWireFrame();
    // Two elements, because a context may answer this query with a front and a back mode; a single
    // integer could be overrun.
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    if (takeGLError() != GL_NO_ERROR)
    {
        GTEST_SKIP() << "GL_POLYGON_MODE cannot be queried on this context";
    }
    EXPECT_EQ(modes[0], GL_FILL);
}

TEST_F(PolygonMeshGL, NormalDisplays)
{
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 10, 10, 10, false);
    // The vertex normals are drawn again after the face normals to cover the switch back from one
    // kind to the other. The three calls pass by not throwing.
    mesh.displayVertexNormal(5.0f);
    mesh.displayFaceNormal(5.0f);
    mesh.displayVertexNormal(5.0f);

    PolygonMesh noNormals;
    // 12 * 9 + 3 = 111 floats are 37 vertices, one more than 12 whole triangles, so the call
    // throws. The messages below show that the 37 vertices are kept all the same, without normals.
    EXPECT_THROW(noNormals.setInternalData(GL_TRIANGLES, std::vector<float>(12 * 9 + 3, 1.0f)),
                 Umbravis::OutOfBoundsException);
    const std::string message = "There are not as many normals (0) as there are vertices (37).";
    EXPECT_EQ(thrownMessage([&] { noNormals.displayVertexNormal(5.0f); }), message);
    EXPECT_EQ(thrownMessage([&] { noNormals.displayFaceNormal(5.0f); }), message);
}

TEST_F(PolygonMeshGL, LoadWithBufferUploadsStatic)
{
    PolygonMesh box = mesh_test::makeBox(0, 0, 0, 10, 10, 10, false);
    const std::string path = testing::TempDir() + "polygon_mesh_gl_box.stl";
    box.setFileName(path);
    box.writeSTLFile();

    PolygonMesh mesh;
    mesh.setFileName(path);
    mesh.loadSTLFile(true, true, false, true, 0.1f, GL_STATIC_DRAW);
    // An ASSERT, since each check after it dereferences the VBO.
    ASSERT_NE(mesh.getVBO(), nullptr);
    EXPECT_EQ(mesh.getVBO()->getBufferUsageHint(), GLenum(GL_STATIC_DRAW));
    EXPECT_EQ(mesh.getVBO()->getVertexCount(), 36);
    // Compares the buffer with the loaded mesh and not with the box that was written, so this
    // checks the upload and not the accuracy of the file format.
    EXPECT_EQ(readBuffer(mesh.getVBO()->getVertexBufferId(), 108), mesh_test::vertexList(mesh));
    std::remove(path.c_str());
}

TEST_F(PolygonMeshGL, ExternalDataInOpenGLBuffers)
{
    // The largest GLuint stands for "no buffer" in this call, as distinct from the 0 that the VBO
    // reports below for a buffer it does not have.
    const GLuint none = 4294967295u;
    std::vector<float> vertices = mesh_test::boxTriangleList(0, 0, 0, 1, 2, 3);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    PolygonMesh mesh;
    // The mesh keeps the caller's pointer, as the getVertexArray check shows. The vector is
    // declared before the mesh, so it is destroyed after it, and it must not be resized while the
    // mesh uses it.
    mesh.setExternalData(vertices.data(), 36, buffer, none, none, none, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(mesh.hasExternalData());
    EXPECT_EQ(mesh.getVertexArray(), vertices.data());
    EXPECT_EQ(mesh.getNumberOfIndices(), 0u);
    EXPECT_EQ(mesh.getNumberOfNormals(), 36u) << "computed without a normal buffer";
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(1, 2, 3));
    ASSERT_NE(mesh.getVBO(), nullptr);
    EXPECT_EQ(mesh.getVBO()->getBufferUsageHint(), GLenum(GL_DYNAMIC_DRAW));
    if (dynamic_cast<Umbravis::OpenGL3VBO*>(mesh.getVBO()))
    {
        EXPECT_EQ(mesh.getVBO()->getVertexBufferId(), buffer);
        EXPECT_EQ(mesh.getVBO()->getNormalBufferId(), 0u) << "\"no buffer\" is not adopted";
        EXPECT_EQ(mesh.getVBO()->getIndexBufferId(), 0u);
    }
    else
    {
        // Here the buffer was not adopted, so the test still owns it and deletes it.
        glDeleteBuffers(1, &buffer);
    }
}

// External vertices changed in place reach enclosesOrTouches through
// updateVBO, as they reach the buffer: the box [0, 1]^3 moved by 5 along x in
// the caller's array then encloses (5.5, 0.5, 0.5). The first display keeps
// what the mesh knew: the arrays did not change.
TEST_F(PolygonMeshGL, UpdateVBOBringsExternalChangesToTheEnclosureTest)
{
    const Umbravis::Matrix4x4<float> identity;
    std::vector<float> corners = mesh_test::boxCorners(0, 0, 0, 1, 1, 1);
    std::vector<unsigned int> indices = mesh_test::boxIndices();
    PolygonMesh mesh;
    mesh.setExternalData(GL_TRIANGLES, corners, indices);
    EXPECT_TRUE(mesh.enclosesOrTouches(identity, Vec3<float>(0.5f, 0.5f, 0.5f)));
    mesh.display();
    EXPECT_TRUE(mesh.enclosesOrTouches(identity, Vec3<float>(0.5f, 0.5f, 0.5f)));

    // Steps over whole vertices, so only the x coordinates move; y and z keep their values.
    for (std::size_t i = 0; i < corners.size(); i += 3)
    {
        corners[i] += 5.0f;
    }
    // The writes above went straight into the caller's array, where the mesh cannot notice them.
    // The bounding box and the buffer each have to be refreshed by a call of their own.
    mesh.updateBoundingBox();
    mesh.updateVBO(GL_STATIC_DRAW, GL_TRIANGLES);
    EXPECT_TRUE(mesh.enclosesOrTouches(identity, Vec3<float>(5.5f, 0.5f, 0.5f)));
    // The centre of the old box must now lie outside. A test that still worked on the former
    // positions would accept it, so both points are needed.
    EXPECT_FALSE(mesh.enclosesOrTouches(identity, Vec3<float>(0.5f, 0.5f, 0.5f)));
}

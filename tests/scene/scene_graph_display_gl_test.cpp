// Drawing scene-graph nodes: which mesh a node draws, in a real OpenGL context.

#include <gtest/gtest.h>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/Exception.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/VBO.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

class SceneGraphDisplayTest : public umbx_test::GLTest
{
};

CubeMesh<float> makeCube()
{
    CubeMesh<float> cube;
    cube.create(2.0, GL_UNSIGNED_INT);
    return cube;
}

} // namespace

TEST_F(SceneGraphDisplayTest, LabelOnlyNodeDrawsItsOwnMeshOnceFilled)
{
    SceneGraphNode node("label only");
    EXPECT_NO_THROW(node.display()); // empty own mesh, no current mesh: nothing at all
    EXPECT_NO_THROW(node.displayWireFrame());
    EXPECT_EQ(nullptr, node.getPolygonMesh().getVBO());

    node.getPolygonMesh() = makeCube(); // filled as the interface's mesh loader does
    node.display();
    ASSERT_NE(nullptr, node.getPolygonMesh().getVBO());
    EXPECT_TRUE(node.getPolygonMesh().hasFilledVBO());
    EXPECT_EQ(unsigned(GL_NO_ERROR), takeGLError());
}

TEST_F(SceneGraphDisplayTest, CurrentMeshIsDrawnAndItsFailuresPropagate)
{
    CubeMesh<float> callers_mesh = makeCube();
    SceneGraphNode node("pointed", &callers_mesh, Vec3<float>());
    node.displayWireFrame();
    EXPECT_TRUE(callers_mesh.hasFilledVBO());
    GLint mode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    if (!isCoreContext()) // GL_POLYGON_MODE is not queryable in a core profile
    {
        EXPECT_EQ(GL_FILL, mode[0]);
    }

    PolygonMesh empty;
    node.setGeometryPointer(&empty);
    EXPECT_THROW(node.display(), Exception); // the mesh has no vertex
    takeGLError();
}

// PolygonMesh vertex buffer and drawing: the only part of the mesh that calls OpenGL.
// Everything here runs on the thread that holds the current OpenGL context.
//
// The geometry crosses to the graphics card once per change: display() uploads only
// into an empty buffer (or one of another primitive type); operations that change the
// vertices refresh a filled buffer through updateVBO.

#include "Umbravis/PolygonMesh.h"

#include <sstream>

#include "Umbravis/MeshEnclosure.h"
#include "Umbravis/OpenGL2VBO.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

namespace
{

// Polygon mode back to GL_FILL on every path out of displayWireFrame.
class ScopedWireFrame
{
public:
    ScopedWireFrame() { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }
    ~ScopedWireFrame() { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }
    // A copy would run the destructor a second time and put GL_FILL back while the first object
    // still needs lines, so copying is ruled out.
    ScopedWireFrame(const ScopedWireFrame&) = delete;
    ScopedWireFrame& operator=(const ScopedWireFrame&) = delete;
};

std::string normalCountMessage(unsigned int aNormalCount, unsigned int aVertexCount)
{
    std::ostringstream message;
    message << "There are not as many normals (" << aNormalCount << ") as there are vertices ("
            << aVertexCount << ").";
    return message.str();
}

} // namespace

// The buffer object is made on first use and the same one is returned afterwards, so a usage hint
// given to it lasts until another call changes it. GL_DYNAMIC_DRAW is only the starting value.
VBO& PolygonMesh::createVBO()
{
    if (!m_vbo)
    {
        if (isOpenGL32Available())
        {
            m_vbo.reset(new OpenGL3VBO());
        }
        else
        {
            m_vbo.reset(new OpenGL2VBO());
        }
        m_vbo->setBufferUsageHint(GL_DYNAMIC_DRAW);
    }
    return *m_vbo;
}

// Takes ownership and destroys the buffer held before. Passing null is allowed: the next createVBO
// call then makes a new one.
void PolygonMesh::setVBO(std::unique_ptr<VBO> aVBO)
{
    m_vbo = std::move(aVBO);
}

void PolygonMesh::updateVBO(GLenum aUsage, GLenum aPrimitiveType)
{
    forgetEnclosure(); // external arrays may have changed in place
    if (!m_vertexSet || !m_vertexCount)
    {
        return;
    }
    VBO& vbo = createVBO();
    vbo.setBufferUsageHint(aUsage);

    const bool hasNormals = m_normalSet.size() >= 3;
    vbo.setVertexData(aPrimitiveType, int(m_vertexCount), 3, m_vertexType, m_vertexSet,
                      hasNormals ? int(m_normalSet.size() / 3) : 0, hasNormals ? 3 : 0,
                      hasNormals ? GL_FLOAT : 0, hasNormals ? m_normalSet.data() : nullptr, 0, 0, 0,
                      nullptr, 0, 0, 0, nullptr);
    if (m_indexSet && m_indexCount && m_indexType)
    {
        vbo.setIndexData(int(m_indexCount), m_indexType, m_indexSet);
    }
}

void PolygonMesh::setExternalVBO(GLuint aVertexBuffer, GLuint aNormalBuffer,
                                 GLuint aTextureCoordinateBuffer, GLuint anIndexBuffer)
{
    // The counts passed with the outside buffers are the mesh's own, so its vertices and indices
    // must be set before this call.
    if (!m_vertexSet || !m_vertexCount)
    {
        return;
    }
    VBO& vbo = createVBO();
    vbo.setBufferUsageHint(GL_DYNAMIC_DRAW);

    // Only the OpenGL3VBO kind accepts outside buffer ids. With the other kind nothing is attached
    // here, and display() fills an empty buffer from the mesh's arrays.
    if (OpenGL3VBO* vbo3 = dynamic_cast<OpenGL3VBO*>(&vbo))
    {
        vbo3->setVertexVBO(int(m_vertexCount), aVertexBuffer, aNormalBuffer,
                           aTextureCoordinateBuffer);
        if (anIndexBuffer && m_indexCount && m_indexType)
        {
            vbo3->setIndexVBO(int(m_indexCount), m_indexType, anIndexBuffer);
        }
    }
}

void PolygonMesh::display()
{
    if (!m_displayFlag)
    {
        return;
    }
    if (!m_vertexCount)
    {
        UMBX_THROW(Exception, "Cannot display the mesh: it has no vertex.");
    }
    VBO& vbo = createVBO();
    // Buffers made in a context that this one shares nothing with are uploaded again here.
    vbo.forgetBuffersOfAnotherContext();
    if (!vbo.getVertexBufferId() || !vbo.getVertexCount() ||
        vbo.getPrimitiveType() != m_polygonType)
    {
        // The first upload of unchanged arrays keeps the index of enclosesOrTouches.
        std::unique_ptr<MeshEnclosure> enclosure = std::move(m_enclosure);
        updateVBO(vbo.getBufferUsageHint(), m_polygonType);
        m_enclosure = std::move(enclosure);
    }
    if (!vbo.getVertexBufferId() || !vbo.getVertexCount())
    {
        UMBX_THROW(Exception, "Cannot create the VBO.");
    }
    if (m_vertexCount)
    {
        vbo.display();
    }
}

void PolygonMesh::displayWireFrame()
{
    if (!m_displayFlag)
    {
        return;
    }
    ScopedWireFrame wireFrame;
    display();
}

// The line mesh is created once, kept by the caller and refilled on each call. Each segment takes
// six floats in aList, two points of three coordinates.
void PolygonMesh::displayLines(std::unique_ptr<PolygonMesh>& aLineMesh,
                               const std::vector<float>& aList)
{
    if (!aLineMesh)
    {
        aLineMesh.reset(new PolygonMesh());
    }
    aLineMesh->setInternalData(GL_LINES, aList, true, GL_STATIC_DRAW);
    // A mesh without vertex has no segment to show.
    if (aLineMesh->getNumberOfVertices())
    {
        aLineMesh->display();
    }
}

void PolygonMesh::displayVertexNormal(float aLength)
{
    // The loop below reads one normal for each vertex, so the counts must match exactly.
    if (m_vertexCount != getNumberOfNormals())
    {
        UMBX_THROW(Exception, normalCountMessage(getNumberOfNormals(), m_vertexCount));
    }

    std::vector<float> list;
    list.reserve(6 * std::size_t(m_vertexCount));
    for (unsigned int i = 0; i < m_vertexCount; ++i)
    {
        const Vec3<float> p = getVertex(i);
        const Vec3<float> n = getVertexNormal(i);
        // Each segment runs from the vertex to the vertex plus aLength times its normal. With p =
        // (1, 0, 0), n = (0, 0, 1) and aLength = 2, the six floats are 1, 0, 0, 1, 0, 2.
        list.insert(list.end(),
                    {p.x, p.y, p.z, p.x + aLength * n.x, p.y + aLength * n.y, p.z + aLength * n.z});
    }
    displayLines(m_vertexNormalMesh, list);
}

void PolygonMesh::displayFaceNormal(float aLength)
{
    unsigned int corners = 0;
    if (m_polygonType == GL_LINES)
    {
        corners = 2;
    }
    else if (m_polygonType == GL_TRIANGLES)
    {
        corners = 3;
    }
    else
    {
        UMBX_THROW(Exception, "Invalid polygon type.");
    }
    if (getNumberOfNormals() != m_vertexCount)
    {
        UMBX_THROW(Exception, normalCountMessage(getNumberOfNormals(), m_vertexCount));
    }

    // Without an index, the corners of a face are consecutive vertices. For triangles, face 2 uses
    // positions 6, 7 and 8, taken either as vertex numbers or as places in the index list.
    const bool indexed = m_indexSet && m_indexCount;
    const unsigned int faces = getFaceNumber();
    std::vector<float> list;
    list.reserve(6 * std::size_t(faces));
    for (unsigned int f = 0; f < faces; ++f)
    {
        Vec3<float> centre;
        for (unsigned int j = 0; j < corners; ++j)
        {
            const unsigned int k = corners * f + j;
            centre += getVertex(indexed ? getIndex(k) : k);
        }
        // The segment starts at the mean of the corners: (0, 0, 0), (3, 0, 0) and (0, 3, 0) give
        // (1, 1, 0).
        centre /= float(corners);
        const Vec3<float> n = getFaceNormal(f);
        list.insert(list.end(), {centre.x, centre.y, centre.z, centre.x + aLength * n.x,
                                 centre.y + aLength * n.y, centre.z + aLength * n.z});
    }
    displayLines(m_faceNormalMesh, list);
}

} // namespace Umbravis

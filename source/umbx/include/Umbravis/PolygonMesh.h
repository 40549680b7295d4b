#pragma once

// Polygon meshes: the geometry of every object that is drawn or X-rayed.
//
// The implementation is split by concern: PolygonMesh.cpp (data model, setters,
// normals), PolygonMeshGeometry.cpp (scaling, translation, index conversions,
// subdivision, mesh arithmetic, ray intersections), PolygonMeshSTL.cpp (STL files)
// and PolygonMeshDisplay.cpp (vertex buffer and drawing, the only part that calls
// OpenGL). Everything but the last works without an OpenGL context.

#include <GL/glew.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PhotonCrossSection.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{

class MeshEnclosure;
class VBO;

// A list of vertices (GL_FLOAT or GL_DOUBLE, three tightly packed components each),
// optionally an index list (GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT),
// one normal per vertex (always owned, 32-bit floats), an axis-aligned bounding box,
// the material (held by value), the colours the viewer shades it with and the vertex
// buffer it is drawn through. Coordinates are in millimetres.
//
// The vertex and index arrays are either owned (setInternalData, loaders, geometry
// operations) or belong to the caller (setExternalData), who keeps them alive and
// unchanged in size while any mesh (or copy of it) uses them.
//
// Normal convention: the counter-clockwise normal of a triangle (a, b, c) is
// (b - a) x (c - a). Computed vertex normals, face normals (getFaceNormal), the
// facet normals written to STL files and the normals returned by
// computeIntersections all follow it, so they point outward on a closed mesh whose
// triangles are counter-clockwise seen from outside (the STL convention).
//
// The vertex buffer, the two normal-display line meshes and the index of
// enclosesOrTouches are derived state: never copied; operations that change the
// vertices, normals or faces refresh a buffer that holds data and drop the index.
// Without a current OpenGL context to upload in, they refuse a mesh whose buffer
// holds data before anything changes (a mesh never drawn needs none). The setters
// and loaders empty the buffer, which the next display fills. A caller who changes
// external arrays in place, or elements through setVertex / setVertexNormal, calls
// updateVBO, which drops the index too.
//
// Read-only operations (getVertex, getIndex, getTriangleVertices, getVertexNormal,
// getFaceNumber, getNumberOfFaces, getFaceNormal, computeIntersections) may be called
// from many threads at once; they modify nothing. Everything else runs on one thread,
// and whatever touches the vertex buffer on the thread that holds the OpenGL context.
class PolygonMesh
{
public:
    // Ordered map from distance along a ray (in lengths of its direction) to the unit
    // normal of the triangle hit there.
    typedef std::map<float, Vec3<float>> IntersectionSet;

    // Empty mesh: no data, polygon type 0, visible, white colours, shininess 50.
    PolygonMesh();

    // Copies everything but the vertex buffer and the line meshes; owned arrays are
    // duplicated, external ones shared.
    PolygonMesh(const PolygonMesh& aMesh);

    // Releases owned arrays (external ones are left alone) and the vertex buffer.
    virtual ~PolygonMesh();

    // Uploads the arrays to the vertex buffer (created when missing) with the given
    // usage (GL_STATIC_DRAW, GL_DYNAMIC_DRAW) and primitive type; nothing when there
    // is no vertex. Drops the index of enclosesOrTouches. Needs a current OpenGL
    // context.
    virtual void updateVBO(GLenum aUsage, GLenum aPrimitiveType);

    // Makes the vertex buffer draw OpenGL buffers that the caller already filled (an
    // OpenGL 3.2 buffer adopts them; an OpenGL 2 buffer adopts nothing). A name of 0
    // means no such buffer. Needs a current OpenGL context.
    virtual void setExternalVBO(GLuint aVertexBuffer, GLuint aNormalBuffer,
                                GLuint aTextureCoordinateBuffer, GLuint anIndexBuffer);

    // Replaces this mesh's data by a copy of aMesh's (as the copy constructor); a
    // vertex buffer that holds data is refreshed with the new data.
    virtual void copyFrom(const PolygonMesh& aMesh);

    // copyFrom(aMesh); returns this mesh.
    virtual PolygonMesh& operator=(const PolygonMesh& aMesh);

    // Concatenation: this mesh's vertices and faces, then aMesh's. The result owns its
    // data, has this mesh's material and colours and no vertex buffer; its index type
    // is widened when the combined vertex count needs it.
    virtual PolygonMesh operator+(const PolygonMesh& aMesh) const;

    // Concatenation with aMesh turned inside out (its faces reversed, normals negated).
    virtual PolygonMesh operator-(const PolygonMesh& aMesh) const;

    // *this = *this + aMesh; returns this mesh.
    virtual PolygonMesh& operator+=(const PolygonMesh& aMesh);

    // *this = *this - aMesh; returns this mesh.
    virtual PolygonMesh& operator-=(const PolygonMesh& aMesh);

    // A copy translated by aTranslation (mm).
    virtual PolygonMesh operator+(const Vec3<float>& aTranslation) const;

    // A copy translated by -aTranslation (mm).
    virtual PolygonMesh operator-(const Vec3<float>& aTranslation) const;

    // Translates this mesh by aTranslation (mm); returns this mesh.
    virtual PolygonMesh& operator+=(const Vec3<float>& aTranslation);

    // Translates this mesh by -aTranslation (mm); returns this mesh.
    virtual PolygonMesh& operator-=(const Vec3<float>& aTranslation);

    // ---------------------------------------------------------------- accessors

    // Number of vertices (not components).
    unsigned int getNumberOfVertices() const { return m_vertexCount; }

    // Number of indices (not faces); 0 when not indexed.
    unsigned int getNumberOfIndices() const { return m_indexCount; }

    // GL_FLOAT or GL_DOUBLE, 0 while empty.
    GLenum getVertexType() const { return m_vertexType; }

    // 0 (not indexed), GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT.
    GLenum getIndexType() const { return m_indexType; }

    // GL_TRIANGLES, GL_LINES, or 0 for a mesh never given data.
    GLenum getPolygonType() const { return m_polygonType; }

    // True when the vertex and index arrays belong to the caller.
    bool hasExternalData() const { return m_externalData; }

    // The packed vertex array (three components per vertex), may be null.
    const void* getVertexArray() const { return m_vertexSet; }

    // The index array, null when not indexed.
    const void* getIndexArray() const { return m_indexSet; }

    // Bounding-box corners in the mesh's own coordinates (mm).
    const Vec3<float>& getLocalMinCorner() const { return m_localMinCorner; }
    const Vec3<float>& getLocalMaxCorner() const { return m_localMaxCorner; }

    // The material of the object.
    PhotonCrossSection& getPhotonCrossSection() { return m_photonCrossSection; }
    const PhotonCrossSection& getPhotonCrossSection() const { return m_photonCrossSection; }

    // File read by loadSTLFile and written by writeSTLFile.
    void setFileName(const std::string& aFileName) { m_fileName = aFileName; }
    const std::string& getFileName() const { return m_fileName; }

    // Normals, three floats (x, y, z) per vertex, or empty.
    const std::vector<float>& getNormalArray() const { return m_normalSet; }

    // Number of normals (floats / 3).
    unsigned int getNumberOfNormals() const { return unsigned(m_normalSet.size() / 3); }

    // Normal i; OutOfBoundsException when i is not below getNumberOfNormals().
    inline Vec3<float> getVertexNormal(unsigned int i) const;

    // Writes normal i; OutOfBoundsException when i is not below getNumberOfNormals().
    // The vertex buffer is left as it is (see updateVBO).
    inline void setVertexNormal(unsigned int i, const Vec3<float>& aNormal);

    // Unit normal of a face, outward by the convention above: for an indexed mesh the
    // side of the mean of its vertex normals, otherwise the counter-clockwise normal.
    // OutOfBoundsException when aFace is not below getFaceNumber().
    inline Vec3<float> getFaceNormal(unsigned int aFace) const;

    // Faces: indices (or vertices when not indexed) / 3 for GL_TRIANGLES, / 2 for
    // GL_LINES; Exception "Invalid polygon type." for any other polygon type.
    inline unsigned int getFaceNumber() const;

    // As getFaceNumber, but 0 for any other polygon type; never throws.
    inline unsigned int getNumberOfFaces() const;

    // Vertex i (mm), rounded to float for GL_DOUBLE storage.
    inline Vec3<float> getVertex(unsigned int i) const;

    // Writes vertex i (mm), widened to double for GL_DOUBLE storage. The vertex buffer
    // is left as it is (see updateVBO).
    inline void setVertex(unsigned int i, const Vec3<float>& aVertex);

    // Index k widened to unsigned.
    inline unsigned int getIndex(unsigned int k) const;

    // Corners of a triangle face; Exception "Polygon type not supported." for other
    // polygon types, OutOfBoundsException for a face not below getFaceNumber().
    inline void getTriangleVertices(Vec3<float>& aFirst, Vec3<float>& aSecond, Vec3<float>& aThird,
                                    unsigned int aFace) const;

    // Colours (RGBA) and shininess read by the viewer's shading; the mesh never reads them.
    float* getAmbientColour() { return m_ambientColour; }
    const float* getAmbientColour() const { return m_ambientColour; }
    float* getDiffuseColour() { return m_diffuseColour; }
    const float* getDiffuseColour() const { return m_diffuseColour; }
    float* getSpecularColour() { return m_specularColour; }
    const float* getSpecularColour() const { return m_specularColour; }
    float getShininess() const { return m_shininess; }
    void setShininess(float aShininess) { m_shininess = aShininess; }

    // False hides the mesh from display and displayWireFrame.
    bool getDisplayFlag() const { return m_displayFlag; }
    void setDisplayFlag(bool aFlag) { m_displayFlag = aFlag; }

    // The vertex buffer, null until first needed.
    VBO* getVBO() { return m_vbo.get(); }
    const VBO* getVBO() const { return m_vbo.get(); }

    // Creates an empty vertex buffer (OpenGL3VBO when isOpenGL32Available(), else
    // OpenGL2VBO) when the mesh has none; returns it. Needs a current OpenGL context.
    VBO& createVBO();

    // Replaces the vertex buffer (may be null).
    void setVBO(std::unique_ptr<VBO> aVBO);

    // True when the vertex buffer exists and holds vertex data.
    bool hasFilledVBO() const;

    // ---------------------------------------------------------------- normals

    // The counter-clockwise normal (b - a) x (c - a) of the triangle (a, b, c), in
    // double precision and not normalised: the one definition of the orientation
    // convention above.
    static inline Vec3<double>
    computeCounterClockwiseNormal(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c);

    // aNormal divided by its length (in double precision), rounded to float; no zero
    // test (a zero vector gives NaN).
    static inline Vec3<float> computeUnitVector(const Vec3<double>& aNormal);

    // One normal per vertex for a GL_TRIANGLES mesh (indexed: normalised sum of the
    // unit normals of the adjacent faces; not indexed: the flat normal of its face);
    // other meshes keep none.
    void computeNormalVectors();

    // Divides every normal by its length; OutOfBoundsException when there is none.
    void normaliseNormals();

    // Negates every normal.
    void invertNormalVectors();

    // ---------------------------------------------------------------- arrays

    // Releases (owned) or forgets (external) the vertex array; vertex count 0.
    void destroyVertexData();

    // Releases (owned) or forgets (external) the index array; index count 0.
    void destroyIndexData();

    // Takes a copy of (owned) or adopts (external) the vertex array for the current
    // vertex count and type.
    void copyVertexSet(const void* aVertexSet);

    // Takes a copy of (owned) or adopts (external) the index array for the current
    // index count and type.
    void copyIndexSet(const void* anIndexSet);

    // Empties the mesh; the polygon type, file name, display flag and colours stay;
    // in the material the kind, density and label are cleared; a vertex buffer is
    // reset (its OpenGL names kept).
    void reset();

    // Recomputes the bounding box from the vertices (unchanged when there is none).
    void updateBoundingBox();

    // One line on standard output: file name, faces, vertices, bounding box in cm.
    void printStatistics() const;

    // ---------------------------------------------------------------- setters

    // Copies the caller's data into owned storage and replaces everything the mesh
    // held; computes the box and the normals; uploads when aCreateVBOFlag.
    void setInternalData(GLenum aPolygonType, const void* aVertexSet, unsigned int aVertexCount,
                         GLenum aVertexType, const void* anIndexSet, unsigned int anIndexCount,
                         GLenum anIndexType, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);

    // Vector forms: vertex count = elements / 3; normals given by reference must have
    // as many elements as the vertices (else Exception "Invalid number of normal
    // vectors."); normals given by pointer may be null (computed normals kept).
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         bool aCreateVBOFlag = false, GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         bool aCreateVBOFlag = false, GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<float>& aNormalSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<double>& aNormalSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<float>* aNormalSet,
                         const std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<float>* aNormalSet,
                         const std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<float>* aNormalSet,
                         const std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<float>* aNormalSet,
                         const std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<float>& aVertexSet,
                         const std::vector<float>* aNormalSet,
                         const std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<float>* aNormalSet,
                         const std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<double>* aNormalSet,
                         const std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<double>* aNormalSet,
                         const std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setInternalData(GLenum aPolygonType, const std::vector<double>& aVertexSet,
                         const std::vector<double>* aNormalSet,
                         const std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);

    // Makes the mesh refer to the caller's arrays (not copied, never released) and
    // replaces everything it held; computes the box and the normals.
    void setExternalData(GLenum aPolygonType, void* aVertexSet, unsigned int aVertexCount,
                         GLenum aVertexType, void* anIndexSet, unsigned int anIndexCount,
                         GLenum anIndexType, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);

    // Vector forms: the vectors must outlive every use of the mesh and not be resized.
    void setExternalData(GLenum aPolygonType, std::vector<float>& aVertexSet,
                         bool aCreateVBOFlag = false, GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<double>& aVertexSet,
                         bool aCreateVBOFlag = false, GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<float>& aVertexSet,
                         std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<double>& aVertexSet,
                         std::vector<unsigned int>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<float>& aVertexSet,
                         std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<double>& aVertexSet,
                         std::vector<unsigned short>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<float>& aVertexSet,
                         std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);
    void setExternalData(GLenum aPolygonType, std::vector<double>& aVertexSet,
                         std::vector<unsigned char>& anIndexSet, bool aCreateVBOFlag = false,
                         GLenum aUsage = GL_STATIC_DRAW);

    // Data that already live in OpenGL buffers (a buffer name of 4294967295 means
    // none): float triangles, normals copied from aNormalSet when given with a normal
    // buffer, else computed. Needs a current OpenGL context.
    void setExternalData(const float* aVertexSet, unsigned int aVertexCount, GLuint aVertexBuffer,
                         GLuint aNormalBuffer, GLuint aTextureCoordinateBuffer,
                         GLuint anIndexBuffer, unsigned int anIndexCount, GLenum anIndexType,
                         const void* anIndexSet, const float* aNormalSet);

    // ---------------------------------------------------------------- STL files

    // Reads the file named by getFileName(), binary or ASCII STL chosen by content: binary
    // when its size is exactly 84 + 50 n bytes for the count n at byte 80, else ASCII when
    // it holds "solid" and "vertex" in any case, else binary. aUnit is the number of
    // millimetres per file unit (1 mm, 10 cm, 1000 m), positive and finite; a coordinate
    // that is not finite in millimetres (or a box too large to centre) is refused, and
    // the mesh keeps what it held. OutOfBoundsException, naming the file and where, for
    // ASCII vertex lines that do not come in threes (the vertices are stored, without
    // normals) and for a binary file of no triangle with computed normals (the mesh
    // emptied).
    // aMoveToCentreFlag centres the bounding box on the origin; aComputeNormalFlag
    // computes the normals (binary files; otherwise the facet normals are used, ASCII
    // files always compute them); aVerboseFlag prints the statistics line;
    // aCreateVBOFlag uploads with aUsage (needs a current OpenGL context).
    void loadSTLFile(bool aMoveToCentreFlag, bool aComputeNormalFlag, bool aVerboseFlag,
                     bool aCreateVBOFlag, float aUnit, GLenum aUsage);

    // Binary STL reader (same parameters as loadSTLFile).
    void loadBinarySTLFile(bool aMoveToCentreFlag, bool aComputeNormalFlag, bool aVerboseFlag,
                           bool aCreateVBOFlag, float aUnit, GLenum aUsage);

    // Fills the mesh from a binary STL image of aBufferSize bytes in memory; a buffer
    // too short for its header or for the triangle count it announces is rejected
    // before anything is allocated.
    void loadBinarySTLData(const char* aBuffer, std::size_t aBufferSize, bool aMoveToCentreFlag,
                           bool aComputeNormalFlag, bool aVerboseFlag, bool aCreateVBOFlag,
                           float aUnit, GLenum aUsage);

    // ASCII STL reader (same parameters; normals are always computed).
    void loadASCIISTLFile(bool aMoveToCentreFlag, bool aComputeNormalFlag, bool aVerboseFlag,
                          bool aCreateVBOFlag, float aUnit, GLenum aUsage);

    // Writes the mesh as binary STL to the file named by getFileName(), under a temporary
    // name in the same folder that replaces it only once whole.
    void writeSTLFile() const;

    // ---------------------------------------------------------------- geometry

    // Multiplies every vertex and both box corners by (sx, sy, sz). The normals keep
    // their direction, but for the sign of their component on each axis of a negative
    // factor; a mirror (an odd number of negative factors) also reverses the corner
    // order of every face, so that the faces keep facing out.
    void applyScale(const float& sx, const float& sy, const float& sz);

    // Maps every vertex by aMatrix (a point transform, divided by w) and every normal by
    // the inverse transpose of its upper-left 3x3 block, made unit length again; a
    // matrix that mirrors (negative determinant of that block) also reverses the
    // corner order of every face, so that the faces keep facing out. The bounding box
    // is recomputed.
    void applyTransformation(const Matrix4x4<float>& aMatrix);

    // Adds aTranslation (mm) to every vertex and both box corners.
    void applyTranslation(const Vec3<float>& aTranslation);

    // Indexed triangles to a plain triangle list with flat normals.
    void removeIndex(bool aVerboseFlag = false);

    // Plain triangle list to shared vertices (GL_UNSIGNED_INT indices) whose normals
    // are the normalised sums of the normals of the merged copies.
    void mergeVertices(bool aVerboseFlag = false);

    // Splits every triangle into four at its edge midpoints; keeps the form.
    void splitFaces(bool aVerboseFlag = false);

    // Hits of the ray origin + t direction (t > 1e-7) with the triangles mapped by
    // aTransformation; normals are mapped as directions (inverse transpose) and
    // outward. Origin and direction are in the space aTransformation maps to.
    IntersectionSet computeIntersections(const Vec3<float>& anOrigin, const Vec3<float>& aDirection,
                                         const Matrix4x4<float>& aTransformation) const;

    // True when aPoint (mm) lies inside the triangles mapped by aTransformation or
    // on their surface, as enclosesOrTouchesByScan (MeshEnclosure.h) judges it.
    // The first call that the bounding box does not settle indexes the
    // triangles (MeshEnclosure); the index serves every later call, whatever
    // the transformation and the point, until the vertices or indices change.
    bool enclosesOrTouches(const Matrix4x4<float>& aTransformation, const Vec3<float>& aPoint);

    // ---------------------------------------------------------------- display

    // Draws the triangles or lines (nothing when hidden); fills an empty vertex buffer
    // first; Exception for a visible mesh without vertex, "Cannot create the VBO." when
    // the buffer cannot be filled.
    void display();

    // display() as outlines; leaves the polygon mode at GL_FILL.
    void displayWireFrame();

    // Segments from each vertex along its normal, aLength mm long.
    void displayVertexNormal(float aLength);

    // Segments from each face centre along its face normal, aLength mm long.
    void displayFaceNormal(float aLength);

protected:
    // Sets the bounding-box corners (mm) for builders whose box is known in advance.
    void setBoundingBox(const Vec3<float>& aMinCorner, const Vec3<float>& aMaxCorner)
    {
        m_localMinCorner = aMinCorner;
        m_localMaxCorner = aMaxCorner;
    }

private:
    // Frees owned arrays without throwing (destructor path).
    void releaseArraysNoThrow() noexcept;

    // Replaces the vertex array by aList (3 doubles per vertex) in the current vertex type.
    void replaceVertexSet(const std::vector<double>& aList);

    // Applies aChange (a callable on float[3]) to every vertex in single precision.
    template <typename Change> void changeAllVertices(const Change& aChange);

    // Before a change of the arrays: refuses (Exception) a mesh whose vertex buffer holds
    // data when no context is current to upload the change in.
    void requireContextForFilledVBO() const;

    // After a change of the arrays: refreshes the vertex buffer when it holds data.
    void refreshFilledVBO();

    // The normals of computeNormalVectors for a list whose count is a multiple of 3,
    // without the vertex buffer.
    void computeNormalSet();

    // Swaps the second and third corners of every triangle (its indices, or its
    // vertices and their normals): every face turns the other way. Types checked by
    // the caller.
    void reverseCornerOrder();

    // Drops the index of enclosesOrTouches: the vertices or indices change.
    void forgetEnclosure() noexcept;

    // Binary STL bytes of the mesh (84-byte header and 50 bytes per face).
    std::vector<char> encodeBinarySTL() const;

    // Shared tail of both STL readers once the vertices are scaled and boxed: centring,
    // statistics, upload.
    void finishSTLLoad(bool aMoveToCentreFlag, bool aVerboseFlag, bool aCreateVBOFlag,
                       GLenum aUsage);

    // ASCII STL text of aSize bytes: vertex lines to vertices.
    void loadASCIISTLText(const char* aText, std::size_t aSize, bool aMoveToCentreFlag,
                          bool aVerboseFlag, bool aCreateVBOFlag, float aUnit, GLenum aUsage);

    // Draws line segments (pairs of points in aList) through aLineMesh.
    static void displayLines(std::unique_ptr<PolygonMesh>& aLineMesh,
                             const std::vector<float>& aList);

    std::string m_fileName;
    std::unique_ptr<VBO> m_vbo;
    std::unique_ptr<PolygonMesh> m_faceNormalMesh;
    std::unique_ptr<PolygonMesh> m_vertexNormalMesh;
    std::unique_ptr<MeshEnclosure> m_enclosure;
    PhotonCrossSection m_photonCrossSection;
    Vec3<float> m_localMinCorner;
    Vec3<float> m_localMaxCorner;
    std::vector<float> m_normalSet;
    void* m_vertexSet;
    void* m_indexSet;
    unsigned int m_indexCount;
    unsigned int m_vertexCount;
    GLenum m_indexType;
    GLenum m_vertexType;
    GLenum m_polygonType;
    bool m_externalData;
    bool m_displayFlag;
    float m_ambientColour[4];
    float m_diffuseColour[4];
    float m_specularColour[4];
    float m_shininess;
};

} // namespace Umbravis

#include "Umbravis/PolygonMesh.inl"

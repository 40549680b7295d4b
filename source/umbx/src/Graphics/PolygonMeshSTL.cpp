// PolygonMesh STL files: binary and ASCII reading (the encoding chosen by content) and
// binary writing.
//
// Files are outside data: the whole file is read with one call into one buffer of its
// size, every count and coordinate is checked against that buffer before the mesh is
// touched, so a truncated or hostile file is rejected with a message naming the file
// and the numbers, and the mesh keeps what it held.

#include "Umbravis/PolygonMesh.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "binary STL is little-endian; this reader copies its numbers as they are");

namespace Umbravis
{

namespace
{

const std::size_t STL_HEADER_SIZE = 84;
const std::size_t STL_RECORD_SIZE = 50;

// Owner of a FILE* that closes it on every path.
struct FileCloser
{
    void operator()(std::FILE* aFile) const
    {
        if (aFile)
        {
            std::fclose(aFile);
        }
    }
};
typedef std::unique_ptr<std::FILE, FileCloser> FilePointer;

// The bytes of a file, in one buffer of its size (left uninitialised before the read).
struct FileContent
{
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

// The whole content of a regular file, read with one call. Returns false when it cannot
// be opened or its size cannot be read (the caller raises FileDoesNotExistException);
// throws Exception when fewer bytes than its size could be read.
bool readWholeFile(const std::string& aFileName, FileContent& aContent)
{
    FilePointer file(std::fopen(aFileName.c_str(), "rb"));
    if (!file)
    {
        return false;
    }
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    const std::size_t size = std::size_t(status.st_size);
    aContent.bytes.reset(new char[size ? size : 1]);
    aContent.size = size;
    const std::size_t read = size ? std::fread(aContent.bytes.get(), 1, size, file.get()) : 0;
    if (read != size)
    {
        const int error = errno;
        std::ostringstream message;
        message << "Cannot read the STL file \"" << aFileName << "\": read " << read << " of "
                << size << " bytes (" << std::strerror(error) << ").";
        UMBX_THROW(Exception, message.str());
    }
    return true;
}

bool isASCIISTL(const FileContent& aContent)
{
    // A line holding "solid" and a line holding "vertex": neither word holds a line
    // break, so searching the whole text gives the same answer as a line-by-line test.
    const std::string_view text(aContent.bytes.get(), aContent.size);
    return text.find("solid") != std::string_view::npos &&
           text.find("vertex") != std::string_view::npos;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// Parses the three coordinates of a vertex line (after its first word); false when
// they are not three finite numbers.
bool parseVertexLine(const char* aBegin, const char* anEnd, double* aValues)
{
    const char* p = aBegin;
    while (p != anEnd && isBlank(*p))
    {
        ++p;
    }
    while (p != anEnd && !isBlank(*p))
    {
        ++p;
    }
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        while (p != anEnd && isBlank(*p))
        {
            ++p;
        }
        if (p != anEnd && *p == '+')
        {
            ++p;
        }
        const std::from_chars_result parsed = std::from_chars(p, anEnd, aValues[axis]);
        if (parsed.ec != std::errc() || !std::isfinite(aValues[axis]))
        {
            return false;
        }
        p = parsed.ptr;
    }
    return true;
}

void appendFloat(char*& aCursor, float aValue)
{
    std::memcpy(aCursor, &aValue, sizeof(float));
    aCursor += sizeof(float);
}

} // namespace

// ------------------------------------------------------------------ reading

void PolygonMesh::loadSTLFile(bool aMoveToCentreFlag, bool aComputeNormalFlag, bool aVerboseFlag,
                              bool aCreateVBOFlag, float aUnit, GLenum aUsage)
{
    FileContent content;
    if (!readWholeFile(m_fileName, content))
    {
        UMBX_THROW(FileDoesNotExistException, m_fileName);
    }
    if (isASCIISTL(content))
    {
        loadASCIISTLText(content.bytes.get(), content.size, aMoveToCentreFlag, aVerboseFlag,
                         aCreateVBOFlag, aUnit, aUsage);
    }
    else
    {
        loadBinarySTLData(content.bytes.get(), content.size, aMoveToCentreFlag, aComputeNormalFlag,
                          aVerboseFlag, aCreateVBOFlag, aUnit, aUsage);
    }
}

void PolygonMesh::loadBinarySTLFile(bool aMoveToCentreFlag, bool aComputeNormalFlag,
                                    bool aVerboseFlag, bool aCreateVBOFlag, float aUnit,
                                    GLenum aUsage)
{
    FileContent content;
    if (!readWholeFile(m_fileName, content))
    {
        UMBX_THROW(FileDoesNotExistException, m_fileName);
    }
    loadBinarySTLData(content.bytes.get(), content.size, aMoveToCentreFlag, aComputeNormalFlag,
                      aVerboseFlag, aCreateVBOFlag, aUnit, aUsage);
}

void PolygonMesh::loadASCIISTLFile(bool aMoveToCentreFlag, bool /*aComputeNormalFlag*/,
                                   bool aVerboseFlag, bool aCreateVBOFlag, float aUnit,
                                   GLenum aUsage)
{
    FileContent content;
    if (!readWholeFile(m_fileName, content))
    {
        UMBX_THROW(FileDoesNotExistException, m_fileName);
    }
    loadASCIISTLText(content.bytes.get(), content.size, aMoveToCentreFlag, aVerboseFlag,
                     aCreateVBOFlag, aUnit, aUsage);
}

void PolygonMesh::loadBinarySTLData(const char* aBuffer, std::size_t aBufferSize,
                                    bool aMoveToCentreFlag, bool aComputeNormalFlag,
                                    bool aVerboseFlag, bool aCreateVBOFlag, float aUnit,
                                    GLenum aUsage)
{
    if (!aBuffer || aBufferSize < STL_HEADER_SIZE)
    {
        std::ostringstream message;
        message << "Cannot read the STL file \"" << m_fileName << "\": it has "
                << (aBuffer ? aBufferSize : 0) << " bytes, fewer than the " << STL_HEADER_SIZE
                << "-byte header.";
        UMBX_THROW(Exception, message.str());
    }

    std::uint32_t triangleCount = 0;
    std::memcpy(&triangleCount, aBuffer + 80, sizeof(triangleCount));

    // The count is outside data: check it against the bytes present before allocating.
    const std::uint64_t expected = STL_HEADER_SIZE + STL_RECORD_SIZE * std::uint64_t(triangleCount);
    if (aBufferSize < expected)
    {
        std::ostringstream message;
        message << "Cannot read the STL file \"" << m_fileName
                << "\": its 84-byte header announces " << triangleCount << " triangles ("
                << expected << " bytes), the file has " << aBufferSize << " bytes.";
        UMBX_THROW(Exception, message.str());
    }
    const std::size_t vertexCount = 3 * std::size_t(triangleCount);
    if (vertexCount > 0xFFFFFFFFu)
    {
        std::ostringstream message;
        message << "Cannot read the STL file \"" << m_fileName << "\": " << triangleCount
                << " triangles are more than a mesh can hold.";
        UMBX_THROW(Exception, message.str());
    }

    std::unique_ptr<float[]> vertices(new float[9 * std::size_t(triangleCount)]);
    std::vector<float> normals;
    if (!aComputeNormalFlag)
    {
        normals.resize(9 * std::size_t(triangleCount));
    }
    const char* record = aBuffer + STL_HEADER_SIZE;
    for (std::uint32_t i = 0; i < triangleCount; ++i, record += STL_RECORD_SIZE)
    {
        float* corners = vertices.get() + 9 * std::size_t(i);
        std::memcpy(corners, record + 12, 9 * sizeof(float));
        for (unsigned int j = 0; j < 9; ++j)
        {
            if (!std::isfinite(corners[j]))
            {
                std::ostringstream message;
                message << "Cannot read the STL file \"" << m_fileName << "\": triangle " << i
                        << " has a coordinate that is not a finite number.";
                UMBX_THROW(Exception, message.str());
            }
        }
        if (!aComputeNormalFlag)
        {
            float facetNormal[3];
            std::memcpy(facetNormal, record, sizeof(facetNormal));
            float* n = normals.data() + 9 * std::size_t(i);
            for (unsigned int corner = 0; corner < 3; ++corner)
            {
                std::memcpy(n + 3 * corner, facetNormal, sizeof(facetNormal));
            }
        }
    }

    // The file is sound: replace the mesh's content.
    reset();
    m_externalData = false;
    m_polygonType = GL_TRIANGLES;
    m_vertexType = GL_FLOAT;
    m_vertexSet = vertices.release();
    m_vertexCount = unsigned(vertexCount);
    m_normalSet.swap(normals);

    if (aComputeNormalFlag)
    {
        computeNormalVectors();
        normaliseNormals();
    }
    finishSTLLoad(aMoveToCentreFlag, aVerboseFlag, aCreateVBOFlag, aUnit, aUsage);
}

void PolygonMesh::loadASCIISTLText(const char* aText, std::size_t aSize, bool aMoveToCentreFlag,
                                   bool aVerboseFlag, bool aCreateVBOFlag, float aUnit,
                                   GLenum aUsage)
{
    std::vector<double> vertices;
    const std::string_view text(aText, aSize);
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < aSize;)
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
        {
            end = aSize;
        }
        ++lineNumber;
        const std::string_view line = text.substr(start, end - start);
        if (line.find("vertex") != std::string_view::npos)
        {
            double values[3];
            if (!parseVertexLine(line.data(), line.data() + line.size(), values))
            {
                std::ostringstream message;
                message << "Cannot read the STL file \"" << m_fileName << "\": line " << lineNumber
                        << " does not hold three finite numbers after its first "
                        << "word.";
                UMBX_THROW(Exception, message.str());
            }
            vertices.insert(vertices.end(), values, values + 3);
        }
        start = end + 1;
    }
    if (vertices.size() / 3 > 0xFFFFFFFFu)
    {
        std::ostringstream message;
        message << "Cannot read the STL file \"" << m_fileName << "\": " << vertices.size() / 3
                << " vertices are more than a mesh can hold.";
        UMBX_THROW(Exception, message.str());
    }

    // Normals are always computed; a vertex count that is not a multiple of 3 fails there
    // with the vertices stored.
    setInternalData(GL_TRIANGLES, vertices, false, aUsage);
    finishSTLLoad(aMoveToCentreFlag, aVerboseFlag, aCreateVBOFlag, aUnit, aUsage);
}

void PolygonMesh::finishSTLLoad(bool aMoveToCentreFlag, bool aVerboseFlag, bool aCreateVBOFlag,
                                float aUnit, GLenum aUsage)
{
    applyScale(aUnit, aUnit, aUnit);
    updateBoundingBox();
    if (aMoveToCentreFlag)
    {
        const Vec3<float> half = (m_localMaxCorner - m_localMinCorner) * 0.5f;
        applyTranslation(-(m_localMinCorner + half));
    }
    if (aVerboseFlag)
    {
        printStatistics();
    }
    if (aCreateVBOFlag)
    {
        updateVBO(aUsage, GL_TRIANGLES);
    }
}

// ------------------------------------------------------------------ writing

std::vector<char> PolygonMesh::encodeBinarySTL() const
{
    const unsigned int faces = getFaceNumber();
    std::vector<char> bytes(STL_HEADER_SIZE + STL_RECORD_SIZE * std::size_t(faces), 0);
    const std::uint32_t count = getNumberOfFaces();
    std::memcpy(bytes.data() + 80, &count, sizeof(count));

    const bool indexed = m_indexSet && m_indexCount;
    char* record = bytes.data() + STL_HEADER_SIZE;
    for (unsigned int i = 0; i < faces; ++i, record += STL_RECORD_SIZE)
    {
        const unsigned int k = 3 * i;
        const unsigned int i0 = indexed ? getIndex(k) : k;
        const unsigned int i1 = indexed ? getIndex(k + 1) : k + 1;
        const unsigned int i2 = indexed ? getIndex(k + 2) : k + 2;
        const Vec3<float> a = getVertex(i0);
        const Vec3<float> b = getVertex(i1);
        const Vec3<float> c = getVertex(i2);

        double nx, ny, nz;
        if (indexed)
        {
            const Vec3<float> n0 = getVertexNormal(i0);
            const Vec3<float> n1 = getVertexNormal(i1);
            const Vec3<float> n2 = getVertexNormal(i2);
            nx = double(n0.x) + n1.x + n2.x;
            ny = double(n0.y) + n1.y + n2.y;
            nz = double(n0.z) + n1.z + n2.z;
        }
        else
        {
            const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
            const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
            nx = uy * vz - uz * vy;
            ny = uz * vx - ux * vz;
            nz = ux * vy - uy * vx;
        }
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);

        char* cursor = record;
        appendFloat(cursor, float(nx / length));
        appendFloat(cursor, float(ny / length));
        appendFloat(cursor, float(nz / length));
        for (const Vec3<float>* corner : {&a, &b, &c})
        {
            appendFloat(cursor, corner->x);
            appendFloat(cursor, corner->y);
            appendFloat(cursor, corner->z);
        }
        // The two attribute bytes stay 0.
    }
    return bytes;
}

void PolygonMesh::writeSTLFile() const
{
    if (m_polygonType != GL_TRIANGLES)
    {
        UMBX_THROW(Exception, "Cannot write a STL file, mesh is not made of triangles.");
    }
    if (getNumberOfFaces() == 0)
    {
        UMBX_THROW(Exception, "Cannot write a STL file, there is no triangle to save.");
    }
    if (m_fileName.empty())
    {
        UMBX_THROW(Exception, "Cannot write a STL file, not file name provided.");
    }

    // Encoded first: a missing normal fails here, before the file is created.
    const std::vector<char> bytes = encodeBinarySTL();

    std::FILE* file = std::fopen(m_fileName.c_str(), "wb");
    if (!file)
    {
        UMBX_THROW(Exception, "Cannot open the STL file in writing mode");
    }
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const int writeError = written != bytes.size() ? errno : 0;
    const bool closed = std::fclose(file) == 0;
    const int closeError = closed ? 0 : errno;
    if (written != bytes.size() || !closed)
    {
        // No half-written file is left behind; only a plain file is removed, never a
        // device, a pipe or a link.
        struct stat status;
        if (lstat(m_fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        {
            std::remove(m_fileName.c_str());
        }
        std::ostringstream message;
        message << "Cannot write the STL file \"" << m_fileName << "\": wrote " << written << " of "
                << bytes.size() << " bytes" << (closed ? "" : ", closing failed") << " ("
                << std::strerror(writeError ? writeError : closeError) << ").";
        UMBX_THROW(Exception, message.str());
    }
}

} // namespace Umbravis

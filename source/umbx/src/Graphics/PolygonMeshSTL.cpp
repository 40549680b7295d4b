// PolygonMesh STL files: binary and ASCII reading (the encoding chosen by content) and
// binary writing.
//
// Files are outside data: the whole file is read with one call into one buffer of its
// size, every count and coordinate is checked against that buffer before the mesh is
// touched, so a truncated or hostile file is rejected with a message naming the file
// and the numbers, and the mesh keeps what it held. Coordinates are checked once they
// are in millimetres too: a finite file value that the unit (or centring) takes beyond
// single precision is refused like a non-finite one.
//
// The binary reader makes one pass over the records that copies and scales the
// vertices, computes their normals and the bounding box, with the same arithmetic, in
// the same order, as computeNormalVectors, normaliseNormals, applyScale and
// updateBoundingBox one after the other. Large files are shared out between a few
// threads in blocks of records whose results are combined in block order, so the mesh
// is the same bit for bit whatever the number of threads. Reading a large mesh costs
// mostly the first writes to its new arrays: their pages are brought in on several
// threads before the single-threaded writes (the file's read, the zeroing of the
// normal array) run over them.

#include "Umbravis/PolygonMesh.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

#include <omp.h>

#include "PolygonMeshNormals.h"
#include "Umbravis/AtomicFile.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "binary STL is little-endian; this reader copies its numbers as they are");

namespace Umbravis
{

namespace
{

const std::size_t STL_HEADER_SIZE = 84;
const std::size_t STL_RECORD_SIZE = 50;
// Binary records are read in blocks of this many; files of fewer than
// STL_PARALLEL_MINIMUM triangles on one thread.
const std::uint32_t STL_BLOCK = 16384;
const std::uint32_t STL_PARALLEL_MINIMUM = 65536;
// Buffers of at least this many bytes have their pages brought in on several threads.
const std::size_t STL_POPULATE_MINIMUM = std::size_t(4) << 20;

// Threads for the large steps of a read: bound by memory more than by arithmetic,
// they gain little beyond 8.
int stlThreadCount()
{
    return std::max(1, std::min(omp_get_max_threads(), 8));
}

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

// Makes the pages of [aBegin, aBegin + aSize) present on aThreadCount threads, ahead of
// a single-threaded write: first writes to new pages cost more than the write itself,
// and one thread takes them one at a time. Where the kernel cannot do it, the write
// brings the pages in as usual; nothing else changes.
void populatePages(void* aBegin, std::size_t aSize, int aThreadCount)
{
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(aBegin) + page - 1) / page;
    const std::uintptr_t last = (std::uintptr_t(aBegin) + aSize) / page;
    if (last <= first)
    {
        return;
    }
#ifdef MADV_POPULATE_WRITE
#pragma omp parallel num_threads(aThreadCount)
    {
        const std::uintptr_t n = std::uintptr_t(omp_get_num_threads());
        const std::uintptr_t t = std::uintptr_t(omp_get_thread_num());
        const std::uintptr_t begin = first + (last - first) * t / n;
        const std::uintptr_t end = first + (last - first) * (t + 1) / n;
        if (end > begin)
        {
            madvise(reinterpret_cast<void*>(begin * page), (end - begin) * page,
                    MADV_POPULATE_WRITE);
        }
    }
#endif
}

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
    if (size >= STL_POPULATE_MINIMUM)
    {
        populatePages(aContent.bytes.get(), size, stlThreadCount());
    }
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

// True when the size is exactly that of a binary file holding the triangle count at
// byte 80 (84 + 50 n bytes): such a file is binary whatever its header says.
bool hasBinarySize(const FileContent& aContent)
{
    if (aContent.size < STL_HEADER_SIZE)
    {
        return false;
    }
    std::uint32_t count = 0;
    std::memcpy(&count, aContent.bytes.get() + 80, sizeof(count));
    return aContent.size == STL_HEADER_SIZE + STL_RECORD_SIZE * std::uint64_t(count);
}

char toLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// True when aText holds aLowerWord (lower case) in any mix of cases.
bool containsWord(std::string_view aText, std::string_view aLowerWord)
{
    const std::size_t length = aLowerWord.size();
    const char lower = aLowerWord[0];
    const char upper = char(lower - 'a' + 'A');
    for (std::size_t i = 0; i + length <= aText.size(); ++i)
    {
        if (aText[i] != lower && aText[i] != upper)
        {
            continue;
        }
        std::size_t k = 1;
        while (k < length && toLower(aText[i + k]) == aLowerWord[k])
        {
            ++k;
        }
        if (k == length)
        {
            return true;
        }
    }
    return false;
}

bool isASCIISTL(const FileContent& aContent)
{
    if (hasBinarySize(aContent))
    {
        return false;
    }
    // A line holding "solid" and a line holding "vertex", in any case: neither word
    // holds a line break, so searching the whole text gives the same answer as a
    // line-by-line test.
    const std::string_view text(aContent.bytes.get(), aContent.size);
    return containsWord(text, "solid") && containsWord(text, "vertex");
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

// "Cannot read the STL file "name": " followed by aReason.
std::string readError(const std::string& aFileName, const std::string& aReason)
{
    return "Cannot read the STL file \"" + aFileName + "\": " + aReason;
}

// Why the unit (mm per file unit) cannot be used, or "" when it is a positive finite
// number.
std::string unitProblem(float aUnit)
{
    if (std::isfinite(aUnit) && aUnit > 0.0f)
    {
        return "";
    }
    std::ostringstream reason;
    reason << "the unit of " << aUnit << " mm per file unit is not a positive finite number.";
    return reason.str();
}

// Centring translates by -(min + (max - min) / 2) in single precision: why the box
// (mm) cannot be centred, or "" when its extent is within single precision on every
// axis (then the translation and every translated vertex are finite too).
std::string centringProblem(const Vec3<float>& aMin, const Vec3<float>& aMax)
{
    const Vec3<float> extent = aMax - aMin;
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        if (!std::isfinite(extent[axis]))
        {
            std::ostringstream reason;
            reason << "its extent along "
                   << "xyz"[axis] << ", from " << aMin[axis] << " to " << aMax[axis]
                   << " mm, is beyond single precision: it cannot be centred.";
            return reason.str();
        }
    }
    return "";
}

// Box of the records read so far (mm): the corners start at plus and minus infinity,
// so that the first vertex sets both, as updateBoundingBox starts from vertex 0.
struct RecordBox
{
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};

    void add(const float* aVertex)
    {
        for (unsigned int axis = 0; axis < 3; ++axis)
        {
            if (lo[axis] > aVertex[axis])
            {
                lo[axis] = aVertex[axis];
            }
            if (aVertex[axis] > hi[axis])
            {
                hi[axis] = aVertex[axis];
            }
        }
    }
};

// Records [aFirst, aLast) of a binary file: vertices scaled by aUnit into aVertices,
// three normals per record into aNormals (computed from the file's coordinates, as the
// reader computes them before scaling, or the facet normal as stored), and their box.
// Returns the index of the first record with a coordinate that is not finite once
// scaled, or aLast.
std::uint32_t readRecords(const char* aRecords, std::uint32_t aFirst, std::uint32_t aLast,
                          float aUnit, bool aComputeNormalFlag, float* aVertices, float* aNormals,
                          RecordBox& aBox)
{
    // A local box: the blocks' boxes sit side by side, where writes from several threads
    // would contend for their cache lines.
    RecordBox box = aBox;
    for (std::uint32_t i = aFirst; i < aLast; ++i)
    {
        const char* record = aRecords + STL_RECORD_SIZE * std::size_t(i);
        float corners[9];
        std::memcpy(corners, record + 12, sizeof(corners));
        float* vertex = aVertices + 9 * std::size_t(i);
        bool finite = true;
        for (unsigned int j = 0; j < 9; ++j)
        {
            // A non-finite file value stays non-finite; the unit is positive and finite.
            vertex[j] = corners[j] * aUnit;
            finite = finite && std::isfinite(vertex[j]);
        }
        if (!finite)
        {
            aBox = box;
            return i;
        }
        box.add(vertex);
        box.add(vertex + 3);
        box.add(vertex + 6);

        float* normal = aNormals + 9 * std::size_t(i);
        if (aComputeNormalFlag)
        {
            PolygonMeshNormals::flatNormal(Vec3<float>(corners[0], corners[1], corners[2]),
                                           Vec3<float>(corners[3], corners[4], corners[5]),
                                           Vec3<float>(corners[6], corners[7], corners[8]), normal);
            PolygonMeshNormals::normalise(normal);
        }
        else
        {
            std::memcpy(normal, record, 3 * sizeof(float));
        }
        std::memcpy(normal + 3, normal, 3 * sizeof(float));
        std::memcpy(normal + 6, normal, 3 * sizeof(float));
    }
    aBox = box;
    return aLast;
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
    const std::string unit = unitProblem(aUnit);
    if (!unit.empty())
    {
        UMBX_THROW(Exception, readError(m_fileName, unit));
    }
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

    // The arrays take their final size at once. Large files are read by several
    // threads, in blocks of records; the blocks' boxes and first refused records are
    // combined in block order, which gives what one thread finds.
    const int threadCount = triangleCount >= STL_PARALLEL_MINIMUM ? stlThreadCount() : 1;
    std::unique_ptr<float[]> vertices(new float[9 * std::size_t(triangleCount)]);
    std::vector<float> normals;
    normals.reserve(9 * std::size_t(triangleCount));
    if (threadCount > 1)
    {
        populatePages(normals.data(), 9 * sizeof(float) * std::size_t(triangleCount), threadCount);
    }
    normals.resize(9 * std::size_t(triangleCount));

    const char* records = aBuffer + STL_HEADER_SIZE;
    const std::uint32_t blockCount = (triangleCount + STL_BLOCK - 1) / STL_BLOCK;
    std::vector<RecordBox> boxes{std::size_t(blockCount)};
    std::vector<std::uint32_t> refused(std::size_t(blockCount), triangleCount);
#pragma omp parallel for num_threads(threadCount) schedule(dynamic, 1)
    for (long long block = 0; block < (long long)blockCount; ++block)
    {
        const std::uint32_t first = std::uint32_t(block) * STL_BLOCK;
        const std::uint32_t last = std::min(triangleCount, first + STL_BLOCK);
        const std::uint32_t stop = readRecords(records, first, last, aUnit, aComputeNormalFlag,
                                               vertices.get(), normals.data(), boxes[block]);
        if (stop != last)
        {
            refused[block] = stop;
        }
    }
    RecordBox box;
    for (const RecordBox& block : boxes)
    {
        for (unsigned int axis = 0; axis < 3; ++axis)
        {
            if (box.lo[axis] > block.lo[axis])
            {
                box.lo[axis] = block.lo[axis];
            }
            if (block.hi[axis] > box.hi[axis])
            {
                box.hi[axis] = block.hi[axis];
            }
        }
    }
    const std::uint32_t bad =
        refused.empty() ? triangleCount : *std::min_element(refused.begin(), refused.end());
    if (bad < triangleCount)
    {
        float file[9];
        std::memcpy(file, records + STL_RECORD_SIZE * std::size_t(bad) + 12, sizeof(file));
        std::ostringstream reason;
        reason << "triangle " << bad;
        const float* begin = file;
        const float* end = file + 9;
        const float* nonFinite =
            std::find_if(begin, end, [](float aValue) { return !std::isfinite(aValue); });
        if (nonFinite != end)
        {
            reason << " has a coordinate that is not a finite number.";
        }
        else
        {
            const float* overflow = std::find_if(
                begin, end, [aUnit](float aValue) { return !std::isfinite(aValue * aUnit); });
            reason << " has the coordinate " << *overflow << ", which is beyond single precision "
                   << "once multiplied by the unit (" << aUnit << " mm per file unit).";
        }
        UMBX_THROW(Exception, readError(m_fileName, reason.str()));
    }
    const Vec3<float> minCorner(box.lo[0], box.lo[1], box.lo[2]);
    const Vec3<float> maxCorner(box.hi[0], box.hi[1], box.hi[2]);
    if (aMoveToCentreFlag && triangleCount)
    {
        const std::string centring = centringProblem(minCorner, maxCorner);
        if (!centring.empty())
        {
            UMBX_THROW(Exception, readError(m_fileName, centring));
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
    if (!triangleCount)
    {
        if (aComputeNormalFlag)
        {
            // No triangle has no normal to normalise: OutOfBoundsException, the mesh emptied.
            UMBX_THROW(OutOfBoundsException,
                       readError(m_fileName, "its header announces 0 triangles: there is no "
                                             "normal to compute."));
        }
    }
    else
    {
        m_localMinCorner = minCorner;
        m_localMaxCorner = maxCorner;
    }
    finishSTLLoad(aMoveToCentreFlag, aVerboseFlag, aCreateVBOFlag, aUsage);
}

void PolygonMesh::loadASCIISTLText(const char* aText, std::size_t aSize, bool aMoveToCentreFlag,
                                   bool aVerboseFlag, bool aCreateVBOFlag, float aUnit,
                                   GLenum aUsage)
{
    const std::string unit = unitProblem(aUnit);
    if (!unit.empty())
    {
        UMBX_THROW(Exception, readError(m_fileName, unit));
    }
    std::vector<double> vertices;
    RecordBox box;
    const std::string_view text(aText, aSize);
    std::size_t lineNumber = 0;
    // Where the vertex lines stop making triangles of three: the first facet (vertex lines
    // up to an "endloop" line) with another count, and the line of the last triangle begun.
    std::size_t loopVertexCount = 0;
    std::size_t oddLoopEnd = 0;
    std::size_t oddLoopCount = 0;
    std::size_t lastTriangleLine = 0;
    for (std::size_t start = 0; start < aSize;)
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
        {
            end = aSize;
        }
        ++lineNumber;
        const std::string_view line = text.substr(start, end - start);
        if (containsWord(line, "vertex"))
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
            // In millimetres the vertex is single precision: the scaling rounds it so.
            float scaled[3];
            for (unsigned int axis = 0; axis < 3; ++axis)
            {
                scaled[axis] = float(values[axis]) * aUnit;
                if (!std::isfinite(scaled[axis]))
                {
                    std::ostringstream reason;
                    reason << "line " << lineNumber << " has the coordinate " << values[axis]
                           << ", which is beyond single precision once multiplied by the unit ("
                           << aUnit << " mm per file unit).";
                    UMBX_THROW(Exception, readError(m_fileName, reason.str()));
                }
            }
            box.add(scaled);
            if (vertices.size() % 9 == 0)
            {
                lastTriangleLine = lineNumber;
            }
            vertices.insert(vertices.end(), values, values + 3);
            ++loopVertexCount;
        }
        else if (containsWord(line, "endloop"))
        {
            if (loopVertexCount != 3 && !oddLoopEnd)
            {
                oddLoopEnd = lineNumber;
                oddLoopCount = loopVertexCount;
            }
            loopVertexCount = 0;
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
    if (aMoveToCentreFlag && !vertices.empty())
    {
        const std::string centring = centringProblem(Vec3<float>(box.lo[0], box.lo[1], box.lo[2]),
                                                     Vec3<float>(box.hi[0], box.hi[1], box.hi[2]));
        if (!centring.empty())
        {
            UMBX_THROW(Exception, readError(m_fileName, centring));
        }
    }

    // Normals are always computed; a vertex count that is not a multiple of 3 fails there
    // (OutOfBoundsException) with the vertices stored.
    try
    {
        setInternalData(GL_TRIANGLES, vertices, false, aUsage);
    }
    catch (const OutOfBoundsException&)
    {
        const std::size_t count = vertices.size() / 3;
        if (count % 3 == 0)
        {
            throw;
        }
        std::ostringstream reason;
        reason << "its " << count << " vertex lines do not make whole triangles of 3: ";
        if (oddLoopEnd)
        {
            reason << "the facet that ends at line " << oddLoopEnd << " has " << oddLoopCount
                   << " vertex line" << (oddLoopCount == 1 ? "" : "s") << ".";
        }
        else
        {
            reason << "the last triangle, from line " << lastTriangleLine << ", has " << count % 3
                   << " vertex line" << (count % 3 == 1 ? "" : "s") << ".";
        }
        UMBX_THROW(OutOfBoundsException, readError(m_fileName, reason.str()));
    }
    // Scaled in single precision even by a unit of 1, which rounds the doubles to float.
    applyScale(aUnit, aUnit, aUnit);
    updateBoundingBox();
    finishSTLLoad(aMoveToCentreFlag, aVerboseFlag, aCreateVBOFlag, aUsage);
}

void PolygonMesh::finishSTLLoad(bool aMoveToCentreFlag, bool aVerboseFlag, bool aCreateVBOFlag,
                                GLenum aUsage)
{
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

        Vec3<double> normal;
        if (indexed)
        {
            const Vec3<float> n0 = getVertexNormal(i0);
            const Vec3<float> n1 = getVertexNormal(i1);
            const Vec3<float> n2 = getVertexNormal(i2);
            normal = Vec3<double>(double(n0.x) + n1.x + n2.x, double(n0.y) + n1.y + n2.y,
                                  double(n0.z) + n1.z + n2.z);
        }
        else
        {
            normal = computeCounterClockwiseNormal(a, b, c);
        }
        const Vec3<float> unit = computeUnitVector(normal);

        char* cursor = record;
        appendFloat(cursor, unit.x);
        appendFloat(cursor, unit.y);
        appendFloat(cursor, unit.z);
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

    // Encoded first: a missing normal fails here, before any file is created.
    const std::vector<char> bytes = encodeBinarySTL();

    // Written under a temporary name beside the destination, which it replaces only once
    // whole; on any failure the temporary file goes and an earlier file stays as it was.
    AtomicFile atomicFile(m_fileName);
    std::FILE* file = atomicFile.created() ? std::fopen(atomicFile.path().c_str(), "wb") : nullptr;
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
        std::ostringstream message;
        message << "Cannot write the STL file \"" << m_fileName << "\": wrote " << written << " of "
                << bytes.size() << " bytes" << (closed ? "" : ", closing failed") << " ("
                << std::strerror(writeError ? writeError : closeError) << ").";
        UMBX_THROW(Exception, message.str());
    }
    if (!atomicFile.commit())
    {
        const int error = errno;
        std::ostringstream message;
        message << "Cannot write the STL file \"" << m_fileName
                << "\": the finished file could not take that name (" << std::strerror(error)
                << ").";
        UMBX_THROW(Exception, message.str());
    }
}

} // namespace Umbravis

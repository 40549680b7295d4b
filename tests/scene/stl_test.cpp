// STL files: binary and ASCII reading (chosen by content), binary writing, and hostile
// or truncated files. The test files are written by hand here, byte by byte, so the
// reader is not checked against the writer alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Umbravis/PolygonMesh.h"
#include "scene/polygon_mesh_test_shapes.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

using mesh_test::thrownMessage;
using Umbravis::Exception;
using Umbravis::FileDoesNotExistException;
using Umbravis::OutOfBoundsException;
using Umbravis::PolygonMesh;
using Umbravis::Vec3;
using umbx_test::fileExists;
using umbx_test::readFile;

namespace
{

struct Facet
{
    float normal[3];
    float corners[9];
};

// Two triangles of an asymmetric object, in file units.
const std::vector<Facet> TWO_FACETS = {
    {{0, 0, 1}, {0, 0, 0, 2, 0, 0, 0, 3, 0.5f}},
    {{0, 3, 4}, {1, 1, 1, -1, 2, 1.5f, 0.5f, -2, 4}},
};

std::string tempPath(const std::string& aName)
{
    return testing::TempDir() + "stl_test_" + aName;
}

// Binary STL of the facets; aCount, when not negative, replaces the triangle count.
std::string binarySTL(const std::vector<Facet>& aFacets, const char* aHeader = "",
                      std::int64_t aCount = -1)
{
    std::string bytes(80, '\0');
    std::memcpy(&bytes[0], aHeader, std::min<std::size_t>(80, std::strlen(aHeader)));
    const std::uint32_t count = aCount < 0 ? std::uint32_t(aFacets.size()) : std::uint32_t(aCount);
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const Facet& f : aFacets)
    {
        bytes.append(reinterpret_cast<const char*>(f.normal), 12);
        bytes.append(reinterpret_cast<const char*>(f.corners), 36);
        bytes.append(2, '\0');
    }
    return bytes;
}

std::string asciiSTL(const std::vector<Facet>& aFacets)
{
    std::ostringstream text;
    text.precision(9);
    text << "solid object\n";
    for (const Facet& f : aFacets)
    {
        // The facet normal is deliberately wrong: the reader computes its own.
        text << "  facet normal 0 0 0\n    outer loop\n";
        for (unsigned int c = 0; c < 3; ++c)
        {
            text << "      vertex " << f.corners[3 * c] << " " << f.corners[3 * c + 1] << " "
                 << f.corners[3 * c + 2] << "\n";
        }
        text << "    endloop\n  endfacet\n";
    }
    text << "endsolid object\n";
    return text.str();
}

std::string writeFile(const std::string& aName, const std::string& aContent)
{
    const std::string path = tempPath(aName);
    std::ofstream(path, std::ios::binary) << aContent;
    return path;
}

PolygonMesh load(const std::string& aPath, bool aMoveToCentre = false, bool aComputeNormals = true,
                 float aUnit = 1.0f)
{
    PolygonMesh mesh;
    mesh.setFileName(aPath);
    mesh.loadSTLFile(aMoveToCentre, aComputeNormals, false, false, aUnit, GL_STATIC_DRAW);
    return mesh;
}

} // namespace

TEST(STLFile, BinaryReadScalesToMillimetres)
{
    const std::string path = writeFile("two.stl", binarySTL(TWO_FACETS));
    ASSERT_EQ(readFile(path).size(), 184u);
    const PolygonMesh mesh = load(path, false, true, 10.0f);

    EXPECT_EQ(mesh.getVertexType(), GLenum(GL_FLOAT));
    EXPECT_EQ(mesh.getPolygonType(), GLenum(GL_TRIANGLES));
    EXPECT_EQ(mesh.getNumberOfFaces(), 2u);
    EXPECT_FALSE(mesh.hasExternalData());
    ASSERT_EQ(mesh.getNumberOfVertices(), 6u);
    for (unsigned int i = 0; i < 6; ++i)
    {
        const float* c = TWO_FACETS[i / 3].corners + 3 * (i % 3);
        EXPECT_EQ(mesh.getVertex(i), Vec3<float>(c[0] * 10, c[1] * 10, c[2] * 10)) << i;
    }
    EXPECT_EQ(mesh.getLocalMinCorner(), Vec3<float>(-10, -20, 0));
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(20, 30, 40));
    // Computed normals: unit, counter-clockwise: (2, 0, 0) x (0, 3, 0.5) = (0, -1, 6).
    mesh_test::expectVec3Near(mesh.getVertexNormal(0), Vec3<float>(0, -1, 6).normalised(), 1e-7f);
}

TEST(STLFile, MoveToCentreCentresTheBox)
{
    const std::string path = writeFile("centre.stl", binarySTL(TWO_FACETS));
    const PolygonMesh mesh = load(path, true, true, 10.0f);
    // Box of the scaled file: (-10, -20, 0) to (20, 30, 40); half sizes 15, 25, 20.
    mesh_test::expectVec3Near(mesh.getLocalMinCorner(), Vec3<float>(-15, -25, -20), 1e-5f);
    mesh_test::expectVec3Near(mesh.getLocalMaxCorner(), Vec3<float>(15, 25, 20), 1e-5f);
    mesh_test::expectVec3Near(mesh.getVertex(0), Vec3<float>(-5, -5, -20), 1e-5f);
}

TEST(STLFile, FacetNormalsKeptAsStoredWhenNotComputed)
{
    std::vector<Facet> facets = TWO_FACETS;
    facets.push_back({{0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0}});
    const PolygonMesh mesh = load(writeFile("facet.stl", binarySTL(facets)), false, false);
    ASSERT_EQ(mesh.getNumberOfNormals(), 9u);
    for (unsigned int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(mesh.getVertexNormal(i), Vec3<float>(0, 0, 1));
        EXPECT_EQ(mesh.getVertexNormal(3 + i), Vec3<float>(0, 3, 4)) << "not normalised";
        EXPECT_EQ(mesh.getVertexNormal(6 + i), Vec3<float>(0, 0, 0));
    }
}

TEST(STLFile, AsciiAndBinaryOfOneObjectGiveTheSameVertices)
{
    const PolygonMesh binary = load(writeFile("same.stl", binarySTL(TWO_FACETS)), false, true, 10);
    const PolygonMesh ascii =
        load(writeFile("same_ascii.stl", asciiSTL(TWO_FACETS)), false, true, 10);
    EXPECT_EQ(ascii.getVertexType(), GLenum(GL_DOUBLE));
    EXPECT_EQ(binary.getVertexType(), GLenum(GL_FLOAT));
    EXPECT_EQ(mesh_test::vertexList(ascii), mesh_test::vertexList(binary));
    EXPECT_EQ(ascii.getNormalArray(), binary.getNormalArray()) << "ASCII facet normals ignored";
    EXPECT_EQ(ascii.getLocalMaxCorner(), binary.getLocalMaxCorner());
}

TEST(STLFile, EncodingChosenByContent)
{
    // "solid" in the header of a binary file does not make it ASCII on its own.
    const PolygonMesh solidHeader =
        load(writeFile("solid_header.stl", binarySTL(TWO_FACETS, "solid binary")));
    EXPECT_EQ(solidHeader.getVertexType(), GLenum(GL_FLOAT));
    EXPECT_EQ(solidHeader.getNumberOfVertices(), 6u);

    // Vertex lines without a "solid" line go to the binary reader, which finds the file
    // too short for its header.
    const std::string noSolid = writeFile("no_solid.stl", "vertex 1 2 3\nvertex 4 5 6\n");
    EXPECT_NE(thrownMessage([&] { load(noSolid); }).find("fewer than the 84-byte header"),
              std::string::npos);
}

namespace
{

// A file that other programs write, and the vertices it holds.
struct EncodingCase
{
    std::string name;
    std::string content;
    GLenum vertexType; // GL_FLOAT: read as binary, GL_DOUBLE: as ASCII
};

void PrintTo(const EncodingCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

// ASCII STL of the facets with the given keywords and line end, numbers separated by
// aSeparator.
std::string asciiSTLWith(const std::vector<Facet>& aFacets, const std::string& aSolid,
                         const std::string& aFacet, const std::string& aLoop,
                         const std::string& aVertex, const std::string& anEnd,
                         const std::string& aSeparator)
{
    std::ostringstream text;
    text.precision(9);
    text << aSolid << " part" << anEnd;
    for (const Facet& f : aFacets)
    {
        text << aFacet << " 0 0 0" << anEnd << "  " << aLoop << anEnd;
        for (unsigned int c = 0; c < 3; ++c)
        {
            text << aSeparator << aVertex << aSeparator << f.corners[3 * c] << aSeparator
                 << f.corners[3 * c + 1] << aSeparator << f.corners[3 * c + 2] << anEnd;
        }
        text << "  END" << aLoop.substr(aLoop.find(' ') + 1) << anEnd << "END"
             << aFacet.substr(0, 5) << anEnd;
    }
    text << "END" << aSolid << " part" << anEnd;
    return text.str();
}

std::string withAttributes(std::string aBytes, std::size_t aTrailing = 0)
{
    for (std::size_t record = 84; record + 50 <= aBytes.size(); record += 50)
    {
        aBytes[record + 48] = '\x7f';
        aBytes[record + 49] = '\x81';
    }
    return aBytes + std::string(aTrailing, 'v');
}

class STLEncoding : public testing::TestWithParam<EncodingCase>
{
};

} // namespace

// A file of exactly 84 + 50 n bytes for the count n at byte 80 is binary whatever its
// header says; otherwise "solid" and "vertex" in any case make it ASCII. Each file holds
// the two facets.
TEST_P(STLEncoding, FilesOfOtherProgramsGiveTheirTriangles)
{
    const EncodingCase& file = GetParam();
    const PolygonMesh mesh = load(writeFile("encoding_" + file.name + ".stl", file.content));
    EXPECT_EQ(mesh.getVertexType(), file.vertexType);
    ASSERT_EQ(mesh.getNumberOfFaces(), 2u);
    for (unsigned int i = 0; i < 6; ++i)
    {
        const float* c = TWO_FACETS[i / 3].corners + 3 * (i % 3);
        EXPECT_EQ(mesh.getVertex(i), Vec3<float>(c[0], c[1], c[2])) << i;
    }
    mesh_test::expectVec3Near(mesh.getVertexNormal(0), Vec3<float>(0, -1, 6).normalised(), 1e-7f);
}

INSTANTIATE_TEST_SUITE_P(
    Files, STLEncoding,
    testing::Values(
        EncodingCase{"BinarySolidVertexHeader",
                     binarySTL(TWO_FACETS, "solid part exported with vertex normals\nvertex"),
                     GL_FLOAT},
        EncodingCase{"BinaryAttributeBytes", withAttributes(binarySTL(TWO_FACETS, "solid x")),
                     GL_FLOAT},
        EncodingCase{"BinaryTrailingBytes", withAttributes(binarySTL(TWO_FACETS), 7), GL_FLOAT},
        EncodingCase{
            "AsciiCapitals",
            asciiSTLWith(TWO_FACETS, "SOLID", "FACET NORMAL", "OUTER LOOP", "VERTEX", "\n", " "),
            GL_DOUBLE},
        EncodingCase{
            "AsciiCrLfAndTabs",
            asciiSTLWith(TWO_FACETS, "solid", "facet normal", "outer loop", "vertex", "\r\n", "\t"),
            GL_DOUBLE},
        EncodingCase{
            "AsciiMixedCase",
            asciiSTLWith(TWO_FACETS, "Solid", "Facet Normal", "Outer Loop", "Vertex", "\n", " \t "),
            GL_DOUBLE}),
    [](const testing::TestParamInfo<EncodingCase>& anInfo) { return anInfo.param.name; });

// The binary reader's single pass over the records (on several threads for a file of
// this size) gives, bit for bit, what the steps of the format's reading give one after
// the other: the file's vertices, their computed and normalised normals (or the facet
// normals), the scaling by the unit, the box and the centring. The triangles include
// degenerate ones (NaN normals), signed zeros and subnormal numbers.
TEST(STLFile, OnePassReadEqualsTheStepByStepRead)
{
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    std::vector<Facet> facets(70000);
    for (std::size_t i = 0; i < facets.size(); ++i)
    {
        Facet& f = facets[i];
        for (float& x : f.normal)
        {
            x = value(random);
        }
        for (float& x : f.corners)
        {
            x = value(random);
        }
        if (i % 97 == 0)
        {
            std::copy(f.corners, f.corners + 3, f.corners + 6); // zero area
        }
        if (i % 89 == 0)
        {
            f.corners[1] = -0.0f;
            f.corners[4] = 0.0f;
        }
        if (i % 83 == 0)
        {
            f.corners[8] = std::ldexp(f.corners[8], -140);
        }
    }
    const std::string path = writeFile("one_pass.stl", binarySTL(facets));
    std::vector<float> corners;
    for (const Facet& f : facets)
    {
        corners.insert(corners.end(), f.corners, f.corners + 9);
    }

    for (const bool computeNormals : {true, false})
    {
        for (const bool centre : {false, true})
        {
            for (const float unit : {1.0f, 10.0f, 0.1f})
            {
                PolygonMesh expected;
                expected.setInternalData(GL_TRIANGLES, corners);
                if (computeNormals)
                {
                    expected.normaliseNormals();
                }
                else
                {
                    std::vector<float> stored;
                    for (const Facet& f : facets)
                    {
                        for (int corner = 0; corner < 3; ++corner)
                        {
                            stored.insert(stored.end(), f.normal, f.normal + 3);
                        }
                    }
                    for (unsigned int i = 0; i < expected.getNumberOfNormals(); ++i)
                    {
                        expected.setVertexNormal(
                            i, Vec3<float>(stored[3 * i], stored[3 * i + 1], stored[3 * i + 2]));
                    }
                }
                expected.applyScale(unit, unit, unit);
                expected.updateBoundingBox();
                if (centre)
                {
                    const Vec3<float> half =
                        (expected.getLocalMaxCorner() - expected.getLocalMinCorner()) * 0.5f;
                    expected.applyTranslation(-(expected.getLocalMinCorner() + half));
                }

                const PolygonMesh mesh = load(path, centre, computeNormals, unit);
                SCOPED_TRACE(testing::Message() << "normals " << computeNormals << ", centre "
                                                << centre << ", unit " << unit);
                ASSERT_EQ(mesh.getNumberOfVertices(), expected.getNumberOfVertices());
                EXPECT_EQ(std::memcmp(mesh.getVertexArray(), expected.getVertexArray(),
                                      corners.size() * sizeof(float)),
                          0);
                ASSERT_EQ(mesh.getNormalArray().size(), corners.size());
                EXPECT_EQ(std::memcmp(mesh.getNormalArray().data(),
                                      expected.getNormalArray().data(),
                                      corners.size() * sizeof(float)),
                          0);
                EXPECT_EQ(std::memcmp(&mesh.getLocalMinCorner(), &expected.getLocalMinCorner(),
                                      sizeof(Vec3<float>)),
                          0);
                EXPECT_EQ(std::memcmp(&mesh.getLocalMaxCorner(), &expected.getLocalMaxCorner(),
                                      sizeof(Vec3<float>)),
                          0);
            }
        }
    }
}

TEST(STLFile, VerboseReadPrintsOneStatisticsLine)
{
    // A 10 mm cube with a corner at the origin, written through the mesh's own writer.
    PolygonMesh cube = mesh_test::makeBox(0, 0, 0, 10, 10, 10, false);
    const std::string path = tempPath("cube.stl");
    cube.setFileName(path);
    cube.writeSTLFile();

    PolygonMesh mesh;
    mesh.setFileName(path);
    testing::internal::CaptureStdout();
    mesh.loadSTLFile(false, true, true, false, 1.0f, GL_STATIC_DRAW);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "file_name:\t" + path +
                  "\tnb_faces:\t12\tnb_vertices:\t36\tbounding_box (in cm):\t(0, 0, 0)\t(1, 1, "
                  "1)\n");
}

TEST(STLFile, WrittenFileLayout)
{
    // Indexed box: facet normals are the normalised sums of the corners' vertex normals.
    PolygonMesh box = mesh_test::makeBox(1, 2, 3, 2, 2, 2, true);
    const std::string path = tempPath("layout.stl");
    box.setFileName(path);
    box.writeSTLFile();

    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 84u + 50u * 12u);
    EXPECT_EQ(bytes.substr(0, 80), std::string(80, '\0'));
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    EXPECT_EQ(count, 12u);
    for (unsigned int f = 0; f < 12; ++f)
    {
        const char* record = bytes.data() + 84 + 50 * f;
        float values[12];
        std::memcpy(values, record, sizeof(values));
        EXPECT_EQ(record[48], 0);
        EXPECT_EQ(record[49], 0);
        const Vec3<float> n(values[0], values[1], values[2]);
        const Vec3<float> a(values[3], values[4], values[5]);
        const Vec3<float> b(values[6], values[7], values[8]);
        const Vec3<float> c(values[9], values[10], values[11]);
        EXPECT_NEAR(n.length(), 1.0f, 1e-6f);
        // Outward: away from the box centre (2, 3, 4).
        EXPECT_GT(n.dotProduct((a + b + c) / 3.0f - Vec3<float>(2, 3, 4)), 0.0f) << f;
    }
}

TEST(STLFile, WriteAndReadGiveTheSameMesh)
{
    const PolygonMesh box = mesh_test::makeBox(-3, 1, 0.25f, 1.5f, 2, 7, false);
    PolygonMesh writer = box;
    const std::string path = tempPath("roundtrip.stl");
    writer.setFileName(path);
    writer.writeSTLFile();
    const PolygonMesh copy = load(path);
    EXPECT_EQ(mesh_test::vertexList(copy), mesh_test::vertexList(box));
    EXPECT_EQ(copy.getNormalArray(), box.getNormalArray());
    EXPECT_EQ(copy.getLocalMinCorner(), box.getLocalMinCorner());
    EXPECT_EQ(copy.getLocalMaxCorner(), box.getLocalMaxCorner());

    // Facet normals read back as written: the same outward normals.
    const PolygonMesh facets = load(path, false, false);
    for (unsigned int i = 0; i < 36; ++i)
    {
        mesh_test::expectVec3Near(facets.getVertexNormal(i), box.getVertexNormal(i), 1e-7f);
    }
}

TEST(STLFile, DoubleMeshIsWrittenInSinglePrecision)
{
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES,
                         std::vector<double>{0.1, 0.2, 0.3, 1.0 / 3, 0, 0, 0, 2.0 / 3, 1e-9});
    const std::string path = tempPath("double.stl");
    mesh.setFileName(path);
    mesh.writeSTLFile();
    const PolygonMesh copy = load(path);
    EXPECT_EQ(copy.getVertexType(), GLenum(GL_FLOAT));
    EXPECT_EQ(mesh_test::vertexList(copy), mesh_test::vertexList(mesh));
    EXPECT_EQ(copy.getVertex(1).x, float(1.0 / 3));
}

TEST(STLFile, WriteRefusesWithoutTouchingFiles)
{
    const std::string path = tempPath("refused.stl");
    std::remove(path.c_str());

    PolygonMesh lines;
    lines.setInternalData(GL_LINES, std::vector<float>(6, 1.0f));
    lines.setFileName(path);
    EXPECT_EQ(thrownMessage([&] { lines.writeSTLFile(); }),
              "Cannot write a STL file, mesh is not made of triangles.");

    PolygonMesh empty;
    empty.setInternalData(GL_TRIANGLES, std::vector<float>());
    empty.setFileName(path);
    EXPECT_EQ(thrownMessage([&] { empty.writeSTLFile(); }),
              "Cannot write a STL file, there is no triangle to save.");

    PolygonMesh unnamed = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    EXPECT_EQ(thrownMessage([&] { unnamed.writeSTLFile(); }),
              "Cannot write a STL file, not file name provided.");

    // An indexed mesh lacking a corner's normal (its normal computation failed on an
    // incomplete index list) fails before the file is created.
    PolygonMesh noNormals;
    EXPECT_THROW(noNormals.setInternalData(GL_TRIANGLES,
                                           std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 9, 9, 9},
                                           std::vector<unsigned int>{0, 1, 2, 0, 2}),
                 OutOfBoundsException);
    noNormals.setFileName(path);
    EXPECT_THROW(noNormals.writeSTLFile(), OutOfBoundsException);
    EXPECT_FALSE(fileExists(path));

    PolygonMesh box = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    box.setFileName(testing::TempDir() + "no_such_folder/x.stl");
    EXPECT_EQ(thrownMessage([&] { box.writeSTLFile(); }),
              "Cannot open the STL file in writing mode");
}

namespace
{

bool isWriteChild()
{
    return std::getenv("UMBX_STL_WRITE_CHILD") != nullptr;
}

// Folder of the write-failure test, shared by the parent and its child.
std::string writeFolder()
{
    return testing::TempDir() + "stl_test_write_limit/";
}

// Names in the folder (no "." or "..").
std::vector<std::string> folderEntries(const std::string& aFolder)
{
    std::vector<std::string> names;
    if (DIR* folder = opendir(aFolder.c_str()))
    {
        while (const dirent* entry = readdir(folder))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                names.push_back(name);
            }
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Runs in a child process whose files may not grow beyond 2000 bytes: a 12-face box
// (684 bytes) is written whole; a 48-face box (2484 bytes) fails part-way, over an
// earlier file and under a new name (the child only checks the messages; the parent
// checks the files).
TEST(STLFile, WriteFailureIsReported)
{
    // /dev/full accepts the open and fails the write: the failure must not pass silently.
    // Reached through a link, the device is written directly (it cannot be replaced by a
    // renamed file), and neither the link nor the device is removed.
    if (!fileExists("/dev/full"))
    {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    const std::string link = tempPath("full_link.stl");
    std::remove(link.c_str());
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    PolygonMesh box = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    box.setFileName(link);
    const std::string message = thrownMessage([&] { box.writeSTLFile(); });
    EXPECT_NE(message.find("Cannot write the STL file \"" + link + "\""), std::string::npos)
        << message;
    EXPECT_TRUE(fileExists(link)) << "a link is not removed";
    struct stat status;
    ASSERT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    std::remove(link.c_str());
}

TEST(STLWriteChild, FilesLimitedTo2000Bytes)
{
    if (!isWriteChild())
    {
        GTEST_SKIP() << "runs in a child process of STLFile.FailedWriteLeavesNoFile";
    }
    signal(SIGXFSZ, SIG_IGN); // writes beyond the limit fail with EFBIG instead
    const rlimit limit = {2000, 2000};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    PolygonMesh small = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    small.setFileName(writeFolder() + "small.stl");
    small.writeSTLFile();

    PolygonMesh large = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    large.splitFaces();
    ASSERT_EQ(large.getNumberOfFaces(), 48u);
    for (const char* name : {"earlier.stl", "new.stl"})
    {
        large.setFileName(writeFolder() + name);
        const std::string message = thrownMessage([&] { large.writeSTLFile(); });
        EXPECT_EQ(
            message.find("Cannot write the STL file \"" + writeFolder() + name + "\": wrote "), 0u)
            << message;
        EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    }
}

TEST(STLFile, FailedWriteLeavesNoFile)
{
    const std::string folder = writeFolder();
    for (const std::string& name : folderEntries(folder))
    {
        std::remove((folder + name).c_str());
    }
    mkdir(folder.c_str(), 0777);
    PolygonMesh earlier = mesh_test::makeBox(5, 5, 5, 2, 2, 2, false);
    earlier.setFileName(folder + "earlier.stl");
    earlier.writeSTLFile();
    const std::string earlierBytes = readFile(folder + "earlier.stl");
    ASSERT_EQ(earlierBytes.size(), 684u);

    const umbx_test::ChildRun run =
        umbx_test::runChildTest("UMBX_STL_WRITE_CHILD", "STLWriteChild", "FilesLimitedTo2000Bytes");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;

    // The earlier file is whole and unchanged, the failed new file absent, the small one
    // whole, and no temporary file is left.
    EXPECT_EQ(readFile(folder + "earlier.stl"), earlierBytes);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"earlier.stl", "small.stl"}));
    EXPECT_EQ(load(folder + "small.stl").getNumberOfFaces(), 12u);
}

TEST(STLFile, WriteReplacesAnEarlierFileWhole)
{
    const std::string path = tempPath("replaced.stl");
    PolygonMesh large = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    large.splitFaces();
    large.setFileName(path);
    large.writeSTLFile();
    PolygonMesh small = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    small.setFileName(path);
    small.writeSTLFile();
    EXPECT_EQ(readFile(path).size(), 684u);
    EXPECT_EQ(mesh_test::vertexList(load(path)), mesh_test::vertexList(small));

    // A folder under the name cannot be replaced: the write fails, the folder stays.
    const std::string folder = tempPath("folder.stl");
    mkdir(folder.c_str(), 0777);
    const std::string keep = folder + "/keep";
    std::ofstream(keep) << "x";
    small.setFileName(folder);
    const std::string message = thrownMessage([&] { small.writeSTLFile(); });
    EXPECT_NE(message.find("Cannot write the STL file \"" + folder +
                           "\": the finished file could not take that name"),
              std::string::npos)
        << message;
    EXPECT_TRUE(fileExists(keep));
}

// A name as long as the file system allows is written whole, nothing else beside it.
TEST(STLFile, LongestNameIsWritten)
{
    const std::string folder = tempPath("longest_name/");
    mkdir(folder.c_str(), 0777);
    for (const std::string& entry : folderEntries(folder))
        std::remove((folder + entry).c_str());
    const std::string name =
        std::string(std::size_t(pathconf(folder.c_str(), _PC_NAME_MAX)) - 4, 'm') + ".stl";
    PolygonMesh box = mesh_test::makeBox(-3, 1, 0.25f, 1.5f, 2, 7, false);
    box.setFileName(folder + name);
    box.writeSTLFile();
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{name});
    EXPECT_EQ(mesh_test::vertexList(load(folder + name)), mesh_test::vertexList(box));
}

TEST(STLFile, MissingFileRaisesFileDoesNotExist)
{
    PolygonMesh mesh;
    mesh.setFileName(tempPath("missing file.stl"));
    for (const auto& read : {&PolygonMesh::loadSTLFile, &PolygonMesh::loadBinarySTLFile,
                             &PolygonMesh::loadASCIISTLFile})
    {
        try
        {
            (mesh.*read)(false, true, false, false, 1.0f, GL_STATIC_DRAW);
            ADD_FAILURE() << "no exception";
        }
        catch (const FileDoesNotExistException& e)
        {
            EXPECT_NE(std::string(e.what()).find("\"" + tempPath("missing file.stl") + "\""),
                      std::string::npos);
        }
    }
}

TEST(STLFile, EmptyBinaryWithComputedNormalsFails)
{
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    const std::string path = writeFile("zero.stl", binarySTL({}));
    mesh.setFileName(path);
    EXPECT_THROW(mesh.loadSTLFile(false, true, false, false, 1.0f, GL_STATIC_DRAW),
                 OutOfBoundsException);
    EXPECT_EQ(
        thrownMessage([&] { mesh.loadSTLFile(false, true, false, false, 1.0f, GL_STATIC_DRAW); }),
        "Cannot read the STL file \"" + path +
            "\": its header announces 0 triangles: there is no normal to compute.");
    EXPECT_EQ(mesh.getNumberOfVertices(), 0u);

    // Without computed normals an empty file is simply an empty mesh.
    mesh.loadSTLFile(false, false, false, false, 1.0f, GL_STATIC_DRAW);
    EXPECT_EQ(mesh.getNumberOfFaces(), 0u);
}

namespace
{

struct HostileFile
{
    std::string name;
    std::string content;
    std::string expected; // substring of the message
    float unit = 1.0f;    // mm per file unit
    bool centre = false;  // moveToCentre
};

void PrintTo(const HostileFile& aFile, std::ostream* anOutput)
{
    *anOutput << aFile.name;
}

// The two facets with corner value aCorner (0 to 8) of the second one replaced.
std::string withValue(unsigned int aCorner, float aValue)
{
    std::vector<Facet> facets = TWO_FACETS;
    facets[1].corners[aCorner] = aValue;
    return binarySTL(facets);
}

std::string withNaN()
{
    return withValue(4, std::numeric_limits<float>::quiet_NaN());
}

// Coordinates of 3e38 file units: finite as read, infinite in mm with the unit 10 (cm).
const float LARGE = 3e38f;

// x from -3e38 to 3e38: finite, but its extent is not.
std::string spanning()
{
    std::vector<Facet> facets = TWO_FACETS;
    facets[1].corners[0] = -LARGE;
    facets[1].corners[3] = LARGE;
    return binarySTL(facets);
}

class STLHostileFile : public testing::TestWithParam<HostileFile>
{
};

} // namespace

// Every hostile file gives its exception, reads nothing beyond the file and leaves the
// mesh as it was.
TEST_P(STLHostileFile, IsRejected)
{
    const HostileFile& file = GetParam();
    const std::string path = writeFile("hostile_" + file.name + ".stl", file.content);
    PolygonMesh mesh = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    mesh.setFileName(path);
    const std::string message = thrownMessage(
        [&] { mesh.loadSTLFile(file.centre, true, false, false, file.unit, GL_STATIC_DRAW); });
    EXPECT_NE(message.find(file.expected), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << "names the file: " << message;
    EXPECT_EQ(mesh.getNumberOfVertices(), 36u) << "mesh unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Files, STLHostileFile,
    testing::Values(
        HostileFile{"Empty", "", "it has 0 bytes, fewer than the 84-byte header"},
        HostileFile{"Bytes83", std::string(83, 'x'), "it has 83 bytes, fewer than the 84-byte"},
        HostileFile{"CountBeyondFile", binarySTL(TWO_FACETS, "", 3),
                    "announces 3 triangles (234 bytes), the file has 184 bytes"},
        HostileFile{"CountAllOnes", binarySTL(TWO_FACETS, "", 0xFFFFFFFFu),
                    "announces 4294967295 triangles (214748364834 bytes), the file has 184 bytes"},
        HostileFile{"TruncatedRecord", binarySTL(TWO_FACETS).substr(0, 183),
                    "announces 2 triangles (184 bytes), the file has 183 bytes"},
        HostileFile{"NaNCoordinate", withNaN(),
                    "triangle 1 has a coordinate that is not a finite number"},
        HostileFile{"AsciiNaN", "solid x\nvertex 0 0 0\nvertex nan 1 0\nvertex 0 1 0\n",
                    "line 3 does not hold three finite numbers"},
        HostileFile{"AsciiGarbage", "solid x\nvertex 0 0 0\nvertex 1 0 0\n  vertex 0 one 0\n",
                    "line 4 does not hold three finite numbers"},
        HostileFile{"AsciiTwoNumbers", "solid x\n vertex 1e400 0 0\n",
                    "line 2 does not hold three finite numbers"},
        HostileFile{"InfiniteCoordinate", withValue(8, -std::numeric_limits<float>::infinity()),
                    "triangle 1 has a coordinate that is not a finite number"},
        HostileFile{"OverflowInCentimetres", withValue(3, -LARGE),
                    "triangle 1 has the coordinate -3e+38, which is beyond single precision once "
                    "multiplied by the unit (10 mm per file unit)",
                    10.0f},
        HostileFile{"AsciiOverflowInCentimetres",
                    "solid x\nvertex 0 0 0\nvertex 3e38 1 0\nvertex 0 1 0\n",
                    "line 3 has the coordinate 3e+38, which is beyond single precision", 10.0f},
        HostileFile{"AsciiBeyondSinglePrecision",
                    "solid x\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1e39 0\n",
                    "line 4 has the coordinate 1e+39, which is beyond single precision"},
        HostileFile{"CentringOverflows", spanning(),
                    "its extent along x, from -3e+38 to 3e+38 mm, is beyond single precision: it "
                    "cannot be centred",
                    1.0f, true},
        HostileFile{"AsciiCentringOverflows",
                    "solid x\nvertex 3e38 0 0\nvertex -3e38 1 0\nvertex 0 1 0\n",
                    "its extent along x, from -3e+38 to 3e+38 mm", 1.0f, true},
        HostileFile{"UnitZero", binarySTL(TWO_FACETS),
                    "the unit of 0 mm per file unit is not a positive finite number", 0.0f},
        HostileFile{"UnitNegative", asciiSTL(TWO_FACETS),
                    "the unit of -10 mm per file unit is not a positive finite number", -10.0f},
        HostileFile{"UnitNaN", binarySTL(TWO_FACETS),
                    "the unit of nan mm per file unit is not a positive finite number",
                    std::numeric_limits<float>::quiet_NaN()}),
    [](const testing::TestParamInfo<HostileFile>& anInfo) { return anInfo.param.name; });

namespace
{

struct UnevenVertexLines
{
    std::string name;
    std::string content;
    std::size_t vertexLines;
    std::string where; // the end of the message, after the count
};

void PrintTo(const UnevenVertexLines& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class STLUnevenVertexLines : public testing::TestWithParam<UnevenVertexLines>
{
};

// The two facets with the second one's last vertex line dropped: a facet of two vertices.
std::string facetOfTwoVertices()
{
    std::string text = asciiSTL(TWO_FACETS);
    const std::size_t last = text.rfind("      vertex ");
    return text.erase(last, text.find('\n', last) + 1 - last);
}

} // namespace

// Vertex lines that do not come in threes: OutOfBoundsException naming the file, the count
// and where the triangles stop (the first facet of another count, or the last triangle
// begun); the vertices are stored without normals.
TEST_P(STLUnevenVertexLines, NameTheFileAndWhere)
{
    const UnevenVertexLines& file = GetParam();
    const std::string path = writeFile("uneven_" + file.name + ".stl", file.content);
    PolygonMesh mesh;
    mesh.setFileName(path);
    std::string text;
    try
    {
        mesh.loadSTLFile(false, true, false, false, 1.0f, GL_STATIC_DRAW);
        ADD_FAILURE() << "no exception";
    }
    catch (const OutOfBoundsException& e)
    {
        text = e.what();
    }
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Error: Cannot read the STL file \"" + path + "\": its " +
                  std::to_string(file.vertexLines) +
                  " vertex lines do not make whole triangles of 3: " + file.where)
        << text;
    EXPECT_EQ(mesh.getNumberOfVertices(), file.vertexLines);
    EXPECT_EQ(mesh.getNumberOfNormals(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, STLUnevenVertexLines,
    testing::Values(
        // Lines 1 to 8 hold the first facet; the second one's loop ends at line 13.
        UnevenVertexLines{"FacetOfTwoVertices", facetOfTwoVertices(), 5,
                          "the facet that ends at line 13 has 2 vertex lines."},
        UnevenVertexLines{"FacetOfOneVertexFirst",
                          "solid x\nfacet\nouter loop\nvertex 0 0 0\nendloop\nendfacet\n"
                          "facet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                          "endloop\nendfacet\nendsolid\n",
                          4, "the facet that ends at line 5 has 1 vertex line."},
        UnevenVertexLines{"NoFacetLines",
                          "solid x\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n", 4,
                          "the last triangle, from line 5, has 1 vertex line."},
        UnevenVertexLines{"LoopNotClosed",
                          "solid x\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 "
                          "0\nendloop\nendfacet\nfacet\nouter loop\nvertex 0 0 1\nvertex 1 0 1\n",
                          5, "the last triangle, from line 11, has 2 vertex lines."}),
    [](const testing::TestParamInfo<UnevenVertexLines>& anInfo) { return anInfo.param.name; });

// Scene and node transformations. Matrices cross the interface as four lists
// of four floats (inner list k = column k of the column-major matrix) or as one
// list of sixteen doubles in the same order.

#include <cmath>
#include <iostream>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"

namespace umbx
{

using Matrix = Umbravis::Matrix4x4<float>;
using Vec3f = Umbravis::Vec3<float>;

namespace
{

// Node with this label; the scene container must exist (scene-graph warning otherwise).
Umbravis::SceneGraphNode* findNodeInExistingScene(const std::string& label)
{
    // Unlike findNodeOrWarn, this lookup does not create the container. Callers get null both here
    // and on an unknown label, and the two cases differ only in the warning.
    if (!g_p_scene_graph)
    {
        warnEmptySceneGraph();
        return nullptr;
    }
    Umbravis::SceneGraphNode* node = g_p_scene_graph->findNode(label);
    if (!node)
        warnLabelNotFound(label);
    return node;
}

// The root takes m after its own transformation (in the world); any other node
// takes it first, in its own frame.
void composeIntoNode(Umbravis::SceneGraphNode& node, const Matrix& m)
{
    // Matrices act on column vectors, so the right-hand factor reaches the points first. With a
    // local matrix that scales by 2 and m a translation by 10 mm, the root moves by 10 mm (m *
    // local) but any other node by 20 mm (local * m), because its shift is scaled too. The label
    // alone decides which case applies.
    const Matrix local = node.getLocalTransformationMatrix();
    node.setLocalTransformationMatrix(node.getLabel() == "root" ? m * local : local * m);
}

// Tests the values as floats because the matrices store floats: 1e39 is a finite double but lies
// beyond the float range (about 3.4e38), so it fails here.
bool areFiniteAsFloats(std::initializer_list<double> values)
{
    for (const double value : values)
    {
        if (!isFiniteAsFloat(value))
            return false;
    }
    return true;
}

// Why a rotation is refused, "" when it is not: an angle not finite as a float, or an
// axis without direction (a value not finite, or all zero). Otherwise `rotation` is the
// rotation by `angle` degrees about the axis, whose length is taken in double where
// single precision would lose it.
std::string refusalOfRotation(double angle, double x, double y, double z, Matrix& rotation)
{
    Vec3f axis;
    // The angle is tested first and toFloatDirection fills the axis only on success. On a refusal
    // `rotation` keeps what the caller had in it, so callers must look at the returned text before
    // using it.
    if (isFiniteAsFloat(angle) && toFloatDirection(x, y, z, axis))
    {
        rotation = Matrix::buildRotationMatrix(float(angle), axis.x, axis.y, axis.z);
        return "";
    }
    return "ERROR: Invalid rotation (" + formatNumber(angle) + " degrees about " +
           formatValues({x, y, z}, "") +
           "): the angle must be finite and the axis finite and not zero.";
}

// Returns the refusal text, or "" when the values can be used; `what` and `unit` serve the message
// only. Finiteness is the sole condition, so zero and negative factors pass.
std::string refusalOfFactors(const char* what, std::initializer_list<double> values,
                             const std::string& unit)
{
    if (areFiniteAsFloats(values))
        return "";
    return std::string("ERROR: Invalid ") + what + " " + formatValues(values, unit) +
           ": every value must be finite.";
}

// Why a matrix cannot transform the scene or a node, "" when it can: a last row other
// than (0, 0, 0, 1). The renderer places the surface right only for matrices that keep
// w = 1 (a projective one distorts the image inside the object).
std::string refusalOfProjective(const Matrix& m)
{
    if (m.isAffine())
        return "";
    // In column-major order the element at row r, column c has index 4 * c + r, so the last row (r
    // = 3) is 3, 7, 11 and 15.
    return "ERROR: Invalid matrix with the last row " +
           formatValues({m[3], m[7], m[11], m[15]}, "") +
           ": the last row must be (0, 0, 0, 1); projective matrices cannot place objects.";
}

// Keeps the storage order, so the list can be handed back to setLocalTransformationMatrix
// unchanged.
std::vector<double> matrixToValues(const Matrix& m)
{
    std::vector<double> values(16);
    for (unsigned int i = 0; i < 16; ++i)
        values[i] = double(m[i]);
    return values;
}

} // namespace

// --- Conversions ------------------------------------------------------------

Matrix Vector2umbxMatrix(const std::vector<std::vector<float>>& matrix)
{
    bool wellFormed = matrix.size() == 4;
    // The shape is settled for all columns before any element is read, since the loops below index
    // 4 x 4 values without further checks.
    for (const auto& column : matrix)
        wellFormed = wellFormed && column.size() == 4;
    if (!wellFormed)
        UMBX_THROW(Umbravis::Exception, "Wrong matrix size");
    for (unsigned int k = 0; k < 4; ++k)
    {
        for (unsigned int j = 0; j < 4; ++j)
        {
            if (!std::isfinite(matrix[k][j]))
            {
                // The position reported is the index in the flat column-major order: list 3, entry
                // 1 is value 13.
                UMBX_THROW(Umbravis::Exception,
                           "ERROR: Invalid matrix value " + formatNumber(matrix[k][j]) +
                               " (value " + std::to_string(4 * k + j) + "): it must be finite.");
            }
        }
    }

    Matrix result;
    for (unsigned int k = 0; k < 4; ++k)
    {
        for (unsigned int j = 0; j < 4; ++j)
            result[4 * k + j] = matrix[k][j];
    }
    return result;
}

std::vector<std::vector<float>> umbxMatrix2Vector(const Matrix& matrix)
{
    std::vector<std::vector<float>> result(4, std::vector<float>(4, 0.0f));
    for (unsigned int k = 0; k < 4; ++k)
    {
        for (unsigned int j = 0; j < 4; ++j)
            result[k][j] = matrix[4 * k + j];
    }
    return result;
}

// --- Scene matrix -----------------------------------------------------------

void resetSceneTransformation()
{
    // A default-built matrix is the identity.
    g_scene_transformation_matrix = Matrix();
}

void setSceneTransformationMatrix(const std::vector<std::vector<float>>& matrix)
{
    // The matrix is converted and checked in a local first, so a refused one leaves the current
    // scene matrix as it was.
    const Matrix scene = Vector2umbxMatrix(matrix);
    const std::string refusal = refusalOfProjective(scene);
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    g_scene_transformation_matrix = scene;
}

std::vector<std::vector<float>> getSceneTransformationMatrix()
{
    return umbxMatrix2Vector(g_scene_transformation_matrix);
}

void scaleScene(double x, double y, double z)
{
    const std::string refusal = refusalOfFactors("scale factors", {x, y, z}, "");
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    // Accumulates onto the current scene matrix instead of replacing it, so the order of scale,
    // translate and rotate calls matters.
    g_scene_transformation_matrix *= Matrix::buildScaleMatrix(float(x), float(y), float(z));
}

void scaleScene(double x, double y, double z, const std::string& unit)
{
    // The unit's factor multiplies the scale itself: with a factor of 10, the values (1, 2, 1)
    // scale by (10, 20, 10). The finiteness check in the other overload therefore sees, and
    // prints, the converted values.
    const double factor = getUnitOfLength(unit);
    scaleScene(x * factor, y * factor, z * factor);
}

void translateScene(double x, double y, double z, const std::string& unit)
{
    const double factor = getUnitOfLength(unit);
    // The check is made on the converted values because the conversion can leave the float range:
    // 1e38 fits a float, but 1e38 times a factor of 10 does not.
    const std::string refusal =
        refusalOfFactors("translation", {x * factor, y * factor, z * factor}, "mm");
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    g_scene_transformation_matrix *=
        Matrix::buildTranslationMatrix(float(x * factor), float(y * factor), float(z * factor));
}

void rotateScene(double angle, double x, double y, double z)
{
    Matrix rotation;
    const std::string refusal = refusalOfRotation(angle, x, y, z, rotation);
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    g_scene_transformation_matrix *= rotation;
}

// --- Root matrix ------------------------------------------------------------

void setRootTransformationMatrix(const std::vector<std::vector<float>>& matrix)
{
    // Without a scene the call ends in a warning before the matrix is looked at, so even a
    // malformed one does not throw here.
    if (!g_p_scene_graph)
    {
        warnEmptySceneGraph();
        return;
    }
    const Matrix root = Vector2umbxMatrix(matrix);
    const std::string refusal = refusalOfProjective(root);
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    g_p_scene_graph->setRootNodeTransformationMatrix(root);
}

std::vector<std::vector<float>> getRootTransformationMatrix()
{
    // The setter only warns in this case, but the getter has no root matrix to return and throws.
    if (!g_p_scene_graph)
        UMBX_THROW(Umbravis::Exception, "The scenegraph is empty.");
    return umbxMatrix2Vector(g_p_scene_graph->getRootNodeTransformationMatrix());
}

// --- Node matrices ----------------------------------------------------------

void setNodeTransformationMatrix(const std::string& label,
                                 const std::vector<std::vector<float>>& matrix)
{
    // The label is resolved first: on a miss there is only the warning, and the matrix is not
    // checked.
    if (Umbravis::SceneGraphNode* node = findNodeInExistingScene(label))
    {
        const Matrix local = Vector2umbxMatrix(matrix);
        const std::string refusal = refusalOfProjective(local);
        if (!refusal.empty())
            UMBX_THROW(Umbravis::Exception, refusal);
        node->setLocalTransformationMatrix(local);
    }
}

std::vector<std::vector<float>> getNodeTransformationMatrix(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeInExistingScene(label);
    // A miss gives the identity after the warning, which the caller cannot tell from a node that
    // has no transformation.
    return umbxMatrix2Vector(node ? node->getLocalTransformationMatrix() : Matrix());
}

void setLocalTransformationMatrix(const std::string& label, const std::vector<double>& matrix)
{
    // This lookup creates an empty scene container when there is none, which
    // setNodeTransformationMatrix does not. Afterwards the functions that test for a missing
    // container find one.
    if (Umbravis::SceneGraphNode* node = findNodeOrWarn(label))
    {
        const Matrix local(matrix);
        for (unsigned int i = 0; i < 16; ++i)
        {
            // Tested after the conversion to float, so a double too large for a float is refused
            // as well; the message prints the caller's own double.
            if (!std::isfinite(local[i]))
            {
                UMBX_THROW(Umbravis::Exception, "ERROR: Invalid matrix value " +
                                                    formatNumber(matrix[i]) + " (value " +
                                                    std::to_string(i) + "): it must be finite.");
            }
        }
        const std::string refusal = refusalOfProjective(local);
        if (!refusal.empty())
            UMBX_THROW(Umbravis::Exception, refusal);
        node->setLocalTransformationMatrix(local);
    }
}

std::vector<double> getLocalTransformationMatrix(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    return matrixToValues(node ? node->getLocalTransformationMatrix() : Matrix());
}

void applyCurrentLocalTransformation(const std::string& label)
{
    Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    if (!node)
        return;

    // A mesh already drawn uploads its new vertices in the renderer's context; without any
    // context it is refused before anything changes (a mesh never drawn needs none: it
    // uploads itself when it is first drawn). A mirror turns the faces over as well, so
    // that they keep facing out.
    RendererContext context;
    // The local matrix is moved into the vertices and then reset to the identity, so the mesh
    // keeps its place in the parent's frame. The reset must come second: the matrix is still
    // needed here, and if this call throws, the node keeps it.
    node->getPolygonMesh().applyTransformation(node->getLocalTransformationMatrix());
    node->setLocalTransformationMatrix(Matrix());
}

void shearNode(const std::string& label, double s1, double s2, double s3, double s4, double s5,
               double s6)
{
    // The factors are checked before the label, so bad factors throw even when the node does not
    // exist.
    const std::string refusal = refusalOfFactors("shear factors", {s1, s2, s3, s4, s5, s6}, "");
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    Umbravis::SceneGraphNode* node = findNodeInExistingScene(label);
    if (!node)
        return;
    // Starts from the identity, so the diagonal stays 1 and only off-diagonal terms are set. In
    // column-major order s1 and s2 add x to y and z, s3 and s4 add y to x and z, s5 and s6 add z
    // to x and y. For example, s1 = 0.5 takes (2, 0, 0) to (2, 1, 0).
    Matrix shear;
    shear[1] = float(s1);
    shear[2] = float(s2);
    shear[4] = float(s3);
    shear[6] = float(s4);
    shear[8] = float(s5);
    shear[9] = float(s6);
    composeIntoNode(*node, shear);
}

void scaleNode(const std::string& label, double x, double y, double z, const std::string& unit)
{
    // Here the node comes first: an unknown label returns after the warning, before the unit or
    // the factors are examined.
    Umbravis::SceneGraphNode* node = findNodeInExistingScene(label);
    if (!node)
        return;
    const double factor = getUnitOfLength(unit);
    const std::string refusal =
        refusalOfFactors("scale factors", {x * factor, y * factor, z * factor}, "");
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    composeIntoNode(
        *node, Matrix::buildScaleMatrix(float(x * factor), float(y * factor), float(z * factor)));
}

void translateNode(const std::string& label, double x, double y, double z, const std::string& unit)
{
    Umbravis::SceneGraphNode* node = findNodeInExistingScene(label);
    if (!node)
        return;
    const double factor = getUnitOfLength(unit);
    const std::string refusal =
        refusalOfFactors("translation", {x * factor, y * factor, z * factor}, "mm");
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    // The shift runs along the node's own axes, and is scaled by its matrix, unless the node is
    // the root.
    composeIntoNode(*node, Matrix::buildTranslationMatrix(float(x * factor), float(y * factor),
                                                          float(z * factor)));
}

void rotateNode(const std::string& label, double angle, double x, double y, double z)
{
    Matrix rotation;
    // As in shearNode, an invalid rotation throws before the label is looked up.
    const std::string refusal = refusalOfRotation(angle, x, y, z, rotation);
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    Umbravis::SceneGraphNode* node = findNodeInExistingScene(label);
    if (!node)
        return;
    composeIntoNode(*node, rotation);
}

void moveToCentre()
{
    if (!g_p_scene_graph)
    {
        warnEmptySceneGraph();
        return;
    }
    g_p_scene_graph->centreNode();
}

void moveToCentre(const std::string& label)
{
    // The lookup serves as an existence test with its warnings; a node found also proves that the
    // container is not null.
    if (findNodeInExistingScene(label))
        g_p_scene_graph->centreNode(label);
}

void moveToCenter()
{
    moveToCentre();
}
void moveToCenter(const std::string& label)
{
    moveToCentre(label);
}

// --- Viewer modelview -------------------------------------------------------

void rotateModelView(double angle, double x, double y, double z)
{
    Matrix rotation;
    const std::string refusal = refusalOfRotation(angle, x, y, z, rotation);
    if (!refusal.empty())
        UMBX_THROW(Umbravis::Exception, refusal);
    // Turns only the viewer's camera matrix; the scene and node matrices stay as they are.
    // placeViewerCamera sets this matrix afresh, so the rotation is lost when the camera is placed
    // again.
    Umbravis::g_current_modelview_matrix *= rotation;
}

void pushModelViewMatrix()
{
    // The qualifier is needed: the unqualified name would find this function itself and recurse
    // without end.
    Umbravis::pushModelViewMatrix();
}
void popModelViewMatrix()
{
    // Qualified for the same reason as the push.
    Umbravis::popModelViewMatrix();
}

} // namespace umbx

#pragma once

// Uniform uploads by name and the active texture unit, shared by the renderer's
// passes and its result display. Internal to the renderer.

#include <GL/glew.h>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{
namespace RendererUniforms
{

inline GLint uniform(GLuint aProgram, const char* aName)
{
    return glGetUniformLocation(aProgram, aName);
}

inline void setUniform(GLuint aProgram, const char* aName, float aValue)
{
    glUniform1f(uniform(aProgram, aName), aValue);
}

inline void setUniform(GLuint aProgram, const char* aName, int aValue)
{
    glUniform1i(uniform(aProgram, aName), aValue);
}

inline void setUniform(GLuint aProgram, const char* aName, const Vec3<float>& aValue)
{
    glUniform3f(uniform(aProgram, aName), aValue.x, aValue.y, aValue.z);
}

inline void setUniformMatrix(GLuint aProgram, const char* aName, const Matrix4x4<float>& aValue)
{
    glUniformMatrix4fv(uniform(aProgram, aName), 1, GL_FALSE, aValue.getData());
}

// Index of the active texture unit (GL_ACTIVE_TEXTURE - GL_TEXTURE0).
inline int activeTextureUnit()
{
    GLint unit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    return unit - GL_TEXTURE0;
}

} // namespace RendererUniforms
} // namespace Umbravis

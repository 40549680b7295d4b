#pragma once

// Small helpers shared by the GL toolkit tests: a flat-colour program in the
// edition the OpenGL 3.2 probe picks, a vertex buffer of that edition, float
// render targets and read-back.

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "Umbravis/FramebufferObject.h"
#include "Umbravis/OpenGL2VBO.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"

namespace umbx_test
{

// Vertex source: positions through g_projection_matrix * g_modelview_matrix;
// the 1.10 edition also passes gl_Color on.
inline std::string flatVertexSource()
{
    if (Umbravis::isOpenGL32Available())
    {
        return "#version 150\n"
               "in vec3 in_Vertex;\n"
               "uniform mat4 g_projection_matrix;\n"
               "uniform mat4 g_modelview_matrix;\n"
               "void main()\n"
               "{\n"
               "    gl_Position = g_projection_matrix * g_modelview_matrix * vec4(in_Vertex, "
               "1.0);\n"
               "}\n";
    }
    return "#version 110\n"
           "uniform mat4 g_projection_matrix;\n"
           "uniform mat4 g_modelview_matrix;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = g_projection_matrix * g_modelview_matrix * vec4(gl_Vertex.xyz, "
           "1.0);\n"
           "    gl_FrontColor = gl_Color;\n"
           "}\n";
}

// Fragment source writing the uniform g_value (vec4); with aUseColour the
// 1.10 edition writes the interpolated vertex colour instead.
inline std::string flatFragmentSource(bool aUseColour = false)
{
    if (Umbravis::isOpenGL32Available())
    {
        return "#version 150\n"
               "precision highp float;\n"
               "uniform vec4 g_value;\n"
               "out vec4 fragColor;\n"
               "void main()\n"
               "{\n"
               "    fragColor = g_value;\n"
               "}\n";
    }
    return std::string("#version 110\n"
                       "uniform vec4 g_value;\n"
                       "void main()\n"
                       "{\n") +
           (aUseColour ? "    gl_FragColor = gl_Color;\n" : "    gl_FragColor = g_value;\n") +
           "}\n";
}

// Vertex buffer of the edition the probe picks.
inline std::unique_ptr<Umbravis::VBO> makeVBO()
{
    if (Umbravis::isOpenGL32Available())
    {
        return std::make_unique<Umbravis::OpenGL3VBO>();
    }
    return std::make_unique<Umbravis::OpenGL2VBO>();
}

// Owned texture name.
struct Texture
{
    GLuint id = 0;
    Texture() { glGenTextures(1, &id); }
    ~Texture() { glDeleteTextures(1, &id); }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
};

// Allocate a 2-D texture of anInternalFormat (nearest filtering, no mipmaps).
inline void allocateTexture2D(const Texture& aTexture, GLint anInternalFormat, int aWidth,
                              int aHeight)
{
    Umbravis::ScopedTexture saved(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, aTexture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, anInternalFormat, aWidth, aHeight, 0, GL_RGBA, GL_FLOAT,
                 nullptr);
}

// Float colour target: a 2-D texture attached to GL_COLOR_ATTACHMENT0.
struct FloatTarget
{
    Texture texture;
    FramebufferObject fbo;
    int width;
    int height;

    FloatTarget(GLint anInternalFormat, int aWidth, int aHeight) : width(aWidth), height(aHeight)
    {
        allocateTexture2D(texture, anInternalFormat, aWidth, aHeight);
        fbo.attachTexture(GL_TEXTURE_2D, texture.id, GL_COLOR_ATTACHMENT0, 0, 0);
    }
};

// Read aComponents float channels (GL_RED, GL_RGB ...) of the bound read framebuffer.
inline std::vector<float> readPixels(int aWidth, int aHeight, GLenum aFormat, int aComponents)
{
    std::vector<float> pixels(std::size_t(aWidth) * std::size_t(aHeight) * std::size_t(aComponents),
                              -1.0f);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, aWidth, aHeight, aFormat, GL_FLOAT, pixels.data());
    return pixels;
}

// Upload identity projection and the current modelview to the current program.
inline void uploadMatrices()
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUniformMatrix4fv(glGetUniformLocation(GLuint(program), "g_projection_matrix"), 1, GL_FALSE,
                       Umbravis::g_current_projection_matrix.getData());
    Umbravis::applyModelViewMatrix();
}

// Set the uniform g_value of the current program.
inline void setValue(float aR, float aG, float aB, float anA)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUniform4f(glGetUniformLocation(GLuint(program), "g_value"), aR, aG, aB, anA);
}

// Two triangles covering the whole viewport.
inline void setFullScreenQuad(Umbravis::VBO& aVBO)
{
    const float vertices[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    aVBO.setVertexData(GL_TRIANGLES, 6, 3, GL_FLOAT, vertices, 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                       0, 0, 0, nullptr);
}

} // namespace umbx_test

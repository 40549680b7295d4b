#pragma once

// Inline part of OpenGLUtilities.h: the matrix pushes and pops.

#include "Umbravis/Exception.h"

namespace Umbravis
{

inline void pushModelViewMatrix()
{
    // Matrix copies take the 16 values only; the copy's normal-matrix cache is invalid.
    g_modelview_matrix_stack.push_back(g_current_modelview_matrix);
}

inline void popModelViewMatrix()
{
    if (g_modelview_matrix_stack.empty())
    {
        UMBX_THROW(OutOfBoundsException, "The modelview matrix stack is empty: "
                                         "popModelViewMatrix has no matching pushModelViewMatrix.");
    }
    g_current_modelview_matrix = g_modelview_matrix_stack.back();
    applyModelViewMatrix();
    g_modelview_matrix_stack.pop_back();
}

inline void pushProjectionMatrix()
{
    g_projection_matrix_stack.push_back(g_current_projection_matrix);
}

inline void popProjectionMatrix()
{
    if (g_projection_matrix_stack.empty())
    {
        UMBX_THROW(OutOfBoundsException,
                   "The projection matrix stack is empty: popProjectionMatrix has no matching "
                   "pushProjectionMatrix.");
    }
    g_current_projection_matrix = g_projection_matrix_stack.back();
    g_projection_matrix_stack.pop_back();
}

} // namespace Umbravis

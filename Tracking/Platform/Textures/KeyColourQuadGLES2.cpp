// The key-colour quad: the program built once by "arritq" and the draw of
// "arrdtq" (the OpenGL ES 2 path here, the fixed-function one beside), and
// "arrsp"; installed into the extension table by PLInstallTextureHooks.
#include <GLES2/gl2.h>

#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Platform/Textures/RenderingTextureInternal.h"

namespace
{
// The matrix stands left of the position, so it has to be projection times model-view in
// column-major order, which is what Multiply produces.
const char kKeyColourVertexShader[] =
    "attribute vec4 vertexPosition; attribute vec2 vertexTexCoord; varying vec2 texCoord; uniform mat4 "
    "modelViewProjectionMatrix; void main() { gl_Position = modelViewProjectionMatrix * vertexPosition; texCoord = "
    "vertexTexCoord; }";
// The key colour scales the texel channel by channel: (1, 1, 1, 1) shows the texture unchanged,
// and an alpha of 0.5 halves the texture's alpha before blending.
const char kKeyColourFragmentShader[] =
    "precision mediump float; varying vec2 texCoord; uniform sampler2D texSampler2D; uniform vec4 keyColor; void "
    "main() { vec4 texColor = texture2D(texSampler2D, texCoord); gl_FragColor = keyColor * texColor; }";

// Made and used on the GL thread only: draws come one at a time there.
struct KeyColourProgram
{
    GLuint program = 0;
    // GL answers -1 for a name it cannot find, so -1 stands for "not located" here too; 0 would be
    // a usable location.
    GLint position = -1;
    GLint texCoord = -1;
    GLint matrix = -1;
    GLint keyColour = -1;
};
// Program 0 means nothing has been built yet, and DrawKeyColourQuad refuses the OpenGL ES 2 path
// in that state.
KeyColourProgram g_Program;
// Kept outside the draw so that PLKeyColourQuadCorners can hand out the corners of the last quad;
// zeros before the first one.
float g_Corners[12] = {};

// A missing platform context counts as no rendering, so callers need no null check of their own.
int32_t Interface()
{
    const PLPlatformContext* context = PLGetPlatformContext();
    return context != nullptr ? context->renderingInterface : kPLRenderingNone;
}

int QuadFail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// Column-major product a x b.
void Multiply(const float* a, const float* b, float* out)
{
    // Entry (row, column) sits at index column * 4 + row. For column 3, row 0 this gives out[12] =
    // a[0]*b[12] + a[4]*b[13] + a[8]*b[14] + a[12]*b[15]. The result is written while the inputs
    // are still being read, so out must not overlap a or b.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            out[column * 4 + row] = sum;
        }
}

// Reports success without building anything when the interface is not OpenGL ES 2, as the
// fixed-function path needs no program. On failure the program from an earlier build stays in use.
int BuildKeyColourProgram()
{
    if (Interface() != kPLRenderingGLES2)
        return 0;
    const GLuint program = VRIX::LinkProgramGLES2(kKeyColourVertexShader, kKeyColourFragmentShader);
    if (program == 0)
        return -1;
    // Collected in a local first: the global is replaced once the program and its four locations
    // are known to be good, so a draw cannot meet a half-filled record.
    KeyColourProgram built;
    built.program = program;
    built.position = glGetAttribLocation(program, "vertexPosition");
    built.texCoord = glGetAttribLocation(program, "vertexTexCoord");
    built.matrix = glGetUniformLocation(program, "modelViewProjectionMatrix");
    built.keyColour = glGetUniformLocation(program, "keyColor");
    if (built.position == -1 || built.texCoord == -1 || built.matrix == -1 || built.keyColour == -1)
    {
        glDeleteProgram(program);
        return -1;
    }
    // A rebuild replaces the program it made before.
    if (g_Program.program != 0)
        glDeleteProgram(g_Program.program);
    g_Program = built;
    return 0;
}

void DrawGLES2(const ARRenderingTexture& texture, const float* projection, const float* modelView,
               const float* textureCoordinates, int32_t x, int32_t y, int32_t width, int32_t height,
               const float* keyColour)
{
    float matrix[16];
    Multiply(projection, modelView, matrix);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // The viewport is read back and restored at the end, while blending, depth test and culling
    // are left at fixed values: blending off, depth test on, culling off.
    GLint saved[4];
    glGetIntegerv(GL_VIEWPORT, saved);
    glViewport(x, y, width, height);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.planes[0].name);
    glUseProgram(g_Program.program);
    const auto position = static_cast<GLuint>(g_Program.position);
    const auto texCoord = static_cast<GLuint>(g_Program.texCoord);
    glEnableVertexAttribArray(position);
    // GL reads both client arrays during glDrawElements, so they have to stay unchanged until
    // then; the texture's mutex, held by the caller, covers the draw.
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, g_Corners);
    glEnableVertexAttribArray(texCoord);
    glVertexAttribPointer(texCoord, 2, GL_FLOAT, GL_FALSE, 0, textureCoordinates);
    glUniformMatrix4fv(g_Program.matrix, 1, GL_FALSE, matrix);
    glUniform4f(g_Program.keyColour, keyColour[0], keyColour[1], keyColour[2], keyColour[3]);
    // Sampler value 0 names texture unit 0, the unit made active above; it is a unit number, not a
    // texture name.
    glUniform1i(glGetUniformLocation(g_Program.program, "texSampler2D"), 0);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, VRIX::kQuadIndices);
    glDisableVertexAttribArray(position);
    glDisableVertexAttribArray(texCoord);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glViewport(saved[0], saved[1], saved[2], saved[3]);
}

// Returns 0, or -1 with the last error set. The arguments and the program are checked before the
// mutex is taken, so those early returns have nothing to release.
int DrawKeyColourQuad(void* handle, const float* projection, const float* modelView, const float* textureCoordinates,
                      int32_t x, int32_t y, int32_t width, int32_t height, float quadWidth, float quadHeight,
                      const float* keyColour)
{
    auto* texture = static_cast<ARRenderingTexture*>(handle);
    if (VRIX::ValidateTexture(texture) != 0)
        return -1;
    if (projection == nullptr || modelView == nullptr || textureCoordinates == nullptr || keyColour == nullptr)
        return QuadFail(kPLErrorInvalidArgument);
    const bool fixedFunction = Interface() == kPLRenderingGLES1;
    // Without a program (no "arritq" first) there is nothing to draw with.
    if (!fixedFunction && g_Program.program == 0)
        return QuadFail(kPLErrorFailed);
    if (PLMutexLock(texture->mutex) != 0)
        return QuadFail(kPLErrorFailed);
    const float w = quadWidth / 2, h = quadHeight / 2;
    // The quad is centred on the origin of the model-view space, counter-clockwise from the bottom
    // left. A width of 2 and a height of 1 give (-1, -0.5), (1, -0.5), (1, 0.5), (-1, 0.5), the
    // order kQuadIndices expects.
    const float corners[12] = {-w, -h, 0, w, -h, 0, w, h, 0, -w, h, 0};
    for (int i = 0; i < 12; ++i)
        g_Corners[i] = corners[i];
    // With a buffer object bound, GL would read the corner, coordinate and index pointers as
    // offsets into that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (fixedFunction)
        VRIX::DrawKeyColourQuadGLES1(*texture, projection, modelView, textureCoordinates, x, y, width, height,
                                     g_Corners, keyColour);
    else
        DrawGLES2(*texture, projection, modelView, textureCoordinates, x, y, width, height, keyColour);
    // Takes one pending GL error off the record; the return value does not depend on it.
    glGetError();
    PLMutexUnlock(texture->mutex);
    return 0;
}

// OpenGL ES 2 has no matrix stack to load, so a call under another interface fails before the
// matrix is looked at.
int LoadProjection(const float* matrix)
{
    if (Interface() != kPLRenderingGLES1)
        return QuadFail(kPLErrorFailed);
    if (matrix == nullptr)
        return QuadFail(kPLErrorInvalidArgument);
    VRIX::LoadProjectionGLES1(matrix);
    return 0;
}
}

// The inner static_cast makes the compiler check each function against its declared signature; the
// reinterpret_cast then drops that type for the table. Whoever fetches an entry must cast it back
// to the same signature before calling it.
void PLInstallTextureHooks()
{
    PLSetExtensionFunction("arrsp", reinterpret_cast<PLExtensionFunction>(
                                        static_cast<PLRenderSetProjectionFunction>(&LoadProjection)));
    PLSetExtensionFunction("arritq", reinterpret_cast<PLExtensionFunction>(
                                         static_cast<PLQuadProgramFunction>(&BuildKeyColourProgram)));
    PLSetExtensionFunction("arrdtq", reinterpret_cast<PLExtensionFunction>(
                                         static_cast<PLQuadDrawFunction>(&DrawKeyColourQuad)));
}

// Points at static storage of 12 floats, so the pointer stays good, but the next quad drawn
// overwrites the values.
const float* PLKeyColourQuadCorners()
{
    return g_Corners;
}

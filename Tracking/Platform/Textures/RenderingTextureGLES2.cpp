// The OpenGL ES 2 path of the rendering textures: the programs, the
// conversion framebuffer and pass of bi-planar YUV, and the shader draw.
#include <GLES2/gl2.h>

#include <string>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/PlatformTextures.h"
#include "Tracking/Platform/Textures/RenderingTextureInternal.h"

namespace VRIX
{
namespace
{
// Builds the shader programs on demand and uses them in two ways: BindYuvGLES2 converts a
// bi-planar YUV frame into the texture's own target through a framebuffer, while DrawGLES2 draws
// the planes into the framebuffer already bound. Both go through EnsureProgramGLES2, UseProgram,
// PreparePlanes and DrawQuad in that order, because uniforms go to the program in use and the
// planes must be on their units before the draw. The program, its locations and the planes live in
// ARRenderingTexture and carry over from frame to frame. Everything here needs a current GL
// context.
const char kVertexShader[] =
    "precision highp float; attribute vec4 vertexPosition; attribute vec2 vertexTexCoord; uniform mat4 "
    "projectionMatrix; varying vec2 texCoord; void main() { gl_Position = projectionMatrix * vertexPosition; "
    "texCoord = vertexTexCoord; }";
// The vector multiplied is (Y, U, V, 1), so the fourth coefficient of each dot product folds in
// the offsets of 16 and 128. For red that is 1.1640625 * 16/256 + 1.595703125 * 128/256 =
// 0.87060546875, subtracted once. Only the chroma coordinate is limited by maxTexCoord; luma is
// sampled at texCoord itself.
const char kNV12FragmentShader[] =
    "precision highp float; uniform sampler2D texSampler2D_Y; uniform sampler2D texSampler2D_UV; uniform vec2 "
    "maxTexCoord; varying vec2 texCoord; void main() { vec4 v4yuv1 = vec4( texture2D(texSampler2D_Y, texCoord).x, "
    "texture2D(texSampler2D_UV, min(texCoord,maxTexCoord)).zw, 1.0 ); gl_FragColor.r = dot( vec4( 1.1640625, "
    "0.000000000, 1.5957031250, -0.87060546875 ), v4yuv1 ); gl_FragColor.g = dot( vec4( 1.1640625, -0.390625000, "
    "-0.8134765625, 0.52929687500 ), v4yuv1 ); gl_FragColor.b = dot( vec4( 1.1640625, 2.017578125, 0.0000000000, "
    "-1.08154296875 ), v4yuv1 ); gl_FragColor.a = 0.0; }";
const char kRGBFragmentShader[] =
    "precision highp float; uniform sampler2D texSampler2D_RGB; varying vec2 texCoord; void main() { gl_FragColor "
    "= texture2D(texSampler2D_RGB, texCoord); }";
// The orthographic projection of (-1, 1) on every axis: the identity with z negated.
const float kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

// NV21 pairs are (V, U): the NV12 program with the pair read the other way.
std::string NV21FragmentShader()
{
    // The searched text must match the NV12 shader letter for letter. If that shader is reworded
    // and this string is not, nothing is replaced and NV21 gets the NV12 order, with U and V
    // exchanged.
    std::string text = kNV12FragmentShader;
    const std::string pair = "min(texCoord,maxTexCoord)).zw";
    const size_t at = text.find(pair);
    if (at != std::string::npos)
        text.replace(at, pair.size(), "min(texCoord,maxTexCoord)).wz");
    return text;
}

// Whether a shader or program reached the status; otherwise its log is read
// and it is deleted (nothing is reported).
bool Succeeded(GLuint object, GLenum status, void (*query)(GLuint, GLenum, GLint*),
               void (*log)(GLuint, GLsizei, GLsizei*, GLchar*), void (*destroy)(GLuint))
{
    // Starts as false so that a query which raises an error and writes nothing counts as a
    // failure.
    GLint reached = GL_FALSE;
    query(object, status, &reached);
    if (reached == GL_TRUE)
        return true;
    char text[512];
    log(object, sizeof(text), nullptr, text);
    destroy(object);
    return false;
}

// A compiled shader, or 0 (its log read and the shader discarded).
GLuint Compile(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    if (shader == 0)
        return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return Succeeded(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader) ? shader : 0;
}

}

uint32_t LinkProgramGLES2(const char* vertexText, const char* fragmentText)
{
    // Both shaders are compiled before either result is tested, so the clean-up below is the same
    // whichever of them failed.
    const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexText);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentText);
    GLuint program = vertex != 0 && fragment != 0 ? glCreateProgram() : 0;
    if (program != 0)
    {
        glAttachShader(program, vertex);
        // Takes a recorded error off the context and drops it; a shader that did not attach shows
        // up as a failed link instead.
        glGetError();
        glAttachShader(program, fragment);
        glGetError();
        glLinkProgram(program);
        if (!Succeeded(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram))
            program = 0;
    }
    // A shader attached to a linked program is only marked here and goes away with the program.
    // Zero, from a failed compile, is ignored by GL.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (program == 0)
        PLSetLastError(kPLErrorFailed);
    return program;
}

namespace
{
void DrawQuad(const ShaderProgram& program, const float* coordinates)
{
    // The casts rely on EnsureProgramGLES2 having refused any program with a location of -1, which
    // would turn into a huge index here.
    const auto position = static_cast<GLuint>(program.position), texCoord = static_cast<GLuint>(program.texCoord);
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, kQuadPositions);
    glEnableVertexAttribArray(texCoord);
    glVertexAttribPointer(texCoord, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, kQuadIndices);
    glDisableVertexAttribArray(position);
    glDisableVertexAttribArray(texCoord);
}

const ShaderProgram& Cell(const ARRenderingTexture& texture)
{
    // There is no null test: callers get here only after EnsureProgramGLES2 has returned true.
    return *texture.program;
}

void UseProgram(const ARRenderingTexture& texture)
{
    // Must come first, since glUniform calls write to the program in use and not to a named one.
    glUseProgram(Cell(texture).program);
    glUniformMatrix4fv(Cell(texture).projection, 1, GL_FALSE, kProjection);
}

int Fail()
{
    PLSetLastError(kPLErrorFailed);
    return -1;
}

// Binds every plane on its unit, uploading from the planes' pixels when
// upload is set; false when an upload fails.
bool PreparePlanes(ARRenderingTexture& texture, const ARImageBuffer_& image, bool upload)
{
    for (uint32_t i = 0; i < texture.planeCount; ++i)
    {
        TexturePlane& plane = texture.planes[i];
        glActiveTexture(GL_TEXTURE0 + plane.unit);
        glBindTexture(GL_TEXTURE_2D, plane.name);
        if (upload)
        {
            if (!UploadPlane(texture, plane, image, plane.pixels))
                return false;
            // Written once per plane, so the value that stays is the last plane's. For bi-planar
            // YUV that is the chroma plane, the one whose coordinate the shader limits.
            if (texture.maxTexCoordLocation != -1)
                SetMaxTexCoordGLES2(texture.maxTexCoordLocation, plane.maxU, plane.maxV);
        }
        else if (plane.sampler != -1)
            SetSamplerGLES2(plane.sampler, plane.unit);
    }
    return true;
}
}

const char* CameraTextureVertexShader()
{
    return kVertexShader;
}

const char* CameraTextureNV12Shader()
{
    return kNV12FragmentShader;
}

void SetSamplerGLES2(int32_t location, uint32_t unit)
{
    glUniform1i(location, static_cast<GLint>(unit));
}

void SetMaxTexCoordGLES2(int32_t location, float u, float v)
{
    glUniform2f(location, u, v);
}

void DestroyProgramGLES2(ShaderProgram* program)
{
    if (program == nullptr)
        return;
    // GL puts off deleting a program while it is in use, so it is released first.
    glUseProgram(0);
    if (program->program != 0)
        glDeleteProgram(program->program);
    delete program;
}

bool EnsureProgramGLES2(ARRenderingTexture& texture)
{
    // glIsProgram also catches a name that the current context does not know, for instance after
    // the context was replaced; the program is then built again.
    if (texture.program != nullptr && texture.program->program != 0 && glIsProgram(texture.program->program) == GL_TRUE)
        return true;
    // Comes before the error loop because deleting a name unknown to the context raises a GL error
    // of its own.
    DestroyProgramGLES2(texture.program);
    texture.program = nullptr;
    // Errors left by earlier calls must not count as the build's.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    const bool yuv = IsBiPlanarYuv(texture.cameraFormat);
    // Owns the text that fragmentText may point into, so it has to live until the link call
    // returns. Empty means that the format is not NV21.
    const std::string nv21 = texture.cameraFormat == VRIX::kPixelFormatNV21 ? NV21FragmentShader() : std::string();
    const char* fragmentText = !yuv ? kRGBFragmentShader : nv21.empty() ? kNV12FragmentShader : nv21.c_str();
    const GLuint program = LinkProgramGLES2(kVertexShader, fragmentText);
    if (program == 0)
        return false;
    auto* cell = new ShaderProgram();
    cell->program = program;
    cell->position = glGetAttribLocation(program, "vertexPosition");
    cell->texCoord = glGetAttribLocation(program, "vertexTexCoord");
    cell->projection = glGetUniformLocation(program, "projectionMatrix");
    // A location is -1 when the linked program has no active variable of that name, which also
    // happens when the compiler drops one that a shader declares but does not use.
    bool found = cell->position != -1 && cell->texCoord != -1 && cell->projection != -1;
    if (yuv)
    {
        texture.planes[0].sampler = glGetUniformLocation(program, "texSampler2D_Y");
        texture.planes[1].sampler = glGetUniformLocation(program, "texSampler2D_UV");
        texture.maxTexCoordLocation = glGetUniformLocation(program, "maxTexCoord");
        found = found && texture.planes[0].sampler != -1 && texture.planes[1].sampler != -1 &&
                texture.maxTexCoordLocation != -1;
    }
    else
    {
        texture.planes[0].sampler = glGetUniformLocation(program, "texSampler2D_RGB");
        found = found && texture.planes[0].sampler != -1;
    }
    // Stored before the check so that the failure branch can release it through the same call as
    // any other program.
    texture.program = cell;
    if (!found || glGetError() != GL_NO_ERROR)
    {
        DestroyProgramGLES2(texture.program);
        texture.program = nullptr;
        return false;
    }
    return true;
}

bool MakeFramebufferGLES2(ARRenderingTexture& texture)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // Recorded before the completeness check: after a false result the name is still in the
    // texture, for its owner to delete.
    texture.framebuffer = framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.target.name, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return framebuffer != 0 && complete;
}

void DeleteFramebufferGLES2(uint32_t framebuffer)
{
    glDeleteFramebuffers(1, &framebuffer);
}

int BindYuvGLES2(ARRenderingTexture& texture, const ARCameraFrame_& frame, uint32_t unit)
{
    const uint32_t query = PLCameraTextureFramebufferQuery();
    GLint saved = 0;
    glGetIntegerv(query != 0 ? query : kPLFramebufferBindingQuery, &saved);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glBindFramebuffer(GL_FRAMEBUFFER, texture.framebuffer);
    // Every failure after the framebuffer switch has to leave through this, or the caller would go
    // on drawing into the conversion target. The requested unit ends up with no texture, so a
    // failed bind does not show an earlier image.
    auto fail = [&]() {
        glBindTexture(GL_TEXTURE_2D, 0);
        glEnable(GL_DEPTH_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        return Fail();
    };
    const ARImageBuffer_* image = FindTextureImage(texture, frame);
    if (image == nullptr)
        return fail();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // DrawQuad passes addresses in client memory. With a buffer bound, GL would read those
    // addresses as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (!EnsureProgramGLES2(texture))
        return fail();
    // Has to precede PreparePlanes, which sets the sampler and coordinate uniforms of the program
    // in use.
    UseProgram(texture);
    // Nothing records the frame on this path: every bind uploads.
    AssignPlanePixels(texture, *image);
    if (!PreparePlanes(texture, *image, true))
        return fail();
    // The quad must cover the target, whose size is unrelated to the caller's viewport; that one
    // was saved above and is put back after the draw.
    glViewport(0, 0, static_cast<GLsizei>(texture.outputWidth), static_cast<GLsizei>(texture.outputHeight));
    DrawQuad(Cell(texture), texture.coordinates);
    glBindTexture(GL_TEXTURE_2D, 0);
    glEnable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture.target.name);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return 0;
}

int DrawGLES2(ARRenderingTexture& texture, const ARCameraFrame_& frame)
{
    if (!EnsureProgramGLES2(texture))
        return Fail();
    UseProgram(texture);
    const ARImageBuffer_* image = FindTextureImage(texture, frame);
    if (image == nullptr)
        return Fail();
    // Drawing the same frame again reuses the textures already filled. uploadedAny is needed
    // because lastUploadedFrame starts at 0, which would otherwise make a first frame with index 0
    // look uploaded.
    const bool upload = texture.planeCount > 0 &&
                        !(texture.uploadedAny && static_cast<uint32_t>(frame.frameIndex) == texture.lastUploadedFrame);
    if (!PreparePlanes(texture, *image, upload))
        return Fail();
    DrawQuad(Cell(texture), texture.coordinates);
    if (upload)
        for (uint32_t i = 0; i < texture.planeCount; ++i)
        {
            // glBindTexture acts on the active unit only, so each unit is selected before it is
            // emptied.
            glActiveTexture(GL_TEXTURE0 + texture.planes[i].unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    return 0;
}
}

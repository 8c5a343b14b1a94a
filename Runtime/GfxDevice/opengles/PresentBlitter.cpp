/*
 * Draws one texture over the whole of the bound target as a quad of two triangles. Create fills a
 * single process-wide record with the linked program, two buffers and four device state objects,
 * and Draw binds what that record holds before one indexed draw. Until both the program and the
 * vertex buffer exist, Draw does nothing. Destroy resets the record, so a later Create builds
 * everything again.
 */
#include "Runtime/GfxDevice/opengles/PresentBlitter.h"

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"

namespace
{
// The corners are already clip coordinates, so no matrix is applied; zw of the same attribute
// carries the texture coordinate.
const char* const kVertexShader =
    "attribute mediump vec4 vertex;\n"
    "varying mediump vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = vec4(vertex.xy, 0.0, 1.0);\n"
    "    texCoord = vertex.zw;\n"
    "}\n";
// Alpha is written as 1 whatever the texture holds.
const char* const kFragmentShader =
    "varying mediump vec2 texCoord;\n"
    "uniform sampler2D tex;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = vec4(texture2D(tex, texCoord).rgb, 1.0);\n"
    "}\n";

// (x, y, u, v) of the four corners, and the two triangles over them.
const float kVertices[16] = {-1, 1, 0, 1, -1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1};
// Corners run top left, bottom left, bottom right, top right, so the triangles share the diagonal
// from corner 0 to corner 2.
const uint16_t kIndices[6] = {0, 1, 2, 2, 3, 0};

struct Blitter
{
    GLuint program = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    GLint textureLocation = -1;
    // The states come from the device; Destroy only drops these pointers.
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceStencilState* stencil = nullptr;
    const DeviceRasterState* raster = nullptr;
};
Blitter g_Blitter;

// Both 0 and kGLNoObject stand for no object, so Destroy deletes neither.
bool IsName(GLuint name)
{
    return name != 0 && name != kGLNoObject;
}
}

void PresentBlitter::Create(GfxDeviceGLES& device)
{
    GLApi& api = device.GetApi();
    Blitter& b = g_Blitter;
    // A program that failed leaves this at 0, so the next Create tries again.
    if (b.program == 0)
    {
        GLuint vertex = api.CreateShader(kGLStageVertex, kVertexShader);
        GLuint fragment = api.CreateShader(kGLStageFragment, kFragmentShader);
        // Both checked: a failed one is logged and deleted.
        const bool vertexCompiled = api.CheckShader(vertex);
        const bool fragmentCompiled = api.CheckShader(fragment);
        if (vertexCompiled && fragmentCompiled)
        {
            GLuint program = api.CreateProgram(vertex, 0, 0, 0, fragment);
            // A location binding takes effect at link time, so it must come before glLinkProgram;
            // Draw feeds the corners to attribute 0.
            api.glBindAttribLocation(program, 0, "vertex");
            api.glLinkProgram(program);
            if (api.CheckProgram(program))
            {
                b.program = program;
                b.textureLocation = api.glGetUniformLocation(program, "tex");
            }
        }
        api.DeleteShader(vertex);
        api.DeleteShader(fragment);
    }
    // The vertex buffer marks the rest as made, so a repeated call creates no second set.
    if (b.program == 0 || b.vertexBuffer != 0)
        return;
    b.vertexBuffer = api.CreateBuffer(sizeof(kVertices), kVertices, GL_STATIC_DRAW);
    b.indexBuffer = api.CreateBuffer(sizeof(kIndices), kIndices, GL_STATIC_DRAW);
    b.depth = device.GetDefaultDepthState();
    GfxStencilState stencil;
    stencil.stencilEnable = 0;
    stencil.readMask = stencil.writeMask = 255;
    stencil.stencilFuncFront = stencil.stencilFuncBack = kFuncAlways;
    b.stencil = device.GetStencilState(stencil);
    b.blend = device.GetBlendState(GfxBlendState());
    GfxRasterState raster;
    raster.cullMode = kCullOff;
    raster.depthBias = 0;
    raster.slopeScaledDepthBias = 0.0f;
    b.raster = device.GetRasterState(raster);
}

void PresentBlitter::Destroy()
{
    Blitter& b = g_Blitter;
    // With no current GL API the names are not deleted, only forgotten by the reset below.
    if (GLApi* api = GetCurrentGLApi())
    {
        if (IsName(b.program))
            api->DeleteProgram(b.program);
        if (IsName(b.vertexBuffer))
            api->DeleteBuffer(b.vertexBuffer);
        if (IsName(b.indexBuffer))
            api->DeleteBuffer(b.indexBuffer);
    }
    b = Blitter();
}

bool PresentBlitter::HasProgram()
{
    return g_Blitter.program != 0;
}

void PresentBlitter::Draw(GfxDeviceGLES& device, TextureID texture)
{
    Blitter& b = g_Blitter;
    if (b.program == 0 || b.vertexBuffer == 0)
        return;
    GLApi& api = device.GetApi();
    device.BindProgram(b.program);
    api.SetVertexAttribute(0, b.vertexBuffer, kGLAttribFloat, 4, 0, 0, 0);
    api.BindElementArrayBuffer(b.indexBuffer);
    GLuint name = 0;
    if (const GLESTexture* record = TextureRecordMap::Find(texture))
        name = record->name;
    else
        name = device.GetNativeTextureID(texture);
    // Unit 0 here must match the value given to the sampler uniform below.
    device.BindTextureOnUnit(name, kTexDim2D, 0, TextureUnitGLES::kSamplerNone);
    api.glUniform1i(b.textureLocation, 0);
    device.SetBlendState(b.blend, 0.0f);
    device.SetDepthState(b.depth);
    device.SetStencilState(b.stencil, 0);
    device.SetRasterState(b.raster);
    api.DrawElements(0, 0, 6, 1);
    // Leaves the quad's index buffer unbound for whatever draws next.
    api.BindElementArrayBuffer(0);
    GfxDeviceStats& stats = device.GetFrameStats();
    ++stats.batches;
    ++stats.drawCalls;
}

/*
 * Follows texture ids through the OpenGL ES device to the GL names behind them: who owns a name,
 * when it is kept, replaced or deleted, and what stays bound afterwards. TextureRecordMap links an
 * id to its name, and the tests compare that record with the device's cached units, with direct GL
 * queries and with pixels drawn through a textured quad. Debug labels and default render texture
 * formats are checked as well. The last test swaps the memory barrier entry point for a recorder
 * and sets write serials by hand, to show when image writes hold back uploads, sampling and
 * copies.
 */
#include "GLESTextureFixture.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/Image/TextureFormat.h"

using namespace orvex::test;

namespace
{
// Returns opaque RGBA32 texels, four bytes each: Solid(255, 0, 0, 4) gives 16 bytes, enough for a
// 2 x 2 level.
std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b, int texels)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < texels; ++i)
        out.insert(out.end(), {r, g, b, 255});
    return out;
}

std::string LabelOf(GLenum kind, GLuint name)
{
    // Zero-filled, so an object without a label reads as an empty string. Up to 63 characters fit
    // beside the terminator.
    char label[64] = {};
    glGetObjectLabel(kind, name, sizeof(label), nullptr, label);
    return label;
}

class GLESTextureIds : public GLESTexturedQuadTest
{
};

TEST_F(GLESTextureIds, DeletingABoundTextureLetsTheNextBindOnItsUnitThrough)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    const TextureID first = device->CreateTextureID(), second = device->CreateTextureID();
    const std::vector<uint8_t> red = Solid(255, 0, 0, 1);
    device->UploadTexture2D(first, kTexDim2D, red.data(), red.size(), 1, 1, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    device->UploadTexture2D(second, kTexDim2D, red.data(), red.size(), 1, 1, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    // Read before the deletion, because the record that holds the name goes away with the id.
    const GLuint firstName = TextureRecordMap::Find(first)->name;
    device->SetTexture(kShaderFragment, 3, 3, first, kTexDim2D, 0.0f);
    EXPECT_EQ(firstName, device->GetDeviceState().textureUnits[3].texture);
    device->DeleteTexture(first);
    EXPECT_EQ(nullptr, TextureRecordMap::Find(first));
    // The cached unit must let go of the name as well; otherwise a later bind of a texture with
    // the same number would look redundant and be skipped.
    EXPECT_EQ(kGLNoObject, device->GetDeviceState().textureUnits[3].texture);
    EXPECT_FALSE(glIsTexture(firstName));
    // GL may hand the deleted name out again: the bind still reaches GL.
    device->SetTexture(kShaderFragment, 3, 3, second, kTexDim2D, 0.0f);
    GLint bound = 0;
    // The binding query answers for the active unit, so unit 3 is selected before asking.
    glActiveTexture(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLint>(TextureRecordMap::Find(second)->name), bound);
    // An unknown id binds no texture.
    device->SetTexture(kShaderFragment, 3, 3, TextureID(999999), kTexDim2D, 0.0f);
    EXPECT_EQ(0u, device->GetDeviceState().textureUnits[3].texture);
    device->DeleteTexture(second);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESTextureIds, NativeTexturesAreDrawnButNeverDeleted)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeQuad();
    GLuint native = 0;
    glGenTextures(1, &native);
    // Made with plain GL calls, as outside code would do it, so the device knows nothing of this
    // texture until it is registered.
    glBindTexture(GL_TEXTURE_2D, native);
    const std::vector<uint8_t> green = Solid(0, 255, 0, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
    const TextureID id = device->CreateTextureID();
    device->RegisterNativeTexture(id, native);
    // The native pointer is the GL name itself cast to a pointer, not an address that can be read.
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(native)), device->GetNativeTexturePointer(id));
    DrawTexture(id);
    EXPECT_EQ(green, Texel(1, 1, 0, 0));
    // Unregistering drops the id's link to the name but leaves the GL texture alive, since the
    // device did not create it.
    device->UnregisterNativeTexture(id);
    EXPECT_EQ(nullptr, device->GetNativeTexturePointer(id));
    EXPECT_TRUE(glIsTexture(native));

    // A GL texture made elsewhere gets an id (a new one without a surface).
    const TextureID registered = device->RegisterNativeGLTexture(nullptr, native);
    ASSERT_NE(0u, registered.m_ID);
    EXPECT_EQ(native, TextureRecordMap::Find(registered)->name);
    // Name 0 is no texture in GL, so no id is handed out for it.
    EXPECT_EQ(0u, device->RegisterNativeGLTexture(nullptr, 0).m_ID);
    device->DeleteTexture(registered);
    EXPECT_TRUE(glIsTexture(native)) << "its maker deletes it";
    glDeleteTextures(1, &native);
    EXPECT_EQ(0u, glGetError());
}

// A texture never uploaded (an empty one a camera kit fills with its frames)
// had no GL name to hand out: the kit got 0 and filled a texture of its own
// while the engine drew the empty one. It gets one now, kept by later
// uploads and deleted with the id; the name a plug-in fills is what draws.
TEST_F(GLESTextureIds, ATextureNeverUploadedGetsTheGLNameAPlugInFills)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeQuad();
    const TextureID id = device->CreateTextureID();
    // A null id has nothing to attach a name to, so the answer is 0.
    EXPECT_EQ(0u, device->EnsureNativeTextureID(TextureID(), kTexDim2D));
    EXPECT_EQ(0u, device->EnsureNativeTextureID(id, kTexDimNone)) << "no dimension: nothing made";
    const uint32_t name = device->EnsureNativeTextureID(id, kTexDim2D);
    ASSERT_NE(0u, name);
    // Asking again returns the same name; a second texture here would leave the plug-in filling
    // one that is never drawn.
    EXPECT_EQ(name, device->EnsureNativeTextureID(id, kTexDim2D));
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(name)), device->GetNativeTexturePointer(id));
    const std::vector<uint8_t> green = Solid(0, 255, 0, 1);
    // Plays the plug-in's part: it fills the name through GL directly, with no upload through the
    // device.
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    DrawTexture(id);
    EXPECT_EQ(green, Texel(1, 1, 0, 0));
    const std::vector<uint8_t> red = Solid(255, 0, 0, 1);
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 1, 1, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    // The upload wrote into the existing name, so a plug-in that stored it still holds the right
    // texture.
    EXPECT_EQ(name, device->EnsureNativeTextureID(id, kTexDim2D));
    device->DeleteTexture(id);
    // Here the device made the name itself, so deleting the id deletes the texture too, unlike a
    // registered native one.
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESTextureIds, AnUploadOfAnotherSizeGetsFreshStorage)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeQuad();
    ASSERT_TRUE(GetGraphicsCaps().gles.hasTextureStorage);
    const TextureID id = device->CreateTextureID();
    // Four texels fill the 2 x 2 level with 16 bytes, and sixteen fill the 4 x 4 level with 64.
    const std::vector<uint8_t> red = Solid(255, 0, 0, 4), blue = Solid(0, 0, 255, 16);
    int& storage = CountGLCalls<&GLEntryPoints::glTexStorage2D>(device->GetApi());
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 2, 2, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    const GLuint first = TextureRecordMap::Find(id)->name;
    // The same layout again writes into the same storage.
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 2, 2, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    EXPECT_EQ(first, TextureRecordMap::Find(id)->name);
    EXPECT_EQ(1, storage) << "storage once per texture";
    // glTexStorage2D fixes a texture's size for good, so 4 x 4 texels cannot go into the 2 x 2
    // storage. One more storage call is expected, which makes 2.
    device->UploadTexture2D(id, kTexDim2D, blue.data(), blue.size(), 4, 4, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    EXPECT_EQ(2, storage);
    EXPECT_EQ(0u, glGetError()) << "no write past the first storage";
    DrawTexture(id);
    ExpectTexels(4, 4, blue, 0, "the second upload");
    device->DeleteTexture(id);
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESTextureIds, LabelsNameTexturesSurfacesBuffersAndPrograms)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    MakeQuad();
    // LabelOf calls GL directly, so without label support there would be nothing valid to ask.
    if (!GetGraphicsCaps().gles.hasDebugLabel)
        GTEST_SKIP() << "no debug labels on this context";
    const TextureID id = device->CreateTextureID();
    device->SetTextureName(id, "unknown");  // no record: nothing happens
    const std::vector<uint8_t> red = Solid(255, 0, 0, 1);
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 1, 1, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    device->SetTextureName(id, "Albedo");
    EXPECT_EQ("Albedo", LabelOf(GL_TEXTURE, TextureRecordMap::Find(id)->name));

    // With a texture id the surface is backed by a texture, with a null id by a renderbuffer. GL
    // keeps labels per object kind, so each must be labelled and queried under its own.
    RenderSurfaceBase* textured =
        device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D, 0, 0);
    RenderSurfaceBase* renderbuffer = device->CreateRenderColorSurface(TextureID(), 8, 8, 1, 1, kTexDim2D, 0, 0);
    device->SetRenderSurfaceName(textured, "Target");
    device->SetRenderSurfaceName(renderbuffer, "Buffer");
    EXPECT_EQ("Target", LabelOf(GL_TEXTURE, TextureRecordMap::Find(textured->textureID)->name));
    EXPECT_EQ("Buffer", LabelOf(GL_RENDERBUFFER, renderbuffer->glRenderbuffer));

    device->SetVertexBufferName(quad.vertices, "Quad");
    EXPECT_EQ("Quad", LabelOf(GL_BUFFER, static_cast<VertexBufferGLES*>(quad.vertices)->GetDataBuffer()->GetName()));
    VertexBuffer* empty = device->CreateVertexBuffer();
    device->SetVertexBufferName(empty, "Nothing yet");  // no GL buffer: no label
    device->DeleteVertexBuffer(empty);
    device->SetGpuProgramName(quad.program, "Sampler");
    // The label sits on the linked program object, so the name is taken from the GLES class behind
    // the generic pointer.
    EXPECT_EQ("Sampler", LabelOf(GL_PROGRAM, static_cast<GlslGpuProgramGLES*>(quad.program)->GetGLName()));

    device->DestroyRenderSurface(textured);
    device->DestroyRenderSurface(renderbuffer);
    device->DeleteTexture(id);
    // Labelling a name GL does not know raises an error, so 0 here also shows that the id without
    // a record and the empty buffer never reached GL.
    EXPECT_EQ(0u, glGetError());
}

TEST_F(GLESTextureIds, TheDefaultRenderTextureFormatFollowsTheDisplay)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    EXPECT_EQ(0, device->GetDefaultRTFormat()) << "8-bit RGBA";
    // The HDR default is format 2 where the caps mark it as supported, and falls back to format 0
    // otherwise.
    EXPECT_EQ(GetGraphicsCaps().renderTextureFormatSupported[2] ? 2 : 0, device->GetDefaultHDRRTFormat());
}
}

namespace
{
// At namespace scope because the recorder is a plain function pointer and its lambda can capture
// nothing. It outlives a test, so it is cleared before use.
std::vector<GLbitfield> g_TextureBarriers;

TEST_F(GLESTextureIds, ImageWritesAreMadeVisibleBeforeUploadsSamplingAndCopies)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    GLApi& api = device->GetApi();
    if (api.glMemoryBarrier == nullptr)
        GTEST_SKIP() << "no memory barriers on this context";
    // Kept so that the real entry point can be put back before the objects are destroyed; until
    // then barriers are only recorded and do not reach GL.
    const auto saved = api.glMemoryBarrier;
    api.glMemoryBarrier = [](GLbitfield bits) { g_TextureBarriers.push_back(bits); };
    g_TextureBarriers.clear();
    ComputeStateGLES& compute = device->GetComputeState();
    const std::vector<uint8_t> red = Solid(255, 0, 0, 4);
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 2, 2, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    EXPECT_TRUE(g_TextureBarriers.empty()) << "never written by a shader";

    // A shader wrote it as an image: updates wait for the write, until a
    // barrier has covered it.
    compute.textureWriteSerials[id.m_ID] = compute.currentSerial + 1;
    // The write was marked one past the current serial, so no earlier barrier covers it. With the
    // serial at 5 the write is 6, and the upload has to issue an update barrier first.
    device->UploadTexture2D(id, kTexDim2D, red.data(), red.size(), 2, 2, kTexFormatRGBA32, 1, 0, 0,
                            kTexColorSpaceLinear);
    EXPECT_EQ((std::vector<GLbitfield>{GL_TEXTURE_UPDATE_BARRIER_BIT}), g_TextureBarriers);
    device->UploadTextureSubData2D(id, red.data(), 4, 0, 0, 0, 1, 1, kTexFormatRGBA32, kTexColorSpaceLinear);
    // The list is emptied between two equal sub-uploads, so the check below sees only the second,
    // which must find the write already covered.
    g_TextureBarriers.clear();
    device->UploadTextureSubData2D(id, red.data(), 4, 0, 0, 0, 1, 1, kTexFormatRGBA32, kTexColorSpaceLinear);
    EXPECT_TRUE(g_TextureBarriers.empty());

    // Sampling it adds the fetch barrier to the draw's pending ones.
    compute.pendingBarriers = 0;
    // The update barrier issued above does not cover sampling, which is another kind. SetTexture
    // only notes the fetch bit; the barrier itself is left to IssuePendingBarriers.
    device->SetTexture(kShaderFragment, 0, 0, id, kTexDim2D, 0.0f);
    EXPECT_EQ(static_cast<uint32_t>(GL_TEXTURE_FETCH_BARRIER_BIT), compute.pendingBarriers);
    device->IssuePendingBarriers();
    // Cleared by hand, so that a bit found after the next SetTexture could only have been added by
    // that call.
    compute.pendingBarriers = 0;
    device->SetTexture(kShaderFragment, 0, 0, id, kTexDim2D, 0.0f);
    EXPECT_EQ(0u, compute.pendingBarriers) << "issued since the write";

    // A grab into it waits for the write too.
    RenderSurfaceBase* target =
        device->CreateRenderColorSurface(device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D, 0, 0);
    // Marks the target as just written by a shader, in the same way as the first texture.
    compute.textureWriteSerials[target->textureID.m_ID] = compute.currentSerial + 1;
    g_TextureBarriers.clear();
    device->GrabIntoRenderTexture(target, nullptr, 0, 0, 8, 8);
    // Asserted, because calling front() on an empty vector is undefined. Only the first barrier is
    // compared, so the grab may issue others after it.
    ASSERT_FALSE(g_TextureBarriers.empty());
    EXPECT_EQ(static_cast<GLbitfield>(GL_TEXTURE_UPDATE_BARRIER_BIT), g_TextureBarriers.front());
    api.glMemoryBarrier = saved;
    device->DestroyRenderSurface(target);
    device->DeleteTexture(id);
    EXPECT_EQ(0u, glGetError());
}
}

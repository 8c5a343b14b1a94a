/*
 * Checks the mesh, procedural and clear drawing helpers at two levels. The first two tests put a
 * recording device in the global device slot and look at the index ranges, matrices and frame
 * statistics that reach it. The last one runs a GLES device, supplies a clear shader through a
 * built-in resources file, clears a render texture through two viewports and reads pixels back.
 * Device, capabilities and active target are global state, so the fixtures undo their changes in
 * TearDown.
 */
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include <cstring>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// The comma operator registers the mesh classes during static initialisation and yields true, so a
// test can assert the flag before creating a Mesh.
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);

// Four vertices, two submeshes of one triangle each (indices 0-2 and 1-3).
void FillTwoTriangles(Mesh& mesh)
{
    const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0, 3, 3, 0};
    mesh.UnshareMeshData();
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    StreamMasks masks;
    mesh.GetStreamsLayout(masks);
    // Channel mask 1u keeps positions alone, so the 48 bytes of corners (4 vertices of 3 floats)
    // can be copied in one block. A failed ASSERT here leaves only this helper, and the calling
    // test goes on.
    ASSERT_TRUE(shared.vertexData.Resize(4, 1u, 0, masks, kDefaultChannelFormats));
    std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelVertex), corners, sizeof(corners));
    const uint16_t indices[] = {0, 1, 2, 1, 2, 3};
    shared.indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices),
                              reinterpret_cast<const uint8_t*>(indices) + sizeof(indices));
    mesh.GetSubMeshes().resize_initialized(2);
    for (int i = 0; i < 2; ++i)
    {
        SubMesh& subMesh = mesh.GetSubMeshes()[i];
        subMesh.topology = kPrimitiveTriangles;
        // The offset is in bytes: three 16-bit indices take 6, so submesh 1 starts at byte 6 and
        // reads 1, 2, 3. Its firstVertex of 1 and vertexCount of 3 describe those same vertices.
        subMesh.firstByte = 6 * i;
        subMesh.indexCount = 3;
        subMesh.firstVertex = i;
        subMesh.vertexCount = 3;
    }
    mesh.SetChannelsDirty(1u, true);
}

// ---- on the recording device

class DrawingHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&recorder); }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        // The procedural test switches flags on in the shared capabilities; without this reset
        // they would carry over into the next test.
        ResetGraphicsCaps();
    }
    RecordingGfxDevice recorder;
};

TEST_F(DrawingHelpersTest, SubmeshIndicesAreClampedAndImmediateDrawsRestoreTheMatrices)
{
    ASSERT_TRUE(g_MeshClassRegistered);
    ScopedObject<Mesh> mesh;
    FillTwoTriangles(*mesh);
    ChannelAssignments channels;
    channels.sourceMask = 1u;
    // Index 5 with two submeshes falls back to the last, index 1, whose indices start at byte 6.
    // The -3 below falls back to index 0.
    DrawMeshWithChannels(channels, *mesh, 5);
    ASSERT_EQ(1u, recorder.draws.size());
    EXPECT_EQ(6u, recorder.draws[0].range.firstIndexByte) << "the last submesh";
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3}), recorder.draws[0].indices);
    DrawMeshWithChannels(channels, *mesh, -3);
    EXPECT_EQ(0u, recorder.draws.back().range.firstIndexByte) << "the first";

    // Every submesh, with the matrix, then the device's matrices back.
    recorder.draws.clear();
    Matrix4x4f world, view;
    world.SetTranslate(Vector3f(1, 2, 3));
    view.SetTranslate(Vector3f(0, 0, -5));
    recorder.SetWorldMatrix(world);
    recorder.SetViewMatrix(view);
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(7, 0, 0));
    ScopedObject<Camera> camera;
    GetCameraRegistry()->SetCurrentCamera(&*camera);
    // Here -1 stands for all submeshes, hence two draws, whereas DrawMeshWithChannels above takes
    // a negative index as the first one.
    DrawMeshNowMatrix(channels, *mesh, matrix, -1);
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    EXPECT_EQ(2u, recorder.draws.size());
    EXPECT_EQ(0, std::memcmp(&world, &recorder.GetWorldMatrix(), sizeof(world)));
    EXPECT_EQ(0, std::memcmp(&view, &recorder.GetViewMatrix(), sizeof(view)));

    // No submeshes: nothing drawn.
    recorder.draws.clear();
    mesh->GetSubMeshes().clear();
    DrawMeshFirstSubmesh(channels, *mesh);
    EXPECT_TRUE(recorder.draws.empty());
}

TEST_F(DrawingHelpersTest, ProceduralDrawsNeedInstancingAndComputeForTheirForms)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    LogCapture log;
    DrawProcedural(kPrimitiveTriangles, 6, 1);
    EXPECT_EQ(0u, log.Count()) << "one instance needs no instancing";
    EXPECT_EQ(1, recorder.GetFrameStats().batches);
    EXPECT_EQ(6, recorder.GetFrameStats().vertices);
    DrawProcedural(kPrimitiveTriangles, 6, 2);
    EXPECT_TRUE(log.Contains("Can't do instanced Graphics.DrawProcedural"));
    EXPECT_EQ(1, recorder.GetFrameStats().batches);
    caps.hasInstancing = true;
    // Vertices are counted per instance and add up over the test: the earlier 6 plus 6 * 3 gives
    // 24. The refused two-instance draw added nothing.
    DrawProcedural(kPrimitiveTriangles, 6, 3);
    EXPECT_EQ(24, recorder.GetFrameStats().vertices);

    log.Clear();
    DrawProceduralIndirect(kPrimitiveTriangles, ComputeBufferID{7}, 0);
    EXPECT_TRUE(log.Contains("Can't do indirect Graphics.DrawProcedural"));
    caps.hasComputeShaders = true;
    DrawProceduralIndirect(kPrimitiveTriangles, ComputeBufferID{}, 0);
    EXPECT_TRUE(log.Contains("Graphics.DrawProcedural with invalid buffer"));
    EXPECT_EQ(2, recorder.GetFrameStats().drawCalls);
    DrawProceduralIndirect(kPrimitiveTriangles, ComputeBufferID{7}, 16);
    EXPECT_EQ(3, recorder.GetFrameStats().drawCalls);
    // The vertex count of an indirect draw sits in the buffer, so the statistics add a single
    // vertex for it: 24 + 1 = 25.
    EXPECT_EQ(25, recorder.GetFrameStats().vertices);
}

// ---- on Mesa

// The clear shader of the built-in resources: eight passes (one per flag
// combination), each the vertex colour through the device's matrices.
std::string ClearShaderText()
{
    const std::string pass = "  Pass { Cull Off ZTest Always ZWrite Off\n"
                             "    Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
                             "varying vec4 shade;\n"
                             "#ifdef VERTEX\n"
                             "uniform mat4 glstate_matrix_mvp;\n"
                             "attribute vec4 _glesVertex;\n"
                             "attribute vec4 _glesColor;\n"
                             "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; shade = _glesColor; }\n"
                             "#endif\n"
                             "#ifdef FRAGMENT\n"
                             "precision mediump float;\n"
                             "void main() { gl_FragColor = shade; }\n"
                             "#endif\n"
                             "\" } } }\n";
    std::string text = "Shader \"Hidden/InternalClear\" { SubShader {\n";
    // The eight passes are the same text, so whichever one the clear flags select draws the same
    // colour.
    for (int i = 0; i < 8; ++i)
        text += pass;
    return text + "} }";
}

class DrawingHelpersGL : public GLESProgramDrawTest
{
protected:
    // The order matters: the render texture stops being active before it is destroyed, and both it
    // and the shaders go before the base TearDown. device is null when the test never got one.
    void TearDown() override
    {
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        target.reset();
        CleanupShaders();
        GLESProgramDrawTest::TearDown();
    }
    // A member rather than a local, so it is still alive when TearDown deactivates it, even if a
    // failed ASSERT leaves the test body early.
    std::unique_ptr<ScopedObject<RenderTexture>> target;
};

// A viewport that covers part of the target is filled with a quad from the clear shader, while a
// full one goes to glClear. Counting glClear calls tells the two paths apart, and pixels on both
// sides of x = 32 show how far the quad reaches.
TEST_F(DrawingHelpersGL, ClearingPartOfTheViewportDrawsAQuadOverThatPartOnly)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    SetGfxDevice(device);
    const std::string path = TestPath("builtin resources");
    const std::string text = ClearShaderText();
    ASSERT_TRUE(WriteBuiltinResourcesFile(path, {{68, Shader::kClassID, "Internal-Clear.shader", text.c_str()}}));
    UseBuiltinResourcesFile(path);
    ASSERT_NE(nullptr, GetClearShader());

    target = std::make_unique<ScopedObject<RenderTexture>>();
    RenderTexture& texture = *target->object;
    texture.SetWidth(64);
    texture.SetHeight(64);
    texture.OnAfterLoad(0);
    ASSERT_TRUE(RenderTexture::SetActive(&texture));
    SetOpaqueFullTargetState(*device, 64);
    const ColorRGBAf black(0, 0, 0, 1), green(0, 1, 0, 1), red(1, 0, 0, 1);
    // The black base is laid down before the call counter is installed, so clears starts at 0.
    ClearRenderTarget(7, black, 0, nullptr, 1.0f);

    // The left half: a quad, depth and stencil values unused.
    int& clears = CountGLCalls<&GLEntryPoints::glClear>(device->GetApi());
    device->SetViewport(RectInt{0, 0, 32, 64});
    ClearRenderTarget(1, green, 0, nullptr, 1.0f);
    EXPECT_EQ(0, clears) << "drawn, not cleared";
    device->GetRenderTargetState().ApplyPendingTargets();
    uint8_t pixel[4];
    ASSERT_TRUE(device->ReadPixels(10, 30, 1, 1, pixel));
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), std::vector<uint8_t>(pixel, pixel + 4));
    ASSERT_TRUE(device->ReadPixels(50, 30, 1, 1, pixel));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}), std::vector<uint8_t>(pixel, pixel + 4)) << "outside the viewport";

    // The whole target: the device clears.
    device->SetViewport(RectInt{0, 0, 64, 64});
    ClearRenderTarget(1, red, 0, nullptr, 1.0f);
    EXPECT_EQ(1, clears);
    device->GetRenderTargetState().ApplyPendingTargets();
    ASSERT_TRUE(device->ReadPixels(10, 30, 1, 1, pixel));
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), std::vector<uint8_t>(pixel, pixel + 4));
    EXPECT_EQ(0u, glGetError());
}
}

#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);

// The vertex colour, placed as given.
const char* const kVertexColorProgram =
    "!!GLES\n"
    "varying vec4 shade;\n"
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec4 _glesColor;\n"
    "void main() { gl_Position = _glesVertex; shade = _glesColor; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "void main() { gl_FragColor = shade; }\n"
    "#endif\n";

class MeshDrawGL : public GLESProgramDrawTest
{
protected:
    // A triangle over the whole display; with colours when given (RGBA bytes).
    void Fill(Mesh& mesh, const uint8_t* rgba, bool quads = false)
    {
        const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0, -1, -1, 0};
        const uint32_t count = quads ? 4 : 3;
        const uint32_t color = rgba != nullptr ? 1u << kShaderChannelColor : 0;
        mesh.UnshareMeshData();
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        StreamMasks masks;
        mesh.GetStreamsLayout(masks);
        ASSERT_TRUE(shared.vertexData.Resize(count, 1u | color, 0, masks, kDefaultChannelFormats));
        for (uint32_t i = 0; i < count; ++i)
        {
            std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelVertex) +
                            i * shared.vertexData.GetChannelStride(kShaderChannelVertex),
                        corners + 3 * i, 12);
            if (rgba != nullptr)
                std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelColor) +
                                i * shared.vertexData.GetChannelStride(kShaderChannelColor),
                            rgba, 4);
        }
        const uint16_t indices[] = {0, 1, 2, 3};
        shared.indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices),
                                  reinterpret_cast<const uint8_t*>(indices) + 2 * count);
        SubMesh& subMesh = mesh.GetSubMeshes()[0];
        subMesh.topology = quads ? kPrimitiveQuads : kPrimitiveTriangles;
        subMesh.indexCount = count;
        subMesh.vertexCount = count;
        mesh.SetChannelsDirty(1u | color, true);
    }

    // The centre pixel after drawing the mesh's sub-mesh 0 on black.
    std::vector<uint8_t> DrawMesh(Mesh& mesh, Program& made)
    {
        Bind(made);
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const ChannelAssignments& channels = made.output.GetChannelAssignments();
        MeshBuffers buffers;
        EXPECT_TRUE(mesh.GetMeshBuffers(buffers, channels.sourceMask));
        const MeshDrawRange range = mesh.GetSubMeshDrawRange(0, false);
        device->DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1,
                            buffers.vertexDeclaration, channels);
        return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1);
    }
};

TEST_F(MeshDrawGL, MeshesDrawTheirColoursAndAColourlessMeshReadsWhite)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ASSERT_TRUE(g_MeshClassRegistered);
    SetGfxDevice(device);
    MakeMesh();
    Program& program = Make(kVertexColorProgram);
    ASSERT_FALSE(HasFailure());

    ScopedObject<Mesh> coloured, plain, skinned, quads;
    const uint8_t red[4] = {255, 0, 0, 255};
    Fill(*coloured, red);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawMesh(*coloured, program));

    Fill(*plain, nullptr);
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255}), DrawMesh(*plain, program));

    // Two streams (skinned), and quads drawn from their triangle list.
    const uint8_t green[4] = {0, 255, 0, 255};
    skinned->GetWritableSharedMeshData().skin.resize_initialized(3);
    Fill(*skinned, green);
    EXPECT_EQ(1u << kShaderChannelColor, skinned->GetVertexData().GetStream(1).channelMask);
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawMesh(*skinned, program));
    GetGraphicsCaps().hasNativeQuads = false;
    const uint8_t blue[4] = {0, 0, 255, 255};
    Fill(*quads, blue, true);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), DrawMesh(*quads, program));

    // A non-readable mesh drops its bytes and still draws.
    coloured->PrepareDeviceData(true);
    EXPECT_EQ(nullptr, coloured->GetVertexData().GetDataPtr());
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawMesh(*coloured, program));
}
}

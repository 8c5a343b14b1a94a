/*
 * Draws small hand-built meshes through a GLES 2.0 device and checks the centre pixel of the
 * display, so that vertex layout, buffer upload, channel assignment and draw call are tested as
 * one path. A test first loads a shader and makes a material from it, then fills a mesh, then
 * draws it; the material's pass tells the mesh which channels it has to deliver. The shader and
 * material are kept in the fixture and destroyed with it, while the meshes belong to the test.
 */
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

#include <fstream>
#include <sstream>
#include "tests/support/TestPaths.h"

using namespace orvex::test;

namespace
{
// The comma expression runs the registration during static initialisation, before a test can make
// a Mesh, and leaves the constant true.
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);

// A shader text of tests/data/shaders; empty when the file cannot be read.
std::string ReadShaderFile(const char* name)
{
    // A file that did not open puts nothing into the stream, so the caller sees an empty string
    // and not an error.
    std::ifstream file(std::string(orvex::test::TestDataDir()) + "/shaders/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class MeshDrawGL : public GLESProgramDrawTest
{
protected:
    // A triangle over the whole display; with colours when given (RGBA bytes).
    void Fill(Mesh& mesh, const uint8_t* rgba, bool quads = false)
    {
        // In x and y the corners (-1,-1), (3,-1) and (-1,3) enclose the whole -1..1 square, whose
        // corner (1,1) lies just on the long edge. The fourth corner repeats the first, so a quad
        // covers the same area as the triangle.
        const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0, -1, -1, 0};
        const uint32_t count = quads ? 4 : 3;
        const uint32_t color = rgba != nullptr ? 1u << kShaderChannelColor : 0;
        mesh.UnshareMeshData();
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        StreamMasks masks;
        // The stream layout is asked of the mesh itself, so whatever influences it, such as skin
        // data, must be in place before Fill is called.
        mesh.GetStreamsLayout(masks);
        ASSERT_TRUE(shared.vertexData.Resize(count, 1u | color, 0, masks, kDefaultChannelFormats));
        for (uint32_t i = 0; i < count; ++i)
        {
            // Vertices are stepped by the channel's stride, not by 12 bytes, because position and
            // colour may share a stream.
            std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelVertex) +
                            i * shared.vertexData.GetChannelStride(kShaderChannelVertex),
                        corners + 3 * i, 12);
            if (rgba != nullptr)
                std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelColor) +
                                i * shared.vertexData.GetChannelStride(kShaderChannelColor),
                            rgba, 4);
        }
        const uint16_t indices[] = {0, 1, 2, 3};
        // The buffer is made of bytes: 2 * count gives 6 bytes for a triangle, which leaves out
        // index 3, and 8 bytes for a quad.
        shared.indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices),
                                  reinterpret_cast<const uint8_t*>(indices) + 2 * count);
        SubMesh& subMesh = mesh.GetSubMeshes()[0];
        subMesh.topology = quads ? kPrimitiveQuads : kPrimitiveTriangles;
        subMesh.indexCount = count;
        subMesh.vertexCount = count;
        // The bytes were written directly into the shared data, so the mesh has to be told which
        // channels changed.
        mesh.SetChannelsDirty(1u | color, true);
    }

    void TearDown() override
    {
        // The material was made from the shader and goes first; the base class tears down last.
        // Either pointer is null when a test stopped before making it.
        if (material != nullptr)
            DestroySingleObject(material);
        if (shader != nullptr)
            DestroySingleObject(shader);
        CleanupShaders();
        GLESProgramDrawTest::TearDown();
    }

    // A material over the shader file's first pass; a failure when the text
    // does not give a supported shader.
    void UseShaderFile(const char* name)
    {
        const std::string text = ReadShaderFile(name);
        ASSERT_FALSE(text.empty()) << name;
        // The capture must exist before SetScript, so that parse messages can be printed if the
        // shader turns out unsupported.
        LogCapture parseLog;
        shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
        shader->SetScript(text.c_str());
        ASSERT_TRUE(shader->IsSupported()) << parseLog.AllText();
        material = Orvex::Material::CreateMaterial(shader, 0);
    }

    // The centre pixel after drawing the mesh's sub-mesh 0 on black with the
    // material's pass.
    std::vector<uint8_t> DrawMesh(Mesh& mesh)
    {
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const ChannelAssignments* pass = material->SetPass(0, GetGlobalShaderState(), 0);
        // An ASSERT macro cannot be used in a function that returns a value, so a missing pass is
        // recorded and an empty vector returned, which matches no expected pixel.
        EXPECT_NE(nullptr, pass);
        if (pass == nullptr)
            return {};
        const ChannelAssignments& channels = *pass;
        MeshBuffers buffers;
        // The mesh hands over streams for the channels the pass reads, so the pass must be set
        // before the buffers are fetched.
        EXPECT_TRUE(mesh.GetMeshBuffers(buffers, channels.sourceMask));
        const MeshDrawRange range = mesh.GetSubMeshDrawRange(0, false);
        device->DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1,
                            buffers.vertexDeclaration, channels);
        return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1);
    }

    Shader* shader = nullptr;
    Orvex::Material* material = nullptr;
};

TEST_F(MeshDrawGL, MeshesDrawTheirColoursAndAColourlessMeshReadsWhite)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ASSERT_TRUE(g_MeshClassRegistered);
    SetGfxDevice(device);
    MakeMesh();
    UseShaderFile("VertexColor.shader");
    // A failed ASSERT inside UseShaderFile only leaves that helper; this check stops the test
    // itself before a null material is used.
    ASSERT_FALSE(HasFailure());

    ScopedObject<Mesh> coloured, plain, skinned, quads;
    const uint8_t red[4] = {255, 0, 0, 255};
    Fill(*coloured, red);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawMesh(*coloured));

    Fill(*plain, nullptr);
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255}), DrawMesh(*plain));

    // Two streams (skinned), and quads drawn from their triangle list.
    const uint8_t green[4] = {0, 255, 0, 255};
    // One skin entry for each of the three vertices, set before Fill because it makes the layout
    // put the colour into a stream of its own.
    skinned->GetWritableSharedMeshData().skin.resize_initialized(3);
    Fill(*skinned, green);
    EXPECT_EQ(1u << kShaderChannelColor, skinned->GetVertexData().GetStream(1).channelMask);
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), DrawMesh(*skinned));
    GetGraphicsCaps().hasNativeQuads = false;
    const uint8_t blue[4] = {0, 0, 255, 255};
    Fill(*quads, blue, true);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), DrawMesh(*quads));

    // A non-readable mesh drops its bytes and still draws.
    coloured->PrepareDeviceData(true);
    // With no bytes left in the mesh, the next draw depends on the device's buffers alone.
    EXPECT_EQ(nullptr, coloured->GetVertexData().GetDataPtr());
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), DrawMesh(*coloured));
}
}

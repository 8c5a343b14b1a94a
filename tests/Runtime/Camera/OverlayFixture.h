/*
 * Captures overlay geometry at the moment it is drawn, so tests can check vertices and indices
 * after the render. The fixture's SetUp lets the base build the scene, makes the capturing device
 * current, then installs the dynamic buffer factory and a built-in resources file. From then on
 * each matching DrawBuffers call adds one entry to overlayDraws. TearDown undoes the device-bound
 * parts before the base clears the current device.
 */
#pragma once
// What the GUI element, halo and lens-flare tests share: the camera render
// fixture with the dynamic buffer of the mesh library, the overlays'
// built-in shaders in a built-in resources file, and each dynamic draw's
// vertices copied as it is drawn (the buffer is rewritten by the next one).
#include "tests/Runtime/Camera/RenderFixture.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Camera/BuiltinCameraShaders.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/BuiltinResourceFiles.h"

namespace orvex::test
{
class OverlayDevice : public TestRenderDevice
{
public:
    struct Draw
    {
        MeshDrawRange range;
        std::vector<OverlayVertex> vertices;
        std::vector<uint16_t> indices;
    };
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override
    {
        TestRenderDevice::DrawBuffers(indices, streams, streamCount, ranges, rangeCount, declaration, channels);
        // A stride equal to OverlayVertex is what marks a draw as an overlay; other draws are
        // recorded by the base but leave no entry. Only the first stream and first range are
        // copied.
        if (streamCount < 1 || rangeCount < 1 || streams[0].buffer == nullptr ||
            streams[0].stride != sizeof(OverlayVertex))
            return;
        Draw draw;
        draw.range = ranges[0];
        const std::vector<uint8_t>& bytes = BufferBytes(streams[0].buffer);
        const size_t first = size_t(ranges[0].baseVertex) + ranges[0].firstVertex;
        // With baseVertex 4, firstVertex 0 and vertexCount 4 this copies vertices 4 to 7. A buffer
        // too short for the range ends the copy early, so vertices can hold fewer than
        // vertexCount.
        for (size_t i = 0; i < ranges[0].vertexCount && (first + i + 1) * sizeof(OverlayVertex) <= bytes.size(); ++i)
        {
            OverlayVertex v;
            std::memcpy(&v, bytes.data() + (first + i) * sizeof(OverlayVertex), sizeof v);
            draw.vertices.push_back(v);
        }
        if (indices != nullptr)
        {
            const std::vector<uint8_t>& ib = BufferBytes(indices);
            for (uint32_t i = 0; i < ranges[0].indexCount; ++i)
            {
                uint16_t index = 0;
                // firstIndexByte is already in bytes, and each index takes two. An index beyond
                // the buffer stays 0, so the list still has indexCount entries.
                const size_t at = ranges[0].firstIndexByte + 2 * size_t(i);
                if (at + 2 <= ib.size())
                    std::memcpy(&index, ib.data() + at, 2);
                draw.indices.push_back(index);
            }
        }
        overlayDraws.push_back(draw);
    }
    std::vector<Draw> overlayDraws;
};

// Being an inline variable, this registers the classes once per program, however many test files
// include the header.
inline const bool g_OverlayClassesRegistered = (RegisterMeshClasses(), RegisterTextureClasses(), true);

class OverlayTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        ASSERT_TRUE(g_OverlayClassesRegistered);
        SetGfxDevice(&overlayDevice);
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        // The counter separates tests within one process, the process id separates test processes
        // running side by side.
        static int files = 0;
        const std::string path =
            testing::TempDir() + "overlay_builtins_" + std::to_string(getpid()) + "_" + std::to_string(++files);
        ASSERT_TRUE(WriteBuiltinResourcesFile(
            path, {{102, Shader::kClassID, "Internal-Flare.shader", GetFlareShaderText()},
                   {105, Shader::kClassID, "Internal-Halo.shader", GetHaloShaderText()},
                   {9002, Shader::kClassID, "Internal-GUITexture.shader", GetGUITextureShaderText()}}));
        UseBuiltinResourcesFile(path);
    }
    void TearDown() override
    {
        // Must come before the base TearDown, which sets the current device to null.
        overlayDevice.DestroyDynamicVBO();
        SetDynamicVBOFactory(nullptr);
        CameraRenderTest::TearDown();
    }
    static Texture2D& MakeOverlayTexture(int width, int height)
    {
        Texture2D& texture =
            *static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        texture.InitTexture(width, height, kTexFormatRGBA32);
        return texture;
    }
    OverlayDevice overlayDevice;
};
}

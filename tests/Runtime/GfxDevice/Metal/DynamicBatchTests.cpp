// A dynamic batch on the Metal device: two meshes written into the dynamic
// buffer and drawn as one indexed draw inside the pass, after its state.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDrawFixture.h"

namespace
{
using namespace orvex::test;

TEST_F(MetalDrawTest, TwoBatchedMeshesAreOneIndexedDrawOfTheDynamicBuffer)
{
    SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    BindPrograms(128, 64);
    // Four vertices of position and normal (stride 24), two triangles.
    std::vector<float> vertices;
    for (int i = 0; i < 4; ++i)
        vertices.insert(vertices.end(), {float(i), 0, 0, 0, 0, 1});
    DynamicBatchVertexSource source;
    source.positions = reinterpret_cast<const uint8_t*>(vertices.data());
    source.stride = 24;
    source.normalOffset = 12;
    source.vertexCount = 4;
    source.transform = &TransformVertices;
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    Matrix4x4f moved;
    moved.SetTranslate(Vector3f(5, 0, 0));

    const int batchesBefore = Device().GetFrameStats().batches;
    Device().BeginDynamicBatching(Generic(), 3, 24, m_Declaration, 8, 12, kPrimitiveTriangles);
    Device().DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 4, indices, 6, 0);
    Device().DynamicBatchMesh(moved, &source, 0, 4, indices, 6, 0);
    Device().EndDynamicBatching(0);

    const std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "drawIndexedPrimitives 3 12")) << "one draw of both meshes' 12 indices";
    EXPECT_EQ(1, Count(log, "setRenderPipelineState"));
    EXPECT_EQ(1, Device().GetFrameStats().batches - batchesBefore);
    EXPECT_EQ(1, Device().GetFrameStats().dynamicBatches);
    EXPECT_EQ(2, Device().GetFrameStats().dynamicBatchedObjects);
    EXPECT_EQ(4, Device().GetFrameStats().dynamicBatchPrimitives);
    EXPECT_EQ(8, Device().GetFrameStats().dynamicBatchVertices);

    // A batch of a mesh too large for its chunk writes and draws nothing.
    Device().BeginDynamicBatching(Generic(), 3, 24, m_Declaration, 3, 6, kPrimitiveTriangles);
    Device().DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 4, indices, 6, 0);
    Device().EndDynamicBatching(0);
    EXPECT_EQ(1, Count(Log(), "drawIndexedPrimitives")) << "nothing more drawn";
    EXPECT_EQ(1, Device().GetFrameStats().dynamicBatches);
    Device().DestroyDynamicVBO();
    SetDynamicVBOFactory(nullptr);
}
}

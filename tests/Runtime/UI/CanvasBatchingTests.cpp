// Canvas batching on hand-made element lists: the drawing order (pieces
// that overlap differently drawn work come after it, the rest gather), the
// runs of equal material and texture, the cut into meshes of at most 65535
// vertices, and the vertices each batch mesh gets.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/UI/CanvasBatching.h"
#include "Runtime/UI/CanvasManager.h"
#include "tests/Runtime/UI/CanvasTestScope.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;
using namespace UI;

namespace
{
const bool g_BatchingClassesRegistered = (RegisterMeshClasses(), RegisterUIModuleClasses(), true);

// An element of one quad (or count vertices) covering the rectangle.
CanvasElement Quad(int material, float x, float y, float w = 10.0f, float h = 10.0f, int order = 0)
{
    CanvasElement e;
    e.material = material;
    e.orderIndex = order;
    e.rect = Rectf(x, y, w, h);
    e.vertexCount = 4;
    e.matrix.SetIdentity();
    return e;
}

std::vector<CanvasElement> Numbered(std::vector<CanvasElement> elements)
{
    for (size_t i = 0; i < elements.size(); ++i)
        elements[i].orderIndex = static_cast<int>(i);
    return elements;
}

// The sorted order as positions in the list.
std::vector<int> SortedPositions(const std::vector<CanvasElement>& elements, int* runs = nullptr)
{
    dynamic_array<const CanvasElement*> sorted;
    SortCanvasElements(elements.data(), static_cast<int>(elements.size()), sorted);
    std::vector<int> positions;
    for (const CanvasElement* e : sorted)
        positions.push_back(static_cast<int>(e - elements.data()));
    if (runs != nullptr)
    {
        dynamic_array<CanvasSubBatch> subBatches;
        GroupSubBatches(sorted, subBatches);
        *runs = static_cast<int>(subBatches.size());
    }
    return positions;
}

std::vector<UIVertex> QuadVertices(float x, float y, float w, float h, ColorRGBA32 color)
{
    std::vector<UIVertex> v(4);
    const Vector3f corners[] = {{x, y, 0}, {x, y + h, 0}, {x + w, y + h, 0}, {x + w, y, 0}};
    for (int i = 0; i < 4; ++i)
    {
        v[i].position = corners[i];
        v[i].normal = Vector3f(0, 0, -1);
        v[i].color = color;
        v[i].tangent = Vector4f(1, 0, 0, -1);
    }
    return v;
}

class CanvasBatchingTest : public SceneTest
{
protected:
    void TearDown() override
    {
        ClearCanvasBatches(m_Batches);
        SceneTest::TearDown();
    }
    CanvasDeviceScope m_Device;
    CanvasBatchMap m_Batches;
};

TEST(CanvasSort, OverlapsKeepHierarchyOrderAndApartPiecesGather)
{
    struct Case
    {
        const char* name;
        std::vector<CanvasElement> elements;
        std::vector<int> order;
        int runs;
    };
    std::vector<CanvasElement> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(Quad(1 + i % 2, 20.0f * i, 0.0f));
    const Case cases[] = {
        // C (material 1) overlaps nothing: it joins A in front of B.
        {"C apart", Numbered({Quad(1, 0, 0), Quad(2, 5, 5), Quad(1, 100, 100)}), {0, 2, 1}, 2},
        // C overlaps B: after it.
        {"C over B", Numbered({Quad(1, 0, 0), Quad(2, 5, 5), Quad(1, 12, 12)}), {0, 1, 2}, 3},
        // Touching edges overlap.
        {"touching", Numbered({Quad(1, 0, 0), Quad(2, 10, 0), Quad(1, 100, 100)}), {0, 2, 1}, 2},
        {"nine alternating apart", Numbered(nine), {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
    };
    for (const Case& c : cases)
    {
        int runs = 0;
        EXPECT_EQ(c.order, SortedPositions(c.elements, &runs)) << c.name;
        EXPECT_EQ(c.runs, runs) << c.name;
    }

    // Elements without vertices or material are not drawn.
    std::vector<CanvasElement> holes = Numbered({Quad(1, 0, 0), Quad(0, 0, 0), Quad(1, 0, 0)});
    holes[2].vertexCount = 0;
    EXPECT_EQ(std::vector<int>{0}, SortedPositions(holes));
}

TEST(CanvasSort, APlaceholderAfterTwoPiecesDrawsBetweenThemAndTheLaterOnes)
{
    std::vector<CanvasElement> elements = Numbered({Quad(1, 0, 0), Quad(1, 20, 0), Quad(0, 40, 0), Quad(1, 60, 0)});
    elements[2].nestedCanvas = true;
    elements[2].orderIndex = 0;
    int runs = 0;
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), SortedPositions(elements, &runs));
    EXPECT_EQ(3, runs) << "two pieces, the placeholder, the later piece";
}

TEST(CanvasSort, TheGridFindsTheConflictsEveryLayerScanFinds)
{
    // Random canvases from tight to sparse, with masks' pop elements,
    // placeholders, holes, zero-sized and non-finite pieces.
    std::mt19937 random(1234);
    for (int round = 0; round < 60; ++round)
    {
        const int count = 32 + static_cast<int>(random() % 400);
        const float spread = 20.0f + static_cast<float>(random() % 2000);
        std::uniform_real_distribution<float> place(0.0f, spread), size(0.0f, 60.0f);
        std::vector<CanvasElement> elements;
        for (int i = 0; i < count; ++i)
        {
            CanvasElement e = Quad(1 + static_cast<int>(random() % 3), place(random), place(random), size(random),
                                   size(random), i);
            e.texture = static_cast<int>(random() % 2);
            const unsigned kind = random() % 40;
            if (kind == 0)
                e.nestedCanvas = true, e.orderIndex = 0;
            else if (kind == 1)
                e.vertexCount = 0;
            else if (kind == 2)
                e.rect.x = std::nanf("");
            else if (kind == 3)
                e.rect.width = 1e30f;
            else if (kind == 4 && i > 3)
                e.orderIndex = i - 3;  // a pop element
            elements.push_back(e);
        }
        dynamic_array<const CanvasElement*> grid, scan;
        SortCanvasElements(elements.data(), count, grid);
        SortCanvasElements(elements.data(), count, scan, true);
        ASSERT_EQ(std::vector<const CanvasElement*>(scan.begin(), scan.end()),
                  std::vector<const CanvasElement*>(grid.begin(), grid.end()))
            << "round " << round;
    }
}

TEST_F(CanvasBatchingTest, RunsAreCutIntoMeshesOfAtMost65535Vertices)
{
    // 20,000 quads of one look are one run too large for any mesh.
    std::vector<CanvasElement> elements(1, Quad(7, 0, 0));
    elements[0].vertexCount = 80000;
    LogCapture log;
    BuildCanvasBatches(elements.data(), 1, m_Batches, 1.0f);
    ASSERT_EQ(2u, m_Batches.size());
    EXPECT_EQ(0, m_Batches[0].GetSubBatchCount());
    EXPECT_EQ(1, m_Batches[1].GetSubBatchCount());
    ASSERT_NE(nullptr, m_Batches[1].mesh);
    EXPECT_EQ(0u, m_Batches[1].mesh->GetVertexCount()) << "the batch draws nothing";
    EXPECT_EQ(1u, log.CountContaining("Canvas element contains more than 65535 vertices. This is not supported"));

    // Two runs of 40,000 of different materials: one mesh each. The
    // elements carry no vertex memory, so the meshes stay zero-filled.
    std::vector<std::vector<UIVertex>> memory(2, std::vector<UIVertex>(40000));
    elements = {Quad(1, 0, 0), Quad(2, 100, 100)};
    for (int i = 0; i < 2; ++i)
    {
        elements[i].vertexCount = 40000;
        elements[i].vertices = memory[i].data();
    }
    log.Clear();
    BuildCanvasBatches(elements.data(), 2, m_Batches, 1.0f);
    EXPECT_EQ(0u, log.Count());
    for (uint32_t b = 0; b < 2; ++b)
    {
        ASSERT_EQ(1, m_Batches[b].GetSubBatchCount()) << b;
        EXPECT_EQ(static_cast<int>(b) + 1, m_Batches[b].materialIDs[0]);
        EXPECT_EQ(40000u, m_Batches[b].mesh->GetVertexCount());
        EXPECT_STREQ("BatchedMesh", m_Batches[b].mesh->GetName());
        EXPECT_EQ(61u, m_Batches[b].mesh->GetHideFlags());
    }
}

TEST_F(CanvasBatchingTest, VerticesAreTransformedTintedAndIndexedAsQuads)
{
    std::vector<UIVertex> a = QuadVertices(0, 0, 10, 10, ColorRGBA32(255, 255, 255, 255));
    std::vector<UIVertex> b = QuadVertices(0, 0, 4, 4, ColorRGBA32(255, 128, 0, 255));
    b.resize(6, b[0]);  // an incomplete second quad: not drawn
    std::vector<CanvasElement> elements = Numbered({Quad(3, 0, 0), Quad(3, 50, 0)});
    elements[0].vertices = a.data();
    elements[1].vertices = b.data();
    elements[1].vertexCount = 6;
    elements[1].matrix.SetTranslate(Vector3f(50, 0, 0));
    elements[1].matrix.Get(0, 0) = 2.0f;  // x scaled by 2: normals divided by it
    elements[1].color = ColorRGBAf(0.5f, 1.0f, 1.0f, 1.0f);
    elements[1].groupAlpha = 1.0f;
    BuildCanvasBatches(elements.data(), 2, m_Batches, 0.5f);

    Mesh& mesh = *m_Batches[0].mesh;
    ASSERT_EQ(10u, mesh.GetVertexCount());
    ASSERT_EQ(1u, mesh.GetSubMeshCount());
    EXPECT_EQ(0x9Fu, mesh.GetAvailableChannels());
    const StrideIterator positions = mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const StrideIterator colors = mesh.GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
    auto position = [&](int i) { return *reinterpret_cast<const Vector3f*>(positions.pointer + i * positions.stride); };
    auto color = [&](int i) { return *reinterpret_cast<const ColorRGBA32*>(colors.pointer + i * colors.stride); };
    EXPECT_EQ(Vector3f(58, 4, 0), position(6)) << "the second element's third vertex through its matrix";
    // Alpha 0.5 is the byte 128: every vertex alpha is 128/255 of its own.
    EXPECT_EQ(128, color(0).a);
    EXPECT_EQ(ColorRGBA32(128, 128, 0, 128), color(4));
    dynamic_array<int32_t> indices;
    mesh.GetTriangles(indices);
    const std::vector<int32_t> expected{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    EXPECT_EQ(expected, std::vector<int32_t>(indices.begin(), indices.end()));
    const AABB bounds = mesh.GetBounds();
    EXPECT_EQ(Vector3f(0, 0, 0), bounds.GetMin());
    EXPECT_EQ(Vector3f(58, 10, 0), bounds.GetMax());

    // Canvas alpha 0 never reaches the fill (the canvas passes no
    // elements); an empty rebuild still makes batch 0 and its mesh.
    BuildCanvasBatches(elements.data(), 0, m_Batches, 0.0f);
    ASSERT_NE(nullptr, m_Batches[0].mesh);
    EXPECT_EQ(0, m_Batches[0].GetSubBatchCount());
}
}

// Canvas batching on hand-made element lists: the drawing order (pieces
// that overlap differently drawn work come after it, the rest gather), the
// runs of equal material and texture, the cut into meshes of at most 65535
// vertices, and the vertices each batch mesh gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/UI/CanvasBatching.h"
#include "Runtime/UI/CanvasManager.h"
#include "tests/Runtime/UI/CanvasTestScope.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

// Checks canvas batching at two levels. The sort tests pass element lists straight to
// SortCanvasElements and GroupSubBatches and compare positions, run counts or the element pointers
// themselves. The fixture tests run the whole of BuildCanvasBatches into a shared batch map and
// read back the meshes, submeshes and property blocks. Elements hold raw pointers to vertex memory
// that each test owns, so that memory has to stay in place until the build is done. The last test
// recomputes each vertex with plain formulas and compares bytes, using the same sort and grouping
// to find which slot a vertex belongs in.
void RegisterClass_PlayerSettings();

using namespace orvex::test;
using namespace UI;

namespace
{
// The comma expression runs the registrations during static initialisation, before any test body,
// and then yields true. The tests create textures, meshes and settings by class ID, which needs
// the classes to be registered by then.
const bool g_BatchingClassesRegistered =
    (RegisterMeshClasses(), RegisterTextureClasses(), RegisterUIModuleClasses(),
     ReplacePlaceholderClass(PlayerSettings::kClassID, &RegisterClass_PlayerSettings), true);

// An element of one quad (or count vertices) covering the rectangle.
CanvasElement Quad(int material, float x, float y, float w = 10.0f, float h = 10.0f, int order = 0)
{
    // The vertices pointer is left alone here: the sort tests work from rectangle, material, count
    // and order alone, and tests that read vertices back set it themselves.
    CanvasElement e;
    e.material = material;
    e.orderIndex = order;
    e.rect = Rectf(x, y, w, h);
    e.vertexCount = 4;
    e.matrix.SetIdentity();
    return e;
}

// Takes the list by value, so a caller can pass a temporary or keep its own copy unnumbered. List
// position becomes the order index, which stands for the order in the hierarchy.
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
    // The sorted entries point into the caller's vector, so subtracting its start gives the list
    // position. Elements the sort drops are simply missing from the result, which may be shorter
    // than the input.
    for (const CanvasElement* e : sorted)
        positions.push_back(static_cast<int>(e - elements.data()));
    if (runs != nullptr)
    {
        // Grouping takes the sorted list, not the original one: a run is made of neighbours in
        // drawing order, so the count depends on the sort.
        dynamic_array<CanvasSubBatch> subBatches;
        GroupSubBatches(sorted, subBatches);
        *runs = static_cast<int>(subBatches.size());
    }
    return positions;
}

std::vector<UIVertex> QuadVertices(float x, float y, float w, float h, ColorRGBA32 color)
{
    std::vector<UIVertex> v(4);
    // The corners go round the quad: (x, y), up, across, down. The index pattern 0, 1, 2, 2, 3, 0
    // relies on this order to make two triangles that share the diagonal from corner 0 to corner
    // 2.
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
        // The batches own meshes and property blocks, so they are released while the scene fixture
        // is still up; the base teardown comes last.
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
    // Nine quads 10 wide at steps of 20 leave gaps of 10, so none conflict. The expected order is
    // the list order with nine runs: pieces without conflicts keep their places and are not
    // regrouped by material.
    std::vector<CanvasElement> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(Quad(1 + i % 2, 20.0f * i, 0.0f));
    // In "touching" the first quad ends at x = 10, where the second starts. If equal edges did not
    // count as an overlap, nothing would conflict and the result would be 0, 1, 2 with three runs,
    // as in the nine-quad case. In "C over B", B covers 5 to 15 and C starts at 12, so C cannot
    // move ahead to join A.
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
    // The second piece goes because its material is 0, this one because its vertex count is 0. All
    // three share one rectangle, so only these two values can explain the result.
    holes[2].vertexCount = 0;
    EXPECT_EQ(std::vector<int>{0}, SortedPositions(holes));
}

TEST(CanvasSort, APlaceholderAfterTwoPiecesDrawsBetweenThemAndTheLaterOnes)
{
    std::vector<CanvasElement> elements = Numbered({Quad(1, 0, 0), Quad(1, 20, 0), Quad(0, 40, 0), Quad(1, 60, 0)});
    // The flag keeps this element in the list although its material is 0, which would otherwise
    // drop it as in the test above.
    elements[2].nestedCanvas = true;
    // Order index 0 is lower than that of the piece before it, yet the placeholder has to stay
    // third: its place comes from the list, not from this index. Without it the three material 1
    // pieces would form one run instead of two.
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
    // The fixed seed repeats the same rounds on each run with a given build. No expected order is
    // recorded: the full scan of the same elements supplies it, so the lists may change freely.
    for (int round = 0; round < 60; ++round)
    {
        const int count = 32 + static_cast<int>(random() % 400);
        // Pieces are up to 60 wide, so at the smallest spread of 20 nearly all of them overlap,
        // while a spread near 2000 leaves most of them apart.
        const float spread = 20.0f + static_cast<float>(random() % 2000);
        std::uniform_real_distribution<float> place(0.0f, spread), size(0.0f, 60.0f);
        std::vector<CanvasElement> elements;
        for (int i = 0; i < count; ++i)
        {
            CanvasElement e = Quad(1 + static_cast<int>(random() % 3), place(random), place(random), size(random),
                                   size(random), i);
            e.texture = static_cast<int>(random() % 2);
            // Five of the 40 values make a special piece, so about one element in eight is unusual
            // and the rest are ordinary quads.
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
        // Both results hold pointers into the same vector, so equal pointers at equal places mean
        // the same drawing order, even among elements with equal contents. The vector must not
        // grow between the two sorts.
        dynamic_array<const CanvasElement*> grid, scan;
        SortCanvasElements(elements.data(), count, grid);
        SortCanvasElements(elements.data(), count, scan, true);
        ASSERT_EQ(std::vector<const CanvasElement*>(scan.begin(), scan.end()),
                  std::vector<const CanvasElement*>(grid.begin(), grid.end()))
            << "round " << round;
    }
}

TEST(CanvasSort, PiecesThatTouchOnlyAfterRoundingStillConflict)
{
    // 8191.5 + (0.5 - 3 x 2^-14) is 3 x 2^-14 short of 8192 but rounds to it
    // as a float: the overlap test (float sums) has the first piece's right
    // edge touch the second piece at x = 8192, a cell edge (the fillers, half
    // a unit wide, make the cell 1 wide). The third piece, drawn like the
    // first and apart, comes before the second, which must follow the first.
    const float x = 8191.5f, width = 0.5f - 3.0f / 16384.0f;
    // These two checks guard the premise: the float sum reaches 8192 while the exact sum in double
    // does not. Without both, the case would no longer test rounding.
    ASSERT_EQ(8192.0f, x + width);
    ASSERT_LT(double(x) + double(width), 8192.0);
    std::vector<CanvasElement> elements = {Quad(1, x, 0, width, 1), Quad(2, 8192.0f, 0, 1, 1),
                                           Quad(1, 8200.0f, 0, 1, 1)};
    // The fillers sit at y = 100, clear of the three pieces at y = 0 to 1, and leave gaps of 1.5
    // between each other, so they add no conflict.
    for (int i = 0; i < 40; ++i)
        elements.push_back(Quad(3, 8000.0f + 2.0f * i, 100, 0.5f, 0.5f));
    elements = Numbered(elements);
    const std::vector<int> order = SortedPositions(elements);
    // All 43 elements must survive the sort; this also makes it valid to take the first two
    // positions below.
    ASSERT_EQ(elements.size(), order.size());
    // Had the conflict been missed, the three pieces would keep list order and the second position
    // would be 1, not 2.
    EXPECT_EQ((std::vector<int>{0, 2}), std::vector<int>(order.begin(), order.begin() + 2));
    dynamic_array<const CanvasElement*> scan;
    SortCanvasElements(elements.data(), static_cast<int>(elements.size()), scan, true);
    for (size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ(&elements[static_cast<size_t>(order[k])], scan[k]) << k;
}

TEST_F(CanvasBatchingTest, RunsAreCutIntoMeshesOfAtMost65535Vertices)
{
    // 20,000 quads of one look are one run too large for any mesh.
    std::vector<CanvasElement> elements(1, Quad(7, 0, 0));
    // A single element is enough: 80,000 vertices exceed the limit, and a run is not split across
    // meshes. The expected result is an empty batch 0 and a batch 1 that holds the run with a mesh
    // of no vertices.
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
    // Together the runs need 80,000 vertices, over 65,535, but each fits alone, so the second run
    // starts a new mesh.
    elements = {Quad(1, 0, 0), Quad(2, 100, 100)};
    for (int i = 0; i < 2; ++i)
    {
        elements[i].vertexCount = 40000;
        elements[i].vertices = memory[i].data();
    }
    // The message from the oversized run must go first, or the zero count after the next build
    // would fail.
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
    // The two added vertices are copied into the mesh but get no indices: the mesh has 4 + 6 = 10
    // vertices, yet only 2 x 6 = 12 indices.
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
    // Channels are interleaved, so vertex i is found by stepping the channel's stride in bytes,
    // not the size of the value read.
    auto position = [&](int i) { return *reinterpret_cast<const Vector3f*>(positions.pointer + i * positions.stride); };
    auto color = [&](int i) { return *reinterpret_cast<const ColorRGBA32*>(colors.pointer + i * colors.stride); };
    // Slot 6 is the second element's vertex 2, as the first element fills slots 0 to 3. Its corner
    // (4, 4) becomes x = 4 x 2 + 50 = 58 and y = 4.
    EXPECT_EQ(Vector3f(58, 4, 0), position(6)) << "the second element's third vertex through its matrix";
    // Alpha 0.5 is the byte 128: every vertex alpha is 128/255 of its own.
    EXPECT_EQ(128, color(0).a);
    // Red is 0.5 x 255 + 0.5 = 128 from the tint, green keeps its own 128, and alpha is 128 from
    // the canvas.
    EXPECT_EQ(ColorRGBA32(128, 128, 0, 128), color(4));
    dynamic_array<int32_t> indices;
    mesh.GetTriangles(indices);
    // Indices of the second quad start at 4, the first slot of its element, because both elements
    // share one mesh and one submesh.
    const std::vector<int32_t> expected{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    EXPECT_EQ(expected, std::vector<int32_t>(indices.begin(), indices.end()));
    const AABB bounds = mesh.GetBounds();
    EXPECT_EQ(Vector3f(0, 0, 0), bounds.GetMin());
    // The first quad gives the height of 10, the second the right edge at 58; the box covers both
    // after their matrices.
    EXPECT_EQ(Vector3f(58, 10, 0), bounds.GetMax());

    // Canvas alpha 0 never reaches the fill (the canvas passes no
    // elements); an empty rebuild still makes batch 0 and its mesh.
    BuildCanvasBatches(elements.data(), 0, m_Batches, 0.0f);
    ASSERT_NE(nullptr, m_Batches[0].mesh);
    EXPECT_EQ(0, m_Batches[0].GetSubBatchCount());
}

TEST_F(CanvasBatchingTest, EachRunsBlockHoldsItsOwnTexture)
{
    // Runs of three textures, of IDs naming no texture (one sharing a
    // texture's remainder by 8, another negative) and of none, alternating
    // and repeating: each run's block is its own first element's texture.
    Texture2D* textures[3];
    // The loop variable is a reference to the array slot, so the created texture is stored in the
    // array rather than in a copy.
    for (Texture2D*& texture : textures)
    {
        texture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        texture->InitTexture(2, 2, kTexFormatRGBA32);
    }
    const int32_t a = textures[0]->GetInstanceID(), b = textures[1]->GetInstanceID(), c = textures[2]->GetInstanceID();
    // The list has the same texture twice in a row near its end. The alternating materials below
    // still keep those two in separate runs.
    const int32_t ids[] = {a, b, a + 8000, a, 0, c, b, a + 8000, a, -c, c, b, b, a};
    const int count = static_cast<int>(sizeof ids / sizeof ids[0]);
    std::vector<UIVertex> quad = QuadVertices(0, 0, 10, 10, ColorRGBA32(255, 255, 255, 255));
    std::vector<CanvasElement> elements;
    for (int k = 0; k < count; ++k)
    {
        // Materials alternate and the quads lie 20 apart, so no neighbours merge and nothing is
        // reordered: run k is element k, which lets the checks below index both by k.
        elements.push_back(Quad(1 + k % 2, 20.0f * k, 0, 10, 10, k));
        elements.back().texture = ids[k];
        elements.back().vertices = quad.data();
    }
    BuildCanvasBatches(elements.data(), count, m_Batches, 1.0f);
    const CanvasBatch& batch = m_Batches[0];
    ASSERT_EQ(size_t(count), batch.propertyBlocks.size());
    FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    for (int k = 0; k < count; ++k)
    {
        // An ID that names no live texture dereferences to null, and such a run must have no block
        // at all, rather than one with an empty texture or one left from another run.
        Texture* expected = PPtr<Texture>(ids[k]).Dereference();
        const ShaderPropertyBlock* block = batch.propertyBlocks[static_cast<size_t>(k)];
        ASSERT_EQ(expected != nullptr, block != nullptr) << "run " << k;
        if (expected != nullptr)
        {
            EXPECT_EQ(expected->GetTextureID().m_ID, block->GetTexture(mainTex.index)) << "run " << k;
        }
    }
    // Blocks that refer to the textures are released before the textures are destroyed.
    ClearCanvasBatches(m_Batches);
    for (Texture2D* texture : textures)
        DestroySingleObject(texture);
}

// One vertex as the fill writes it, written plainly from the vertex and its
// element: the tint in the active space times the vertex colour, alpha by
// group, canvas and element, normals and tangents divided by the x axis's
// length.
struct ExpectedVertex
{
    Vector3f position, normal;
    ColorRGBA32 color;
    Vector2f uv0, uv1;
    Vector4f tangent;
};

uint8_t ExpectedByte(float value)
{
    // Written so that NaN gives 0: the first comparison is false for NaN, and converting NaN to a
    // byte would be undefined. Values above 1 become 255, and 0.5 becomes 127.5 + 0.5 = 128.
    const float c = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

ExpectedVertex ExpectedFill(const CanvasElement& e, const UIVertex& in, float canvasAlpha, bool linear)
{
    auto space = [linear](float c) { return linear ? GammaToLinearSpace(c) : c; };
    // Canvas alpha is first rounded to a byte and turned back into a float, so 0.5 acts as
    // 128/255, not exactly one half.
    const float alpha = static_cast<float>(static_cast<int>(std::floor(canvasAlpha * 255.0f + 0.5f)) & 0xFF) / 255.0f;
    const float axis = Magnitude(e.matrix.GetAxisX());
    // A piece flattened along x has an axis length of 0. The factor is then 1, which avoids
    // dividing by zero and leaves the transformed vector as it is.
    const float inverse = axis > 0.000001f ? 1.0f / axis : 1.0f;
    ExpectedVertex out;
    out.position = e.matrix.MultiplyPoint3(in.position);
    out.normal = e.matrix.MultiplyVector3(in.normal) * inverse;
    const Vector3f t = e.matrix.MultiplyVector3(Vector3f(in.tangent.x, in.tangent.y, in.tangent.z)) * inverse;
    // Only x, y and z are a direction; w is a sign and passes through untouched.
    out.tangent = Vector4f(t.x, t.y, t.z, in.tangent.w);
    const float vertexAlpha = e.groupAlpha * alpha * e.color.a;
    // Tint and vertex colour are each converted to the active space before they are multiplied;
    // alpha is not converted at all. The order of the float operations matters, because the
    // results are compared bit by bit after rounding.
    out.color = ColorRGBA32(ExpectedByte(space(e.color.r) * space(in.color.r / 255.0f)),
                            ExpectedByte(space(e.color.g) * space(in.color.g / 255.0f)),
                            ExpectedByte(space(e.color.b) * space(in.color.b / 255.0f)),
                            ExpectedByte(vertexAlpha * in.color.a / 255.0f));
    out.uv0 = in.uv0;
    out.uv1 = in.uv1;
    return out;
}

template <typename T>
bool SameBytes(const T& a, const T& b)
{
    // Comparing bytes lets a NaN match the same NaN and tells -0 from 0, neither of which == does.
    // It needs a type without padding.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST_F(CanvasBatchingTest, EveryVertexAndBoxIsThePlainFormulasToTheBit)
{
    // A varied canvas: rotated, scaled, flattened and translated pieces,
    // tints above 1, negative and NaN, every byte value of colour, vertex
    // positions and directions with infinities and NaN, pieces without
    // vertex memory and incomplete quads; in gamma and in linear colour.
    std::mt19937 random(77);
    std::uniform_real_distribution<float> place(-300.0f, 300.0f), unit(-1.5f, 1.5f);
    const float special[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::nanf(""), -0.0f, 1e-30f};
    const int count = 300;
    // The outer vector gets its full size up front and each inner one is sized before its pointer
    // is taken, so the pointers stored in the elements stay valid.
    std::vector<std::vector<UIVertex>> memory(count);
    std::vector<CanvasElement> elements;
    for (int i = 0; i < count; ++i)
    {
        CanvasElement e = Quad(1 + static_cast<int>(random() % 3), place(random), place(random), 20, 20, i);
        e.texture = static_cast<int>(random() % 2);
        // About one piece in seven gets scale 0, which zeroes the matrix's x column and takes the
        // branch for a flattened axis. Negative scales mirror the piece.
        const float angle = unit(random) * 3.0f, scale = random() % 7 == 0 ? 0.0f : unit(random) * 3.0f;
        Matrix4x4f rotation;
        rotation.SetIdentity();
        rotation.Get(0, 0) = std::cos(angle) * scale;
        rotation.Get(0, 1) = -std::sin(angle);
        rotation.Get(1, 0) = std::sin(angle) * scale;
        rotation.Get(1, 1) = std::cos(angle);
        rotation.Get(2, 2) = unit(random);
        rotation.Get(0, 3) = place(random);
        rotation.Get(1, 3) = place(random);
        rotation.Get(2, 3) = unit(random);
        e.matrix = i % 4 == 0 ? e.matrix : rotation;
        // The offset of 0.5 shifts red and alpha to the range -1 to 2, so both ends of the clamp
        // are reached. Every eleventh piece has a NaN blue tint.
        e.color = ColorRGBAf(unit(random) + 0.5f, unit(random), i % 11 == 0 ? std::nanf("") : unit(random),
                             unit(random) + 0.5f);
        e.groupAlpha = i % 5 == 0 ? 0.5f : 1.0f;
        const int vertices = i % 9 == 0 ? 6 : 4;
        memory[i].resize(static_cast<size_t>(vertices));
        for (UIVertex& v : memory[i])
        {
            v.position = Vector3f(place(random), place(random), unit(random));
            v.normal = Vector3f(unit(random), unit(random), unit(random));
            v.tangent = Vector4f(unit(random), unit(random), unit(random), random() % 2 ? 1.0f : -1.0f);
            v.uv0 = Vector2f(unit(random), unit(random));
            v.uv1 = Vector2f(unit(random), unit(random));
            v.color = ColorRGBA32(uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random()));
            if (random() % 25 == 0)
                v.position.y = special[random() % 5];
            if (random() % 25 == 0)
                v.normal.x = special[random() % 5];
        }
        // Most pieces repeat a vertex's normal, tangent or colour (NaN and
        // infinite normals among them) in the next one, some every field.
        for (size_t v = 1; i % 3 != 0 && v < memory[i].size(); ++v)
        {
            const UIVertex& before = memory[i][v - 1];
            UIVertex& vertex = memory[i][v];
            const unsigned pick = static_cast<unsigned>(random() % 8);
            if (pick & 1)
                vertex.normal = before.normal;
            if (pick & 2)
                vertex.tangent = before.tangent;
            if (pick & 4)
                vertex.color = before.color;
        }
        // The vertex count stays set when the pointer is null, so these pieces still take part in
        // the sort and the runs.
        e.vertices = i % 13 == 0 ? nullptr : memory[i].data();
        e.vertexCount = vertices;
        elements.push_back(e);
    }

    PlayerSettings* settings = static_cast<PlayerSettings*>(Object::Produce(129, 0, kMemBaseObject, kCreateDefault));
    ASSERT_NE(nullptr, settings);
    SetManagerInContext(kPlayerSettings, settings);
    // The capability flag is shared state, so its old value is kept and put back at the end.
    const bool hadSRGB = GetGraphicsCaps().hasSRGBReadWrite;
    GetGraphicsCaps().hasSRGBReadWrite = true;
    for (const bool linear : {false, true})
    {
        settings->m_ActiveColorSpace = linear ? 1 : 0;
        // Confirms that the setting has taken effect; otherwise the linear pass could compare
        // gamma results with linear formulas.
        ASSERT_EQ(linear ? 1 : 0, GetActiveColorSpace());
        const float canvasAlpha = linear ? 0.7f : 1.0f;
        BuildCanvasBatches(elements.data(), count, m_Batches, canvasAlpha);
        dynamic_array<const CanvasElement*> sorted;
        // Mesh slots follow drawing order, not list order, so the test repeats the sort and
        // grouping to walk the elements in the order in which they were written.
        SortCanvasElements(elements.data(), count, sorted);
        dynamic_array<CanvasSubBatch> runs;
        GroupSubBatches(sorted, runs);
        // All 300 pieces together have 1,268 vertices, far below the mesh limit, so one batch
        // holds every run.
        ASSERT_EQ(1u, m_Batches.size());
        Mesh& mesh = *m_Batches[0].mesh;
        ASSERT_EQ(runs.size(), mesh.GetSubMeshCount());
        const StrideIterator views[] = {mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3),
                                        mesh.GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3),
                                        mesh.GetChannelView(kShaderChannelColor, kChannelFormatColor, 4),
                                        mesh.GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2),
                                        mesh.GetChannelView(kShaderChannelTexCoord1, kChannelFormatFloat, 2),
                                        mesh.GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4)};
        auto at = [&](int channel, size_t slot) { return views[channel].pointer + slot * views[channel].stride; };
        size_t slot = 0;
        MinMaxAABB whole;
        for (size_t r = 0; r < runs.size(); ++r)
        {
            MinMaxAABB box;
            for (int k = 0; k < runs[r].elementCount; ++k)
            {
                const CanvasElement& e = runs[r].Element(k);
                // Pieces without vertex memory use up no slot, so the slot counter moves on only
                // for vertices that exist.
                for (int v = 0; e.vertices != nullptr && v < e.vertexCount; ++v, ++slot)
                {
                    const ExpectedVertex x = ExpectedFill(e, e.vertices[v], canvasAlpha, linear);
                    ASSERT_EQ(0, std::memcmp(&x.position, at(0, slot), 12)) << "position " << slot << " linear " << linear;
                    ASSERT_EQ(0, std::memcmp(&x.normal, at(1, slot), 12)) << "normal " << slot;
                    ASSERT_EQ(0, std::memcmp(&x.color, at(2, slot), 4)) << "colour " << slot << " linear " << linear;
                    ASSERT_EQ(0, std::memcmp(&x.uv0, at(3, slot), 8)) << slot;
                    ASSERT_EQ(0, std::memcmp(&x.uv1, at(4, slot), 8)) << slot;
                    ASSERT_EQ(0, std::memcmp(&x.tangent, at(5, slot), 16)) << "tangent " << slot;
                    box.Encapsulate(x.position);
                }
            }
            // A run made only of pieces without memory never grows its box; the expected bounds
            // are then a zero box at the origin.
            const AABB expected = box.IsValid() ? AABB(box) : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
            const AABB& got = mesh.GetSubMeshes()[r].localAABB;
            EXPECT_TRUE(SameBytes(expected.GetCenter(), got.GetCenter()) && SameBytes(expected.GetExtent(), got.GetExtent()))
                << "run " << r;
            // Empty runs are left out, so their zero box does not stretch the mesh bounds to the
            // origin.
            if (box.IsValid())
                whole.Encapsulate(box);
        }
        // Guards against a loop that compares almost nothing. Of the 1,268 vertices, 102 belong to
        // pieces without memory, which leaves 1,166 to check.
        EXPECT_GT(slot, 1000u) << "vertices written";
        const AABB bounds = whole.IsValid() ? AABB(whole) : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        EXPECT_TRUE(SameBytes(bounds.GetCenter(), mesh.GetBounds().GetCenter()) &&
                    SameBytes(bounds.GetExtent(), mesh.GetBounds().GetExtent()));
        // The linear pass starts from an empty map, so nothing from the gamma pass can be left in
        // its meshes.
        ClearCanvasBatches(m_Batches);
    }
    GetGraphicsCaps().hasSRGBReadWrite = hadSRGB;
    // The settings object leaves the manager context before it is destroyed, so the context does
    // not keep a pointer to a dead object for later tests.
    SetManagerInContext(kPlayerSettings, nullptr);
    DestroySingleObject(settings);
}
}

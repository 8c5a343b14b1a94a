// The particle system renderer on the recording device, with a current
// camera at the origin looking along +z: the quads of the four billboard
// modes, the size limit, sorting, chunks and batches, descendants drawn
// with their parent, and mesh particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
namespace
{
// Runs during static initialisation, before any test body, as the particle classes do in the
// fixtures header. The comma expression yields true, and SetUp asserts the flag.
const bool g_RendererMeshClassesRegistered = (RegisterMeshClasses(), true);

// Renders into a recording device instead of a real one. Each Render call appends its draws to
// device->draws, so a test either indexes past the earlier draws or clears the list first. The
// fixture owns the device; the camera belongs to the scene.
class ParticleRendererTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_RendererMeshClassesRegistered);
        // The base set-up comes first because the eye object below is made in the scene it builds.
        ParticleTest::SetUp();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        device = std::make_unique<RecordingGfxDevice>();
        SetGfxDevice(device.get());
        channels.sourceMask = 0x1F;
        GameObject& eye = MakeGameObject("eye");
        camera = static_cast<Camera*>(AddComponent(eye, Camera::kClassID));
        // With a 90 degree field of view and aspect 1 the view is 2d wide at depth d, which keeps
        // the expected sizes easy to work out: 10 at depth 5, 200 at the far plane.
        camera->SetFieldOfView(90.0f);
        camera->SetAspect(1.0f);
        camera->SetFarClipPlane(100.0f);
        GetCameraRegistry()->SetCurrentCamera(camera);
        // The billboard vertices are produced in view space, so the device needs the camera's
        // matrix before the first Render. A point at world z = 5 is then expected at z = -5.
        device->SetViewMatrix(camera->GetWorldToCameraMatrix());
    }
    void TearDown() override
    {
        // The registry holds a plain pointer, so it is cleared before the base tear-down destroys
        // the camera with the scene.
        GetCameraRegistry()->SetCurrentCamera(nullptr);
        ParticleTest::TearDown();
        // The device outlasts the scene's objects and is uninstalled before it is destroyed, so
        // the global pointer is not left pointing at a dead device.
        SetGfxDevice(nullptr);
        device.reset();
        SetDynamicVBOFactory(nullptr);
    }
    // A stopped system whose particles are exactly these (size 1 unless given).
    ParticleSystem& Holding(const char* name, const std::vector<Vector3f>& positions, float size = 1.0f,
                            Transform* parent = nullptr, const Vector3f& at = Vector3f())
    {
        ParticleSystem& system = MakeSystem(name, at, parent);
        // With this off the stored positions are world positions, so the vectors a test passes in
        // are where the particles appear, wherever the object stands. The child test turns it on
        // again to get local positions.
        system.GetSettings().moveWithTransform = false;
        Fill(system, positions, size);
        return system;
    }
    // Writes the particle arrays directly, without emission or simulation. The values encode the
    // index, so a test can tell the particles apart after sorting: red and seed are i, and the age
    // is 0.01 i. Particle 2, for instance, has 9.98 of its 10 seconds left and is 0.02 old. Red
    // wraps at 256.
    static void Fill(ParticleSystem& system, const std::vector<Vector3f>& positions, float size)
    {
        ParticleArrays& ps = system.GetParticles();
        ps.Resize(positions.size());
        for (size_t i = 0; i < positions.size(); ++i)
        {
            ps.position[i] = positions[i];
            ps.velocity[i] = ps.animatedVelocity[i] = Vector3f(0, 0, 0);
            ps.rotation[i] = 0.0f;
            ps.size[i] = size;
            ps.color[i] = ColorRGBA32(uint8_t(i), 100, 200, 255);
            ps.randomSeed[i] = uint32_t(i);
            ps.startLifetime[i] = 10.0f;
            ps.lifetime[i] = 10.0f - 0.01f * float(i);
        }
        if (Transform* transform = system.GetGameObject().QueryComponent<Transform>())
        {
            // Most tests render without running a frame first, so the two matrices in the state
            // are written here from the transform. Call Fill again if the object is moved
            // afterwards.
            system.GetState().localToWorld = transform->GetLocalToWorldMatrixNoScale();
            system.GetState().localToWorld.InvertAffine(system.GetState().worldToLocal);
        }
    }
    // The vertices of draw k.
    std::vector<ParticleVertex> Drawn(size_t k) const
    {
        const RecordingGfxDevice::DrawnRange& draw = device->draws[k];
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(draw.vertices);
        const size_t count = bytes.size() / sizeof(ParticleVertex);
        std::vector<ParticleVertex> out(count);
        std::memcpy(out.data(), bytes.data(), count * sizeof(ParticleVertex));
        return out;
    }
    static Vector3f P(const ParticleVertex& v) { return Vector3f(v.position[0], v.position[1], v.position[2]); }
    static Vector3f N(const ParticleVertex& v) { return Vector3f(v.normal[0], v.normal[1], v.normal[2]); }

    std::unique_ptr<RecordingGfxDevice> device;
    ChannelAssignments channels;
    Camera* camera = nullptr;
};

TEST_F(ParticleRendererTest, ABillboardIsASquareFacingTheCameraWithFlatNormalsAndWholeTexture)
{
    ParticleSystem& system = Holding("ps", {Vector3f(1, 2, 5)}, 2.0f);
    ParticleSystemRenderer& renderer = *system.GetRenderer();
    renderer.Render(0, channels);
    ASSERT_EQ(1u, device->draws.size());
    const std::vector<ParticleVertex> v = Drawn(0);
    ASSERT_EQ(4u, v.size());
    // View space: the camera looks along +z, so z is -5; corners turn by -0.
    const Vector3f c(1, 2, -5);
    // Half of size 2 is 1, so the corners run clockwise from the top left: (0, 3), (2, 3), (2, 1),
    // (0, 1), all at z = -5. The equality is exact because every value here is a small whole
    // number.
    EXPECT_EQ(c + Vector3f(-1, 1, 0), P(v[0]));
    EXPECT_EQ(c + Vector3f(1, 1, 0), P(v[1]));
    EXPECT_EQ(c + Vector3f(1, -1, 0), P(v[2]));
    EXPECT_EQ(c + Vector3f(-1, -1, 0), P(v[3]));
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(uv[k][0], v[k].uv0[0]);
        EXPECT_EQ(uv[k][1], v[k].uv0[1]);
        // The third component of uv1 is the blend towards the next sheet tile, which stays 0
        // without a sheet.
        EXPECT_EQ(0.0f, v[k].uv1[2]);
        EXPECT_NEAR(0.0f, N(v[k]).x, 1e-6f);
        EXPECT_NEAR(-1.0f, N(v[k]).z, 1e-6f) << "towards the viewer, in world space";
        EXPECT_EQ(ColorToWord(ColorRGBA32(0, 100, 200, 255)), v[k].color);
    }
    // Normals bent outward: at direction 0 the corner's normal is its
    // direction from the centre.
    renderer.m_NormalDirection = 0.0f;
    // The first draw is still in the list, so this one is draw 1. The top left corner lies along
    // (-1, 1) from the centre, which normalises to (-0.7071, 0.7071).
    renderer.Render(0, channels);
    const std::vector<ParticleVertex> bent = Drawn(1);
    EXPECT_NEAR(-0.70710677f, N(bent[0]).x, 1e-5f);
    EXPECT_NEAR(0.70710677f, N(bent[0]).y, 1e-5f);
}

// A 4 x 4 sheet: a particle half way through its life on a straight frame
// curve shows tile 8 (column 0, row 2) and blends towards tile 9.
TEST_F(ParticleRendererTest, ASheetTileIsTheOneTheFrameValueSelects)
{
    ParticleSystem& system = Holding("ps", {Vector3f(0, 0, 5)});
    system.GetParticles().lifetime[0] = 5.0f;  // of 10: age 0.5
    UVModule& uv = system.GetUVModule();
    uv.enabled = true;
    uv.tilesX = uv.tilesY = 4;
    // Slopes of 1 at both ends make the cubic the straight line y = t, so age 0.5 gives 0.5, and
    // 0.5 x 16 tiles is frame 8.
    uv.frameOverTime.minMaxState = kMMCCurve;
    Keyframe a(0, 0), b(1, 1);
    a.outSlope = b.inSlope = 1;
    const Keyframe line[2] = {a, b};
    uv.frameOverTime.maxCurve.Assign(line, line + 2);
    // Built after the keys are assigned, since the fast form is made from them. The flag must hold
    // the build's own result, because the build can refuse a curve.
    uv.frameOverTime.isOptimized = uv.frameOverTime.BuildOptimized();
    system.GetRenderer()->Render(0, channels);
    const std::vector<ParticleVertex> v = Drawn(0);
    // Each tile is 0.25 wide and high, and rows count from the top while v counts from the bottom.
    // Row 2 therefore spans v from 1 - 2/4 = 0.5 down to 0.25, and column 0 spans u from 0 to
    // 0.25.
    EXPECT_FLOAT_EQ(0.0f, v[0].uv0[0]);
    EXPECT_FLOAT_EQ(0.25f, v[1].uv0[0]);
    EXPECT_FLOAT_EQ(0.5f, v[0].uv0[1]) << "top of row 2";
    EXPECT_FLOAT_EQ(0.25f, v[3].uv0[1]) << "bottom of row 2";
    EXPECT_FLOAT_EQ(0.25f, v[0].uv1[0]) << "the next tile, column 1";
    EXPECT_NEAR(0.0f, v[0].uv1[2], 1e-4f) << "exactly on tile 8";
}

TEST_F(ParticleRendererTest, AParticleLargerThanTheLimitIsDrawnAtHalfTheViewportWidth)
{
    // Fov 90, aspect 1: at depth 5 the viewport is 10 wide; the limit 0.5 gives 5.
    ParticleSystem& system = Holding("ps", {Vector3f(0, 0, 5)}, 100.0f);
    // The test sets no limit itself, so the expected width rests on the renderer's default of 0.5.
    // Unlimited, the quad would be 100 wide.
    system.GetRenderer()->Render(0, channels);
    const std::vector<ParticleVertex> v = Drawn(0);
    EXPECT_NEAR(5.0f, v[1].position[0] - v[0].position[0], 1e-4f);
    // 2 x 100 x tan 45 degrees = 200.
    EXPECT_NEAR(200.0f, camera->GetViewportWorldWidth(), 1e-3f) << "at the far plane 100";
}

TEST_F(ParticleRendererTest, HorizontalBillboardsAreSquaresOfSideSizeOverRootTwoInTheWorldXZPlane)
{
    ParticleSystem& system = Holding("ps", {Vector3f(0, -1, 5)}, 1.0f);
    system.GetRenderer()->m_RenderMode = ParticleSystemRenderer::kHorizontal;
    system.GetRenderer()->Render(0, channels);
    const std::vector<ParticleVertex> v = Drawn(0);
    Matrix4x4f inverse;
    // The vertices come out in view space; the inverse takes them back to the world, where the
    // plane is simply y = -1, the particle's own height.
    camera->GetWorldToCameraMatrix().InvertAffine(inverse);
    Vector3f world[4];
    for (int k = 0; k < 4; ++k)
    {
        world[k] = inverse.MultiplyPoint3(P(v[k]));
        EXPECT_NEAR(-1.0f, world[k].y, 1e-5f);
        EXPECT_NEAR(0.0f, N(v[k]).x, 1e-5f);
        // The absolute value accepts a normal pointing up or down.
        EXPECT_NEAR(1.0f, std::fabs(N(v[k]).y), 1e-5f) << "the plane's normal";
    }
    // Measures the four sides in turn, with % 4 closing the loop from the last corner to the
    // first. For size 1 each is 1 / root 2 = 0.7071.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(0.70710677f, Magnitude(world[(k + 1) % 4] - world[k]), 1e-5f);
}

TEST_F(ParticleRendererTest, StretchedParticlesReachBackAlongTheirVelocity)
{
    ParticleSystem& system = Holding("ps", {Vector3f(0, 0, 5)}, 1.0f);
    system.GetParticles().velocity[0] = Vector3f(2, 0, 0);
    ParticleSystemRenderer& renderer = *system.GetRenderer();
    renderer.m_RenderMode = ParticleSystemRenderer::kStretched;
    // The two scales add up. At speed 2 the velocity scale gives 0.5 x 2 = 1, and the length scale
    // gives 2 x size 1 = 2 whatever the speed, so the tail is 3 long.
    renderer.m_VelocityScale = 0.5f;
    renderer.m_LengthScale = 2.0f;
    renderer.Render(0, channels);
    const std::vector<ParticleVertex> v = Drawn(0);
    // Tail = head - v (0.5 + 2 x 1 / 2) = head - (3, 0, 0); width along y.
    EXPECT_NEAR(0.0f, v[0].position[0], 1e-5f);
    EXPECT_NEAR(-3.0f, v[1].position[0], 1e-5f);
    EXPECT_NEAR(-3.0f, v[2].position[0], 1e-5f);
    EXPECT_NEAR(1.0f, std::fabs(v[0].position[1] - v[3].position[1]), 1e-5f);
    // The bounds reach the tail too.
    system.PrepareFrame(0.02f);
    system.ComputeBounds(system.GetParticles());
    // The tail at x = -3 is padded by 0.71 times the size. The tolerance of 1e-5 pins the rounded
    // factor 0.71; half a root of 2 (0.7071) would fail.
    EXPECT_NEAR(-3.0f - 0.71f, system.GetState().minBounds.x, 1e-5f);
}

TEST_F(ParticleRendererTest, TheSortsOrderByDepthOrByAge)
{
    const std::vector<Vector3f> positions = {Vector3f(0, 0, 2), Vector3f(0, 0, 9), Vector3f(0, 0, 5)};
    ParticleSystem& system = Holding("ps", positions, 1.0f);
    ParticleSystemRenderer& renderer = *system.GetRenderer();
    // Renders and returns the depth of each quad in the last draw, in draw order. One vertex in
    // four is enough because the corners of a quad share a depth, and the sign is flipped because
    // view space looks along -z.
    auto drawnDepths = [&]() {
        renderer.Render(0, channels);
        std::vector<float> out;
        const std::vector<ParticleVertex> v = Drawn(device->draws.size() - 1);
        for (size_t q = 0; q < v.size(); q += 4)
            out.push_back(-v[q].position[2]);
        return out;
    };
    renderer.m_SortMode = ParticleSystemRenderer::kSortDistance;
    EXPECT_EQ((std::vector<float>{9, 5, 2}), drawnDepths()) << "farthest first";
    // Ages: particle i is 0.01 i old (Fill), set again after the first sort.
    Fill(system, positions, 1.0f);
    // The ages are 0, 0.01 and 0.02 for depths 2, 9 and 5, so Fill's order is already youngest
    // first and has to survive the sort. The youngest-last case below needs it fully reversed.
    renderer.m_SortMode = ParticleSystemRenderer::kSortOldestLast;
    EXPECT_EQ((std::vector<float>{2, 9, 5}), drawnDepths()) << "youngest first, oldest last";
    // Rendering sorts the particle arrays themselves, so they are refilled to start the next mode
    // from the known order.
    Fill(system, positions, 1.0f);
    renderer.m_SortMode = ParticleSystemRenderer::kSortYoungestLast;
    EXPECT_EQ((std::vector<float>{5, 9, 2}), drawnDepths());
}

TEST_F(ParticleRendererTest, SortingMovesEveryArrayAlongThePermutation)
{
    ParticleArrays ps;
    ps.Resize(500);
    // A separate colour array, not ps.color: it is passed to the sort on its own and must follow
    // the same permutation.
    std::vector<ColorRGBA32> colors(500);
    for (size_t i = 0; i < 500; ++i)
    {
        // 7919 and 500 share no factor, so i x 7919 modulo 500 visits each of 0 to 499 once, in
        // scrambled order: 0, 419, 338 and so on. With no equal depths the sorted order is unique,
        // and position, seed and colour all carry the same number, so an array left behind shows
        // up.
        ps.position[i] = Vector3f(0, 0, float((i * 7919) % 500));
        ps.randomSeed[i] = uint32_t((i * 7919) % 500);
        colors[i] = ColorRGBA32(uint8_t(ps.randomSeed[i] % 256), 0, 0, 255);
        ps.lifetime[i] = ps.startLifetime[i] = 1.0f;
        ps.velocity[i] = ps.animatedVelocity[i] = Vector3f();
        ps.rotation[i] = ps.size[i] = 0.0f;
    }
    Matrix4x4f view;
    view.Get(2, 2) = -1.0f;  // depth = -z: the largest z is farthest
    SortParticles(ps, ParticleSystemRenderer::kSortDistance, view, colors.data(), nullptr, nullptr);
    for (size_t i = 0; i < 500; ++i)
    {
        EXPECT_EQ(float(499 - i), ps.position[i].z);
        EXPECT_EQ(uint32_t(499 - i), ps.randomSeed[i]);
        EXPECT_EQ(uint8_t((499 - i) % 256), colors[i].r);
    }
    // Modes past 3 leave the order.
    SortParticles(ps, 7, view, nullptr, nullptr, nullptr);
    EXPECT_EQ(499.0f, ps.position[0].z);
}

TEST_F(ParticleRendererTest, ARendererOfMoreThanAChunkDrawsInChunksOf5333)
{
    std::vector<Vector3f> positions(6000, Vector3f(0, 0, 5));
    ParticleSystem& system = Holding("ps", positions);
    system.GetRenderer()->Render(0, channels);
    ASSERT_EQ(2u, device->draws.size());
    // Each particle is a quad of two triangles, hence 6 indices. The second draw takes the rest:
    // 6000 - 5333 = 667.
    EXPECT_EQ(5333u * 6, device->draws[0].range.indexCount);
    EXPECT_EQ(667u * 6, device->draws[1].range.indexCount);
}

TEST_F(ParticleRendererTest, ABatchGroupsRenderersUpToAChunk)
{
    std::vector<Vector3f> positions(2000, Vector3f(0, 0, 5));
    std::vector<BatchedDraw> draws;
    for (const char* name : {"a", "b", "c"})
    {
        ParticleSystem& system = Holding(name, positions);
        draws.push_back(BatchedDraw{Matrix4x4f(), system.GetRenderer(), 0, 0});
    }
    // Called on the first renderer but draws the whole list. Two systems make 4000 particles,
    // which fits in a chunk of 5333; the third would make 6000, so it starts a new group.
    draws[0].renderer->RenderMultiple(draws.data(), 3, channels, true);
    ASSERT_EQ(2u, device->draws.size()) << "a group of two, then one";
    EXPECT_EQ(4000u * 6, device->draws[0].range.indexCount);
    EXPECT_EQ(2000u * 6, device->draws[1].range.indexCount);
    // The lone third renderer counts neither as a batch nor as a batched object.
    EXPECT_EQ(1, device->GetFrameStats().dynamicBatches);
    EXPECT_EQ(2, device->GetFrameStats().dynamicBatchedObjects);

    // One alone past a chunk draws itself in chunks.
    device->draws.clear();
    std::vector<Vector3f> many(6000, Vector3f(0, 0, 5));
    ParticleSystem& big = Holding("big", many);
    BatchedDraw single{Matrix4x4f(), big.GetRenderer(), 0, 0};
    big.GetRenderer()->RenderMultiple(&single, 1, channels, true);
    EXPECT_EQ(2u, device->draws.size());
}

TEST_F(ParticleRendererTest, AChildWithoutARendererIsDrawnWithItsParentAtItsWorldPositions)
{
    ParticleSystem& parent = Holding("parent", {Vector3f(0, 0, 5)});
    Transform* parentTransform = parent.GetGameObject().QueryComponent<Transform>();
    ParticleSystem& child = MakeSystem("child", Vector3f(3, 0, 0), parentTransform);
    // Removing the child's renderer is what hands its particles to the parent; MakeSystem gives
    // each system one.
    DestroyObjectChecked(child.GetRenderer());
    ASSERT_EQ(nullptr, child.GetRenderer());
    child.GetSettings().moveWithTransform = true;
    // Its bounds come from its settings (closed-form capable): a point at its origin.
    child.GetShapeModule().enabled = false;
    child.GetInitialModule().startSpeed.SetConstant(0.0f);
    // These positions are local to the child, since moveWithTransform is on. Fill also stores the
    // child's matrices, which carry the offset of 3 along x.
    Fill(child, {Vector3f(0, 1, 4)}, 1.0f);
    EXPECT_EQ(2u, parent.GetRenderer()->CountParticles());
    parent.GetRenderer()->Render(0, channels);
    ASSERT_EQ(1u, device->draws.size());
    const std::vector<ParticleVertex> v = Drawn(0);
    // Two quads in a single draw, the parent's in vertices 0 to 3 and the child's from 4.
    ASSERT_EQ(8u, v.size());
    // The child's local (0, 1, 4) at (3, 0, 0) is world (3, 1, 4): view (3, 1, -4).
    EXPECT_EQ(Vector3f(3, 1, -4) + Vector3f(-0.5f, 0.5f, 0), P(v[4]));

    // The parent's bounds take in the child's.
    parent.ComputeBounds(parent.GetParticles());
    child.ComputeBounds(child.GetParticles());
    // Both systems' bounds are computed before this call, which merges the child's into the
    // parent's renderer. The parent alone would end at x = 0.71; the child at x = 3 moves the edge
    // to 3.71.
    parent.CompleteFrame();
    const AABB& bounds = parent.GetRenderer()->GetLocalAABB();
    EXPECT_NEAR(3.0f + 0.71f, bounds.m_Center.x + bounds.m_Extent.x, 1e-4f);
}

// ---- mesh particles

// A one-submesh triangle mesh; normals only when given.
Mesh& MakeMesh(const std::vector<Vector3f>& positions, const std::vector<uint16_t>& indices,
               const std::vector<Vector3f>& normals = {})
{
    auto& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh.SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
    if (!normals.empty())
        mesh.SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so can't be
    // used in a function that returns one.
    EXPECT_TRUE(mesh.SetTrianglesUInt16(indices.data(), static_cast<uint32_t>(indices.size()), 0, kPrimitiveTriangles));
    return mesh;
}

// n vertices on a line and m indices walking them.
Mesh& MakeBigMesh(uint32_t n, uint32_t m)
{
    // The triangles have no area; callers care about the vertex and index counts alone. n must be
    // above 0 for the modulo and at most 65536 for the 16-bit indices. With m below n the later
    // vertices are left unreferenced but still count.
    std::vector<Vector3f> positions(n);
    for (uint32_t v = 0; v < n; ++v)
        positions[v] = Vector3f(float(v), 0, 0);
    std::vector<uint16_t> indices(m);
    for (uint32_t k = 0; k < m; ++k)
        indices[k] = static_cast<uint16_t>(k % n);
    return MakeMesh(positions, indices);
}

class MeshParticleTest : public ParticleRendererTest
{
protected:
    // Puts count particles at the same point and fills the mesh slots from the first. The mesh
    // cache is rebuilt after the slots are assigned, and a test that later swaps a mesh has to
    // rebuild it again.
    ParticleSystem& MeshHolding(const std::vector<Mesh*>& meshes, size_t count, float size = 1.0f)
    {
        ParticleSystem& system = Holding("meshes", std::vector<Vector3f>(count, Vector3f(0, 0, 5)), size);
        ParticleSystemRenderer& renderer = *system.GetRenderer();
        renderer.m_RenderMode = ParticleSystemRenderer::kMeshMode;
        for (size_t k = 0; k < meshes.size(); ++k)
            renderer.m_Meshes[k] = PPtr<Mesh>(meshes[k]);
        renderer.RebuildMeshCache();
        system.PrepareFrame(0.0f);  // the axes of rotation
        return system;
    }
    // Sums over the draws since the list was last cleared, so the result doesn't depend on how the
    // particles were split into batches.
    size_t DrawnVertices() const
    {
        size_t total = 0;
        for (const RecordingGfxDevice::DrawnRange& draw : device->draws)
            total += draw.range.vertexCount;
        return total;
    }
};

TEST_F(MeshParticleTest, EachVertexIsTurnedAboutTheAxisScaledAndTinted)
{
    Mesh& mesh = MakeMesh({Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)}, {0, 1, 2},
                          {Vector3f(1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 0)});
    ParticleSystem& system = MeshHolding({&mesh}, 1, 2.0f);
    ParticleArrays& ps = system.GetParticles();
    ps.position[0] = Vector3f(1, 2, 5);
    ps.rotation[0] = 1.5707964f;
    ps.axisOfRotation[0] = Vector3f(0, 0, 3);  // normalised
    system.GetRenderer()->Render(0, channels);
    ASSERT_EQ(1u, device->draws.size());
    const RecordingGfxDevice::DrawnRange& draw = device->draws[0];
    EXPECT_EQ(3u, draw.range.indexCount);
    // Position, normal, colour: the mesh has no coordinates and no tangents.
    ASSERT_EQ(28u, draw.stride);
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(draw.vertices);
    // Mirrors the 28-byte stride: 12 for the position, 12 for the normal, 4 for the colour. The
    // copies below rely on this layout.
    struct Vertex
    {
        Vector3f position, normal;
        ColorRGBA32 color;
    } v[3];
    ASSERT_GE(bytes.size(), (draw.range.baseVertex + 3) * 28u);
    std::memcpy(v, bytes.data() + draw.range.baseVertex * 28u, sizeof(v));
    // Scale, then turn, then move, with a quarter turn about z. Vertex (1, 0, 0) becomes (2, 0,
    // 0), then (0, 2, 0), then (1, 4, 5). The third lies on the axis and is merely scaled and
    // moved, to (1, 2, 7). Unlike the billboards, these are world positions, so z stays positive.
    const Vector3f expected[3] = {Vector3f(1, 4, 5), Vector3f(-1, 2, 5), Vector3f(1, 2, 7)};
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(expected[k].x, v[k].position.x, 1e-5f) << k;
        EXPECT_NEAR(expected[k].y, v[k].position.y, 1e-5f) << k;
        EXPECT_NEAR(expected[k].z, v[k].position.z, 1e-5f) << k;
        // The normal (1, 0, 0) turns to (0, 1, 0) and keeps length 1: the particle's size of 2
        // doesn't scale it.
        EXPECT_NEAR(1.0f, v[k].normal.y, 1e-5f) << "the normal turned with the particle";
        EXPECT_EQ(ps.color[0], v[k].color) << "a mesh without colours shows the particle's";
    }

    // Without normals in the mesh the shader still gets them: zeros.
    device->draws.clear();
    Mesh& bare = MakeMesh({Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)}, {0, 1, 2});
    system.GetRenderer()->m_Meshes[0] = PPtr<Mesh>(&bare);
    system.GetRenderer()->RebuildMeshCache();
    system.GetRenderer()->Render(0, channels);
    ASSERT_EQ(1u, device->draws.size());
    std::memcpy(v, RecordingGfxDevice::BufferBytes(device->draws[0].vertices).data() +
                       device->draws[0].range.baseVertex * 28u,
                sizeof(v));
    EXPECT_EQ(Vector3f(0, 0, 0), v[1].normal);
}

TEST_F(MeshParticleTest, BatchesCloseAtTheirIndexAndVertexLimits)
{
    // The first case closes on indices: six copies hold 36000 of them but just 18000 vertices,
    // well under the 60000 the second case reaches. The second closes on vertices: a fourth copy
    // would make 80000, beyond what 16-bit indices can address.
    const struct
    {
        uint32_t vertices, indices;
        size_t perBatch;
    } cases[] = {{3000, 6000, 6}, {20000, 3000, 3}};
    for (const auto& c : cases)
    {
        device->draws.clear();
        ParticleSystem& system = MeshHolding({&MakeBigMesh(c.vertices, c.indices)}, 12);
        system.GetRenderer()->Render(0, channels);
        // Twelve particles divide evenly in both cases, giving 2 and 4 draws, so the first draw is
        // a full batch.
        ASSERT_EQ(12 / c.perBatch, device->draws.size()) << c.vertices;
        EXPECT_EQ(c.perBatch * c.indices, device->draws[0].range.indexCount) << c.vertices;
        EXPECT_EQ(c.perBatch * c.vertices, device->draws[0].range.vertexCount) << c.vertices;
        // The second copy's indices follow the first copy's vertices.
        EXPECT_EQ(c.vertices, device->draws[0].indices[c.indices]);
    }
    // More vertices than a batch holds (as a file may give; the setters
    // refuse them): left out of the cache, nothing drawn.
    device->draws.clear();
    auto& huge = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    // Sizes the vertex data directly, with positions as its sole channel. The triangle below uses
    // small, valid indices, so it is the vertex count that keeps the mesh out of the cache.
    ASSERT_TRUE(huge.ResizeVertices(70000, 1u << kShaderChannelVertex));
    const uint16_t triangle[3] = {0, 1, 2};
    ASSERT_TRUE(huge.SetTrianglesUInt16(triangle, 3, 0, kPrimitiveTriangles));
    ParticleSystem& system = MeshHolding({&huge}, 2);
    EXPECT_EQ(0, system.GetRenderer()->GetMeshCacheCount());
    system.GetRenderer()->Render(0, channels);
    EXPECT_TRUE(device->draws.empty());
}

TEST_F(MeshParticleTest, TwoMeshesShareTheParticlesUntilTheFirstIsDeleted)
{
    Mesh& three = MakeMesh({Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)}, {0, 1, 2});
    Mesh& four = MakeMesh({Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(1, 1, 1)}, {0, 1, 2, 1, 2, 3});
    ParticleSystem& system = MeshHolding({&three, &four}, 1000);
    // Replaces Fill's consecutive seeds. Multiplying by an odd number modulo 2^32 spreads them
    // over the whole range and keeps them distinct, so the two meshes get a fair split.
    for (size_t i = 0; i < 1000; ++i)
        system.GetParticles().randomSeed[i] = uint32_t(i) * 2654435761u;
    ASSERT_EQ(2, system.GetRenderer()->GetMeshCacheCount());
    system.GetRenderer()->Render(0, channels);
    const size_t total = DrawnVertices();
    // Each particle draws 3 or 4 vertices, so the total is 3000 plus one for each particle showing
    // the larger mesh. An even split would give 3500 and so 500 here; the bounds allow for chance.
    const size_t fours = total - 3000;
    EXPECT_GT(fours, 400u);
    EXPECT_LT(fours, 600u);
    device->draws.clear();
    system.GetRenderer()->Render(0, channels);
    EXPECT_EQ(total, DrawnVertices()) << "each particle keeps its mesh";

    device->draws.clear();
    // Deleting the mesh must empty its cache entry at once, without a rebuild. The second mesh is
    // still alive, yet nothing is drawn, not even for the particles that showed it.
    DestroySingleObject(&three);
    EXPECT_EQ(nullptr, system.GetRenderer()->GetCachedMesh(0));
    system.GetRenderer()->Render(0, channels);
    EXPECT_TRUE(device->draws.empty()) << "the walk stops at the emptied first entry";
}
}  // namespace
}  // namespace orvex::test

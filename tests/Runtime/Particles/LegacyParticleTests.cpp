// The legacy particles: the emitter's frame and list, the ellipsoid and mesh
// shapes, the animator, the renderer's quads and bounds, the world collider
// against a floor, and the six classes through every transfer backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

// The managed particle value carries the native fields in the same order.
static_assert(offsetof(OrvexEngine::Particle, m_Velocity) == offsetof(Particle, velocity) &&
                  offsetof(OrvexEngine::Particle, m_Size) == offsetof(Particle, size) &&
                  offsetof(OrvexEngine::Particle, m_StartEnergy) == offsetof(Particle, startEnergy) &&
                  offsetof(OrvexEngine::Particle, m_Color) == offsetof(Particle, color),
              "the managed particle's layout");

namespace orvex::test
{
namespace
{
// The comma expression runs the registration while statics are initialised and then yields true.
// SetUp asserts the constant, so each test on the fixture depends on it before it produces a Mesh
// or a MeshFilter by class ID.
const bool g_LegacyMeshClassesRegistered = (RegisterMeshClasses(), true);

// A floor at y = 0 on layer 0, hit from above; counts the casts.
class FloorRaycast : public IRaycast
{
public:
    // Handed out as the collider of each hit. The pointer is borrowed, so the object has to
    // outlive the casts.
    Object* floor = nullptr;
    // Raised on entry, before any rejection, so a cast stopped by the mask or the direction counts
    // too. Zero therefore means that Raycast was not called at all.
    int casts = 0;
    bool Raycast(const Ray& ray, float distance, uint32_t layerMask, RaycastHit& hit) override
    {
        ++casts;
        // Negating the "less than" also turns away a NaN direction. An origin exactly on the floor
        // still passes and hits at t = 0; one below it misses, as the floor is one-sided.
        if ((layerMask & 1u) == 0 || !(ray.m_Direction.y < 0.0f) || ray.m_Origin.y < 0.0f)
            return false;
        // The t at which origin.y + t * direction.y reaches 0: from y = 0.5 straight down at unit
        // length, t = 0.5. It equals a distance only for a unit direction, which the comparison
        // with distance and hit.distance both rely on.
        const float t = -ray.m_Origin.y / ray.m_Direction.y;
        if (t > distance)
            return false;
        hit.point = ray.m_Origin + ray.m_Direction * t;
        hit.normal = Vector3f(0.0f, 1.0f, 0.0f);
        hit.distance = t;
        hit.collider = floor;
        return true;
    }
    // Hits name a collider but no game object, so whoever asks for one here has to cope with null.
    GameObject* GetHitGameObject(const RaycastHit&) override { return nullptr; }
};

// Shared base of the emitter, shape, animator and storage tests, and of the renderer and collider
// fixtures below. It fixes the random seeds, builds emitters whose output can be worked out by
// hand, and steps them either directly through UpdateEmitter or through the frame hook with Tick.
class LegacyParticleTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_LegacyMeshClassesRegistered);
        ParticleTest::SetUp();
        // The legacy code draws from four separate generators. Seeding each one before every test
        // makes the draws independent of the tests that ran earlier, which the statistical
        // tolerances below count on.
        GetLegacyAnimatorRandom().SetSeed(2);
        GetLegacyEmitterRandom().SetSeed(3);
        GetLegacyMeshRandom().SetSeed(4);
        GetLegacyEmissionRandom().SetSeed(5);
    }
    void TearDown() override
    {
        // The collider fixture installs a pointer to its own member as the global raycast. It has
        // to be taken out here, before the fixture and that member are destroyed.
        SetIRaycast(nullptr);
        ParticleTest::TearDown();
    }
    template<class T>
    T& Add(GameObject& go)
    {
        // The cast is unchecked: T::kClassID must name T itself, or the reference would be to the
        // wrong type.
        return *static_cast<T*>(AddComponent(go, T::kClassID));
    }
    // An ellipsoid emitter of a point (no shell), with the given rates.
    EllipsoidParticleEmitter& PointEmitter(const char* name, float emission, float energy)
    {
        GameObject& go = MakeGameObject(name);
        auto& e = Add<EllipsoidParticleEmitter>(go);
        // A zero ellipsoid collapses each spawn point onto the emitter's origin, and equal minimum
        // and maximum leave nothing random in rate or energy. Tests that want a spread widen the
        // fields afterwards.
        e.m_Ellipsoid = Vector3f(0, 0, 0);
        e.m_MinEmission = e.m_MaxEmission = emission;
        e.m_MinEnergy = e.m_MaxEnergy = energy;
        return e;
    }
    // A frame of exactly 1/rate through the legacy hook.
    void Tick(int rate)
    {
        clocks->SetCaptureFramerate(rate);
        clocks->Update();
        // A first update may yield less than the wanted step after the rate changes; below half of
        // it the clock is advanced once more. For a rate of 10000 the step is 0.0001 s and the
        // threshold 0.00005 s.
        if (clocks->GetDeltaTime() < 0.5f / rate)
            clocks->Update();
        ParticleEmitter::UpdateAllEmitters();
    }
    // A particle at the very start of its life: energy equals startEnergy. Value initialisation
    // covers the fields not set here, such as the rotation, which the quad tests expect to begin
    // at 0.
    static Particle Make(const Vector3f& position, const Vector3f& velocity, float size = 1.0f, float energy = 5.0f)
    {
        Particle p{};
        p.position = position;
        p.velocity = velocity;
        p.size = size;
        p.energy = p.startEnergy = energy;
        p.color = ColorRGBA32(255, 255, 255, 255);
        return p;
    }
    // The index data is 16 bit, so a mesh built here can address at most 65536 vertices. The
    // topology decides whether the emitter reads the indices as separate triangles or as a strip.
    Mesh& MakeMesh(const std::vector<Vector3f>& positions, const std::vector<uint16_t>& indices, int topology)
    {
        auto& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        mesh.SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
        mesh.SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, topology, Mesh::kIndices16Bit);
        return mesh;
    }
};

// ---- the emitter

TEST_F(LegacyParticleTest, TheAccumulatorCarriesFractionsAndTheFrameHookSkipsTinySteps)
{
    EllipsoidParticleEmitter& e = PointEmitter("acc", 100.0f, 2.0f);
    // Each step adds 100 * 0.016 = 1.6 to the accumulator and emits its whole part: 1.6 gives 1
    // and leaves 0.6, 2.2 gives 2 and leaves 0.2, 1.8 gives 1 and leaves 0.8, 2.4 gives 2 and
    // leaves 0.4. The totals are 1, 3, 4 and 6.
    const float expectedRest[] = {0.6f, 0.2f, 0.8f, 0.4f};
    const size_t expectedCount[] = {1, 3, 4, 6};
    for (int frame = 0; frame < 4; ++frame)
    {
        ParticleEmitter::UpdateEmitter(e, 0.016f);
        EXPECT_EQ(expectedCount[frame], e.GetParticles().size()) << frame;
        EXPECT_NEAR(expectedRest[frame], e.m_EmissionAccumulator, 1e-4f) << frame;
    }
    // 100 per second living 2 s make 200 particles alive at once, and room for them is reserved
    // ahead of need.
    EXPECT_GE(e.GetParticles().capacity(), 200u);

    // Below 1e-4 s nothing steps; at 1e-4 s every listed emitter does.
    const size_t before = e.GetParticles().size();
    Tick(10001);
    EXPECT_EQ(before, e.GetParticles().size());
    // One step of 0.0001 s adds just 0.01, so the accumulator is set close to 1: 0.995 + 0.01
    // passes 1 and emits exactly one particle. From the 0.4 left above, the step would emit none
    // and the test could not see it.
    e.m_EmissionAccumulator = 0.995f;
    Tick(10000);
    EXPECT_EQ(before + 1, e.GetParticles().size());
}

TEST_F(LegacyParticleTest, AOneShotBurstIsCutAtTheMaximumAndDoesNotRepeatWhileParticlesLive)
{
    // For a one-shot emitter the emission is a count, not a rate: as a rate, 20000 over 0.02 s
    // would give 400 particles and stay under the maximum.
    EllipsoidParticleEmitter& e = PointEmitter("burst", 20000.0f, 1.0f);
    e.m_OneShot = true;
    ParticleEmitter::UpdateEmitter(e, 0.02f);
    EXPECT_EQ(ParticleEmitter::kMaxParticles, e.GetParticles().size());
    // Shrinking keeps the first ten particles as they were, so nothing uninitialised is exposed.
    // Ten live ones are enough to hold the next burst back.
    e.GetParticles().resize_uninitialized(10);
    ParticleEmitter::UpdateEmitter(e, 0.02f);
    EXPECT_EQ(10u, e.GetParticles().size());
    // Energies come out of [min, max] clamped: a negative draw lives one step.
    e.m_MinEnergy = -5.0f;
    e.m_MaxEnergy = 3.0f;
    // An empty list is what lets the one-shot burst again, now with the new energy range. Five
    // eighths of the draws from -5 to 3 are negative, so a large share of the burst must come out
    // clamped to 0.
    e.GetParticles().clear_keep_capacity();
    ParticleEmitter::UpdateEmitter(e, 0.02f);
    int clamped = 0;
    for (const Particle& p : e.GetParticles())
    {
        EXPECT_GE(p.startEnergy, 0.0f);
        if (p.startEnergy == 0.0f)
        {
            ++clamped;
            // A new particle's energy is its start energy plus the step plus 0.001: 0 + 0.02 +
            // 0.001. The surplus carries even a zero draw through the step it is born in.
            EXPECT_FLOAT_EQ(0.021f, p.energy);
        }
    }
    EXPECT_GT(clamped, 1000);
}

TEST_F(LegacyParticleTest, AMovingEmitterSpreadsItsParticlesAndLendsThemItsVelocity)
{
    EllipsoidParticleEmitter& e = PointEmitter("mover", 100.0f, 1.0f);
    Transform& t = *e.GetGameObject().QueryComponent<Transform>();
    // Moved before its first emission: no velocity is inherited.
    t.SetPosition(Vector3f(3, 0, 0));
    // The first update has no earlier position to measure from, so the 3 units moved do not count
    // as motion. 100 per second over 0.1 s gives the ten particles.
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    ASSERT_EQ(10u, e.GetParticles().size());
    for (const Particle& p : e.GetParticles())
    {
        EXPECT_EQ(Vector3f(0, 0, 0), p.velocity);
        EXPECT_FLOAT_EQ(3.0f, p.position.x);
    }
    e.GetParticles().clear_keep_capacity();
    // This step makes the origin the remembered position, and its particles are thrown away. The
    // next move is then measured cleanly from 0 to 10.
    t.SetPosition(Vector3f(0, 0, 0));
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    e.GetParticles().clear_keep_capacity();
    t.SetPosition(Vector3f(10, 0, 0));
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    ASSERT_EQ(10u, e.GetParticles().size());
    float lo = 100.0f, hi = -100.0f;
    for (const Particle& p : e.GetParticles())
    {
        // 10 units in 0.1 s is 100 units per second, of which the default scale hands on a
        // twentieth: 5. One step at that speed covers 0.5, hence the upper limit of 10.5 on the
        // positions.
        EXPECT_NEAR(5.0f, p.velocity.x, 1e-4f);
        lo = std::min(lo, p.position.x);
        hi = std::max(hi, p.position.x);
        EXPECT_GE(p.position.x, 0.0f);
        EXPECT_LE(p.position.x, 10.5f);
    }
    EXPECT_GT(hi - lo, 3.0f) << "spread along the segment";

    // Local space: spawn from the local origin, world velocity turned into the frame.
    e.GetParticles().clear_keep_capacity();
    e.m_UseWorldSpace = false;
    e.m_WorldVelocity = Vector3f(1, 0, 0);
    // A quarter turn about Y carries the local z axis onto world x, so a world velocity of (1, 0,
    // 0) reads as (0, 0, 1) in the emitter's frame. The emitter has not moved since the last
    // update, so no inherited velocity mixes in.
    t.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.5707964f));
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    ASSERT_FALSE(e.GetParticles().empty());
    const Particle& p = e.GetParticles()[0];
    EXPECT_NEAR(0.0f, p.velocity.x, 1e-5f);
    EXPECT_NEAR(1.0f, p.velocity.z, 1e-5f);
    // The bound leaves room for one step at speed 1, which is 0.1. A spawn point taken in world
    // space would lie about 10 away.
    EXPECT_LE(Magnitude(p.position), 0.11f);
}

TEST_F(LegacyParticleTest, ADeactivatedEmitterRejoinsTheListAtItsTail)
{
    EllipsoidParticleEmitter& a = PointEmitter("a", 10.0f, 1.0f);
    EllipsoidParticleEmitter& b = PointEmitter("b", 10.0f, 1.0f);
    EllipsoidParticleEmitter& c = PointEmitter("c", 10.0f, 1.0f);
    // Counting from the end allows for emitters listed before these three. New ones join at the
    // tail, so a, b and c take the last three places in the order they were made.
    const size_t base = ParticleEmitter::CountListed() - 3;
    ASSERT_EQ(&a, ParticleEmitter::GetListed(base));
    // Deactivation unlinks the emitter at once and moves the others up. Activation adds it as if
    // it were new, so the order becomes b, c, a, and the update order changes with it.
    a.GetGameObject().SetActive(false);
    EXPECT_FALSE(a.IsListed());
    EXPECT_EQ(&b, ParticleEmitter::GetListed(base));
    a.GetGameObject().SetActive(true);
    EXPECT_EQ(&b, ParticleEmitter::GetListed(base));
    EXPECT_EQ(&c, ParticleEmitter::GetListed(base + 1));
    EXPECT_EQ(&a, ParticleEmitter::GetListed(base + 2));
}

// ---- the shapes

TEST_F(LegacyParticleTest, EllipsoidPointsFillTheShellAndTangentVelocityPointsAroundOrOut)
{
    struct Case
    {
        Vector3f ellipsoid;
        float range;
        Vector3f tangent;
    };
    // The cases in turn: the filled unit sphere, its surface with a velocity pointing outwards,
    // and the surface of a stretched ellipsoid with a velocity around the Y axis. Each emits 2000
    // * 0.1 = 200 particles.
    const Case cases[] = {{Vector3f(1, 1, 1), 0.0f, Vector3f(0, 0, 0)},
                          {Vector3f(1, 1, 1), 1.0f, Vector3f(0, 0, 1)},
                          {Vector3f(2, 1, 1), 1.0f, Vector3f(1, 0, 0)}};
    for (const Case& c : cases)
    {
        EllipsoidParticleEmitter& e = PointEmitter("shell", 2000.0f, 1.0f);
        e.m_Ellipsoid = c.ellipsoid;
        e.m_MinEmitterRange = c.range;
        e.m_TangentVelocity = c.tangent;
        ParticleEmitter::UpdateEmitter(e, 0.1f);
        ASSERT_EQ(200u, e.GetParticles().size());
        int inner = 0;
        float maxX = 0.0f;
        for (const Particle& p : e.GetParticles())
        {
            const Vector3f o = p.position;
            // Dividing by the half axes maps the ellipsoid onto the unit sphere, so one radius
            // test serves all the cases.
            const Vector3f unit(o.x / c.ellipsoid.x, o.y / c.ellipsoid.y, o.z / c.ellipsoid.z);
            const float r = Magnitude(unit);
            maxX = std::max(maxX, std::fabs(o.x));
            EXPECT_LE(r, 1.0f + 1e-5f);
            if (c.range == 1.0f)
            {
                EXPECT_NEAR(1.0f, r, 1e-5f);
            }
            // 0.7937 cubed is 0.5, so about 100 of 200 points belong inside. Drawing the radius
            // itself uniformly would put some 159 there, well outside the tolerance of 30.
            inner += r < 0.7937f;  // half the volume lies inside radius 2^(-1/3)
            if (c.tangent.z != 0.0f)
            {
                EXPECT_NEAR(0.0f, Magnitude(p.velocity - o / Magnitude(o)), 1e-4f) << "out from the centre";
            }
            if (c.tangent.x != 0.0f)
            {
                const float l = std::sqrt(o.x * o.x + o.z * o.z);
                // Near the poles the distance from the Y axis goes to 0 and the direction around
                // it is undefined, so those points are left out instead of being divided by almost
                // nothing.
                if (l > 1e-3f)
                {
                    EXPECT_NEAR(0.0f, Magnitude(p.velocity - Vector3f(o.z, 0, -o.x) / l), 1e-4f);
                }
            }
        }
        if (c.range == 0.0f)
        {
            EXPECT_NEAR(100, inner, 30) << "uniform in volume";
        }
        if (c.ellipsoid.x == 2.0f)
        {
            // A point on the unit sphere could not pass 1, so this shows that the x half axis of 2
            // really scales the positions.
            EXPECT_GT(maxX, 1.5f);
        }
    }
}

TEST_F(LegacyParticleTest, ASystematicMeshEmitterWalksTheVerticesAcrossFrames)
{
    // Each vertex has its index plus one as x, so a particle's x tells which vertex it came from.
    Mesh& mesh = MakeMesh({Vector3f(1, 0, 0), Vector3f(2, 0, 0), Vector3f(3, 0, 0), Vector3f(4, 0, 0)},
                          {0, 1, 2, 0, 2, 3}, kPrimitiveTriangles);
    GameObject& go = MakeGameObject("mesh");
    auto& e = Add<MeshParticleEmitter>(go);
    // The object's mesh filter hands its mesh over.
    Add<MeshFilter>(go).SetSharedMesh(PPtr<Mesh>(&mesh));
    ASSERT_EQ(&mesh, static_cast<Mesh*>(e.m_Mesh));
    e.m_Systematic = true;
    // One shot again makes the emission a count: six particles in one update, whatever the step.
    e.m_OneShot = true;
    e.m_MinEmission = e.m_MaxEmission = 6.0f;
    ParticleEmitter::UpdateEmitter(e, 0.02f);
    ASSERT_EQ(6u, e.GetParticles().size());
    // Six particles over four vertices wrap once: indices 0, 1, 2, 3, 0, 1. The next vertex is 2,
    // and the emitter keeps that index between updates.
    const float expected[] = {1, 2, 3, 4, 1, 2};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(expected[i], e.GetParticles()[i].position.x) << i;
    EXPECT_EQ(2, e.m_VertexIndex);

    // Normal velocity along unit normals, scaled by the transform.
    std::vector<Vector3f> normals(4, Vector3f(0, 1, 0));
    mesh.SetNormals(normals.data(), 4);
    e.m_MinNormalVelocity = e.m_MaxNormalVelocity = 2.0f;
    go.QueryComponent<Transform>()->SetLocalScale(Vector3f(1, 3, 1));
    e.GetParticles().clear_keep_capacity();
    ParticleEmitter::UpdateEmitter(e, 0.02f);
    ASSERT_FALSE(e.GetParticles().empty());
    // The y scale of 3 does not reach the speed: the normal is brought back to unit length after
    // the transform, so the result is 2 and not 6.
    EXPECT_NEAR(2.0f, e.GetParticles()[0].velocity.y, 1e-5f);
    EXPECT_FLOAT_EQ(3.0f, e.GetParticles()[0].position.x) << "the next frame starts at vertex 2";
}

TEST_F(LegacyParticleTest, TrianglesAndStripsPlaceParticlesOnlyOnRealTriangles)
{
    const std::vector<Vector3f> corners = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
    struct Case
    {
        std::vector<uint16_t> indices;
        int topology;
        bool placed;  // false: everything at the fallback point
    };
    // The strip 0 0 1 2 holds the degenerate triangle 0 0 1 and the real one 0 1 2, so one must be
    // passed over. In 0 0 1 1 both are degenerate, and two indices make no triangle at all; those
    // two cases end at the fallback point, the origin.
    const Case cases[] = {{{0, 1, 2, 1, 3, 2}, kPrimitiveTriangles, true},
                          {{0, 0, 1, 2}, kPrimitiveTriangleStrip, true},
                          {{0, 0, 1, 1}, kPrimitiveTriangleStrip, false},
                          {{0, 1}, kPrimitiveTriangles, false}};
    for (const Case& c : cases)
    {
        Mesh& mesh = MakeMesh(corners, c.indices, c.topology);
        auto& e = Add<MeshParticleEmitter>(MakeGameObject("tri"));
        e.m_Mesh = PPtr<Mesh>(&mesh);
        e.m_InterpolateTriangles = true;
        e.m_MinEmission = e.m_MaxEmission = 500.0f;
        ParticleEmitter::UpdateEmitter(e, 0.1f);
        ASSERT_EQ(50u, e.GetParticles().size());
        for (const Particle& p : e.GetParticles())
        {
            // Particles without a usable triangle are still born with a normal life; the fallback
            // concerns their position.
            EXPECT_GT(p.energy, 0.0f);
            EXPECT_EQ(0.0f, p.position.z);
            EXPECT_TRUE(p.position.x >= 0.0f && p.position.x <= 1.0f && p.position.y >= 0.0f &&
                        p.position.y <= 1.0f);
            if (!c.placed)
            {
                EXPECT_EQ(Vector3f(0, 0, 0), p.position);
            }
            else if (c.topology == kPrimitiveTriangleStrip)
            {
                // Corners 0 and 1 both lie on y = 0, so a point taken from the triangle 0 0 1
                // would have y = 0 exactly.
                EXPECT_GT(p.position.y, 0.0f) << "never on the degenerate triangle 0 0 1";
            }
        }
    }
}

// ---- the animator

TEST_F(LegacyParticleTest, TheAnimatorAgesFadesPushesDampsAndRemoves)
{
    auto& e = PointEmitter("anim", 10.0f, 1.0f);
    // With emission off the list holds just the particles pushed by hand, and their indices can be
    // relied on.
    e.m_Emit = false;
    auto& a = Add<ParticleAnimator>(e.GetGameObject());
    a.m_Force = Vector3f(0, -10, 0);
    ParticleArray& ps = e.GetParticles();
    ps.push_back(Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1.0f, 5.0f));
    Particle fresh = Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1.0f, 4.0f);
    // The energy a particle with 4 s to live has when emitted in a step of 0.125 s, including the
    // 0.001 surplus. After the step 4.001 remains, still above its start energy, which must not
    // lead to a colour before key 0.
    fresh.energy = 4.001f + 0.125f;
    ps.push_back(fresh);
    Particle half = Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1.0f, 4.0f);
    // After the step 2 of 4 s remain, and half a life falls exactly on colour key 2.
    half.energy = 2.125f;
    ps.push_back(half);
    Particle dying = Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1.0f, 4.0f);
    dying.energy = 0.125f;
    ps.push_back(dying);
    Particle surviving = dying;
    surviving.energy = 0.1251f;
    ps.push_back(surviving);
    // The step of 0.125 is exact in binary, so the results can be compared for equality and the
    // dying particle reaches exactly 0.
    ParticleEmitter::UpdateEmitter(e, 0.125f);
    ASSERT_EQ(4u, ps.size()) << "exactly 0 dies, 0.0001 survives";
    EXPECT_EQ(-1.25f, ps[0].velocity.y);
    // The velocity is updated first and the position then uses the new one: -10 * 0.125 = -1.25,
    // and -1.25 * 0.125 = -0.15625. The other order would leave the position at 0.
    EXPECT_EQ(-0.15625f, ps[0].position.y);
    EXPECT_EQ(Lerp8(a.m_ColorAnimation[1], a.m_ColorAnimation[0], 255), ps[1].color) << "one step short of key 0";
    EXPECT_EQ(a.m_ColorAnimation[2], ps[2].color);

    // Damping 0.5 halves velocities each second; stop simulation freezes all.
    a.m_Force = Vector3f(0, 0, 0);
    a.m_Damping = 0.5f;
    ps[0].velocity = Vector3f(4, 0, 0);
    ps[0].energy = 10.0f;
    // Velocities are multiplied by the damping raised to the step, here 0.5 to the power 1, so 4
    // becomes 2. The step also uses up the particle that had 0.0001 s left, which is why the count
    // is taken after it.
    ParticleAnimator::AnimateParticles(a, ps, e.GetInfo(), 1.0f);
    EXPECT_FLOAT_EQ(2.0f, ps[0].velocity.x);
    a.m_StopSimulation = true;
    const Vector3f boundsMin = e.GetInfo().boundsMin;
    const size_t count = ps.size();
    // Of the particles left one has about 1 s to live, so a step of 5 s would remove it if the
    // simulation were running.
    ParticleEmitter::UpdateEmitter(e, 5.0f);
    EXPECT_EQ(count, ps.size());
    EXPECT_EQ(boundsMin, e.GetInfo().boundsMin);

    // Size growth: the largest size a particle can reach.
    a.m_StopSimulation = false;
    a.m_SizeGrow = 1.0f;
    e.m_MaxSize = 2.0f;
    e.m_MaxEnergy = 3.0f;
    ps.clear_keep_capacity();
    ps.push_back(Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    // Size grows by the factor 1 + 1 each second over the longest life of 3 s: 2 * 2 * 2 * 2 = 16.
    // It comes from the limits of the emitter and not from the particle in the list, whose size is
    // 1.
    EXPECT_FLOAT_EQ(16.0f, e.GetInfo().maxParticleSize);
}

TEST_F(LegacyParticleTest, AnAutodestructingOneShotDestroysItsObjectAfterItsLastParticle)
{
    auto& e = PointEmitter("once", 10.0f, 1.0f);
    e.m_OneShot = true;
    auto& a = Add<ParticleAnimator>(e.GetGameObject());
    a.m_Autodestruct = ParticleAnimator::kAutodestructOn;
    // The ID is kept because the object goes away during the loop; looking it up is a valid test
    // afterwards, while the references e and a are not.
    const InstanceID id = e.GetGameObject().GetInstanceID();
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    EXPECT_EQ(10u, e.GetParticles().size());
    // The first particles move the setting from on to armed. Without that step an emitter that has
    // not burst yet would look the same as one whose particles are all gone.
    EXPECT_EQ(ParticleAnimator::kAutodestructArmed, a.m_Autodestruct);
    // About 1.001 s of life remain after the first update, so the particles run out in the
    // eleventh step of 0.1 s and twelve are enough. The lookup in the condition keeps e from being
    // used once its object is gone.
    for (int frame = 0; frame < 12 && FindLoadedObject(id) != nullptr; ++frame)
    {
        ParticleEmitter::UpdateEmitter(e, 0.1f);
        // Destruction is queued as a delayed call, so the object stays loaded until the manager
        // runs.
        GetDelayedCallManager().Update(DelayedCallManager::kRunDynamicFrameRate);
    }
    EXPECT_EQ(nullptr, FindLoadedObject(id)) << "destroyed, not burst again";
}

TEST_F(LegacyParticleTest, AContinuousEmitterAutodestructsOnlyAfterEmissionStops)
{
    auto& e = PointEmitter("stream", 50.0f, 0.2f);
    auto& a = Add<ParticleAnimator>(e.GetGameObject());
    a.m_Autodestruct = ParticleAnimator::kAutodestructOn;
    const InstanceID id = e.GetGameObject().GetInstanceID();
    for (int frame = 0; frame < 10; ++frame)
        ParticleEmitter::UpdateEmitter(e, 0.1f);
    // With emission on, the two conditions for going must not hold together, even though particles
    // of 0.2 s keep dying throughout the ten frames.
    EXPECT_FALSE(ParticleAnimator::ShouldAutodestruct(a, e.GetInfo()) && e.GetParticles().empty());
    // The last particles have about 0.2 s left, so ten further steps of 0.1 s leave ample time for
    // them to die and for the queued destruction to run.
    e.m_Emit = false;
    for (int frame = 0; frame < 10 && FindLoadedObject(id) != nullptr; ++frame)
    {
        ParticleEmitter::UpdateEmitter(e, 0.1f);
        GetDelayedCallManager().Update(DelayedCallManager::kRunDynamicFrameRate);
    }
    EXPECT_EQ(nullptr, FindLoadedObject(id));
}

// ---- the renderer

class LegacyRendererTest : public LegacyParticleTest
{
protected:
    // Corners run from upper left to upper right, lower right and lower left. FillQuads writes a
    // flat run of vertices over an array of these, so the struct must hold the four vertices and
    // nothing else.
    struct Quad
    {
        LegacyParticleVertex v[4];
    };
    // The quads of the emitter's particles under an identity view, no camera.
    std::vector<Quad> Quads(ParticleRenderer& r, ParticleEmitter& e, float width = 0.0f, float farClip = 0.0f,
                            const Vector3f& forward = Vector3f(0, 0, 1))
    {
        // The emitter needs at least one particle: the address of the first quad is taken below,
        // and an empty vector has none.
        std::vector<Quad> quads(e.GetParticles().size());
        r.FillQuads(e, Matrix4x4f(), Vector3f(0, 0, 0), forward, false, width, farClip, &quads[0].v[0]);
        return quads;
    }
    ParticleRenderer& RendererOf(ParticleEmitter& e) { return Add<ParticleRenderer>(e.GetGameObject()); }
};

TEST_F(LegacyRendererTest, TheSheetRunsThroughItsFramesOverALife)
{
    auto& e = PointEmitter("sheet", 1.0f, 1.0f);
    ParticleRenderer& r = RendererOf(e);
    r.m_UVAnimation.xTile = 4;
    r.m_UVAnimation.yTile = 2;
    r.BuildUVFrames();
    ASSERT_EQ(8, r.GetFrameCount());
    struct Case
    {
        float energy;
        float u, v;
    };
    // Frames run from left to right and from the top row down, and the corner checked is the lower
    // left. Full energy is frame 0 at (0, 0.5); half is frame 4, the first of the lower row; 0.01
    // of 4 s is 0.9975 * 8 = 7.98, frame 7 at (0.75, 0). Energy above the start counts as frame 0.
    const Case cases[] = {{4.0f, 0.0f, 0.5f}, {2.0f, 0.0f, 0.0f}, {0.01f, 0.75f, 0.0f}, {9.0f, 0.0f, 0.5f}};
    for (const Case& c : cases)
    {
        Particle p = Make(Vector3f(0, 0, -2), Vector3f(0, 0, 0), 1.0f, 4.0f);
        p.energy = c.energy;
        e.GetParticles().clear_keep_capacity();
        e.GetParticles().push_back(p);
        const Quad q = Quads(r, e)[0];
        EXPECT_FLOAT_EQ(c.u, q.v[3].uv[0]) << c.energy;
        EXPECT_FLOAT_EQ(c.v, q.v[3].uv[1]) << c.energy;
        // Corner 1 lies diagonally opposite corner 3, so it is one tile further on: 1/4 in u and
        // 1/2 in v.
        EXPECT_FLOAT_EQ(c.u + 0.25f, q.v[1].uv[0]);
        EXPECT_FLOAT_EQ(c.v + 0.5f, q.v[1].uv[1]);
    }
    // One tile: no frames, the whole texture; huge tile counts need no table.
    r.m_UVAnimation.xTile = r.m_UVAnimation.yTile = 1;
    r.BuildUVFrames();
    EXPECT_EQ(0, r.GetFrameCount());
    const Quad q = Quads(r, e)[0];
    EXPECT_FLOAT_EQ(0.0f, q.v[0].uv[0]);
    EXPECT_FLOAT_EQ(1.0f, q.v[0].uv[1]);
    EXPECT_FLOAT_EQ(1.0f, q.v[2].uv[0]);
    EXPECT_FLOAT_EQ(0.0f, q.v[2].uv[1]);
    r.m_UVAnimation.xTile = r.m_UVAnimation.yTile = 2000000000;
    r.m_UVAnimation.cycles = 1e30f;
    r.BuildUVFrames();
    // The product of two billion and two billion needs 64 bits, and a table of that many entries
    // could not be allocated. The frame has to be computed from its number, and the huge cycle
    // count must still land on a tile inside the texture.
    EXPECT_EQ(int64_t(4000000000000000000), r.GetFrameCount());
    const Quad big = Quads(r, e)[0];
    EXPECT_TRUE(std::isfinite(big.v[0].uv[0]) && big.v[0].uv[0] >= 0.0f && big.v[0].uv[0] < 1.0f);
}

TEST_F(LegacyRendererTest, QuadsOfEachModeAndTheSizeLimit)
{
    auto& e = PointEmitter("modes", 1.0f, 1.0f);
    ParticleRenderer& r = RendererOf(e);
    ParticleArray& ps = e.GetParticles();

    // A size 100 particle one unit in front: at most a quarter of the width there.
    ps.push_back(Make(Vector3f(0, 0, -1), Vector3f(0, 0, 0), 100.0f));
    Quad q = Quads(r, e, 40.0f, 20.0f)[0];
    // The view is 40 wide at the far distance of 20, so it is 2 wide at distance 1, and a quarter
    // of that is 0.5. The particle's own size of 100 has no say any more.
    EXPECT_FLOAT_EQ(0.25f * 40.0f / 20.0f, q.v[1].position.x - q.v[0].position.x);

    // Stretched forward: from the particle 2 units along its velocity, 1 wide.
    r.m_StretchParticles = ParticleRenderer::kStretchedForward;
    ps[0] = Make(Vector3f(0, 0, -5), Vector3f(10, 0, 0), 1.0f);
    q = Quads(r, e)[0];
    EXPECT_EQ(Vector3f(0, 0.5f, -5), q.v[0].position);
    EXPECT_EQ(Vector3f(2, 0.5f, -5), q.v[1].position);
    EXPECT_EQ(Vector3f(2, -0.5f, -5), q.v[2].position);
    EXPECT_EQ(Vector3f(0, -0.5f, -5), q.v[3].position);
    // Without velocity: a vertical segment of length 2h through the particle.
    ps[0].velocity = Vector3f(0, 0, 0);
    q = Quads(r, e)[0];
    // With no velocity the stretch has no length, so the left and right corners coincide and just
    // the width of 1 is left.
    EXPECT_EQ(q.v[0].position, q.v[1].position);
    EXPECT_FLOAT_EQ(1.0f, q.v[0].position.y - q.v[3].position.y);

    // Horizontal, world space: the square in the plane y = 0.
    r.m_StretchParticles = ParticleRenderer::kHorizontalBillboard;
    ps[0] = Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 2.0f);
    q = Quads(r, e)[0];
    EXPECT_EQ(Vector3f(-1, 0, 1), q.v[0].position);
    EXPECT_EQ(Vector3f(1, 0, 1), q.v[1].position);
    EXPECT_EQ(Vector3f(1, 0, -1), q.v[2].position);
    EXPECT_EQ(Vector3f(-1, 0, -1), q.v[3].position);
    // Rotated a quarter turn in the plane: the same square, corners moved on.
    ps[0].rotation = 1.5707964f;
    q = Quads(r, e)[0];
    // Corner 0 now sits at (1, 1), where corner 1 was before the turn.
    EXPECT_NEAR(1.0f, q.v[0].position.x, 1e-5f);
    EXPECT_NEAR(1.0f, q.v[0].position.z, 1e-5f);

    // Billboards: rotation 0 is the square; a rotated one keeps its size.
    r.m_StretchParticles = ParticleRenderer::kBillboard;
    ps[0] = Make(Vector3f(0, 0, -3), Vector3f(0, 0, 0), 2.0f);
    q = Quads(r, e)[0];
    EXPECT_EQ(Vector3f(-1, 1, -3), q.v[0].position);
    ps[0].rotation = 0.5f;
    q = Quads(r, e)[0];
    // The corner of a square with side 2 is the square root of 2 from its centre at any angle, so
    // this would catch a rotation that shears or shrinks the quad.
    EXPECT_NEAR(std::sqrt(2.0f), Magnitude(q.v[0].position - Vector3f(0, 0, -3)), 1e-5f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Vector3f(0, 0, 1), q.v[k].normal);
}

TEST_F(LegacyRendererTest, SortedBillboardsDrawBackToFrontAndKeepTheOrder)
{
    auto& e = PointEmitter("sorted", 1.0f, 1.0f);
    ParticleRenderer& r = RendererOf(e);
    r.m_StretchParticles = ParticleRenderer::kSortedBillboard;
    for (float z : {-1.0f, -5.0f, -3.0f})
        e.GetParticles().push_back(Make(Vector3f(0, 0, z), Vector3f(0, 0, 0)));
    // The view looks along negative z, so -5 is the farthest and must come first. Filling the
    // quads sorts the emitter's own list, not a copy, so particle indices do not survive it.
    const std::vector<Quad> quads = Quads(r, e);
    EXPECT_EQ(-5.0f, quads[0].v[0].position.z);
    EXPECT_EQ(-3.0f, quads[1].v[0].position.z);
    EXPECT_EQ(-1.0f, quads[2].v[0].position.z);
    EXPECT_EQ(-5.0f, e.GetParticles()[0].position.z);
    EXPECT_EQ(-1.0f, e.GetParticles()[2].position.z);
}

TEST(LegacyParticleSort, TheSortIsStableAscendingAndFallsBackToGnomeSortOnNaN)
{
    std::mt19937 rng(11);
    // Keys of the last third infinite too: the largest key there is, on both
    // sides of the merge.
    for (bool infinite : {false, true})
        for (size_t n : {5u, 40u, 3000u})
            for (int moved : {0, 1, 100})
            {
                ParticleArray ps(kMemParticles);
                ps.resize_initialized(n, Particle{});
                std::vector<float> keys(n);
                for (size_t i = 0; i < n; ++i)
                {
                    // Three neighbours share a key, so an unstable sort would show up as a wrong
                    // order of original indices.
                    keys[i] = float(i / 3);  // runs of equal keys
                    if (infinite && i >= 2 * n / 3)
                        keys[i] = std::numeric_limits<float>::infinity();
                    ps[i] = Particle{};
                    ps[i].size = float(i);  // the original index
                }
                for (int m = 0; m < moved * int(n) / 100 + (moved != 0); ++m)
                {
                    const size_t a = rng() % n, b = rng() % n;
                    // Key and particle move together, because the sort takes the keys as an array
                    // parallel to the particles.
                    std::swap(keys[a], keys[b]);
                    std::swap(ps[a], ps[b]);
                }
                std::vector<size_t> order(n);
                for (size_t i = 0; i < n; ++i)
                    order[i] = i;
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
                std::vector<float> expected(n);
                // The expected order is read out before the call, since the sort rearranges the
                // particles in place.
                for (size_t i = 0; i < n; ++i)
                    expected[i] = ps[order[i]].size;
                SortParticlesByKey(ps, keys.data());
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(expected[i], ps[i].size) << infinite << " " << n << " " << moved << " at " << i;
            }
    // With a NaN key the gnome sort's own order: it swaps nothing across the NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> keys = {3.0f, nan, 2.0f, 1.0f, 0.0f};
    ParticleArray ps(kMemParticles);
    ps.resize_initialized(keys.size(), Particle{});
    for (size_t i = 0; i < ps.size(); ++i)
        ps[i].size = float(i);
    SortParticlesByKey(ps, keys.data());
    // Comparisons with NaN are false, so 3 and the NaN stay where they are and just the tail 2, 1,
    // 0 is put in order. Its particles 2, 3, 4 come out as 4, 3, 2, and 3 remains in front of
    // smaller keys.
    const float expected[] = {0, 1, 4, 3, 2};
    for (size_t i = 0; i < ps.size(); ++i)
        EXPECT_EQ(expected[i], ps[i].size) << i;
}

TEST_F(LegacyRendererTest, BoundsVisibilityAndTheDrawThroughTheDevice)
{
    auto& e = PointEmitter("drawn", 1.0f, 1.0f);
    e.m_Emit = false;
    e.m_MaxSize = 1.0f;
    ParticleRenderer& r = RendererOf(e);
    // Without particles: invisible, nothing drawn.
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    // The renderer takes its state over from the emitter's last update, so the emitter is stepped
    // first each time.
    r.FrameUpdate();
    EXPECT_FALSE(r.GetVisible());

    e.GetParticles().push_back(Make(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
    e.GetParticles().push_back(Make(Vector3f(2, 0, 0), Vector3f(0, 0, 0)));
    // The particles were pushed by hand and there is no animator, so the bounds are gathered here
    // before the update passes them on.
    e.GetInfo().ClearBounds();
    for (const Particle& p : e.GetParticles())
        e.GetInfo().AddToBounds(p.position);
    ParticleEmitter::UpdateEmitter(e, 0.1f);
    r.FrameUpdate();
    EXPECT_TRUE(r.GetVisible());
    AABB world;
    r.GetWorldAABB(world);
    EXPECT_NEAR(1.0f, world.GetCenter().x, 1e-5f);
    // The positions span 0 to 2, which is centre 1 and extent 1. Half the diagonal of a quad of
    // size 1, 0.7071, is added on each side so that it fits at any rotation; in y nothing but this
    // margin remains.
    EXPECT_NEAR(1.70710677f, world.GetExtent().x, 1e-5f);
    EXPECT_NEAR(0.70710677f, world.GetExtent().y, 1e-5f);

    SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    auto device = std::make_unique<RecordingGfxDevice>();
    SetGfxDevice(device.get());
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0, 0, -10));
    device->SetViewMatrix(view);
    ChannelAssignments channels;
    channels.sourceMask = 0xF;
    r.Render(0, channels);
    ASSERT_EQ(1u, device->draws.size());
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(device->draws[0].vertices);
    // Two particles of four vertices each.
    ASSERT_EQ(8 * sizeof(LegacyParticleVertex), bytes.size());
    LegacyParticleVertex first;
    // The recorded buffer is plain bytes, so the vertex is copied out instead of being read
    // through a cast pointer.
    std::memcpy(&first, bytes.data(), sizeof(first));
    EXPECT_EQ(Vector3f(-0.5f, 0.5f, -10.0f), first.position) << "already in view space";
    // Vertices already in view space must not be transformed again, so drawing sets the view aside
    // for the moment. Leaving it changed would displace whatever is drawn next.
    EXPECT_EQ(0, std::memcmp(view.GetPtr(), device->GetViewMatrix().GetPtr(), sizeof(float) * 16))
        << "the view matrix is restored";
    // The global pointer is cleared before the device it refers to is destroyed.
    SetGfxDevice(nullptr);
    device.reset();
    SetDynamicVBOFactory(nullptr);
}

// ---- the world collider

class LegacyColliderTest : public LegacyParticleTest
{
protected:
    void SetUp() override
    {
        LegacyParticleTest::SetUp();
        floorObject = &MakeGameObject("floor");
        // Any component will do as the reported collider, since FloorRaycast just passes the
        // pointer on. The base TearDown uninstalls the raycast again.
        floor.floor = &Add<MeshFilter>(*floorObject);
        SetIRaycast(&floor);
    }
    FloorRaycast floor;
    GameObject* floorObject = nullptr;
};

TEST_F(LegacyColliderTest, AFallingParticleBouncesDampedAndIsPutBackAboveTheFloor)
{
    struct Case
    {
        float bounce, energyLoss, minKill;
        uint32_t mask;
        bool survives;
        float vy;
    };
    // In turn: the bounce turns -10 into 5; a loss of 10 exceeds the energy of 5; a bounce of 0
    // leaves a speed below the kill limit of 0.1; an empty mask lets the particle fall through
    // unchanged.
    const Case cases[] = {{0.5f, 0.0f, 0.0f, ~0u, true, 5.0f},
                          {0.5f, 10.0f, 0.0f, ~0u, false, 0.0f},
                          {0.0f, 0.0f, 0.1f, ~0u, false, 0.0f},
                          {0.5f, 0.0f, 0.0f, 0u, true, -10.0f}};
    for (const Case& c : cases)
    {
        auto& e = PointEmitter("drop", 1.0f, 1.0f);
        auto& w = Add<WorldParticleCollider>(e.GetGameObject());
        w.m_BounceFactor = c.bounce;
        w.m_CollisionEnergyLoss = c.energyLoss;
        w.m_MinKillVelocity = c.minKill;
        w.m_CollidesWith = BitField(c.mask);
        // The collider is called directly, without an emitter update before it, so the space of
        // the particles has to be set by hand.
        e.GetInfo().worldSpace = true;
        ParticleArray& ps = e.GetParticles();
        // The collider sees the particle after its move: at -10 for 0.1 s it came from y = 0.5 to
        // y = -0.5, so the floor lies halfway along the path to be cast.
        ps.push_back(Make(Vector3f(0, -0.5f, 0), Vector3f(0, -10, 0), 0.2f, 5.0f));
        WorldParticleCollider::UpdateParticleCollider(w, ps, e.GetInfo(), 0.1f);
        ASSERT_EQ(c.survives ? 1u : 0u, ps.size()) << c.bounce << " " << c.energyLoss;
        if (!c.survives)
            continue;
        EXPECT_NEAR(c.vy, ps[0].velocity.y, 1e-5f);
        if (c.mask != 0)
        {
            // Half the size of 0.2 is 0.1, and 0.002 more keeps the particle clear of the surface,
            // so the next cast does not begin on it.
            EXPECT_NEAR(0.102f, ps[0].position.y, 1e-6f);
        }
    }
}

TEST_F(LegacyColliderTest, ParticlesAtRestAreNotCastAndALocalFrameBouncesAsTheWorldOne)
{
    auto& e = PointEmitter("rest", 1.0f, 1.0f);
    auto& w = Add<WorldParticleCollider>(e.GetGameObject());
    e.GetInfo().worldSpace = true;
    ParticleArray& ps = e.GetParticles();
    ps.push_back(Make(Vector3f(0, -1, 0), Vector3f(0, 0, 0), 0.2f));
    WorldParticleCollider::UpdateParticleCollider(w, ps, e.GetInfo(), 0.1f);
    // Without velocity there is no path to follow, so the cast is saved and the particle stays
    // below the floor where it was.
    EXPECT_EQ(0, floor.casts);
    EXPECT_EQ(-1.0f, ps[0].position.y);

    // The emitter turned 90 degrees about Y at (5, 0, 0): a particle moving
    // down and sideways bounces as in world space.
    Transform& t = *e.GetGameObject().QueryComponent<Transform>();
    t.SetPosition(Vector3f(5, 0, 0));
    t.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.5707964f));
    e.GetInfo().worldSpace = false;
    // Position and velocity are converted into the emitter's frame, with the same height and fall
    // as in the test above, and back again for the checks. A collider that forgot either
    // conversion would fail in x or y.
    ps[0] = Make(InverseTransformPoint(&t, Vector3f(5, -0.5f, 0)), t.InverseTransformDirection(Vector3f(2, -10, 0)),
                 0.2f);
    WorldParticleCollider::UpdateParticleCollider(w, ps, e.GetInfo(), 0.1f);
    ASSERT_EQ(1u, ps.size());
    const Vector3f v = t.TransformDirection(ps[0].velocity);
    const Vector3f p = t.TransformPointFrom(ps[0].position);
    // The default bounce factor halves the sideways speed as well as the vertical one: 2 becomes 1
    // and -10 becomes 5.
    EXPECT_NEAR(1.0f, v.x, 1e-4f);
    EXPECT_NEAR(5.0f, v.y, 1e-4f);
    EXPECT_NEAR(0.102f, p.y, 1e-4f);
}

// ---- the six classes stored

TEST_F(LegacyParticleTest, EveryReaderTakesBackTheSixClassesAndVersionOneScalesTheEmitterVelocity)
{
    // One stored class: set fills an object with values unlike the defaults, expect checks a copy
    // read back. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct Case
    {
        int classID;
        void (*set)(Object&);
        void (*expect)(Object&);
    };
    const Case cases[] = {
        {EllipsoidParticleEmitter::kClassID,
         [](Object& o) {
             auto& e = static_cast<EllipsoidParticleEmitter&>(o);
             e.m_MinSize = 0.5f;
             e.m_MaxEmission = 77.0f;
             e.m_WorldVelocity = Vector3f(1, 2, 3);
             e.m_EmitterVelocityScale = 0.25f;
             e.m_TangentVelocity = Vector3f(4, 5, 6);
             e.m_UseWorldSpace = false;
             e.m_OneShot = true;
             e.m_Ellipsoid = Vector3f(7, 8, 9);
             e.m_MinEmitterRange = 0.5f;
         },
         [](Object& o) {
             auto& e = static_cast<EllipsoidParticleEmitter&>(o);
             EXPECT_EQ(0.5f, e.m_MinSize);
             EXPECT_EQ(77.0f, e.m_MaxEmission);
             EXPECT_EQ(Vector3f(1, 2, 3), e.m_WorldVelocity);
             EXPECT_EQ(0.25f, e.m_EmitterVelocityScale);
             EXPECT_EQ(Vector3f(4, 5, 6), e.m_TangentVelocity);
             EXPECT_FALSE(e.m_UseWorldSpace);
             EXPECT_TRUE(e.m_OneShot);
             EXPECT_EQ(Vector3f(7, 8, 9), e.m_Ellipsoid);
             EXPECT_EQ(0.5f, e.m_MinEmitterRange);
         }},
        {MeshParticleEmitter::kClassID,
         [](Object& o) {
             auto& e = static_cast<MeshParticleEmitter&>(o);
             e.m_Systematic = true;
             e.m_MaxNormalVelocity = 3.0f;
             // An ID that need not name a loaded object: the test compares the number itself and
             // does not follow the reference.
             e.m_Mesh = PPtr<Mesh>(InstanceID(-4002));
         },
         [](Object& o) {
             auto& e = static_cast<MeshParticleEmitter&>(o);
             EXPECT_TRUE(e.m_Systematic);
             EXPECT_FALSE(e.m_InterpolateTriangles);
             EXPECT_EQ(3.0f, e.m_MaxNormalVelocity);
             EXPECT_EQ(InstanceID(-4002), e.m_Mesh.GetInstanceID());
         }},
        {ParticleAnimator::kClassID,
         [](Object& o) {
             auto& a = static_cast<ParticleAnimator&>(o);
             a.m_ColorAnimation[3] = ColorRGBA32(1, 2, 3, 4);
             a.m_Force = Vector3f(0, -9, 0);
             a.m_Damping = 7.0f;  // stored clamped
             // Armed is a state of the running effect and is stored as plain on, so a loaded
             // effect waits for its first particles again.
             a.m_Autodestruct = ParticleAnimator::kAutodestructArmed;
             a.m_DoesAnimateColor = false;
         },
         [](Object& o) {
             auto& a = static_cast<ParticleAnimator&>(o);
             EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), a.m_ColorAnimation[3]);
             EXPECT_EQ(Vector3f(0, -9, 0), a.m_Force);
             EXPECT_EQ(1.0f, a.m_Damping);
             EXPECT_EQ(ParticleAnimator::kAutodestructOn, a.m_Autodestruct);
             EXPECT_FALSE(a.m_DoesAnimateColor);
         }},
        {ParticleRenderer::kClassID,
         [](Object& o) {
             auto& r = static_cast<ParticleRenderer&>(o);
             r.m_StretchParticles = ParticleRenderer::kStretchedBackward;
             r.m_CameraVelocityScale = 0.5f;
             r.m_UVAnimation.xTile = 4;
             r.m_UVAnimation.yTile = 2;
             r.m_UVAnimation.cycles = -1.0f;  // checked to 0
         },
         [](Object& o) {
             auto& r = static_cast<ParticleRenderer&>(o);
             EXPECT_EQ(ParticleRenderer::kStretchedBackward, r.m_StretchParticles);
             EXPECT_EQ(0.5f, r.m_CameraVelocityScale);
             EXPECT_EQ(4, r.m_UVAnimation.xTile);
             EXPECT_EQ(2, r.m_UVAnimation.yTile);
         }},
        {WorldParticleCollider::kClassID,
         [](Object& o) {
             auto& w = static_cast<WorldParticleCollider&>(o);
             w.m_BounceFactor = 0.25f;
             w.m_CollidesWith = BitField(0x0Fu);
             w.m_SendCollisionMessage = true;
             w.m_MinKillVelocity = 2.0f;
         },
         [](Object& o) {
             auto& w = static_cast<WorldParticleCollider&>(o);
             EXPECT_EQ(0.25f, w.m_BounceFactor);
             EXPECT_EQ(0x0Fu, w.m_CollidesWith.m_Bits);
             EXPECT_TRUE(w.m_SendCollisionMessage);
             EXPECT_EQ(2.0f, w.m_MinKillVelocity);
         }},
    };
    for (const Case& c : cases)
    {
        Object& source = *Object::Produce(c.classID, 0, kMemBaseObject, kCreateDefault);
        c.set(source);
        const dynamic_array<uint8_t> bytes = WriteObjectBytes(source, 0);
        const TypeTree tree = ObjectTypeTree(source);
        // The bytes are written once and each reader fills a fresh object, so a field that one
        // reader skips cannot be hidden by what another has read.
        for (Reader reader : kAllReaders)
        {
            SCOPED_TRACE(std::to_string(c.classID) + " " + ReaderName(reader));
            Object& copy = *Object::Produce(c.classID, 0, kMemBaseObject, kCreateDefault);
            ASSERT_TRUE(ReadObjectBytes(copy, bytes, tree, reader));
            // Values are brought into range after the read, so the check has to run before the
            // expectations.
            copy.CheckConsistency();
            c.expect(copy);
            DestroySingleObject(&copy);
        }
        // The reference visitor reaches the mesh emitter's mesh.
        if (c.classID == MeshParticleEmitter::kClassID)
        {
            // A reference that the visitor missed would be invisible to whatever follows
            // references between objects, even though it is stored correctly.
            const std::vector<InstanceID> seen = VisitedReferences(source);
            EXPECT_NE(std::find(seen.begin(), seen.end(), InstanceID(-4002)), seen.end());
        }
        DestroySingleObject(&source);
    }

    // Version 1 stored the emitter velocity scale 40 times larger.
    auto& old = *static_cast<EllipsoidParticleEmitter*>(
        Object::Produce(EllipsoidParticleEmitter::kClassID, 0, kMemBaseObject, kCreateDefault));
    old.m_EmitterVelocityScale = 2.0f;
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(old, 0);
    TypeTree tree = ObjectTypeTree(old);
    // Just the version in the root node of the tree changes; the bytes are the same. The scale of
    // 2 is therefore read as 2 / 40 = 0.05 on the strength of the version alone.
    tree.GetNode(size_t(0)).m_Version = 1;
    auto& read = *static_cast<EllipsoidParticleEmitter*>(
        Object::Produce(EllipsoidParticleEmitter::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, Reader::Converting));
    EXPECT_FLOAT_EQ(0.05f, read.m_EmitterVelocityScale);
    DestroySingleObject(&old);
    DestroySingleObject(&read);
}

// Renderer data of version 1: one tile count where the sheet is now.
struct StoredRendererV1
{
    DECLARE_SERIALIZE(ParticleRenderer)
    float lengthScale = 3.0f;
    int32_t animatedTextureCount = 6;
};
template<class TransferFunction>
void StoredRendererV1::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(lengthScale, "m_LengthScale");
    transfer.Transfer(animatedTextureCount, "m_AnimatedTextureCount");
}

TEST_F(LegacyParticleTest, OlderRendererDataReadsItsTileCountIntoTheSheet)
{
    StoredRendererV1 stored;
    auto& renderer =
        *static_cast<ParticleRenderer*>(Object::Produce(ParticleRenderer::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The old data has neither a row count nor cycles. Giving both distinct values beforehand
    // shows that the read leaves them alone and puts the count of 6 into xTile.
    renderer.m_UVAnimation.yTile = 3;
    renderer.m_UVAnimation.cycles = 2.0f;
    ASSERT_TRUE(ReadObjectBytes(renderer, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    EXPECT_EQ(3.0f, renderer.m_LengthScale);
    EXPECT_EQ(6, renderer.m_UVAnimation.xTile);
    EXPECT_EQ(3, renderer.m_UVAnimation.yTile) << "kept";
    EXPECT_EQ(2.0f, renderer.m_UVAnimation.cycles) << "kept";
    DestroySingleObject(&renderer);
}

TEST_F(LegacyParticleTest, RatesAreUniformBetweenTheEmissionsAndALocalAxisTurnsVelocities)
{
    // Rates in (10, 50]: the draw weights the maximum by 1 - r.
    auto& e = PointEmitter("rates", 10.0f, 100.0f);
    e.m_MaxEmission = 50.0f;
    double sum = 0.0;
    float lo = 1e9f, hi = -1e9f;
    for (int frame = 0; frame < 2000; ++frame)
    {
        e.GetParticles().clear_keep_capacity();
        // With a step of 1 s and the accumulator at 0, the particles emitted plus the rest left
        // over are the rate drawn: 27 particles and a rest of 0.4 mean 27.4.
        e.m_EmissionAccumulator = 0.0f;
        ParticleEmitter::UpdateEmitter(e, 1.0f);
        const float rate = float(e.GetParticles().size()) + e.m_EmissionAccumulator;
        sum += rate;
        lo = std::min(lo, rate);
        hi = std::max(hi, rate);
    }
    // The draw r can be 0 but not 1, so the maximum can be reached and the minimum cannot.
    EXPECT_GT(lo, 10.0f);
    EXPECT_LE(hi, 50.0f + 1e-3f);
    // The spread of a uniform draw over 40 is about 11.5, which makes about 0.26 for the mean of
    // 2000 draws. The tolerance of 1 is nearly four times that.
    EXPECT_NEAR(30.0, sum / 2000.0, 1.0);

    // A local axis (0, pi, 0) in local space: one explicit Euler turn per step.
    auto& turned = PointEmitter("turned", 1.0f, 1.0f);
    turned.m_UseWorldSpace = false;
    turned.m_Emit = false;
    auto& a = Add<ParticleAnimator>(turned.GetGameObject());
    a.m_LocalRotationAxis = Vector3f(0, 3.14159265f, 0);
    turned.GetParticles().push_back(Make(Vector3f(0, 0, 0), Vector3f(1, 0, 0)));
    ParticleEmitter::UpdateEmitter(turned, 0.01f);
    const Vector3f v = turned.GetParticles()[0].velocity;
    EXPECT_FLOAT_EQ(1.0f, v.x);
    // The axis times the step is (0, 0.0314159, 0), and its cross product with (1, 0, 0) is (0, 0,
    // -0.0314159). Adding it leaves x at 1, so the length becomes about 1.0005 instead of staying
    // 1 as in a true rotation.
    EXPECT_NEAR(-0.0314159f, v.z, 1e-6f) << "v + (a dt) x v";
    EXPECT_GT(Magnitude(v), 1.0f) << "speeds grow slightly";
}
}  // namespace
}  // namespace orvex::test

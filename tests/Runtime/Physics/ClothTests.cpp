// The cloth component: set-up from a skinned mesh (welded seams, pinned
// particles, colliders, the settings' checks), the frame through the
// player loop's cloth slot (skin in, step, write-back into the renderer's
// vertices and bounds) and the per-frame constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
constexpr float kFree = 3.4028235e38f;
constexpr int kSide = 7;
constexpr float kSpacing = 1.0f / (kSide - 1);

class ClothTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        TimeManager& time = GetTimeManager();
        time.SetCaptureFramerate(50);
        time.Update();
        time.Update();
    }
    // A 1 m square sheet hanging in the xy plane below its top row (y = 0),
    // with a texture seam down its middle column: the column's vertices are
    // stored twice, the right half's triangles using the copies.
    static Mesh& SeamedSheet()
    {
        std::vector<Vector3f> positions;
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                positions.push_back(Vector3f(c * kSpacing - 0.5f, -r * kSpacing, 0));
        const int seam = kSide / 2;
        auto copyOf = [&](int r) { return kSide * kSide + r; };
        for (int r = 0; r < kSide; ++r)
            positions.push_back(positions[r * kSide + seam]);
        std::vector<int32_t> triangles;
        for (int r = 0; r + 1 < kSide; ++r)
            for (int c = 0; c + 1 < kSide; ++c)
            {
                auto at = [&](int rr, int cc) { return c >= seam && cc == seam ? copyOf(rr) : rr * kSide + cc; };
                const int32_t a = at(r, c), b = at(r, c + 1), d = at(r + 1, c), e = at(r + 1, c + 1);
                triangles.insert(triangles.end(), {a, d, b, b, d, e});
            }
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildMesh(mesh, positions, triangles);
        return mesh;
    }
    // A cape on its renderer at the position; the top row pinned, every
    // other particle free within maxDistance.
    Cloth& Cape(const Vector3f& position, float maxDistance, Mesh* mesh = nullptr)
    {
        GameObject& go = Make("cape", position);
        renderer = &Add<SkinnedMeshRenderer>(go);
        renderer->SetQuality(1);
        renderer->SetSharedMesh(PPtr<Mesh>(mesh != nullptr ? mesh : &SeamedSheet()));
        renderer->RendererBecameVisible();
        Cloth& cloth = Add<Cloth>(go);
        cloth.m_Coefficients.assign(cloth.GetParticleCount(), ClothConstrainCoefficients{maxDistance, kFree});
        for (uint32_t i = 0; i < kSide; ++i)
            cloth.m_Coefficients[i].maxDistance = 0;
        cloth.Initialize();
        return cloth;
    }
    // One frame as the player loop runs it: late behaviours, then the cloth slot.
    static void Frame(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            GetLateBehaviourManager().Update();
            GetPlayerLoopCallbacks().Run(kPhysicsClothUpdate);
        }
    }
    Vector3f Written(uint32_t vertex) const
    {
        const auto& bytes = renderer->GetSkinnedVertices();
        const size_t stride = bytes.size() / renderer->GetMesh()->GetVertexCount();
        Vector3f v;
        std::memcpy(&v, bytes.data() + vertex * stride, sizeof(v));
        return v;
    }
    SkinnedMeshRenderer* renderer = nullptr;
};

// The fact: pinned along its top row the sheet hangs within 5 % of its rest
// length, keeps out of a sphere it hangs against and within maxDistance of
// the skin; the seam's two copies get one position; the renderer takes the
// cloth's vertices and bounds.
TEST_F(ClothTest, APinnedCapeHangsOutsideItsSphereWithinItsMaxDistance)
{
    Cloth& cloth = Cape(Vector3f(0, 2, 0), 0.4f);
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    EXPECT_EQ(uint32_t(kSide * kSide), cloth.GetParticleCount());
    EXPECT_EQ(uint32_t(kSide * kSide + kSide), cloth.GetVertexCount());
    const int seam = kSide / 2;
    EXPECT_EQ(cloth.GetVertexRemap()[3 * kSide + seam], cloth.GetVertexRemap()[kSide * kSide + 3]);
    EXPECT_EQ(renderer->GetCloth(), &cloth);

    GameObject& ball = Make("ball", Vector3f(0.1f, 1.4f, 0.2f));
    SphereCollider& sphere = Add<SphereCollider>(ball);
    sphere.SetRadius(0.3f);
    cloth.m_SphereColliders.push_back({PPtr<SphereCollider>(&sphere), PPtr<SphereCollider>()});
    cloth.Initialize();
    Frame(150);

    const auto& remap = cloth.GetVertexRemap();
    float lowest = 0;
    for (uint32_t i = 0; i < cloth.GetVertexCount(); ++i)
    {
        const Vector3f v = Written(i);
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        // Written in the root's frame: the skin is the sheet at rest.
        const int p = remap[i];
        const Vector3f rest(p % kSide * kSpacing - 0.5f, -(p / kSide) * kSpacing, 0);
        EXPECT_LE(Magnitude(v - rest), (p < kSide ? 0.0f : 0.4f) + 1e-3f) << "vertex " << i;
        EXPECT_GE(Magnitude(v + Vector3f(0, 2, 0) - Vector3f(0.1f, 1.4f, 0.2f)), 0.3f - 0.01f) << "vertex " << i;
        lowest = std::min(lowest, v.y);
    }
    EXPECT_EQ(Written(3 * kSide + seam), Written(kSide * kSide + 3));
    EXPECT_GT(lowest, -1.05f);
    EXPECT_LT(lowest, -0.6f) << "the sheet hangs, bent round the ball";
    // The renderer's box is the cloth's, in the root's space.
    const AABB& box = renderer->GetStoredAABB();
    EXPECT_NEAR(cloth.GetBoundsCenter().y - 2.0f, box.GetCenter().y, 1e-4f);
}

// The set-up's refusals and the settings' corrections, with their messages.
TEST_F(ClothTest, SetUpRefusalsAndSettingCorrections)
{
    {
        GameObject& bare = Make("bare", Vector3f(0, 0, 0));
        LogCapture log;
        Cloth& cloth = *static_cast<Cloth*>(Object::Produce(Cloth::kClassID, 0, kMemBaseObject, kCreateDefault));
        bare.AddComponentInternal(&cloth);
        cloth.Initialize();
        EXPECT_TRUE(log.Contains("Cannot initialize Cloth: Missing SkinnedMeshRenderer component"));
        EXPECT_EQ(nullptr, cloth.GetKitCloth());
    }
    {
        LogCapture log;
        Cloth& cloth = Cape(Vector3f(0, 0, 0), 0.0f);
        EXPECT_TRUE(log.Contains("All cloth particles are fixed so the Cloth component is not initialized"));
        EXPECT_EQ(nullptr, cloth.GetKitCloth());
        Frame();  // an update without a kit cloth is harmless
    }
    Cloth& cloth = Cape(Vector3f(3, 0, 0), kFree);
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    physx::PxCloth& kit = *cloth.GetKitCloth();
    EXPECT_EQ(1.0f, kit.getTetherConfig().stiffness) << "pinned top row";
    const struct
    {
        const char* name;
        void (*set)(Cloth&);
        const char* message;
        bool (*holds)(const Cloth&, const physx::PxCloth&);
    } cases[] = {
        {"solver frequency 0", [](Cloth& c) { c.SetSolverFrequency(0); }, "value must be greater than or equal to 1",
         [](const Cloth& c, const physx::PxCloth& k) { return c.m_SolverFrequency == 1 && k.getSolverFrequency() == 1; }},
        {"stretching 0", [](Cloth& c) { c.SetStretchingStiffness(0); }, "value must be greater than 0",
         [](const Cloth& c, const physx::PxCloth& k) {
             return c.m_StretchingStiffness == 0 &&
                    k.getStretchConfig(physx::PxClothFabricPhaseType::eHORIZONTAL).stiffness == 0;
         }},
        {"bending 2", [](Cloth& c) { c.SetBendingStiffness(2); }, "value must be smaller than or equal to 1",
         [](const Cloth& c, const physx::PxCloth& k) {
             return k.getStretchConfig(physx::PxClothFabricPhaseType::eBENDING).stiffness == 1;
         }},
        {"damping -1", [](Cloth& c) { c.SetDamping(-1); }, "value must be greater than or equal to 0",
         [](const Cloth& c, const physx::PxCloth& k) { return k.getDampingCoefficient().y == 0; }},
        {"mass scale -1", [](Cloth& c) { c.SetCollisionMassScale(-1); }, "value must be greater than or equal to 0",
         [](const Cloth& c, const physx::PxCloth& k) { return k.getCollisionMassScale() == 0; }},
        {"sleep -1", [](Cloth& c) { c.SetSleepThreshold(-1); }, "value must be greater than or equal to 0",
         [](const Cloth& c, const physx::PxCloth& k) { return k.getSleepLinearVelocity() == 0; }},
        {"friction 0.25", [](Cloth& c) { c.SetFriction(0.25f); }, nullptr,
         [](const Cloth& c, const physx::PxCloth& k) { return k.getFrictionCoefficient() == 0.25f; }},
        {"virtual particles off", [](Cloth& c) { c.SetUseVirtualParticles(false); }, nullptr,
         [](const Cloth& c, const physx::PxCloth& k) { return k.getNbVirtualParticles() == 0; }},
    };
    EXPECT_EQ(uint32_t(2 * (kSide - 1) * (kSide - 1)), kit.getNbVirtualParticles()) << "one per triangle";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.set(cloth);
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message));
        else
            EXPECT_FALSE(log.Contains("value must"));
        EXPECT_TRUE(c.holds(cloth, kit));
    }

    // No pinned particle: no tethers.
    cloth.m_Coefficients.assign(cloth.GetParticleCount(), ClothConstrainCoefficients{});
    LogCapture log;
    cloth.Initialize();
    EXPECT_TRUE(log.Contains("value must be greater than 0")) << "the stored 0 is reported again, and kept";
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    EXPECT_FALSE(cloth.HasFixedParticles());
    EXPECT_EQ(0.0f, cloth.GetKitCloth()->getTetherConfig().stiffness);
}

// Sphere pairs: the same collider twice is one sphere and no capsule, a pair
// with a missing end the other sphere alone, capsule colliders two spheres
// each; a collider destroyed later keeps its slot as a sphere of radius 0.
TEST_F(ClothTest, CollidersKeepTheirSphereSlots)
{
    Cloth& cloth = Cape(Vector3f(0, 0, 0), kFree);
    auto sphereAt = [this](const Vector3f& at, float radius) -> SphereCollider& {
        SphereCollider& s = Add<SphereCollider>(Make("s", at));
        s.SetRadius(radius);
        return s;
    };
    SphereCollider& a = sphereAt(Vector3f(0, -1, 1), 0.2f);
    SphereCollider& b = sphereAt(Vector3f(1, -1, 1), 0.3f);
    SphereCollider& c = sphereAt(Vector3f(2, -1, 1), 0.4f);
    GameObject& limb = Make("limb", Vector3f(0, -2, 1));
    CapsuleCollider& capsule = Add<CapsuleCollider>(limb);
    cloth.m_SphereColliders = {{PPtr<SphereCollider>(&a), PPtr<SphereCollider>(&a)},
                               {PPtr<SphereCollider>(&b), PPtr<SphereCollider>(123456789)},
                               {PPtr<SphereCollider>(&b), PPtr<SphereCollider>(&c)}};
    cloth.m_CapsuleColliders = {PPtr<CapsuleCollider>(&capsule)};
    cloth.Initialize();
    physx::PxCloth& kit = *cloth.GetKitCloth();
    ASSERT_EQ(5u, kit.getNbCollisionSpheres());
    EXPECT_EQ(2u, kit.getNbCollisionCapsules()) << "b-c and the capsule's two ends";
    ASSERT_EQ(5u, cloth.GetCollisionSpheres().size());
    EXPECT_FLOAT_EQ(0.3f, cloth.GetCollisionSpheres()[1].radius);
    EXPECT_FLOAT_EQ(1.0f, cloth.GetCollisionSpheres()[1].pos.x) << "in the root's frame";

    DestroyObjectChecked(&b.GetGameObject());
    Frame();
    ASSERT_EQ(5u, cloth.GetCollisionSpheres().size());
    EXPECT_EQ(0.0f, cloth.GetCollisionSpheres()[1].radius);
    EXPECT_FLOAT_EQ(0.4f, cloth.GetCollisionSpheres()[2].radius) << "c keeps its slot";
}

// The per-frame constraints: a pinned particle's radius 0 at its skinned
// position, scaled radii under a scaled root; none once every particle is
// free and the blend is done; separation only with a distance and a normal
// stream. Disabling pauses the kit cloth and enabling fades back in over 0.1 s.
TEST_F(ClothTest, FrameConstraintsAndTheBlendAfterEnabling)
{
    Cloth& cloth = Cape(Vector3f(0, 0, 0), 0.25f);
    cloth.GetTransformPtr()->SetLocalScale(Vector3f(2, 2, 2));
    cloth.Initialize();
    Frame();
    physx::PxCloth& kit = *cloth.GetKitCloth();
    std::vector<physx::PxClothParticleMotionConstraint> motion(cloth.GetParticleCount());
    ASSERT_TRUE(kit.getMotionConstraints(motion.data()));
    EXPECT_EQ(0.0f, motion[0].radius);
    EXPECT_FLOAT_EQ(0.5f, motion[kSide].radius) << "0.25 under a root scaled by 2";
    EXPECT_NEAR(-2 * kSpacing, motion[kSide].pos.y, 1e-5f) << "the skin in the root's frame, scaled";
    EXPECT_EQ(0u, kit.getNbSeparationConstraints()) << "no collision sphere distance";

    // Through the module interface with a stream of positions and normals
    // (facing +z): separation spheres behind the skin, gone without normals.
    for (auto& c : cloth.m_Coefficients)
        c.collisionSphereDistance = 0.1f;
    const uint32_t vertices = cloth.GetVertexCount();
    std::vector<float> stream;
    for (uint32_t i = 0; i < vertices; ++i)
    {
        const Vector3f p = FromKit(motion[cloth.GetVertexRemap()[i]].pos);
        stream.insert(stream.end(), {p.x, p.y, p.z, 0, 0, 1});
    }
    GetIPhysics()->UpdateClothVertices(cloth, stream.data(), stream.data() + 3, nullptr, 24, true);
    EXPECT_EQ(cloth.GetParticleCount(), kit.getNbSeparationConstraints());
    EXPECT_NEAR(1.0f, std::fabs(stream[kSide * 6 + 5]), 1e-4f) << "the flat sheet's normals written back";
    stream[kSide * 6 + 5] = 7;
    GetIPhysics()->UpdateClothVertices(cloth, stream.data(), nullptr, nullptr, 24, true);
    EXPECT_EQ(0u, kit.getNbSeparationConstraints());
    EXPECT_EQ(7.0f, stream[kSide * 6 + 5]) << "no normal stream, no normals written";

    cloth.m_Coefficients.assign(cloth.GetParticleCount(), ClothConstrainCoefficients{});
    cloth.m_Coefficients[0].maxDistance = 0;
    cloth.Initialize();
    Frame(6);
    EXPECT_EQ(1.0f, cloth.GetBlendWeight());
    cloth.m_Coefficients[0].maxDistance = kFree;
    Frame();
    EXPECT_EQ(0u, cloth.GetKitCloth()->getNbMotionConstraints());

    cloth.SetEnabled(false);
    EXPECT_TRUE(cloth.GetKitCloth()->isSleeping());
    EXPECT_EQ(nullptr, renderer->GetCloth());
    cloth.SetEnabled(true);
    EXPECT_FALSE(cloth.GetKitCloth()->isSleeping());
    EXPECT_EQ(&cloth, renderer->GetCloth());
    EXPECT_EQ(0.0f, cloth.GetBlendWeight());
    Frame(2);
    EXPECT_NEAR(0.4f, cloth.GetBlendWeight(), 1e-5f) << "0.02 s frames over a 0.1 s fade";
    Frame(3);
    EXPECT_NEAR(1.0f, cloth.GetBlendWeight(), 1e-6f);
    Frame();
    EXPECT_EQ(1.0f, cloth.GetBlendWeight()) << "never past the target";
}

// A mesh of another vertex count empties the coefficients at the next update.
TEST_F(ClothTest, AnotherMeshStartsItsParticlesFree)
{
    Cloth& cloth = Cape(Vector3f(0, 0, 0), 0.1f);
    Mesh& small = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildMesh(small, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, -1, 0), Vector3f(1, -1, 0)}, {0, 2, 1, 1, 2, 3});
    renderer->SetSharedMesh(PPtr<Mesh>(&small));
    Frame();
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    EXPECT_EQ(4u, cloth.GetParticleCount());
    ASSERT_EQ(4u, cloth.m_Coefficients.size());
    for (const auto& c : cloth.m_Coefficients)
        EXPECT_EQ(kFree, c.maxDistance);
}

TEST_F(ClothTest, TheStoredForm)
{
    Cloth& cloth = Cape(Vector3f(0, 0, 0), 0.3f);
    const TypeTree tree = ObjectTypeTree(cloth);
    std::string fields;
    for (TypeTreeIterator field = tree.Root().FirstChild(); !field.IsNull(); field = field.NextSibling())
        fields += std::string(field.GetFieldName()) + " ";
    EXPECT_EQ("m_GameObject m_Enabled m_StretchingStiffness m_BendingStiffness m_UseTethers m_UseGravity m_Damping "
              "m_ExternalAcceleration m_RandomAcceleration m_WorldVelocityScale m_WorldAccelerationScale m_Friction "
              "m_CollisionMassScale m_UseContinuousCollision m_UseVirtualParticles m_SolverFrequency "
              "m_SleepThreshold m_Coefficients m_CapsuleColliders m_SphereColliders ",
              fields);
    cloth.m_RandomAcceleration = Vector3f(1, 2, 3);
    cloth.m_SolverFrequency = 240;
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Cloth> copy;
        ASSERT_TRUE(ReadObjectBytes(*copy.object, WriteObjectBytes(cloth, 0), tree, reader));
        EXPECT_EQ(Vector3f(1, 2, 3), copy.object->m_RandomAcceleration);
        EXPECT_EQ(240u, copy.object->m_SolverFrequency);
        ASSERT_EQ(cloth.m_Coefficients.size(), copy.object->m_Coefficients.size());
        EXPECT_EQ(0.0f, copy.object->m_Coefficients[0].maxDistance);
        EXPECT_FLOAT_EQ(0.3f, copy.object->m_Coefficients[kSide].maxDistance);
    }
}
}  // namespace
}  // namespace orvex::test

// The kit's cloth: a sheet pinned along its top row hangs at about its rest
// length, stays out of a collision sphere and within its motion
// constraints; the fabric's phases and tethers come from the triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/PhysicsKitCallbacks.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "tests/support/PhysicsScenes.h"

namespace orvex::test
{
namespace
{
// A square sheet of n x n particles, spacing 0.1, hanging in the x-y plane
// from its top row (fixed) at y = 0.
struct Sheet
{
    explicit Sheet(int side) : n(side)
    {
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
            {
                physx::PxClothParticle particle;
                particle.pos = physx::PxVec3(column * 0.1f, -row * 0.1f, 0);
                particle.invWeight = row == 0 ? 0.0f : 1.0f;
                particles.push_back(particle);
            }
        for (int row = 0; row + 1 < n; ++row)
            for (int column = 0; column + 1 < n; ++column)
            {
                const uint16_t a = uint16_t(row * n + column), b = uint16_t(a + 1), c = uint16_t(a + n),
                               d = uint16_t(a + n + 1);
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
    }
    physx::PxClothFabric* Cook(const physx::PxVec3& gravity = physx::PxVec3(0, -1, 0)) const
    {
        physx::PxClothMeshDesc desc;
        desc.points = {uint32_t(particles.size()), sizeof(physx::PxClothParticle), &particles[0].pos};
        desc.invMasses = {uint32_t(particles.size()), sizeof(physx::PxClothParticle), &particles[0].invWeight};
        desc.triangles = {uint32_t(indices.size() / 3), 6, indices.data()};
        desc.flags = physx::PxMeshFlag::e16_BIT_INDICES;
        return physx::PxClothFabricCreate(*GetKitPhysics(), desc, gravity, true);
    }
    int n;
    std::vector<physx::PxClothParticle> particles;
    std::vector<uint16_t> indices;
};

class KitClothTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        if (cloth != nullptr)
            cloth->release();
        if (fabric != nullptr)
            fabric->release();
        PhysicsTest::TearDown();
    }
    physx::PxCloth& Hang(const Sheet& sheet)
    {
        fabric = sheet.Cook();
        EXPECT_NE(nullptr, fabric);
        cloth = GetKitPhysics()->createCloth(physx::PxTransform(physx::PxVec3(0, 3, 0)), *fabric,
                                             sheet.particles.data(), 0);
        EXPECT_NE(nullptr, cloth);
        cloth->setSolverFrequency(120);
        CreateClothScene()->addActor(*cloth);
        return *cloth;
    }
    static void Run(float seconds)
    {
        for (int i = 0; i < int(seconds * 50 + 0.5f); ++i)
            StepKitScene(*GetClothScene(), GetClothCompletionTask(), 0.02f);
    }
    std::vector<physx::PxClothParticle> Particles() const
    {
        physx::PxClothParticleData* data = cloth->lockParticleData();
        std::vector<physx::PxClothParticle> copy(data->particles, data->particles + cloth->getNbParticles());
        data->unlock();
        return copy;
    }
    physx::PxClothFabric* fabric = nullptr;
    physx::PxCloth* cloth = nullptr;
};

TEST_F(KitClothTest, TheFabricHasStretchBendingAndTethersFromItsTriangles)
{
    const Sheet sheet(4);
    fabric = sheet.Cook();
    ASSERT_NE(nullptr, fabric);
    EXPECT_EQ(16u, fabric->getNbParticles());
    EXPECT_EQ(12u, fabric->getNbConstraints(physx::PxClothFabricPhaseType::eVERTICAL)) << "the columns' edges";
    EXPECT_EQ(12u, fabric->getNbConstraints(physx::PxClothFabricPhaseType::eHORIZONTAL)) << "the rows' edges";
    EXPECT_EQ(9u, fabric->getNbConstraints(physx::PxClothFabricPhaseType::eSHEARING)) << "the diagonals";
    EXPECT_GT(fabric->getNbConstraints(physx::PxClothFabricPhaseType::eBENDING), 0u);
    EXPECT_EQ(12u, fabric->getNbTethers()) << "every free particle to a fixed one";

    // Indices past the points, or no triangles: no fabric.
    Sheet broken(3);
    broken.indices[4] = 99;
    EXPECT_EQ(nullptr, broken.Cook());
    broken.indices.clear();
    broken.indices.push_back(0);
    EXPECT_EQ(nullptr, broken.Cook());
}

// A fabric released while its cloth lives (as PhysX allows: the cloth holds
// it) lasts until the cloth goes: the steps read its links.
TEST_F(KitClothTest, AFabricReleasedUnderItsClothLastsUntilTheClothGoes)
{
    const Sheet sheet(5);
    physx::PxCloth& hanging = Hang(sheet);
    fabric->release();
    fabric = nullptr;
    Run(0.5f);
    ASSERT_NE(nullptr, hanging.getFabric());
    EXPECT_EQ(25u, hanging.getFabric()->getNbParticles());
    float lowest = 0;
    for (const physx::PxClothParticle& p : Particles())
        lowest = std::min(lowest, p.pos.y);
    EXPECT_NEAR(-0.4f, lowest, 0.05f) << "still held at its links' lengths";
}

// The fact: pinned along its top row, the sheet hangs within 5 % of its rest
// length; a collision sphere in its way keeps every particle out; motion
// constraints keep each particle within its radius of its centre.
TEST_F(KitClothTest, APinnedSheetHangsAtItsLengthOutOfTheSphereAndWithinItsConstraints)
{
    const Sheet sheet(11);
    physx::PxCloth& hanging = Hang(sheet);
    // Pushed out of plane by a sphere behind it and blown towards it.
    const physx::PxClothCollisionSphere sphere{physx::PxVec3(0.5f, -0.5f, -0.15f), 0.2f};
    hanging.setCollisionSpheres(&sphere, 1);
    hanging.setExternalAcceleration(physx::PxVec3(0, 0, -3));
    Run(3);
    std::vector<physx::PxClothParticle> now = Particles();
    float lowest = 0;
    for (const physx::PxClothParticle& p : now)
    {
        lowest = std::min(lowest, p.pos.y);
        const float dx = p.pos.x - sphere.pos.x, dy = p.pos.y - sphere.pos.y, dz = p.pos.z - sphere.pos.z;
        EXPECT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), sphere.radius - 1e-3f) << "inside the sphere";
    }
    const float length = 1.0f;
    const float column = now[sheet.particles.size() - 6].pos.y - now[5].pos.y;
    EXPECT_NEAR(-length, lowest, 0.05f * length) << "hangs within 5 % of its rest length";
    EXPECT_LT(column, -0.8f);
    EXPECT_FALSE(hanging.isSleeping());

    // Motion constraints: each particle within 0.05 of where it started.
    std::vector<physx::PxClothParticleMotionConstraint> motion;
    for (const physx::PxClothParticle& p : sheet.particles)
        motion.push_back(physx::PxClothParticleMotionConstraint{p.pos, 0.05f});
    hanging.setCollisionSpheres(nullptr, 0);
    hanging.setMotionConstraints(motion.data());
    EXPECT_EQ(121u, hanging.getNbMotionConstraints());
    Run(1);
    now = Particles();
    for (size_t i = 0; i < now.size(); ++i)
    {
        const float dx = now[i].pos.x - motion[i].pos.x, dy = now[i].pos.y - motion[i].pos.y,
                    dz = now[i].pos.z - motion[i].pos.z;
        EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), 0.05f + 1e-4f) << i;
    }
    const physx::PxBounds3 bounds = hanging.getWorldBounds(1.0f);
    EXPECT_NEAR(3.0f, bounds.maximum.y, 1e-4f) << "the pinned row at the cloth's pose";
    hanging.setMotionConstraints(nullptr);
    EXPECT_EQ(0u, hanging.getNbMotionConstraints());
}
}  // namespace
}  // namespace orvex::test

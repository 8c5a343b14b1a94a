// Writes the seeds of the particle-system fuzzer into a folder (run once; the
// seeds are kept in fuzz/corpus/particle_system_read): a system and its
// renderer as constructed, a fountain (cone, bursts, gravity, stretched and
// sorted), one with every module switched on in world space, and one with
// settings no editor lets in (huge rate and maximum, NaN curves, a mesh
// shape without its mesh, random curves of 4 keys), each for the native,
// the byte-swapping and the converting reader; and two of every module
// colliding with planes or the world whose systems are each other's
// sub-emitters.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SeedFiles.h"

namespace
{
// wiring: the harness's reference bits (sub-emitter cycle and its slot,
// collision planes), stored with the reader in byte 0.
bool WriteSeed(const std::string& path, int readerIndex, Object& system, Object& renderer, int wiring = 0)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    return orvex::test::WriteSeedFile(
        path, orvex::test::TwoPartSeed(static_cast<uint8_t>(readerIndex + 3 * wiring),
                                       orvex::test::BytesForReader(system, reader),
                                       orvex::test::BytesForReader(renderer, reader)));
}

void Fountain(ParticleSystem& s, ParticleSystemRenderer& r)
{
    s.GetSettings().randomSeed = 3;
    s.GetInitialModule().gravityModifier = 1.0f;
    s.GetInitialModule().startSpeed.SetConstant(5.0f);
    s.GetInitialModule().startColor.minMaxState = kMMGRandomBetweenTwoColors;
    s.GetInitialModule().startColor.minColor = ColorRGBA32(255, 0, 0, 255);
    s.GetEmissionModule().rate.SetConstant(200.0f);
    s.GetEmissionModule().m_BurstCount = 2;
    s.GetEmissionModule().burstTimes[1] = 2.5f;
    r.m_RenderMode = ParticleSystemRenderer::kStretched;
    r.m_SortMode = ParticleSystemRenderer::kSortDistance;
}

void Everything(ParticleSystem& s, ParticleSystemRenderer& r)
{
    s.GetSettings().moveWithTransform = false;
    s.GetSettings().looping = false;
    s.GetSettings().lengthInSec = 1.0f;
    s.GetSettings().startDelay = 0.1f;
    s.GetInitialModule().inheritVelocity = 1.0f;
    s.GetInitialModule().startLifetime.SetRandomConstants(0.1f, 2.0f);
    s.GetShapeModule().type = ShapeModule::kConeVolumeRim;
    s.GetShapeModule().randomDirection = true;
    s.GetEmissionModule().rate.SetConstant(500.0f);
    for (ParticleSystemModule* m :
         {static_cast<ParticleSystemModule*>(&s.GetSizeModule()), static_cast<ParticleSystemModule*>(&s.GetRotationModule()),
          static_cast<ParticleSystemModule*>(&s.GetColorModule()), static_cast<ParticleSystemModule*>(&s.GetUVModule()),
          static_cast<ParticleSystemModule*>(&s.GetVelocityModule()), static_cast<ParticleSystemModule*>(&s.GetForceModule()),
          static_cast<ParticleSystemModule*>(&s.GetExternalForcesModule()),
          static_cast<ParticleSystemModule*>(&s.GetClampVelocityModule()),
          static_cast<ParticleSystemModule*>(&s.GetSizeBySpeedModule()),
          static_cast<ParticleSystemModule*>(&s.GetRotationBySpeedModule()),
          static_cast<ParticleSystemModule*>(&s.GetColorBySpeedModule()),
          static_cast<ParticleSystemModule*>(&s.GetCollisionModule()), static_cast<ParticleSystemModule*>(&s.GetSubModule())})
        m->enabled = true;
    s.GetCollisionModule().type = CollisionModule::kWorld;
    s.GetCollisionModule().quality = 2;
    r.m_RenderMode = ParticleSystemRenderer::kVertical;
    r.m_SortMode = ParticleSystemRenderer::kSortOldestLast;
}

// Every module on, colliding with planes in local space.
void Wired(ParticleSystem& s, ParticleSystemRenderer& r)
{
    Everything(s, r);
    s.GetSettings().moveWithTransform = true;
    s.GetSettings().looping = true;
    s.GetCollisionModule().type = CollisionModule::kPlanes;
    s.GetCollisionModule().energyLossOnCollision = 0.1f;
    s.GetCollisionModule().collisionMessages = true;
}

void Hostile(ParticleSystem& s, ParticleSystemRenderer& r)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    s.GetSettings().speed = 1e30f;
    s.GetInitialModule().maxNumParticles = 0x7FFFFFFF;
    s.GetInitialModule().startSize.scalar = nan;
    s.GetInitialModule().startLifetime.minMaxState = kMMCRandomBetweenTwoCurves;
    for (int k = 0; k < 4; ++k)
        s.GetInitialModule().startLifetime.maxCurve.AddKey(Keyframe(0.3f * k, k % 2 ? nan : 1e30f));
    s.GetEmissionModule().rate.SetConstant(std::numeric_limits<float>::max());
    s.GetEmissionModule().m_BurstCount = 200;
    s.GetShapeModule().type = ShapeModule::kMesh;
    s.GetShapeModule().m_Mesh = PPtr<Mesh>(InstanceID(123456));
    s.GetSubModule().subEmitters[0] = PPtr<ParticleSystem>(InstanceID(-2));
    r.m_RenderMode = 77;
    r.m_SortMode = 2;
    r.m_MaxParticleSize = nan;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterParticleClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    const char* kNames[] = {"default", "fountain", "everything", "hostile"};
    void (*const kSetups[])(ParticleSystem&, ParticleSystemRenderer&) = {nullptr, &Fountain, &Everything, &Hostile};
    bool ok = true;
    for (int variant = 0; variant < 4; ++variant)
        for (int readerIndex = 0; readerIndex < 3; ++readerIndex)
        {
            auto* system = static_cast<ParticleSystem*>(
                Object::Produce(ParticleSystem::kClassID, 0, kMemBaseObject, kCreateDefault));
            auto* renderer = static_cast<ParticleSystemRenderer*>(
                Object::Produce(ParticleSystemRenderer::kClassID, 0, kMemBaseObject, kCreateDefault));
            if (kSetups[variant] != nullptr)
                kSetups[variant](*system, *renderer);
            ok = WriteSeed(folder + "/" + kNames[variant] + "_" + kReaders[readerIndex], readerIndex, *system,
                           *renderer) &&
                 ok;
            DestroySingleObject(system);
            DestroySingleObject(renderer);
        }
    // The wired systems as each other's birth and death sub-emitters, both
    // colliding with the child's plane, or with the harness's floor.
    const struct
    {
        const char* name;
        int wiring;
        bool world;
    } kWirings[] = {{"wired_birth", 1 | 16, false}, {"wired_death", 1 | (4 << 1) | 16, false}, {"wired_world", 1 | (4 << 1), true}};
    for (const auto& wiring : kWirings)
    {
        auto* system =
            static_cast<ParticleSystem*>(Object::Produce(ParticleSystem::kClassID, 0, kMemBaseObject, kCreateDefault));
        auto* renderer = static_cast<ParticleSystemRenderer*>(
            Object::Produce(ParticleSystemRenderer::kClassID, 0, kMemBaseObject, kCreateDefault));
        Wired(*system, *renderer);
        if (wiring.world)
        {
            // World collision at High: every particle casts its step.
            system->GetCollisionModule().type = CollisionModule::kWorld;
            system->GetCollisionModule().quality = CollisionModule::kHigh;
        }
        ok = WriteSeed(folder + "/" + wiring.name, 0, *system, *renderer, wiring.wiring) && ok;
        DestroySingleObject(system);
        DestroySingleObject(renderer);
    }
    return ok ? 0 : 1;
}

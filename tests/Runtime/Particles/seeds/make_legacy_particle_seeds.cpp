// Writes the seeds of the legacy-particle fuzzer into a folder (run once; the
// seeds are kept in fuzz/corpus/legacy_particles_read): the four components
// as constructed, a fountain (ellipsoid emitter with velocities, animator
// with forces and autodestruct, bouncing collider with messages, a stretched
// renderer with a sheet), a mesh emitter on a strip, an autodestructing
// one-shot burst, and settings no editor
// lets in (NaN and huge values, tile counts past 32 bits), each for the
// native, the byte-swapping and the converting reader.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Builds one set of four objects per variant and reader, lets a setup function alter their fields,
// turns each object into bytes and writes them as one binary file. main drives the loop: it makes
// the parts, runs the setup if the variant has one, passes them to WriteSeed, which calls Bytes
// for each part, and destroys them again. The setups cast the emitter pointer down without a
// check, so the choice stored beside a setup in the table has to match the emitter class it
// expects.
dynamic_array<uint8_t> Bytes(Object& object, orvex::test::Reader reader)
{
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    // The other two readers take the bytes as written, so byte 0 of the seed is what tells them
    // apart.
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    return bytes;
}

// Plain pointers that own nothing: main creates the objects and destroys them. The emitter is held
// by its base type so that either emitter class fits.
struct Parts
{
    ParticleEmitter* emitter;
    ParticleAnimator* animator;
    WorldParticleCollider* collider;
    ParticleRenderer* renderer;
};

template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// choice: the harness's emitter class and mesh bits, stored with the reader in byte 0.
bool WriteSeed(const std::string& path, int readerIndex, const Parts& p, int choice)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    const dynamic_array<uint8_t> e = Bytes(*p.emitter, reader), a = Bytes(*p.animator, reader),
                                 c = Bytes(*p.collider, reader), r = Bytes(*p.renderer, reader);
    // Both numbers share one byte: the reader is the value modulo 3 and the choice is the value
    // divided by 3. The strip variant (choice 5) for the converting reader (2) gives 2 + 3 * 5 =
    // 17.
    std::vector<uint8_t> seed = {static_cast<uint8_t>(readerIndex + 3 * choice)};
    // Three lengths of 16 bits, low byte first, so 300 bytes become 0x2C 0x01 and a part has to
    // stay below 65536 bytes. The renderer gets no length because it runs to the end of the file.
    for (const dynamic_array<uint8_t>* part : {&e, &a, &c})
    {
        seed.push_back(static_cast<uint8_t>(part->size() & 0xFF));
        seed.push_back(static_cast<uint8_t>(part->size() >> 8));
    }
    for (const dynamic_array<uint8_t>* part : {&e, &a, &c, &r})
        seed.insert(seed.end(), part->begin(), part->end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    // fclose comes first in the condition so the file is closed even after a short write, and a
    // failed flush counts as a failure too.
    return std::fclose(file) == 0 && ok;
}

void Fountain(Parts& p)
{
    auto& e = static_cast<EllipsoidParticleEmitter&>(*p.emitter);
    e.m_MinEmission = 20.0f;
    e.m_MaxEmission = 60.0f;
    e.m_LocalVelocity = Vector3f(0, 6, 0);
    e.m_RandomVelocity = Vector3f(1, 1, 1);
    e.m_TangentVelocity = Vector3f(1, 0, 1);
    e.m_RandomRotation = true;
    e.m_RandomAngularVelocity = 90.0f;
    e.m_Ellipsoid = Vector3f(0.5f, 0.1f, 0.5f);
    p.animator->m_Force = Vector3f(0, -9.81f, 0);
    p.animator->m_RandomForce = Vector3f(1, 0, 1);
    p.animator->m_Damping = 0.9f;
    p.animator->m_SizeGrow = 0.5f;
    p.animator->m_LocalRotationAxis = Vector3f(0, 1, 0);
    p.animator->m_Autodestruct = ParticleAnimator::kAutodestructOn;
    p.collider->m_SendCollisionMessage = true;
    p.collider->m_CollisionEnergyLoss = 0.2f;
    p.collider->m_MinKillVelocity = 0.5f;
    p.renderer->m_StretchParticles = ParticleRenderer::kStretchedBackward;
    p.renderer->m_UVAnimation.xTile = 4;
    p.renderer->m_UVAnimation.yTile = 2;
    p.renderer->m_UVAnimation.cycles = 2.0f;
}

void Strip(Parts& p)
{
    // Valid only for a variant whose choice has bit 0 set, since only then does main make a mesh
    // emitter.
    auto& e = static_cast<MeshParticleEmitter&>(*p.emitter);
    e.m_InterpolateTriangles = true;
    e.m_MinNormalVelocity = 1.0f;
    e.m_MaxNormalVelocity = 2.0f;
    e.m_UseWorldSpace = false;
    e.m_OneShot = true;
    e.m_MaxEmission = 100.0f;
    p.renderer->m_StretchParticles = ParticleRenderer::kSortedBillboard;
}

// A short one-shot burst whose object autodestructs once its particles died.
void Burst(Parts& p)
{
    p.emitter->m_OneShot = true;
    p.emitter->m_MaxEmission = 12.0f;
    // Equal limits leave no spread in the energy.
    p.emitter->m_MinEnergy = p.emitter->m_MaxEnergy = 0.2f;
    p.animator->m_Autodestruct = ParticleAnimator::kAutodestructOn;
}

void Hostile(Parts& p)
{
    // NaN makes every ordered comparison false, so a range check written as "less than the
    // minimum" lets it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = std::numeric_limits<float>::max();
    auto& e = static_cast<EllipsoidParticleEmitter&>(*p.emitter);
    e.m_MaxEmission = huge;
    e.m_MinEnergy = nan;
    e.m_MaxEnergy = huge;
    e.m_MaxSize = nan;
    e.m_EmitterVelocityScale = huge;
    e.m_MinEmitterRange = -4.0f;
    p.animator->m_Damping = nan;
    p.animator->m_SizeGrow = -1.0f;
    p.animator->m_Force = Vector3f(huge, nan, 0);
    p.collider->m_BounceFactor = huge;
    p.collider->m_CollisionEnergyLoss = nan;
    p.renderer->m_StretchParticles = 77;
    // Each count fits a signed 32-bit int, but their product, 4e18, does not.
    p.renderer->m_UVAnimation.xTile = 2000000000;
    p.renderer->m_UVAnimation.yTile = 2000000000;
    p.renderer->m_UVAnimation.cycles = huge;
    p.renderer->m_MaxParticleSize = nan;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterLegacyParticleClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    // In the order of kAllReaders, because readerIndex picks from both.
    const char* kReaders[] = {"stream", "swapped", "converting"};
    const struct
    {
        const char* name;
        void (*setup)(Parts&);
        // For example, strip is 1 | (2 << 1) = 5 and list is 1 | (1 << 1) = 3.
        int choice;  // bit 0: mesh emitter; then the mesh (0 none, 1 list, 2 strip)
    } kVariants[] = {{"default", nullptr, 0}, {"fountain", &Fountain, 0}, {"strip", &Strip, 1 | (2 << 1)},
                     {"list", nullptr, 1 | (1 << 1)}, {"burst", &Burst, 0}, {"hostile", &Hostile, 0}};
    bool ok = true;
    for (const auto& variant : kVariants)
        for (int readerIndex = 0; readerIndex < 3; ++readerIndex)
        {
            // Fresh objects for each file keep one variant's settings out of the next.
            Parts p;
            p.emitter = (variant.choice & 1) ? static_cast<ParticleEmitter*>(Make<MeshParticleEmitter>())
                                             : static_cast<ParticleEmitter*>(Make<EllipsoidParticleEmitter>());
            p.animator = Make<ParticleAnimator>();
            p.collider = Make<WorldParticleCollider>();
            p.renderer = Make<ParticleRenderer>();
            if (variant.setup != nullptr)
                variant.setup(p);
            // WriteSeed stands left of && so that it still runs after an earlier file has failed.
            ok = WriteSeed(folder + "/" + variant.name + "_" + kReaders[readerIndex], readerIndex, p, variant.choice) &&
                 ok;
            for (Object* o : {static_cast<Object*>(p.emitter), static_cast<Object*>(p.animator),
                              static_cast<Object*>(p.collider), static_cast<Object*>(p.renderer)})
                DestroySingleObject(o);
        }
    return ok ? 0 : 1;
}

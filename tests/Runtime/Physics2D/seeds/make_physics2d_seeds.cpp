// Writes the seeds of the 2D physics components fuzzer into a folder (run
// once; the seeds are kept in fuzz/corpus/physics2d_components): settings and
// a material as constructed, a project's own (gravity (0, -20), tuning
// values, a matrix with some layers apart), and values no editor lets in
// (NaN and huge gravity, iterations below 1, a matrix of 3 and of 40
// entries), each for the native, the byte-swapping and the converting reader.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Physics2D/Physics2DSettings.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/SeedFiles.h"

namespace
{
bool WriteSeed(const std::string& path, int readerIndex, Object& settings, Object& material)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    return orvex::test::WriteSeedFile(
        path, orvex::test::TwoPartSeed(static_cast<uint8_t>(readerIndex), orvex::test::BytesForReader(settings, reader),
                                       orvex::test::BytesForReader(material, reader)));
}

void Project(Physics2DSettings& s, PhysicsMaterial2D& m)
{
    s.m_Gravity = Vector2f(0, -20);
    s.m_VelocityIterations = 10;
    s.m_MaxRotationSpeed = 180.0f;
    s.m_MinPenetrationForPenalty = 0.02f;
    s.m_LayerCollisionMatrix[3] &= ~(1u << 5);
    s.m_LayerCollisionMatrix[8] = 0;
    m.friction = 0.8f;
    m.bounciness = 0.3f;
}

void Hostile(Physics2DSettings& s, PhysicsMaterial2D& m)
{
    s.m_Gravity = Vector2f(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max());
    s.m_VelocityIterations = -5;
    s.m_PositionIterations = 0;
    s.m_TimeToSleep = 0.0f;
    s.m_LayerCollisionMatrix.assign(3, 0x1u);
    m.friction = -1.0f;
    m.bounciness = std::numeric_limits<float>::infinity();
}

void Long(Physics2DSettings& s, PhysicsMaterial2D&)
{
    s.m_LayerCollisionMatrix.assign(40, 0x0Fu);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterPhysics2DClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    const struct
    {
        const char* name;
        void (*setup)(Physics2DSettings&, PhysicsMaterial2D&);
    } kVariants[] = {{"default", nullptr}, {"project", &Project}, {"hostile", &Hostile}, {"long_matrix", &Long}};
    bool ok = true;
    for (const auto& variant : kVariants)
        for (int readerIndex = 0; readerIndex < 3; ++readerIndex)
        {
            auto* settings = static_cast<Physics2DSettings*>(
                Object::Produce(Physics2DSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
            auto* material = static_cast<PhysicsMaterial2D*>(
                Object::Produce(PhysicsMaterial2D::kClassID, 0, kMemBaseObject, kCreateDefault));
            if (variant.setup != nullptr)
                variant.setup(*settings, *material);
            ok = WriteSeed(folder + "/" + variant.name + "_" + kReaders[readerIndex], readerIndex, *settings,
                           *material) &&
                 ok;
            DestroySingleObject(settings);
            DestroySingleObject(material);
        }
    return ok ? 0 : 1;
}

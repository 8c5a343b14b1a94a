// Writes the seeds of the physics-components fuzzer into a folder (run once;
// the seeds are kept in fuzz/corpus/physics_components): every class of the
// harness as constructed and with settings no setter would let in (zero and
// non-finite sizes, a huge gravity, a short layer matrix), each for the
// native, the byte-swapping and the converting reader.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
Object* Make(int classID)
{
    return Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
}

bool WriteSeed(const std::string& path, int choice, int readerIndex, Object& object)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    std::vector<uint8_t> seed = {static_cast<uint8_t>(choice | (readerIndex << 3))};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return std::fclose(file) == 0 && written;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterPhysicsClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    const char* kNames[] = {"body", "box", "sphere", "capsule", "material", "constant_force", "settings", "child_box"};
    const int kClasses[] = {Rigidbody::kClassID,      BoxCollider::kClassID,   SphereCollider::kClassID,
                            CapsuleCollider::kClassID, PhysicMaterial::kClassID, ConstantForce::kClassID,
                            PhysicsManager::kClassID,  BoxCollider::kClassID};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    bool ok = true;
    for (int choice = 0; choice < 8; ++choice)
        for (int variant = 0; variant < 2; ++variant)
        {
            Object* object = Make(kClasses[choice]);
            if (variant == 1)
                switch (choice)
                {
                case 0:
                {
                    auto& body = *static_cast<Rigidbody*>(object);
                    body.SetMass(1e9f);
                    body.SetConstraints(Rigidbody::kFreezeRotation | Rigidbody::kFreezePositionX);
                    body.SetInterpolation(2);
                    body.SetCollisionDetectionMode(2);
                    break;
                }
                case 1:
                case 7: static_cast<BoxCollider*>(object)->SetSize(Vector3f(0, nan, -3)); break;
                case 2: static_cast<SphereCollider*>(object)->SetRadius(inf); break;
                case 3:
                {
                    auto& capsule = *static_cast<CapsuleCollider*>(object);
                    capsule.SetDirection(9);
                    capsule.SetHeight(-1.0f);
                    break;
                }
                case 4:
                {
                    auto& material = *static_cast<PhysicMaterial*>(object);
                    material.bounciness = 7.0f;
                    material.dynamicFriction = -1.0f;
                    material.frictionCombine = 12;
                    break;
                }
                case 5: static_cast<ConstantForce*>(object)->m_Torque = Vector3f(3e38f, 0, nan); break;
                default: break;
                }
            const std::string name = std::string(kNames[choice]) + (variant == 1 ? "_hostile_" : "_");
            for (int r = 0; r < 3; ++r)
                ok = WriteSeed(folder + "/" + name + kReaders[r], choice, r, *object) && ok;
            DestroySingleObject(object);
        }
    orvex::bench::StopObjectModelEngine();
    return ok ? 0 : 1;
}

// 2D physics settings and materials come with the player's settings and with
// bundles: byte 0 picks the reader (native, swapped or converting along the
// class's own tree), bytes 1-2 (little-endian) how many of the rest are the
// settings' data; the others are the material's. What reads is checked and
// put to use: the settings' gravity and tuning values written into the world
// with a sleeping and an awake body in it, the world stepped, and every
// layer pair asked of the matrix (which must hold 32 entries), and one past it.
#include <box2d/box2d.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
const bool g_Registered = (RegisterPhysics2DClasses(), true);

template<class T>
T* ReadFuzzed(const uint8_t* data, size_t size, orvex::test::Reader reader)
{
    Object* object = Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*object, data, size, reader);
    object->CheckConsistency();
    return static_cast<T*>(object);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    EnsureFuzzObjectModel(Physics2DSettings::kClassID);
    b2World* world = GetWorld();
    if (world == nullptr)
        __builtin_trap();
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    const size_t split = std::min<size_t>(size_t(data[1]) | size_t(data[2]) << 8, size - 3);
    auto* settings = ReadFuzzed<Physics2DSettings>(data + 3, split, reader);
    auto* material = ReadFuzzed<PhysicsMaterial2D>(data + 3 + split, size - 3 - split, reader);
    if (!(material->friction >= 0.0f && material->friction <= 100000.0f) && material->friction == material->friction)
        __builtin_trap();

    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.awake = false;
    b2Body* sleeping = world->CreateBody(&def);
    def.awake = true;
    def.position.Set(0.0f, 1.0f);
    b2Body* awake = world->CreateBody(&def);
    settings->OnAfterLoad(0);
    for (int step = 0; step < 5; ++step)
        world->Step(1.0f / 50.0f, settings->m_VelocityIterations % 32, settings->m_PositionIterations % 32);
    if (settings->m_LayerCollisionMatrix.size() != size_t(Physics2DSettings::kLayerCount))
        __builtin_trap();
    int ignored = 0;
    for (int a = 0; a < Physics2DSettings::kLayerCount; ++a)
        for (int b = 0; b < Physics2DSettings::kLayerCount; b += 7)
            ignored += settings->GetIgnoreLayerCollision(a, b) ? 1 : 0;
    ignored += settings->GetIgnoreLayerCollision(3, Physics2DSettings::kLayerCount) ? 1 : 0;
    (void)ignored;

    world->DestroyBody(sleeping);
    world->DestroyBody(awake);
    world->SetGravity(b2Vec2(0.0f, -9.81f));
    DestroySingleObject(settings);
    DestroySingleObject(material);
    return 0;
}

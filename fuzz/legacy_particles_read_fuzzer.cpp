// Legacy particle components come with scenes and bundles: byte 0 picks the
// reader (native, swapped or converting along the class's own tree) and, in
// its other bits, the emitter class (ellipsoid or mesh) and the mesh it is
// given (none, a list or a strip with degenerate triangles); bytes 1-6 are
// three little-endian lengths of the emitter's, the animator's and the
// collider's data, the rest the renderer's. What reads is checked and put to
// use as a scene uses it: the four on an active game object above a floor
// collider, 20 frames of the frame hook (emitting, animating, colliding,
// queueing the renderer), then the renderer's update, bounds and draw into
// the recording device in every stretch mode the data leaves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"

namespace
{
const bool g_Registered = (RegisterLegacyParticleClasses(), RegisterMeshClasses(), RegisterPhysicsClasses(), true);

// The fastest emission a fuzzed emitter keeps: the product's own cap (16250
// particles) is tested elsewhere; here it would only slow every input down.
constexpr float kHarnessEmissionLimit = 400.0f;

struct Harness
{
    orvex::test::RecordingGfxDevice* device = nullptr;
    Camera* camera = nullptr;
    TimeManager* clocks = nullptr;
    Mesh* meshes[2] = {nullptr, nullptr};
};

Harness& Setup()
{
    static Harness harness = [] {
        Harness made;
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        made.device = new orvex::test::RecordingGfxDevice();
        made.clocks = static_cast<TimeManager*>(
            Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, made.clocks);
        made.clocks->SetCaptureFramerate(30);
        GameObject* eye = CreateGameObjectWithComponents("legacy eye", "Transform", "Camera", nullptr);
        eye->GetComponentTransform().SetLocalPosition(Vector3f(0, 0, -10));
        made.camera = eye->QueryComponent<Camera>();
        const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
        const uint16_t list[6] = {0, 1, 2, 1, 3, 2};
        const uint16_t strip[6] = {0, 0, 1, 1, 2, 3};
        for (int k = 0; k < 2; ++k)
        {
            made.meshes[k] = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
            made.meshes[k]->SetVertices(corners, 4);
            made.meshes[k]->SetIndices(k == 0 ? list : strip, 6, 0, k == 0 ? kPrimitiveTriangles : kPrimitiveTriangleStrip,
                                       Mesh::kIndices16Bit);
        }
        return made;
    }();
    return harness;
}

size_t Length(const uint8_t* at)
{
    return size_t(at[0]) | size_t(at[1]) << 8;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    EnsureFuzzObjectModel(ParticleAnimator::kClassID);
    Harness& harness = Setup();
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    const int choice = data[0] / 3;
    const bool meshEmitter = choice & 1;
    const int meshKind = (choice >> 1) % 3;  // none, list, strip
    const uint8_t* at = data + 7;
    size_t left = size - 7;
    const size_t lengths[3] = {std::min(Length(data + 1), left), 0, 0};
    const uint8_t* parts[4];
    size_t sizes[4];
    parts[0] = at;
    sizes[0] = lengths[0];
    at += sizes[0];
    left -= sizes[0];
    sizes[1] = std::min(Length(data + 3), left);
    parts[1] = at;
    at += sizes[1];
    left -= sizes[1];
    sizes[2] = std::min(Length(data + 5), left);
    parts[2] = at;
    at += sizes[2];
    left -= sizes[2];
    parts[3] = at;
    sizes[3] = left;

    StartFuzzModules();
    FuzzPhysicsSettings();
    GameObject* floor = CreateGameObjectWithComponents("legacy floor", "Transform", nullptr);
    floor->GetComponentTransform().SetLocalPosition(Vector3f(0, -1.5f, 0));
    static_cast<BoxCollider*>(AddComponent(*floor, BoxCollider::kClassID))->SetSize(Vector3f(20, 1, 20));
    GameObject* holder = CreateGameObjectWithComponents("legacy particles", "Transform", nullptr);

    const int emitterClass = meshEmitter ? MeshParticleEmitter::kClassID : EllipsoidParticleEmitter::kClassID;
    auto* emitter = static_cast<ParticleEmitter*>(ReadFuzzComponent(emitterClass, parts[0], sizes[0], reader));
    auto* animator = static_cast<ParticleAnimator*>(ReadFuzzComponent(ParticleAnimator::kClassID, parts[1], sizes[1], reader));
    auto* collider =
        static_cast<WorldParticleCollider*>(ReadFuzzComponent(WorldParticleCollider::kClassID, parts[2], sizes[2], reader));
    auto* renderer = static_cast<ParticleRenderer*>(ReadFuzzComponent(ParticleRenderer::kClassID, parts[3], sizes[3], reader));
    emitter->m_MaxEmission = std::min(emitter->m_MaxEmission, kHarnessEmissionLimit);
    emitter->m_MinEmission = std::min(emitter->m_MinEmission, kHarnessEmissionLimit);
    if (meshEmitter)
        static_cast<MeshParticleEmitter*>(emitter)->m_Mesh =
            meshKind == 0 ? PPtr<Mesh>() : PPtr<Mesh>(harness.meshes[meshKind - 1]);
    for (Component* c : {static_cast<Component*>(emitter), static_cast<Component*>(animator),
                         static_cast<Component*>(collider), static_cast<Component*>(renderer)})
        AdoptFuzzComponent(*holder, *c);
    for (Component* c : {static_cast<Component*>(emitter), static_cast<Component*>(renderer)})
        c->OnAfterLoad(8);

    GfxDevice* previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    SetGfxDevice(harness.device);
    GetCameraRegistry()->SetCurrentCamera(harness.camera);
    ChannelAssignments channels;
    channels.sourceMask = 0xF;
    for (int n = 0; n < 20; ++n)
    {
        harness.clocks->Update();
        ParticleEmitter::UpdateAllEmitters();
        if (emitter->GetParticles().size() > ParticleEmitter::kMaxParticles)
            __builtin_trap();
        renderer->FrameUpdate();
        AABB bounds;
        renderer->GetWorldAABB(bounds);
        harness.device->ClearLog();
        harness.device->draws.clear();
        harness.device->SetViewMatrix(harness.camera->GetWorldToCameraMatrix());
        renderer->m_StretchParticles = (renderer->m_StretchParticles + n) % 6;
        renderer->Render(0, channels);
    }
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    SetGfxDevice(previous);

    DestroyGameObjectHierarchy(*holder);
    DestroyGameObjectHierarchy(*floor);
    return 0;
}

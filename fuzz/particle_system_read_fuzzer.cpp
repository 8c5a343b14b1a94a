// Particle systems and their renderers come with scenes and bundles: byte 0
// picks the reader (native, swapped or converting along the class's own
// tree) and the references between the systems (below), bytes 1-2
// (little-endian) how many of the rest are the system's data; the others are
// the renderer's. What reads is checked and put to use as a scene uses it:
// the system and its renderer on an active game object with a child system
// of the same data and no renderer, played for 20 frames through the frame
// update on two job workers, fast-forwarded, culled and caught up, played a
// frame more, its render values taken, and drawn alone and as a batch into
// the recording device. No system may hold more particles than its maximum.
// A floor collider below them is the fixed scene their world collision meets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"

namespace
{
const bool g_ParticlesRegistered = (RegisterParticleClasses(), RegisterMeshClasses(), RegisterPhysicsClasses(), true);

// Most particles a fuzzed system may keep, and its fastest speed: the
// product's own limits (2^20 particles, 1000 sub-steps a frame) are tested
// elsewhere; here they would only slow every input down.
constexpr int32_t kHarnessParticleLimit = 1000;
constexpr float kHarnessSpeedLimit = 10.0f;

struct Harness
{
    orvex::test::RecordingGfxDevice* device = nullptr;
    Camera* camera = nullptr;
    TimeManager* clocks = nullptr;
};

Harness& Setup()
{
    static Harness harness = [] {
        Harness made;
        if (GetJobQueue() == nullptr)
            CreateJobQueue(2);
        ParticleSystem::CreateActiveList();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        made.device = new orvex::test::RecordingGfxDevice();
        made.clocks = static_cast<TimeManager*>(
            Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, made.clocks);
        made.clocks->SetCaptureFramerate(30);
        GameObject* eye = CreateGameObjectWithComponents("particle eye", "Transform", "Camera", nullptr);
        eye->GetComponentTransform().SetLocalPosition(Vector3f(0, 0, -10));
        made.camera = eye->QueryComponent<Camera>();
        return made;
    }();
    return harness;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    EnsureFuzzObjectModel(ParticleSystem::kClassID);
    Harness& harness = Setup();
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    const size_t split = std::min<size_t>(size_t(data[1]) | size_t(data[2]) << 8, size - 3);
    const uint8_t* systemBytes = data + 3;
    const uint8_t* rendererBytes = systemBytes + split;
    const size_t rendererSize = size - 3 - split;

    // The fixed scene world collision meets: a floor box 1 below the systems.
    StartFuzzModules();
    FuzzPhysicsSettings();
    GameObject* floor = CreateGameObjectWithComponents("fuzzed floor", "Transform", nullptr);
    floor->GetComponentTransform().SetLocalPosition(Vector3f(0, -1.5f, 0));
    static_cast<BoxCollider*>(AddComponent(*floor, BoxCollider::kClassID))->SetSize(Vector3f(20, 1, 20));
    GameObject* holder = CreateGameObjectWithComponents("fuzzed particles", "Transform", nullptr);
    GameObject* child = CreateGameObjectWithComponents("fuzzed child", "Transform", nullptr);
    child->GetComponentTransform().SetParent(&holder->GetComponentTransform());
    child->GetComponentTransform().SetLocalPosition(Vector3f(1, 0, 0));
    auto* system = static_cast<ParticleSystem*>(ReadFuzzComponent(ParticleSystem::kClassID, systemBytes, split, reader));
    auto* renderer = static_cast<ParticleSystemRenderer*>(
        ReadFuzzComponent(ParticleSystemRenderer::kClassID, rendererBytes, rendererSize, reader));
    auto* childSystem =
        static_cast<ParticleSystem*>(ReadFuzzComponent(ParticleSystem::kClassID, systemBytes, split, reader));
    AdoptFuzzComponent(*holder, *system);
    AdoptFuzzComponent(*holder, *renderer);
    AdoptFuzzComponent(*child, *childSystem);
    // The rest of byte 0 wires what a scene's references would: the two
    // systems as each other's sub-emitters of the kind it picks (a cycle),
    // and the child's transform as the first collision plane of both.
    const int wiring = data[0] / 3;
    if (wiring & 1)
    {
        const int slot = (wiring >> 1) % SubModule::kSlots;
        system->GetSubModule().subEmitters[slot] = PPtr<ParticleSystem>(childSystem);
        childSystem->GetSubModule().subEmitters[slot] = PPtr<ParticleSystem>(system);
    }
    if (wiring & 16)
        for (ParticleSystem* s : {system, childSystem})
            s->GetCollisionModule().planes[0] = PPtr<Transform>(&child->GetComponentTransform());
    for (ParticleSystem* s : {system, childSystem})
    {
        s->GetInitialModule().maxNumParticles = std::min(s->GetInitialModule().maxNumParticles, kHarnessParticleLimit);
        s->GetSettings().speed = std::min(s->GetSettings().speed, kHarnessSpeedLimit);
        s->OnAfterLoad(8);
        s->Play(true);
    }
    renderer->OnAfterLoad(8);

    // A frame through the frame update; no system past its maximum after it.
    auto frame = [&] {
        harness.clocks->Update();
        ParticleSystem::StartFrameUpdate();
        ParticleSystem::FinishFrameUpdate();
        for (ParticleSystem* s : {system, childSystem})
            if (s->GetParticleCount() > size_t(kHarnessParticleLimit))
                __builtin_trap();
    };
    for (int n = 0; n < 20; ++n)
        frame();

    // Fast-forward by up to 25.5 s (byte 1), cull, and catch up 12 s later
    // when seen again; then one more frame.
    ParticleSystem::CompleteFrameUpdate();
    system->Simulate(float(data[1]) * 0.1f);
    system->Play(true);
    system->Cull();
    harness.clocks->SetTime(harness.clocks->GetCurTime() + 12.0);
    system->OnBecameVisible();
    frame();

    // Render values of everything, then a draw alone and as a batch.
    const size_t count = system->GetParticleCount();
    std::vector<ColorRGBA32> colors(count);
    std::vector<float> sizes(count), frames(count);
    system->RenderValues(system->GetParticles(), colors.data(), sizes.data(), frames.data(), 0, count);
    GfxDevice* previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    SetGfxDevice(harness.device);
    harness.device->ClearLog();
    harness.device->draws.clear();
    GetCameraRegistry()->SetCurrentCamera(harness.camera);
    harness.device->SetViewMatrix(harness.camera->GetWorldToCameraMatrix());
    ChannelAssignments channels;
    channels.sourceMask = 0x1F;
    renderer->Render(0, channels);
    BatchedDraw draws[2] = {{Matrix4x4f(), renderer, 0, 0}, {Matrix4x4f(), renderer, 0, 0}};
    renderer->RenderMultiple(draws, 2, channels, true);
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    SetGfxDevice(previous);

    DestroyGameObjectHierarchy(*holder);
    ParticleSystem::CompleteFrameUpdate();
    DestroyGameObjectHierarchy(*floor);
    return 0;
}

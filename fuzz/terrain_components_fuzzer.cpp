// A terrain component and its asset from untrusted bytes: byte 0 picks the
// reader (native, byte-swapping, or converting along the class's own tree),
// bytes 1-4 (little-endian) the length of the component's stored bytes,
// which follow; the asset's stored bytes are the rest. The component is read
// on an active game object and given the asset, then what cameras do with
// it: a culling and render on the recording device with every node
// renderer drawn, a move and another, 101 frames of one camera while the
// other rests (its set pruned), a flush, and the module's buffer unload
// before the next draw; then deletion.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
// The splat materials are made as a player makes them: shader classes too.
const bool g_Registered = (RegisterTextureClasses(), RegisterMeshClasses(), RegisterShaderClasses(),
                           RegisterPhysicsClasses(), RegisterTerrainClasses(), true);

// Culls for the camera and draws what it was handed, as its render would.
void CullAndDraw(TerrainManager& manager, Camera& camera)
{
    manager.CullAllTerrains(camera, ~0u);
    IntermediateRenderers& list = camera.GetIntermediateRenderers();
    ChannelAssignments channels;
    channels.Bind(kShaderChannelVertex, 0);
    channels.Bind(kShaderChannelNormal, 2);
    channels.Bind(kShaderChannelTexCoord0, 4);
    for (size_t i = 0; i < list.size() && i < 4096; ++i)
        list.GetNodes()[i].renderer->Render(0, channels);
    list.ClearFrom(0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(Terrain::kClassID);
    StartFuzzModules();
    static orvex::test::RecordingGfxDevice* device = new orvex::test::RecordingGfxDevice();
    device->SetLogging(false);
    device->keepDrawIndices = false;
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(device);
    if (GetGraphicsCaps().maxTextureSize < 2048)
        GetGraphicsCaps().maxTextureSize = 2048;
    if (GetITerrainManager() == nullptr)
        InitializeTerrainModule();
    TerrainManager& manager = *static_cast<TerrainManager*>(GetITerrainManager());
    if (GetManagerFromContext(kTimeManager) == nullptr)
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));

    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    uint32_t componentSize = 0;
    std::memcpy(&componentSize, data + 1, 4);
    const size_t rest = size - 5;
    const size_t split = componentSize < rest ? componentSize : rest;

    auto* asset = static_cast<TerrainData*>(Object::Produce(TerrainData::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*asset, data + 5 + split, rest - split, reader);
    asset->CheckConsistency();
    asset->m_SplatDatabase.m_BaseMapResolution = 64;
    asset->m_SplatDatabase.m_AlphamapResolution = std::min(asset->m_SplatDatabase.m_AlphamapResolution, 64);
    asset->OnAfterLoadThreaded();
    asset->OnAfterLoad(0);

    GameObject* ground = CreateGameObjectWithComponents("ground", "Transform", "Terrain", nullptr);
    GameObject* eye = CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
    GameObject* other = CreateGameObjectWithComponents("other", "Transform", "Camera", nullptr);
    if (ground == nullptr || eye == nullptr || other == nullptr)
        __builtin_trap();
    Terrain* terrain = ground->QueryComponent<Terrain>();
    Camera* camera = eye->QueryComponent<Camera>();
    Camera* second = other->QueryComponent<Camera>();
    if (terrain == nullptr || camera == nullptr || second == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*terrain, data + 5, split, reader);
    terrain->OnAfterLoad(0);
    terrain->SetEnabled(true);
    // References from bytes resolve to nothing here: the asset is the one read.
    terrain->SetTerrainData(PPtr<TerrainData>(asset));
    ground->SetLayer(0);
    eye->GetComponentTransform().SetPosition(Vector3f(20, 15, -10));
    other->GetComponentTransform().SetPosition(Vector3f(-5, 40, 60));

    CullAndDraw(manager, *camera);
    CullAndDraw(manager, *second);
    ground->GetComponentTransform().SetPosition(Vector3f(3, -1, 7));
    CullAndDraw(manager, *camera);
    CullAndDraw(manager, *second);
    for (int frame = 0; frame < 101; ++frame)
    {
        GetTimeManager().Update();
        eye->GetComponentTransform().SetPosition(Vector3f(float(frame), 15, float(frame) * 0.5f - 10));
        CullAndDraw(manager, *camera);
    }
    if (terrain->GetRendererSets().size() > 1)
        __builtin_trap();  // the resting camera's set outlived a hundred frames
    terrain->FlushRenderers();
    CullAndDraw(manager, *camera);
    manager.UnloadRenderResources();
    CullAndDraw(manager, *camera);

    DestroyGameObjectHierarchy(*other);
    DestroyGameObjectHierarchy(*eye);
    DestroyGameObjectHierarchy(*ground);
    DestroySingleObject(asset);
    SetGfxDevice(previous);
    return 0;
}

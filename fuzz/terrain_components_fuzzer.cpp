// A terrain component and its asset from untrusted bytes: byte 0 picks the
// reader (native, byte-swapping, or converting along the class's own tree),
// bytes 1-4 (little-endian) the length of the component's stored bytes,
// which follow; the asset's stored bytes are the rest. The component is read
// on an active game object and given the asset, then what cameras do with
// it: a culling and render on the recording device with every node
// renderer drawn (details and the culling group's trees too), a move and
// another, 101 frames of one camera while the other rests (its set pruned),
// turning past the imposter's limit for half of them, a flush, and the
// module's buffer unload before the next draw; then deletion. The asset's
// tree prototypes name the harness's prefabs in turn (a mesh tree, an
// LOD-group tree with a billboard last, an unusable object) and its detail
// prototypes without a texture get the harness's grass.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererComponentClasses.h"
#include "Runtime/Shaders/Material.h"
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
                           RegisterRendererComponentClasses(), RegisterPhysicsClasses(), RegisterTerrainClasses(),
                           true);

// The prefabs the asset's tree prototypes are given (persistent) and a grass
// texture for its detail layers, made for each input and destroyed after it.
struct Prefabs
{
    GameObject* objects[3] = {};
    Texture2D* grass = nullptr;
    Mesh* mesh = nullptr;
    Orvex::Material* material = nullptr;
    Prefabs();
    ~Prefabs();
};

Renderer* AddMeshParts(GameObject& go, Mesh& mesh, Orvex::Material& material)
{
    AddComponentsByNames(go, "MeshFilter", "MeshRenderer", nullptr);
    go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&mesh));
    Renderer* renderer = go.QueryComponent<Renderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(PPtr<Orvex::Material>(&material), 0);
    return renderer;
}

Prefabs::Prefabs()
{
    mesh = CreateMeshFromCode(0, kMemBaseObject);
    const Vector3f v[4] = {{-1, 0, 0}, {1, 0, 0}, {-1, 4, 0}, {1, 4, 0}};
    mesh->SetVertices(v, 4);
    const int32_t triangles[6] = {0, 2, 1, 1, 2, 3};
    mesh->SetTriangles(triangles, 6, 0, 0);
    material = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Tree\" { Properties { _Color (\"c\", Color) = (1, 1, 1, 1) } SubShader { Pass { } } }", 0);
    GameObject* meshTree = CreateGameObjectWithComponents("mesh tree", "Transform", nullptr);
    AddMeshParts(*meshTree, *mesh, *material);
    GameObject* lodTree = CreateGameObjectWithComponents("lod tree", "Transform", "LODGroup", nullptr);
    GameObject* level = CreateGameObjectWithComponents("level", "Transform", nullptr);
    GameObject* board = CreateGameObjectWithComponents("board", "Transform", "BillboardRenderer", nullptr);
    level->GetComponentTransform().SetParent(lodTree->QueryComponent<Transform>());
    board->GetComponentTransform().SetParent(lodTree->QueryComponent<Transform>());
    Renderer* levelRenderer = AddMeshParts(*level, *mesh, *material);
    dynamic_array<LOD>& lods = lodTree->QueryComponent<LODGroup>()->GetLODs();
    lods.push_back().renderers.push_back().renderer = PPtr<Renderer>(levelRenderer);
    lods.push_back().renderers.push_back().renderer = PPtr<Renderer>(board->QueryComponent<Renderer>());
    GameObject* nothing = CreateGameObjectWithComponents("nothing", "Transform", nullptr);
    GameObject* all[3] = {meshTree, lodTree, nothing};
    for (int i = 0; i < 3; ++i)
    {
        all[i]->SetIsPersistent(true);
        objects[i] = all[i];
    }
    grass = CreateTexture2DFromCode(0, kMemTexture);
    grass->Resize(8, 8, kTexFormatARGB32, false);
    grass->Apply(true, false);
}

Prefabs::~Prefabs()
{
    for (GameObject* go : objects)
        DestroyGameObjectHierarchy(*go);
    DestroySingleObject(grass);
    DestroySingleObject(mesh);
    Orvex::Material* held = material;
    Shader* shader = held->GetShader();
    DestroySingleObject(held);
    if (shader != nullptr)
        DestroySingleObject(shader);
}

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
    // The trees the camera's culling would be handed, each drawn once.
    RendererNodeList trees;
    manager.CollectTreeRenderers(trees);
    for (int i = 0; i < trees.count && i < 4096; ++i)
        trees.nodes[i].renderer->Render(0, channels);
    VisibleIndexList visible[kCullListCount];
    TerrainManager::OnTreesCulled(visible, nullptr);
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
    Prefabs prefabs;
    dynamic_array<TreePrototype>& prototypes = asset->m_TreeDatabase.m_TreePrototypes;
    for (size_t i = 0; i < prototypes.size(); ++i)
        prototypes[i].prefab = PPtr<GameObject>(prefabs.objects[i % 3]);
    for (DetailPrototype& detail : asset->m_DetailDatabase.m_DetailPrototypes)
        if (static_cast<Texture2D*>(detail.prototypeTexture) == nullptr)
            detail.prototypeTexture = PPtr<Texture2D>(prefabs.grass);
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
        // A turn of a degree a frame, then still: the imposter renders on the
        // working texture, then once more into the final one.
        const float yaw = float(std::min(frame, 50)) * 0.01745f;
        eye->GetComponentTransform().SetRotation(EulerToQuaternion(Vector3f(0.2f, yaw, 0)));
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

/*
 * Draws billboard assets and keeps the renderers of one asset in step with the batch manager's
 * material and mesh. Entering the scene takes a manager reference and links the renderer into the
 * list of its asset id; leaving undoes both. A camera render step walks the lists, drops empty
 * ones and pushes a changed material and mesh to the linked renderers, so drawing can use their
 * cached pointers. Draws arrive singly through Render or as runs through RenderMultiple, which
 * cuts a run to fit the batch limits and feeds the pieces to the manager.
 */
#include "Runtime/Renderers/BillboardRenderer.h"

#include <cmath>
#include <map>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// A new list's cached pair: all bits set, so the next pass always writes.
Orvex::Material* const kStaleMaterial = reinterpret_cast<Orvex::Material*>(~uintptr_t(0));
Mesh* const kStaleMesh = reinterpret_cast<Mesh*>(~uintptr_t(0));
const float kBillboardTwoPi = 6.2831855f;

// One asset's renderers and the pair last handed to them. The stale markers are only ever
// compared, never dereferenced, so they can stay here until the first camera pass.
struct RendererList
{
    List<BillboardRendererNode> renderers;
    Orvex::Material* material = kStaleMaterial;
    Mesh* mesh = kStaleMesh;
};
// Main thread; the lists are owned by the map.
std::map<InstanceID, RendererList*>* g_Lists = nullptr;

std::map<InstanceID, RendererList*>& Lists()
{
    if (g_Lists == nullptr)
        g_Lists = new std::map<InstanceID, RendererList*>();
    return *g_Lists;
}

void BillboardCameraPass(CameraStepData&)
{
    UpdateBillboardRendererLists();
}

void BillboardRendererPostInitialize()
{
    GetGlobalCallbacks().cameraRenderStep.Register(&BillboardCameraPass);
}

void BillboardRendererCleanup()
{
    GetGlobalCallbacks().cameraRenderStep.Unregister(&BillboardCameraPass);
    DestroyBillboardRendererLists();
}

int32_t InstanceDataName()
{
    static const int32_t name = FastPropertyName::FromText("_InstanceData");
    return name;
}

// The camera block, the renderer's own block (unless it is the camera block)
// and the instance values, as one block: a device takes one block per draw.
void ApplyBlocks(GfxDevice& device, BillboardRenderer& renderer, const Vector4f* instanceData)
{
    const ShaderPropertyBlock& cameraBlock = GetBillboardBatchManager().GetCameraBlock();
    // Working on a copy leaves the shared camera block unchanged for the next draw. The renderer's
    // own entries go in after the camera's, and the instance vector goes last.
    ShaderPropertyBlock block(cameraBlock);
    if (const ShaderPropertyBlock* own = renderer.GetPropertyBlock(); own != nullptr && own != &cameraBlock)
    {
        const ShaderPropertyBlockEntry* entries = own->GetEntries();
        for (size_t i = 0; i < own->GetEntryCount(); ++i)
        {
            const ShaderPropertyBlockEntry& e = entries[i];
            if (e.textureDimension != 0)
            {
                uint64_t handle;
                std::memcpy(&handle, own->GetValues() + e.offset, sizeof(handle));
                block.AddTexture(e.name, e.textureDimension, handle);
            }
            else
                block.AddValues(e.name, own->GetValues() + e.offset, e.rows, e.columns, e.count);
        }
    }
    if (instanceData != nullptr)
        block.AddVector(InstanceDataName(), *instanceData);
    block.UpdateHash();
    device.SetMaterialProperties(block);
}

void DrawSingle(GfxDevice& device, BillboardRenderer& renderer, const ChannelAssignments& channels)
{
    // Both scales are 1 because the object matrix of a single draw already carries them; the
    // rotation is passed because that matrix leaves it out.
    const Vector4f instance(1.0f, 1.0f, renderer.GetRotation(), 0.0f);
    ApplyBlocks(device, renderer, &instance);
    DrawMeshWithChannels(channels, *renderer.GetBatchMesh(), 0);
}
}

IMPLEMENT_REGISTER_CLASS(BillboardRenderer, &BillboardRendererPostInitialize, nullptr, &BillboardRendererCleanup)
IMPLEMENT_OBJECT_SERIALIZE(BillboardRenderer)

void RegisterBillboardRendererClass()
{
    ReplacePlaceholderClass(BillboardRenderer::kClassID, &RegisterClass_BillboardRenderer);
}

void UpdateBillboardRendererLists()
{
    if (g_Lists == nullptr)
        return;
    BillboardBatchManager& manager = GetBillboardBatchManager();
    for (auto it = g_Lists->begin(); it != g_Lists->end();)
    {
        RendererList* list = it->second;
        if (list->renderers.empty())
        {
            // Unregister only unlinks its node, so an emptied list survives until this pass. erase
            // already returns the next element, hence the continue past the increment.
            delete list;
            it = g_Lists->erase(it);
            continue;
        }
        Orvex::Material* material = manager.GetRendererMaterial(it->first);
        Mesh* mesh = manager.GetMesh(it->first);
        // A list created since the last pass still holds the stale markers, so it differs even
        // when the manager returns null for both.
        if (material != list->material || mesh != list->mesh)
        {
            list->material = material;
            list->mesh = mesh;
            for (BillboardRendererNode& node : list->renderers)
                node.GetData()->SetBatchData(material, mesh);
        }
        ++it;
    }
}

void DestroyBillboardRendererLists()
{
    if (g_Lists == nullptr)
        return;
    for (auto& pair : *g_Lists)
    {
        // The nodes live inside the renderers and can outlive the list. They are unlinked first,
        // or a later RemoveFromList in a renderer's destructor would follow pointers into freed
        // memory.
        while (!pair.second->renderers.empty())
            pair.second->renderers.begin()->RemoveFromList();
        delete pair.second;
    }
    delete g_Lists;
    g_Lists = nullptr;
}

size_t GetBillboardRendererListCount()
{
    return g_Lists != nullptr ? g_Lists->size() : 0;
}

BillboardRenderer::BillboardRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererBillboard), m_ListNode(this)
{
    m_CastShadows = 0;
    m_ReceiveShadows = false;
    m_LightProbeUsage = 0;
    m_ReflectionProbeUsage = 0;
}

BillboardRenderer::~BillboardRenderer()
{
    m_ListNode.RemoveFromList();
}

template<class TransferFunction>
void BillboardRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Billboard, "m_Billboard");
}

PPtr<Orvex::Material> BillboardRenderer::GetMaterialID(int) const
{
    return PPtr<Orvex::Material>(m_BatchMaterial);
}

void BillboardRenderer::Register()
{
    const InstanceID id = m_Billboard.GetInstanceID();
    GetBillboardBatchManager().AddBillboard(id);
    // An id seen for the first time gets a null slot, which the else branch fills through this
    // reference. A renderer joining an existing list copies its pair at once, because the next
    // pass pushes only changes and would otherwise leave it without one.
    RendererList*& list = Lists()[id];
    if (list != nullptr)
    {
        m_BatchMaterial = list->material != kStaleMaterial ? list->material : nullptr;
        m_Mesh = list->mesh != kStaleMesh ? list->mesh : nullptr;
    }
    else
    {
        list = new RendererList();
        m_BatchMaterial = nullptr;
        m_Mesh = nullptr;
    }
    m_ListNode.RemoveFromList();
    list->renderers.push_back(m_ListNode);
}

void BillboardRenderer::Unregister()
{
    m_ListNode.RemoveFromList();
    GetBillboardBatchManager().ReleaseBillboard(m_Billboard.GetInstanceID());
    m_BatchMaterial = nullptr;
    m_Mesh = nullptr;
}

void BillboardRenderer::AddToScene()
{
    Super::AddToScene();
    // The flag pairs one AddBillboard with one ReleaseBillboard: repeated calls take no second
    // reference, and a base call that did not enter the scene takes none.
    if (IsInScene() && !m_Registered)
    {
        Register();
        m_Registered = true;
    }
}

void BillboardRenderer::RemoveFromScene()
{
    Super::RemoveFromScene();
    if (!IsInScene() && m_Registered)
    {
        Unregister();
        m_Registered = false;
    }
}

void BillboardRenderer::FrameUpdate()
{
    Super::FrameUpdate();
    if (m_Registered)
    {
        // Asks the manager rather than the list, so a renderer registered since the last camera
        // pass has its material and mesh before that pass runs.
        BillboardBatchManager& manager = GetBillboardBatchManager();
        m_BatchMaterial = manager.GetRendererMaterial(m_Billboard.GetInstanceID());
        m_Mesh = manager.GetMesh(m_Billboard.GetInstanceID());
    }
    else
        m_BatchMaterial = nullptr, m_Mesh = nullptr;
}

void BillboardRenderer::UpdateLocalAABB()
{
    AABB& local = GetWritableTransformInfo().localAABB;
    const BillboardAsset* asset = m_Billboard.Dereference();
    if (asset == nullptr)
    {
        local = AABB::zero;
        return;
    }
    // The box is a centre and half extents: width 4, height 10 and bottom -1 give centre (0, 4, 0)
    // and extents (2, 5, 5).
    const BillboardData& data = asset->GetData();
    // The z extent follows the height, not the width.
    local = AABB(Vector3f(0, data.bottom + data.height * 0.5f, 0),
                 Vector3f(data.width * 0.5f, data.height * 0.5f, data.height * 0.5f));
}

void BillboardRenderer::UpdateTransformAndBounds()
{
    // Read before the base call, so the test below does not depend on what the base does to the
    // flag.
    const bool transformDirty = IsTransformDirty();
    Super::UpdateTransformAndBounds();
    if (!transformDirty)
        return;
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    TransformInfo& info = GetWritableTransformInfo();
    const Vector3f scale = transform->GetLossyScale();
    m_XScale = scale.x;
    m_YScale = scale.y;
    const float y = QuaternionToEuler(transform->GetRotation()).y;
    // Wraps the yaw into one positive turn: -1.5708 is -0.25 turns, whose floor is -1, so one turn
    // is added and the result is 4.7124.
    m_Rotation = y - std::floor(y / kBillboardTwoPi) * kBillboardTwoPi;
    Matrix4x4f matrix;
    matrix.SetTranslate(transform->GetPosition());
    Matrix4x4f scaling;
    // The x scale also serves for z, so the transform's own z scale has no effect on the matrix or
    // the world box.
    scaling.SetScale(Vector3f(m_XScale, m_YScale, m_XScale));
    info.worldMatrix = matrix * scaling;
    TransformAABB(info.localAABB, info.worldMatrix, info.worldAABB);
}

void BillboardRenderer::Render(int, const ChannelAssignments& channels)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (m_BatchMaterial == nullptr || m_Mesh == nullptr || device == nullptr)
        return;
    DrawSingle(*device, *this, channels);
}

void BillboardRenderer::RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                                       bool dynamicBatching)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || count <= 0)
        return;
    auto rendererOf = [](const BatchedDraw& draw) -> BillboardRenderer* {
        return draw.renderer != nullptr && draw.renderer->GetRendererType() == kRendererBillboard
                   ? static_cast<BillboardRenderer*>(draw.renderer)
                   : nullptr;
    };
    // Draws one run. A single draw sets its object matrix; a longer run sets none and passes
    // position, scales and rotation per instance. Only the head's own property block is applied to
    // a longer run, and its material selects the group, so the other draws must agree with it on
    // both.
    auto drawBatch = [&](int first, int size) {
        if (size == 1)
        {
            BillboardRenderer* renderer = rendererOf(draws[first]);
            if (renderer == nullptr || renderer->m_BatchMaterial == nullptr || renderer->m_Mesh == nullptr)
                return;
            SetupObjectMatrix(draws[first].worldMatrix, int(draws[first].transformType));
            DrawSingle(*device, *renderer, channels);
            return;
        }
        BillboardRenderer* head = rendererOf(draws[first]);
        if (head == nullptr)
            return;
        BillboardBatchManager& manager = GetBillboardBatchManager();
        ApplyBlocks(*device, *head, nullptr);
        if (!manager.BeginBatch(head->m_BatchMaterial, channels))
            return;
        for (int i = first; i < first + size; ++i)
            if (BillboardRenderer* r = rendererOf(draws[i]))
                manager.AddInstance(r->m_Billboard.GetInstanceID(), draws[i].worldMatrix.GetPosition(), r->m_XScale,
                                    r->m_YScale, r->m_Rotation, r->m_FourthValue);
        manager.EndBatch();
    };
    if (!dynamicBatching)
    {
        for (int i = 0; i < count; ++i)
            drawBatch(i, 1);
        return;
    }
    int first = 0;
    uint32_t vertices = 0, indices = 0;
    for (int i = 0; i < count; ++i)
    {
        BillboardRenderer* renderer = rendererOf(draws[i]);
        const uint32_t v = renderer != nullptr && renderer->m_Mesh != nullptr ? renderer->m_Mesh->GetVertexCount() : 0;
        const uint32_t k =
            renderer != nullptr && renderer->m_Mesh != nullptr ? renderer->m_Mesh->GetTotalIndexCount() : 0;
        // 16-bit indices: a node that would take the batch past 65,535
        // vertices starts the next one.
        if (i > first && vertices + v > 65535)
        {
            drawBatch(first, i - first);
            first = i;
            vertices = indices = 0;
        }
        vertices += v;
        indices += k;
        // Tested after adding, so the draw that crosses the limit still belongs to this batch.
        // With meshes of 12 vertices and 18 indices, the 1,778th draw brings the count to 32,004
        // and closes the batch at 21,336 vertices.
        if (indices > 32000)
        {
            drawBatch(first, i - first + 1);
            first = i + 1;
            vertices = indices = 0;
        }
    }
    // When the last draw closed a batch, first equals count and nothing is left to draw.
    if (first < count)
        drawBatch(first, count - first);
}

/*
 * Gathers changes to one renderer's geometry, material, colour, mask state and placement, and
 * later copies them into elements held by a canvas's render data. Setters and message handlers
 * mark bits and queue the renderer with the manager; SyncDirtyState then runs the marked steps in
 * a fixed order. Register ties a handle to an element and ReleaseHandle unties it. Elements borrow
 * the vertex array owned here, so it is detached before it is freed. A change of parent or mask
 * state also makes the canvas collect its element list again, through hierarchyDirty.
 */
#include "Runtime/UI/CanvasRenderer.h"

#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"

namespace UI
{
namespace
{
void RendererTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<CanvasRenderer*>(static_cast<Object*>(receiver))->OnTransformChanged(data.GetData<int>());
}

void RendererGroupChanged(void* receiver, int, MessageData&)
{
    static_cast<CanvasRenderer*>(static_cast<Object*>(receiver))->OnCanvasGroupChanged();
}

void CanvasRendererPostInitialize()
{
    // The parameter type must match what the handler reads: RendererTransformChanged takes an int
    // mask out of the data, RendererGroupChanged reads nothing.
    RegisterMessageHandler(CanvasRenderer::kClassID, kMessageOnTransformChanged, &RendererTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(CanvasRenderer::kClassID, kMessageOnCanvasGroupChanged, &RendererGroupChanged, 0);
}

struct StencilNames
{
    FastPropertyName stencil, stencilOp, readMask, writeMask, colorMask;
    StencilNames()
    {
        stencil.Init("_Stencil");
        stencilOp.Init("_StencilOp");
        readMask.Init("_StencilReadMask");
        writeMask.Init("_StencilWriteMask");
        colorMask.Init("_ColorMask");
    }
};

// Made on first use: the property-name registry exists by then.
const StencilNames& GetStencilNames()
{
    static StencilNames names;
    return names;
}
}

IMPLEMENT_REGISTER_CLASS(CanvasRenderer, &CanvasRendererPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CanvasRenderer)

CanvasRenderer::CanvasRenderer(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode),
      m_Color(1.0f, 1.0f, 1.0f, 1.0f),
      m_Vertices(nullptr),
      m_VertexCount(0),
      m_Material(0),
      m_StencilPushMaterial(0),
      m_StencilPopMaterial(0),
      m_Texture(0),
      m_DirtyBits(0),
      m_IsMask(false),
      m_Canvas(nullptr)
{
}

CanvasRenderer::~CanvasRenderer()
{
    FreeVertices();
}

// Adds no fields of its own, so vertices, material, texture, colour and mask state are not
// serialized; a loaded renderer keeps the constructor's values until the setters run.
template<class TransferFunction>
void CanvasRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// Searches afresh on each call and answers null without a game object. Register and a parent
// change store the result in m_Canvas; the other callers use it only to mark canvases.
Canvas* CanvasRenderer::FindCanvas() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<Canvas*>(FindComponentInParents(*gameObject, Canvas::kClassID))
                                 : nullptr;
}

void CanvasRenderer::MarkHierarchyDirtyUpwards(Canvas* canvas)
{
    for (Canvas* c = canvas; c != nullptr; c = c->GetParentCanvas())
    {
        c->GetRenderData().hierarchyDirty = true;
        if (!c->GetRenderData().elements.empty())
            break;
    }
}

void CanvasRenderer::AddToDirtyList()
{
    // m_Canvas stays null until Register or a parent change finds one. Until then only the bits
    // remember a change, and Register queues the renderer later.
    if (CanvasManager* manager = GetCanvasManager())
        manager->AddDirtyRenderer(m_Canvas, *this);
}

void CanvasRenderer::DetachVertices(CanvasRendererHandle& handle)
{
    // The elements point into the array: they lose it before it goes (or
    // the handle does), so that no rebuild of a canvas whose other
    // renderers changed reads freed memory.
    CanvasElement* element = handle.owner != nullptr ? handle.owner->GetElement(handle) : nullptr;
    if (element == nullptr || element->vertices != m_Vertices)
        return;
    element->vertices = nullptr;
    element->vertexCount = 0;
    handle.owner->batchesDirty = true;
}

void CanvasRenderer::FreeVertices()
{
    // The push and pop elements of a mask share this one array, so both handles must let go before
    // it is freed.
    DetachVertices(m_ElementHandle);
    DetachVertices(m_PopHandle);
    if (m_Vertices != nullptr)
        FreeWithLabel(m_Vertices, GetMemoryLabel());
    m_Vertices = nullptr;
    m_VertexCount = 0;
}

// ---- geometry setters

void CanvasRenderer::SetVertices(const UIVertex* vertices, int count)
{
    FreeVertices();
    if (vertices != nullptr && count > 0)
    {
        m_Vertices = static_cast<UIVertex*>(ORVEX_MALLOC(GetMemoryLabel(), sizeof(UIVertex) * static_cast<size_t>(count)));
        std::memcpy(m_Vertices, vertices, sizeof(UIVertex) * static_cast<size_t>(count));
        m_VertexCount = count;
    }
    // Bounds come from the vertices and the rectangle from the bounds, so all three steps run.
    // With null or a count of zero or less they carry the empty state to the element.
    m_DirtyBits |= kDirtyVertices | kDirtyBounds | kDirtyRect;
    AddToDirtyList();
}

void CanvasRenderer::SetMaterial(InstanceID material)
{
    if (m_Material == material)
        return;
    m_Material = material;
    // The push and pop materials are copies of the base material, so a mask needs a new pair. The
    // old pair goes first, because CreateStencilMaterials overwrites the ids.
    if (m_IsMask)
    {
        DestroyStencilMaterials();
        CreateStencilMaterials();
    }
    m_DirtyBits |= kDirtyMaterial;
    AddToDirtyList();
}

void CanvasRenderer::SetTexture(InstanceID texture)
{
    m_Texture = texture;
    m_DirtyBits |= kDirtyMaterial;
    AddToDirtyList();
}

void CanvasRenderer::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    m_DirtyBits |= kDirtyColor;
    AddToDirtyList();
}

void CanvasRenderer::SetIsMask(bool mask)
{
    if (m_IsMask == mask)
        return;
    m_IsMask = mask;
    DestroyStencilMaterials();
    if (mask)
        CreateStencilMaterials();
    // The material step picks by the element's kind, so a change of kind must run both steps.
    m_DirtyBits |= kDirtyMaskKind | kDirtyMaterial;
    // A mask adds its pop element: the element list changes.
    if (Canvas* canvas = FindCanvas())
        canvas->GetRenderData().hierarchyDirty = true;
    AddToDirtyList();
}

// ---- synchronisation

void CanvasRenderer::WriteStep(uint16_t bit, CanvasElement& e, bool pop)
{
    switch (bit)
    {
    case kDirtyOrder:
        // The pop element takes the mask's own index (-1 without one).
        e.orderIndex = m_ElementHandle.owner != nullptr ? m_ElementHandle.elementIndex : -1;
        break;
    case kDirtyMatrix:
    {
        Transform& transform = GetGameObject().GetComponentTransform();
        const Matrix4x4f world = transform.GetLocalToWorldMatrix();
        Matrix4x4f product;
        MultiplyMatrices3x4(m_Canvas != nullptr ? m_Canvas->GetRenderData().matrix : Matrix4x4f::identity, world,
                            product);
        e.matrix = product;
        break;
    }
    case kDirtyVertices:
        e.vertices = m_Vertices;
        e.vertexCount = m_VertexCount;
        break;
    case kDirtyBounds:
    {
        MinMaxAABB box;
        for (int32_t i = 0; i < m_VertexCount; ++i)
            box.Encapsulate(m_Vertices[i].position);
        e.localBounds = box;
        break;
    }
    case kDirtyRect:
        // Needs the matrix and bounds already in the element. After a move the bounds step is
        // skipped and the stored local box is used again.
        e.rect = TransformedRect(e.matrix, e.localBounds);
        break;
    case kDirtyMaskKind:
        e.kind = pop ? CanvasElement::kMaskPop : (m_IsMask ? CanvasElement::kMaskPush : CanvasElement::kNormal);
        break;
    case kDirtyColor:
        e.color = m_Color;
        break;
    case kDirtyGroupAlpha:
    {
        Transform& transform = GetGameObject().GetComponentTransform();
        const Transform* stop = m_Canvas != nullptr ? m_Canvas->GetGameObject().GetTransformComponent() : nullptr;
        bool stopped = false;
        e.groupAlpha = CalculateGroupAlpha(transform, stop, stopped);
        break;
    }
    case kDirtyMaterial:
        // Reads the kind from the element, not from m_IsMask, so one choice serves both elements
        // of a mask; the mask-kind step must have run first.
        e.material = e.kind == CanvasElement::kMaskPop    ? m_StencilPopMaterial
                     : e.kind == CanvasElement::kMaskPush ? m_StencilPushMaterial
                                                          : m_Material;
        e.texture = m_Texture;
        break;
    }
}

void CanvasRenderer::SyncDirtyState()
{
    // Bits set while no handle is attached, or while the object is inactive, are kept for a later
    // call. kDirtyForce passes the inactive test, which Clear relies on.
    if (m_DirtyBits == 0 || (m_ElementHandle.owner == nullptr && m_PopHandle.owner == nullptr))
        return;
    GameObject* gameObject = GetGameObjectPtr();
    if ((gameObject == nullptr || !gameObject->IsActive()) && (m_DirtyBits & kDirtyForce) == 0)
        return;
    // The order follows the dependencies: matrix and bounds before the rectangle, mask kind before
    // the material. With bits 0x9 only the rectangle and then the material step run, using what
    // the element already holds.
    static const uint16_t kSteps[] = {kDirtyOrder, kDirtyMatrix,     kDirtyVertices,   kDirtyBounds, kDirtyRect,
                                      kDirtyMaskKind, kDirtyColor, kDirtyGroupAlpha, kDirtyMaterial};
    for (uint16_t step : kSteps)
    {
        if ((m_DirtyBits & step) == 0)
            continue;
        for (CanvasRendererHandle* handle : {&m_ElementHandle, &m_PopHandle})
        {
            if (handle->owner == nullptr)
                continue;
            CanvasElement* element = handle->owner->GetElement(*handle);
            if (element == nullptr)
                continue;
            // Without a game object there is no transform to read.
            if ((step == kDirtyMatrix || step == kDirtyGroupAlpha) && gameObject == nullptr)
                continue;
            WriteStep(step, *element, handle == &m_PopHandle);
            handle->owner->batchesDirty = true;
        }
    }
    m_DirtyBits = 0;
}

Canvas* CanvasRenderer::Register(Canvas& collecting, int which)
{
    m_Canvas = FindCanvas();
    if (m_Canvas == &collecting)
    {
        collecting.GetRenderData().RegisterElement(which == kPopHandle ? m_PopHandle : m_ElementHandle);
        // A new element holds none of this renderer's values, so all nine steps are due. kDirtyAll
        // leaves out kDirtyForce, so an inactive object still waits.
        m_DirtyBits |= kDirtyAll;
        if (CanvasManager* manager = GetCanvasManager())
            manager->AddDirtyRenderer(&collecting, *this);
    }
    return m_Canvas;
}

void CanvasRenderer::ReleaseHandle(CanvasRendererHandle& handle)
{
    CanvasRenderData* owner = handle.owner;
    if (owner == nullptr)
        return;
    DetachVertices(handle);
    // The slot is emptied, not erased, so the handleIndex of the other handles stays right. The
    // comparison keeps a slot that holds another handle untouched.
    if (handle.handleIndex >= 0 && static_cast<size_t>(handle.handleIndex) < owner->handles.size() &&
        owner->handles[static_cast<size_t>(handle.handleIndex)] == &handle)
        owner->handles[static_cast<size_t>(handle.handleIndex)] = nullptr;
    handle.Reset();
    owner->batchesDirty = true;
    owner->hierarchyDirty = true;
}

// Puts the drawing values back to their defaults but keeps the mask state. The material becomes 0
// before the stencil pair is rebuilt, so a mask finds no source and ends without stencil
// materials.
void CanvasRenderer::Clear()
{
    if (m_VertexCount != 0 || m_Vertices != nullptr)
        FreeVertices();
    if (!(m_Color == ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f)))
        m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    const InstanceID previous = m_Material;
    m_Material = 0;
    if (previous != 0)
    {
        DestroyStencilMaterials();
        if (m_IsMask)
            CreateStencilMaterials();
    }
    m_Texture = 0;
    // 0x26D is 0x200 + 0x40 + 0x20 + 0x8 + 0x4 + 0x1: force, colour, vertices, material, bounds
    // and rectangle. Force lets the emptying reach an inactive object's element.
    m_DirtyBits |= kDirtyCleared;
    AddToDirtyList();
}

void CanvasRenderer::CreateStencilMaterials()
{
    Orvex::Material* source = PPtr<Orvex::Material>(m_Material).Dereference();
    if (source == nullptr)
        return;
    const StencilNames& n = GetStencilNames();
    const bool hasStencil = source->HasProperty(n.stencil.index);
    const int s = hasStencil ? static_cast<int>(source->GetFloat(n.stencil.index)) : 0;
    // Adds the next bit above those in s when s is 0, 1, 3, 7 and so on: s = 1 gives 1 | 2 = 3,
    // and s = 3 gives 3 | 4 = 7.
    const float both = static_cast<float>(s | (s + 1));

    Orvex::Material* push = Orvex::Material::CreateMaterialCopy(*source, 61);
    if (push != nullptr)
    {
        push->SetName(source->GetName());
        if (push->HasProperty(n.stencilOp.index))
            push->SetFloat(n.stencilOp.index, 2.0f);
        // With s = 1 the push copy gets read mask 1, write mask 2 and reference 3: it compares the
        // outer bit and can write only the new one.
        if (hasStencil && push->HasProperty(n.readMask.index))
            push->SetFloat(n.readMask.index, static_cast<float>(s));
        if (hasStencil && push->HasProperty(n.writeMask.index))
            push->SetFloat(n.writeMask.index, static_cast<float>(s + 1));
        if (hasStencil)
            push->SetFloat(n.stencil.index, both);
        m_StencilPushMaterial = push->GetInstanceID();
    }
    Orvex::Material* pop = Orvex::Material::CreateMaterialCopy(*source, 61);
    if (pop != nullptr)
    {
        pop->SetName(source->GetName());
        pop->SetFloat(n.stencilOp.index, 1.0f);
        pop->SetFloat(n.colorMask.index, 0.0f);
        // The pop copy reads with the combined mask: with s = 1 it compares both bits (3) but can
        // change only the bit of value 2.
        if (hasStencil && pop->HasProperty(n.readMask.index))
            pop->SetFloat(n.readMask.index, both);
        if (hasStencil && pop->HasProperty(n.writeMask.index))
            pop->SetFloat(n.writeMask.index, static_cast<float>(s + 1));
        if (hasStencil)
            pop->SetFloat(n.stencil.index, both);
        m_StencilPopMaterial = pop->GetInstanceID();
    }
}

void CanvasRenderer::DestroyStencilMaterials()
{
    for (InstanceID* id : {&m_StencilPushMaterial, &m_StencilPopMaterial})
    {
        if (Orvex::Material* material = PPtr<Orvex::Material>(*id).Dereference())
            DestroyObjectChecked(material);
        *id = 0;
    }
}

// ---- messages and life cycle

void CanvasRenderer::OnTransformChanged(int mask)
{
    if (mask & Transform::kParentChanged)
    {
        // The waiting list is kept per canvas, so the renderer leaves the old canvas's list before
        // m_Canvas is overwritten.
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveDirtyRenderer(m_Canvas, *this);
        m_Canvas = FindCanvas();
        if (m_Canvas != nullptr)
        {
            // The old canvas still holds the element, so it must collect again as well as the new
            // one.
            if (m_ElementHandle.owner != nullptr && m_ElementHandle.owner != &m_Canvas->GetRenderData())
                m_ElementHandle.owner->hierarchyDirty = true;
            MarkHierarchyDirtyUpwards(m_Canvas);
        }
        else if (m_ElementHandle.owner != nullptr)
            m_ElementHandle.owner->hierarchyDirty = true;
    }
    if ((mask & Transform::kParentChangedForListeners) && m_ElementHandle.owner != nullptr)
        m_ElementHandle.owner->hierarchyDirty = true;
    if ((mask & (Transform::kPositionChanged | Transform::kRotationChanged | Transform::kScaleChanged)) &&
        m_Canvas != nullptr && m_Canvas->GetRenderMode() != Canvas::kWorld && m_Canvas->GetPixelPerfect())
    {
        MessageData data;
        GetGameObject().SendMessageToComponents(kMessageOnRectTransformDimensionsChange, data);
    }
    // Register marks all steps when the canvas collects again, so no single bits are needed now.
    if (m_ElementHandle.owner != nullptr && m_ElementHandle.owner->hierarchyDirty)
        return;
    // 0x193 is 0x100 + 0x80 + 0x10 + 0x2 + 0x1: order, group alpha, mask kind, matrix and
    // rectangle. Vertices and bounds are in local space, so a move leaves them valid.
    m_DirtyBits |= kDirtyTransform;
    AddToDirtyList();
}

void CanvasRenderer::OnCanvasGroupChanged()
{
    m_DirtyBits |= kDirtyGroupAlpha;
    AddToDirtyList();
}

void CanvasRenderer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive() || m_ElementHandle.owner != nullptr || (mode & 0x1) != 0)
        return;
    // This only marks canvases; m_Canvas and the handle are filled later by Register.
    MarkHierarchyDirtyUpwards(FindCanvas());
}

void CanvasRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_ElementHandle.owner != nullptr)
        m_ElementHandle.owner->hierarchyDirty = true;
}

void CanvasRenderer::CleanupBeforeDelete()
{
    // The owner keeps the addresses of these member handles, so they are taken back before the
    // object goes.
    ReleaseHandle(m_ElementHandle);
    ReleaseHandle(m_PopHandle);
    Clear();
    // Must follow Clear, which puts the renderer back on the waiting list; the other way round the
    // list would keep a pointer to a deleted object.
    if (CanvasManager* manager = GetCanvasManager())
        manager->RemoveDirtyRenderer(m_Canvas, *this);
    Super::CleanupBeforeDelete();
}
}

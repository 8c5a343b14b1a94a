/*
 * Keeps a tree of UI canvases, turns the renderers below each one into batches and hands those to
 * the device or to a camera. Parent links are found by walking up the transforms, and messages
 * repeat that search when the hierarchy changes. A canvas is listed either with its parent or, as
 * a root or with its own sorting, with the manager. Changes set dirty flags, and UpdateBatches
 * later works them off in a fixed order: hierarchy, dirty renderers, batches. Both drawing paths
 * share one tree walk that enters nested canvases at their placeholders. Bounds, sorting, render
 * mode and alpha are resolved along the parent links.
 */
#include "Runtime/UI/Canvas.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/UIHierarchy.h"

namespace UI
{
namespace
{
// The receiver goes back to Object before the downcast to Canvas, because a void pointer carries
// no base-class adjustment. The integer read here is the one declared at registration, a mask of
// Transform::ChangeBits.
void CanvasTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<Canvas*>(static_cast<Object*>(receiver))->OnTransformChanged(data.GetData<int>());
}

void CanvasHierarchyChanged(void* receiver, int, MessageData&)
{
    static_cast<Canvas*>(static_cast<Object*>(receiver))->OnCanvasHierarchyChanged();
}

// Runs at class registration. The parameter kind given for each message has to match what its
// handler reads: an int for the transform change, nothing for the hierarchy change.
void CanvasPostInitialize()
{
    RegisterMessageHandler(Canvas::kClassID, kMessageOnTransformChanged, &CanvasTransformChanged,
                           MessageIdentifier::kParameterInt);
    RegisterMessageHandler(Canvas::kClassID, kMessageOnCanvasHierarchyChanged, &CanvasHierarchyChanged, 0);
    InitializeCanvasManager();
}

void CanvasCleanup()
{
    CleanupCanvasManager();
}

// The nested-canvas order: sorting layer (outside overlays), sorting order,
// then the placeholder order, where -1 (not placed) comes last.
bool CompareNestedCanvases(const Canvas* a, const Canvas* b)
{
    // Asking a alone is enough: both canvases are nested in the same parent, and GetRenderMode
    // answers with the mode of their common root.
    if (a->GetRenderMode() != Canvas::kOverlay && a->GetSortingLayerValue() != b->GetSortingLayerValue())
        return a->GetSortingLayerValue() < b->GetSortingLayerValue();
    if (a->GetSortingOrder() != b->GetSortingOrder())
        return a->GetSortingOrder() < b->GetSortingOrder();
    const float pa = a->GetPlaceholderOrder(), pb = b->GetPlaceholderOrder();
    // Answering false for an unplaced a, even when b is unplaced too, makes two unplaced canvases
    // equal. That keeps the strict weak ordering sorting needs, and a stable sort then leaves them
    // in their old order.
    if (pa == -1.0f)
        return false;
    return pb == -1.0f || pa < pb;
}

// The screen in pixels: the camera registry's window.
Vector2f ScreenSize()
{
    // Without a camera registry the screen counts as 0 by 0.
    const CameraRegistry* registry = GetCameraRegistry();
    const Rectf window = registry != nullptr ? registry->GetWindowRect() : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    return Vector2f(window.width, window.height);
}

// Compares the components, not the rotations: q and -q turn alike but count as different here, and
// a NaN component is never equal, so such a value gets written again.
bool ExactlyEqual(const Quaternionf& a, const Quaternionf& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
}

IMPLEMENT_REGISTER_CLASS(Canvas, &CanvasPostInitialize, nullptr, &CanvasCleanup)
IMPLEMENT_OBJECT_SERIALIZE(Canvas)

Canvas::Canvas(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_RenderMode(kWorld),
      m_ParentCanvas(nullptr),
      m_PlaceholderOrder(0.0f),
      m_ScaleFactor(1.0f),
      m_PixelPerfect(false),
      m_OverridePixelPerfect(false),
      m_ReceivesEvents(true),
      m_PlaneDistance(100.0f),
      m_SortingLayerID(0),
      m_SortingOrder(0),
      m_OverrideSorting(false),
      m_BoundsDirty(true),
      m_SortingLayerValue(0)
{
}

Canvas::~Canvas()
{
    DestroyBatches();
}

// The order of the calls is the order of the fields in the stream, so moving one breaks stored
// data. The scale factor is not transferred and keeps its runtime value.
template<class TransferFunction>
void Canvas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_Camera, "m_Camera", kPlainEditorMask);
    transfer.Transfer(m_PlaneDistance, "m_PlaneDistance");
    transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
    transfer.Transfer(m_ReceivesEvents, "m_ReceivesEvents");
    transfer.Transfer(m_OverrideSorting, "m_OverrideSorting");
    transfer.Transfer(m_OverridePixelPerfect, "m_OverridePixelPerfect");
    // Pads after the run of bools so that the integers behind them start aligned.
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", kHideInEditorMask);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", kHideInEditorMask);
}

// The entries are handed to ClearCanvasBatches while the map still holds them; after clear()
// nothing could reach them any more.
void Canvas::DestroyBatches()
{
    ClearCanvasBatches(m_Batches);
    m_Batches.clear();
}

// ---- values

void Canvas::SetCamera(Camera* camera)
{
    m_Camera = camera;
}

Camera* Canvas::GetCamera() const
{
    return m_Camera.Dereference();
}

// Zero, negative values and NaN all end as 0.001. The new factor reaches the rectangle with the
// next UpdateCanvasRectTransform; nothing is marked dirty here.
void Canvas::SetScaleFactor(float factor)
{
    // NaN would pass a plain comparison and divide every size by it.
    m_ScaleFactor = factor >= 0.001f ? factor : 0.001f;
}

void Canvas::SetSortingLayerID(int id)
{
    m_SortingLayerID = id;
    RecomputeSortingLayerValue();
}

// Caches the layer's sort position as 16 bits, so that comparing and key building need no lookup.
// ID 0 gives value 0 without asking the tag manager, as does a missing tag manager.
void Canvas::RecomputeSortingLayerValue()
{
    const TagManager* tags = GetTagManager();
    m_SortingLayerValue = static_cast<int16_t>(
        tags != nullptr && m_SortingLayerID != 0 ? tags->GetSortingLayerValueFromUniqueID(uint32_t(m_SortingLayerID)) : 0);
}

// ---- the canvas tree

Canvas& Canvas::GetRootCanvas()
{
    Canvas* canvas = this;
    while (canvas->m_ParentCanvas != nullptr)
        canvas = canvas->m_ParentCanvas;
    return *canvas;
}

// The root decides for the whole tree, so the m_RenderMode of a nested canvas has no effect.
// Camera mode without a camera behaves as overlay, which lets callers that get kCamera rely on the
// root's camera being there.
int Canvas::GetRenderMode() const
{
    const Canvas* root = this;
    while (root->m_ParentCanvas != nullptr)
        root = root->m_ParentCanvas;
    if (root->m_RenderMode == kCamera && root->m_Camera.Dereference() == nullptr)
        return kOverlay;
    return root->m_RenderMode;
}

// Climbs until a canvas overrides the setting or the root is reached. With root on, child off and
// no override on the child, the child answers on.
bool Canvas::GetPixelPerfect() const
{
    const Canvas* canvas = this;
    while (canvas->m_ParentCanvas != nullptr && !canvas->m_OverridePixelPerfect)
        canvas = canvas->m_ParentCanvas;
    return canvas->m_PixelPerfect;
}

// Keeps the rule GetBounds depends on: above a dirty canvas every ancestor is dirty too. GetBounds
// does not descend below a clean canvas, so a dirty one under it would be missed.
void Canvas::SetBoundsDirtyUpwards()
{
    for (Canvas* canvas = this; canvas != nullptr; canvas = canvas->m_ParentCanvas)
        canvas->m_BoundsDirty = true;
}

// Finds the nearest active and enabled canvas above the own transform and moves this canvas
// between the lists to match. A disabled canvas on the way is passed over and the search goes on
// above it.
void Canvas::UpdateParentCanvas()
{
    Canvas* found = nullptr;
    Transform* own = GetGameObjectPtr() != nullptr ? GetGameObject().GetTransformComponent() : nullptr;
    for (Transform* t = own != nullptr ? own->GetParent() : nullptr; t != nullptr && found == nullptr; t = t->GetParent())
        if (GameObject* owner = t->GetGameObjectPtr())
            if (Canvas* canvas = static_cast<Canvas*>(owner->FindComponentWithExactClassID(kClassID)))
                if (canvas->IsActiveAndEnabled())
                    found = canvas;
    // An unchanged parent leaves the lists alone. A fresh root, with null before and after, is
    // therefore not listed here but by AddToManager.
    if (found == m_ParentCanvas)
        return;
    // Both chains lose or gain this canvas's bounds. The first call still climbs through the old
    // parent, so it has to come before m_ParentCanvas changes.
    SetBoundsDirtyUpwards();
    if (found != nullptr)
        found->SetBoundsDirtyUpwards();
    CanvasManager* manager = GetCanvasManager();
    // Removal goes by the old parent and insertion by the new one. A root that moves below canvas
    // X leaves the manager and enters X's list; a canvas with its own sorting stays with the
    // manager in both steps.
    if (m_ParentCanvas == nullptr || m_OverrideSorting)
    {
        if (manager != nullptr)
            manager->RemoveCanvas(*this);
    }
    else
        m_ParentCanvas->RemoveNestedCanvas(*this);
    if (found == nullptr || m_OverrideSorting)
    {
        if (manager != nullptr)
            manager->AddCanvas(*this);
    }
    else
        found->AddNestedCanvas(*this);
    m_ParentCanvas = found;
}

// Does not look for duplicates, so callers must have taken the canvas out of its previous list.
// The dirty flag makes the next UpdateBatches give it a placeholder.
void Canvas::AddNestedCanvas(Canvas& canvas)
{
    m_NestedCanvases.push_back(&canvas);
    m_RenderData.hierarchyDirty = true;
}

// A canvas that is not listed is tolerated; the hierarchy is marked for a rebuild either way.
void Canvas::RemoveNestedCanvas(Canvas& canvas)
{
    auto it = std::find(m_NestedCanvases.begin(), m_NestedCanvases.end(), &canvas);
    if (it != m_NestedCanvases.end())
        m_NestedCanvases.erase(it);
    m_RenderData.hierarchyDirty = true;
}

// Batches of the whole tree are laid out in the root canvas's space, hence the root's matrix and
// not the own one. A root without a game object yields identity.
Matrix4x4f Canvas::GetRootWorldToLocal()
{
    Canvas& root = GetRootCanvas();
    return root.GetGameObjectPtr() != nullptr ? root.GetGameObject().GetComponentTransform().GetWorldToLocalMatrix()
                                              : Matrix4x4f::identity;
}

Matrix4x4f Canvas::GetRootLocalToWorld()
{
    Canvas& root = GetRootCanvas();
    return root.GetGameObjectPtr() != nullptr ? root.GetGameObject().GetComponentTransform().GetLocalToWorldMatrix()
                                              : Matrix4x4f::identity;
}

// Multiplies the group alpha section by section, each running from a canvas's transform up to that
// of its parent canvas. Two sections of 0.5 give 0.25. Once a section reports that it stopped, the
// canvases above no longer count.
float Canvas::GetInheritedAlpha() const
{
    float alpha = 1.0f;
    for (const Canvas* canvas = this; canvas != nullptr; canvas = canvas->m_ParentCanvas)
    {
        if (canvas->GetGameObjectPtr() == nullptr)
            continue;
        const Transform* stop = canvas->m_ParentCanvas != nullptr && canvas->m_ParentCanvas->GetGameObjectPtr() != nullptr
                                    ? canvas->m_ParentCanvas->GetGameObject().GetTransformComponent()
                                    : nullptr;
        bool stopped = false;
        alpha *= CalculateGroupAlpha(canvas->GetGameObject().GetComponentTransform(), stop, stopped);
        if (stopped)
            break;
    }
    return alpha;
}

// ---- rectangle and placement

RectTransform* Canvas::GetOwnRectTransform() const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    return transform != nullptr && transform->GetClassID() == RectTransform::kClassID
               ? static_cast<RectTransform*>(transform)
               : nullptr;
}

void Canvas::UpdateCanvasRectTransform(bool placeInFrontOfCamera)
{
    // Nested canvases (which have a parent) and world canvases size nothing;
    // their own nested canvases would return at once too.
    RectTransform* rect = GetOwnRectTransform();
    if (rect == nullptr || m_ParentCanvas != nullptr || (m_RenderMode != kOverlay && m_RenderMode != kCamera))
        return;
    // From here on the canvas owns the rectangle: all its properties are marked as driven by this
    // object. Anchors at the corner and a centred pivot make the anchored position below the
    // centre of the screen in pixels.
    rect->SetDrivenByObject(this);
    rect->SetDrivenProperties(~0);
    rect->SetAnchorMin(Vector2f(0.0f, 0.0f));
    rect->SetAnchorMax(Vector2f(0.0f, 0.0f));
    rect->SetPivot(Vector2f(0.5f, 0.5f));
    // Uses the resolved mode, not m_RenderMode: a camera canvas without a camera takes the overlay
    // branch, so the dereference in the other branch never meets null.
    const int mode = GetRenderMode();
    float w = 0.0f, h = 0.0f, s = m_ScaleFactor;
    if (mode == kOverlay)
    {
        const Vector2f screen = ScreenSize();
        w = screen.x;
        h = screen.y;
    }
    else
    {
        const Camera& camera = *m_Camera.Dereference();
        const Rectf pixels = camera.GetPixelRect(true);
        w = pixels.width;
        h = pixels.height;
        // World units per pixel at the plane distance: the height of the view there divided by its
        // pixel height. A field of view of 60 degrees at distance 100 shows about 115.47 units, so
        // 1080 pixels give about 0.107. A zero or NaN height leaves 1.
        float u = 1.0f;
        if (h != 0.0f && !std::isnan(h))
        {
            if (camera.GetOrthographic())
                u = 2.0f * camera.GetOrthographicSize();
            else
                u = static_cast<float>(2.0 * double(m_PlaneDistance) *
                                       double(std::tan(camera.GetFieldOfView() * 0.5f / 360.0f * 2.0f * 3.14159265358979f)));
            u /= h;
        }
        s = u * m_ScaleFactor;
    }
    int mask = 0;
    // Size times scale has to cover the view. An overlay of 1920 by 1080 with factor 2 becomes 960
    // by 540 units at scale 2. The lower limit in SetScaleFactor keeps the divisor above zero.
    const Vector2f size(w / m_ScaleFactor, h / m_ScaleFactor);
    if (!(size.x == rect->GetSizeDelta().x && size.y == rect->GetSizeDelta().y))
        rect->SetSizeDelta(size);
    const Vector3f scale = rect->GetLocalScale();
    if (!(scale.x == s && scale.y == s && scale.z == s))
    {
        // Stored without propagation; the bits are gathered in mask so that the subtree is walked
        // once at the end, not once per changed value.
        rect->StoreLocalScale(Vector3f(s, s, s));
        mask |= Transform::kScaleChanged;
    }
    if (mode == kOverlay)
    {
        rect->SetAnchoredPosition(Vector2f(w * 0.5f, h * 0.5f));
        if (!ExactlyEqual(rect->GetRotation(), Quaternionf::identity))
        {
            rect->SetRotationWithoutNotification(Quaternionf::identity);
            mask |= Transform::kRotationChanged;
        }
    }
    else if (placeInFrontOfCamera)
        mask |= PlaceInFrontOfCamera();
    if (mask != 0)
        rect->SetDirtyRecursive(mask);
}

// Moves the canvas to the camera's view plane and returns the change bits without propagating
// them, so that the caller can merge them with its own. Zero means nothing moved or the canvas
// does not qualify.
int Canvas::PlaceInFrontOfCamera()
{
    if (GetRenderMode() != kCamera || m_ParentCanvas != nullptr || GetGameObjectPtr() == nullptr)
        return 0;
    Camera* camera = m_Camera.Dereference();
    if (camera == nullptr || camera->GetGameObjectPtr() == nullptr)
        return 0;
    Transform& own = GetGameObject().GetComponentTransform();
    Transform& cameraTransform = camera->GetGameObject().GetComponentTransform();
    // When the canvas sits on the camera's transform or above it, moving it would carry the camera
    // along and shift the target again, so it stays where it is.
    for (const Transform* t = &cameraTransform; t != nullptr; t = t->GetParent())
        if (t == &own)
            return 0;
    Vector3f p;
    Quaternionf q;
    cameraTransform.GetPositionAndRotation(p, q);
    // The camera looks along its local z axis; rotating (0, 0, distance) by q and adding p gives
    // the point straight ahead.
    const Vector3f target = p + RotateVectorByQuat(q, Vector3f(0.0f, 0.0f, m_PlaneDistance));
    int mask = 0;
    const Vector3f position = own.GetPosition();
    if (!(position.x == target.x && position.y == target.y && position.z == target.z))
    {
        own.SetPositionWithoutNotification(target);
        mask |= Transform::kPositionChanged;
    }
    if (!ExactlyEqual(own.GetRotation(), q))
    {
        own.SetRotationWithoutNotification(q);
        mask |= Transform::kRotationChanged;
    }
    return mask;
}

void Canvas::UpdateCameraPlacement()
{
    // A nonzero mask implies that the game object exists, since PlaceInFrontOfCamera returns 0
    // without one.
    const int mask = PlaceInFrontOfCamera();
    if (mask != 0)
        GetGameObject().GetComponentTransform().SetDirtyRecursive(mask);
}

// ---- batches

void Canvas::UpdateHierarchy()
{
    // Collected in subtree order, which the mask stack below relies on: the renderers under one
    // mask have to stand next to each other, directly after it.
    dynamic_array<CanvasRenderer*> renderers(kMemTempAlloc);
    if (GetGameObjectPtr() != nullptr)
        ForEachInSubtree(GetGameObject().GetComponentTransform(), [&](Transform& node) {
            GameObject* owner = node.GetGameObjectPtr();
            for (int i = 0; owner != nullptr && i < owner->GetComponentCount(); ++i)
                if (owner->GetComponentClassIDAtIndex(i) == CanvasRenderer::kClassID)
                    if (Component* component = owner->GetComponentPtrAtIndex(i))
                        renderers.push_back(static_cast<CanvasRenderer*>(component));
        });
    m_RenderData.Reset();
    // -1 marks a nested canvas as not placed. It lets the loop below place each one once, and
    // sorts those without a renderer behind the others.
    for (Canvas* nested : m_NestedCanvases)
        nested->m_PlaceholderOrder = -1.0f;

    dynamic_array<CanvasRenderer*> masks(kMemTempAlloc);
    float counter = 0.0f;
    for (CanvasRenderer* renderer : renderers)
    {
        Transform& transform = renderer->GetGameObject().GetComponentTransform();
        // Closes the masks that do not lie above this renderer before it registers. With mask A
        // holding B, followed by a sibling C, the handles become A, B, pop of A, C. Without the
        // pop C would be masked as well.
        while (!masks.empty() && masks.back() != renderer)
        {
            const Transform* top = masks.back()->GetGameObject().GetTransformComponent();
            bool ancestor = false;
            for (const Transform* t = transform.GetParent(); t != nullptr && !ancestor; t = t->GetParent())
                ancestor = t == top;
            if (ancestor)
                break;
            masks.back()->Register(*this, CanvasRenderer::kPopHandle);
            masks.pop_back();
        }
        if (renderer->IsMask())
            masks.push_back(renderer);
        Canvas* found = renderer->Register(*this, renderer->IsMask() ? CanvasRenderer::kMaskElementHandle
                                                                     : CanvasRenderer::kElementHandle);
        // Null or this canvas means there is nothing to place; any other canvas means the renderer
        // belongs to one further down.
        if (found == nullptr || found == this)
            continue;
        // Climbs to the canvas directly below this one. In this > X > Y a renderer of Y leads to
        // X, since Y is placed by X's own rebuild.
        Canvas* child = found;
        while (child->m_ParentCanvas != nullptr && child->m_ParentCanvas != this)
            child = child->m_ParentCanvas;
        // Only a nested canvas of this one's list is drawn at a placeholder.
        if (child->m_ParentCanvas != this || child->m_OverrideSorting || child->m_PlaceholderOrder != -1.0f)
            continue;
        // The first renderer of a nested canvas fixes its place among the elements; later ones are
        // skipped because the order is no longer -1. Placed canvases are numbered 0, 1, 2 in that
        // sequence.
        m_RenderData.elements.push_back(CanvasElement());
        FillNestedCanvasElement(*child, m_RenderData.elements.back());
        child->m_PlaceholderOrder = counter;
        counter += 1.0f;
    }
    // Masks still open at the end are closed innermost first, so each mask handle gets its pop.
    while (!masks.empty())
    {
        masks.back()->Register(*this, CanvasRenderer::kPopHandle);
        masks.pop_back();
    }
    // The order matters: the comparison reads the placeholder orders set above, and
    // AssignAbsoluteDepths takes the nested canvases in the sorted order.
    std::stable_sort(m_NestedCanvases.begin(), m_NestedCanvases.end(), &CompareNestedCanvases);
    AssignAbsoluteDepths();
    m_RenderData.batchesDirty = true;
    m_RenderData.hierarchyDirty = false;
}

// Describes a nested canvas as a plain rectangle in the root's space, to keep its place between
// the other elements. A rect of (-50, -20) with size 100 by 40 gives bounds from (-50, -20) to
// (50, 20); without a rectangle transform they are empty.
void Canvas::FillNestedCanvasElement(Canvas& nested, CanvasElement& element)
{
    element = CanvasElement();
    element.orderIndex = 0;
    Transform& transform = nested.GetGameObject().GetComponentTransform();
    MultiplyMatrices3x4(m_RenderData.matrix, transform.GetLocalToWorldMatrix(), element.matrix);
    Rectf r(0.0f, 0.0f, 0.0f, 0.0f);
    if (RectTransform* rect = nested.GetOwnRectTransform())
        r = rect->GetRect();
    element.localBounds = MinMaxAABB(Vector3f(r.x, r.y, 0.0f), Vector3f(r.x + r.width, r.y + r.height, 0.0f));
    element.rect = TransformedRect(element.matrix, element.localBounds);
    element.nestedCanvas = true;
}

// Renumbers everything from the nearest canvas with its own sorting, or the root, because more or
// fewer handles here shift the depths of all that follows.
void Canvas::AssignAbsoluteDepths()
{
    Canvas* top = this;
    while (!top->m_OverrideSorting && top->m_ParentCanvas != nullptr)
        top = top->m_ParentCanvas;
    // Each canvas's handles in order, a nested canvas walked at its
    // placeholder; an explicit stack (the nesting comes from files).
    struct Frame
    {
        Canvas* canvas;
        size_t handle;
        size_t nested;
        int32_t passed;
    };
    dynamic_array<Frame> stack(kMemTempAlloc);
    stack.push_back(Frame{top, 0, 0, 0});
    int32_t counter = 0;
    while (!stack.empty())
    {
        // f points into the stack and push_back may move it. The counters are therefore advanced
        // before a push, and the loop continues at once afterwards.
        Frame& f = stack.back();
        Canvas& canvas = *f.canvas;
        const dynamic_array<CanvasRendererHandle*>& handles = canvas.m_RenderData.handles;
        if (f.handle < handles.size())
        {
            CanvasRendererHandle* handle = handles[f.handle];
            // passed counts the handles and placeholders already behind. Handles with element
            // indices 0 and 2 leave a gap at 1: the first gets depth 0, then the nested canvas is
            // walked, and with three handles inside it the second gets depth 4.
            if (handle != nullptr && handle->elementIndex > f.passed && f.nested < canvas.m_NestedCanvases.size())
            {
                Canvas* nested = canvas.m_NestedCanvases[f.nested++];
                ++f.passed;
                stack.push_back(Frame{nested, 0, 0, 0});
                continue;
            }
            // An empty slot takes no depth but still counts as passed.
            if (handle != nullptr)
                handle->absoluteDepth = counter++;
            ++f.passed;
            ++f.handle;
            continue;
        }
        // Nested canvases that come after the last handle, or have no placeholder, are numbered at
        // the end.
        if (f.nested < canvas.m_NestedCanvases.size())
        {
            Canvas* nested = canvas.m_NestedCanvases[f.nested++];
            stack.push_back(Frame{nested, 0, 0, 0});
            continue;
        }
        stack.pop_back();
    }
}

// Answers whether there is anything to draw. The steps build on each other: rebuilding the
// hierarchy sets batchesDirty, which is tested after it, so one call brings both up to date.
bool Canvas::UpdateBatches()
{
    const float alpha = GetInheritedAlpha();
    if (m_RenderData.hierarchyDirty)
        UpdateHierarchy();
    if (CanvasManager* manager = GetCanvasManager())
        manager->UpdateDirtyRenderers(*this);
    if (m_RenderData.batchesDirty)
    {
        // With an alpha of zero no elements are passed on, so an invisible canvas ends up without
        // geometry.
        BuildCanvasBatches(m_RenderData.elements.data(), alpha > 0.0f ? static_cast<int>(m_RenderData.elements.size()) : 0,
                           m_Batches, alpha);
        m_RenderData.batchesDirty = false;
        SetBoundsDirtyUpwards();
    }
    for (const auto& entry : m_Batches)
        if (entry.second.GetSubBatchCount() > 0)
            return true;
    return false;
}

// Recomputes the dirty part of the tree and answers the cached bounds otherwise.
MinMaxAABB Canvas::GetBounds()
{
    // Children before parents, without recursion.
    dynamic_array<Canvas*> order(kMemTempAlloc);
    // Each canvas is appended after its parent, so walking the list backwards handles children
    // first: A with child B and grandchild C gives A, B, C and is computed C, B, A. Clean canvases
    // are not expanded and contribute their stored bounds.
    order.push_back(this);
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i]->m_BoundsDirty)
            for (Canvas* nested : order[i]->m_NestedCanvases)
                order.push_back(nested);
    for (size_t i = order.size(); i-- > 0;)
    {
        Canvas& canvas = *order[i];
        if (!canvas.m_BoundsDirty)
            continue;
        MinMaxAABB bounds;
        for (const auto& entry : canvas.m_Batches)
            if (const Mesh* mesh = entry.second.mesh)
                bounds.Encapsulate(MinMaxAABB(mesh->GetBounds()));
        // A nested canvas without any mesh has invalid bounds and must not stretch those of its
        // parent.
        for (Canvas* nested : canvas.m_NestedCanvases)
            if (nested->m_Bounds.IsValid())
                bounds.Encapsulate(nested->m_Bounds);
        canvas.m_Bounds = bounds;
        canvas.m_BoundsDirty = false;
    }
    return m_Bounds;
}

// ---- life cycle

void Canvas::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    m_RenderData.batchesDirty = true;
    m_RenderData.hierarchyDirty = true;
    if (mode == 0 && GetEnabled() && GetGameObjectPtr() != nullptr && GetGameObject().IsActive())
    {
        UpdateCanvasRectTransform(true);
        MessageData data;
        BroadcastInSubtree(GetGameObject().GetComponentTransform(), kMessageOnRectTransformDimensionsChange, data);
    }
    // Modes with bit 0, 2 or 3 set refresh the cached layer value; modes 0 and 2 leave it.
    if ((mode & 0xD) != 0)
        RecomputeSortingLayerValue();
}

void Canvas::CheckConsistency()
{
    Super::CheckConsistency();
    // Sends the stored factor through the setter again to enforce its lower limit.
    SetScaleFactor(m_ScaleFactor);
    CanvasManager* manager = GetCanvasManager();
    if (m_ParentCanvas != nullptr)
    {
        // m_OverrideSorting can change without a change of parent, which UpdateParentCanvas would
        // not notice. Here the listing is brought back in line: own sorting belongs to the
        // manager, otherwise the parent lists the canvas.
        std::vector<Canvas*>& siblings = m_ParentCanvas->m_NestedCanvases;
        const bool listed = std::find(siblings.begin(), siblings.end(), this) != siblings.end();
        if (listed && m_OverrideSorting)
        {
            m_ParentCanvas->RemoveNestedCanvas(*this);
            if (manager != nullptr)
                manager->AddCanvas(*this);
        }
        else if (!listed && !m_OverrideSorting)
        {
            m_ParentCanvas->AddNestedCanvas(*this);
            if (manager != nullptr)
                manager->RemoveCanvas(*this);
        }
    }
    if (GetRenderMode() == kOverlay && manager != nullptr)
        manager->SortCanvases();
    if (GameObject* gameObject = GetGameObjectPtr())
        if (GetOwnRectTransform() == nullptr)
            AddComponent(*gameObject, RectTransform::kClassID);
}

// Lists the canvas as a root first. The broadcast then has active canvases search for their
// parents, which can move them from the manager into a parent's list.
void Canvas::AddToManager()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->AddCanvas(*this);
    MessageData data;
    BroadcastInSubtree(GetGameObject().GetComponentTransform(), kMessageOnCanvasHierarchyChanged, data);
    // Read after the broadcast, since the root depends on the parent link that may just have been
    // set.
    m_RenderData.matrix = GetRootWorldToLocal();
    if (m_ParentCanvas != nullptr)
    {
        m_ParentCanvas->m_RenderData.batchesDirty = true;
        m_ParentCanvas->m_RenderData.hierarchyDirty = true;
    }
    m_RenderData.batchesDirty = true;
    m_RenderData.hierarchyDirty = true;
}

void Canvas::RemoveFromManager()
{
    CanvasManager* manager = GetCanvasManager();
    if (m_ParentCanvas != nullptr && !m_OverrideSorting)
        m_ParentCanvas->RemoveNestedCanvas(*this);
    else if (manager != nullptr)
        manager->RemoveCanvas(*this);
    // An override-sorting canvas was listed with the roots only.
    if (m_ParentCanvas != nullptr && m_OverrideSorting && manager != nullptr)
        manager->RemoveCanvas(*this);
    if (GetGameObjectPtr() != nullptr)
    {
        // Canvases below search again and attach further up once this one no longer counts as
        // active. They still unlink themselves from this canvas and climb through its parent, so
        // the link and the render data are dropped only afterwards.
        MessageData data;
        BroadcastInSubtree(GetGameObject().GetComponentTransform(), kMessageOnCanvasHierarchyChanged, data);
    }
    m_ParentCanvas = nullptr;
    DestroyBatches();
    m_RenderData.Release();
}

void Canvas::OnTransformChanged(int mask)
{
    // Changes missed while inactive are made up for in AddToManager, which recomputes the matrix
    // and sets the dirty flags.
    if (!IsActiveAndEnabled())
        return;
    // The parent search comes first because the matrix below is that of the root it may change.
    if (mask & Transform::kParentChanged)
        UpdateParentCanvas();
    if ((mask & Transform::kParentChangedForListeners) && m_ParentCanvas != nullptr)
        m_ParentCanvas->m_RenderData.hierarchyDirty = true;
    m_RenderData.matrix = GetRootWorldToLocal();
    if (m_ParentCanvas != nullptr)
        m_ParentCanvas->m_RenderData.batchesDirty = true;
}

void Canvas::OnCanvasHierarchyChanged()
{
    if (IsActiveAndEnabled())
        UpdateParentCanvas();
}

// ---- drawing

uint32_t Canvas::GetSortingKey() const
{
    // The nearest canvas with its own sorting, or the root, supplies both values, so nested
    // canvases sort together with it.
    const Canvas* canvas = this;
    while (!canvas->m_OverrideSorting && canvas->m_ParentCanvas != nullptr)
        canvas = canvas->m_ParentCanvas;
    return ((static_cast<uint32_t>(static_cast<int32_t>(canvas->m_SortingLayerValue)) << 16) ^ 0x80000000u) |
           static_cast<uint32_t>(static_cast<int32_t>(canvas->m_SortingOrder) + 32768);
}

// Vertices are in root space, so the root's matrix goes into the projection while view and world
// stay identity. With a 1920 by 1080 screen and the root at (960, 540), vertex (0, 0) lands in the
// centre.
void Canvas::SetupOverlayMatrices()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const Vector2f screen = ScreenSize();
    Matrix4x4f ortho;
    ortho.SetOrtho(0.0f, screen.x, 0.0f, screen.y, -1000.0f, 1000.0f);
    device->SetProjectionMatrix(ortho * GetRootLocalToWorld());
    device->SetViewMatrix(Matrix4x4f::identity);
    device->SetWorldMatrix(Matrix4x4f::identity);
}

void Canvas::DrawBatch(const CanvasBatch& batch, int subBatch)
{
    Orvex::Material* material = PPtr<Orvex::Material>(batch.materialIDs[static_cast<size_t>(subBatch)]).Dereference();
    GfxDevice* device = GetGfxDevicePtr();
    if (material == nullptr || batch.mesh == nullptr || device == nullptr)
        return;
    Shader* shader = material->GetShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : -1;
    // The index is -1 without a shader, so it is checked before it is used to pick a sub-shader.
    if (runtime == nullptr || subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
        return;
    const Prismel::SubShader& sub = *runtime->subshaders[static_cast<size_t>(subShader)];
    for (int pass = 0; pass < sub.passCount && static_cast<size_t>(pass) < sub.passes.size(); ++pass)
    {
        // Only "always" passes draw user-interface geometry.
        if (sub.passes[static_cast<size_t>(pass)]->lightMode != 0)
            continue;
        const ChannelAssignments* channels = material->SetPass(pass, GetGlobalShaderState(), subShader);
        if (channels == nullptr)
            continue;
        // Set after SetPass, so the values of this sub-batch are applied on top of the material's.
        if (const ShaderPropertyBlock* block = batch.propertyBlocks[static_cast<size_t>(subBatch)])
            device->SetMaterialProperties(*block);
        DrawMeshWithChannels(*channels, *batch.mesh, subBatch);
    }
}

namespace
{
// Walks a canvas's batches and sub-batches in order; a placeholder takes the
// next nested canvas, walked in its place (an explicit stack: nesting comes
// from files). Each canvas is brought up to date before its walk; a canvas
// with nothing of its own draws its nested canvases in list order.
template<class Draw>
void WalkCanvasTree(Canvas& root, Draw&& draw)
{
    struct Frame
    {
        Canvas* canvas;
        CanvasBatchMap::const_iterator batch;
        int subBatch;
        size_t nested;
    };
    dynamic_array<Frame> stack(kMemTempAlloc);
    // The batches are updated before begin() is taken, since a rebuild changes the map the
    // iterator points into.
    auto enter = [&](Canvas& canvas) {
        canvas.UpdateBatches();
        stack.push_back(Frame{&canvas, canvas.GetBatches().begin(), 0, 0});
    };
    enter(root);
    while (!stack.empty())
    {
        // Entering a canvas can move the stack, so f is not used again after enter; each such path
        // goes straight back to the loop.
        Frame& f = stack.back();
        Canvas& canvas = *f.canvas;
        const std::vector<Canvas*>& nested = canvas.GetNestedCanvases();
        if (f.batch == canvas.GetBatches().end())
        {
            // Nothing of its own: only its nested canvases.
            bool any = false;
            for (const auto& entry : canvas.GetBatches())
                any = any || entry.second.GetSubBatchCount() > 0;
            // A canvas with sub-batches of its own has already met its nested canvases at the
            // placeholders, so this fallback is for canvases without any.
            if (!any && f.nested < nested.size())
            {
                Canvas* next = nested[f.nested++];
                enter(*next);
                continue;
            }
            stack.pop_back();
            continue;
        }
        const CanvasBatch& batch = f.batch->second;
        if (f.subBatch >= batch.GetSubBatchCount())
        {
            ++f.batch;
            f.subBatch = 0;
            continue;
        }
        // Advanced before a nested canvas is entered, so that the walk resumes behind the
        // placeholder when that canvas is done.
        const int index = f.subBatch++;
        if (batch.nestedFlags[static_cast<size_t>(index)])
        {
            // A placeholder with no nested canvas left to take is passed over.
            if (f.nested < nested.size())
            {
                Canvas* next = nested[f.nested++];
                enter(*next);
            }
            continue;
        }
        draw(canvas, batch, index);
    }
}
}

void Canvas::RenderOverlay()
{
    // All canvases of the walk resolve to the same root, so nested geometry shares one screen
    // space.
    WalkCanvasTree(*this, [](Canvas& canvas, const CanvasBatch& batch, int index) {
        canvas.SetupOverlayMatrices();
        canvas.DrawBatch(batch, index);
    });
}

// Queues the sub-batches for a camera; a disabled camera gets nothing, while null is let through.
// The counter is raised before each sub-batch and belongs to the caller, so several canvases
// emitted in turn continue one numbering.
void Canvas::EmitForRendering(Camera* camera, int16_t& counter)
{
    if (camera != nullptr && !camera->IsActiveAndEnabled())
        return;
    const Matrix4x4f root = GetRootLocalToWorld();
    WalkCanvasTree(*this, [&](Canvas& canvas, const CanvasBatch& batch, int index) {
        ++counter;
        canvas.EmitBatch(batch, root, index, static_cast<int>(canvas.GetGameObject().GetLayer()), camera, counter);
    });
}

void Canvas::EmitBatch(const CanvasBatch& batch, const Matrix4x4f& root, int subBatch, int layer, Camera* camera,
                       int16_t order)
{
    // Each sub-batch carries the bounds of the whole root canvas, not its own. Without any
    // geometry these are invalid, and an empty box at the origin stands in.
    const MinMaxAABB bounds = GetRootCanvas().GetBounds();
    const AABB local = bounds.IsValid() ? AABB(bounds) : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    MeshIntermediateRendererWithDistanceSortingOrder* renderer = MeshIntermediateRendererWithDistanceSortingOrder::Create(
        root, batch.mesh, static_cast<uint16_t>(order), local,
        PPtr<Orvex::Material>(batch.materialIDs[static_cast<size_t>(subBatch)]), layer, 0, false, subBatch, camera);
    if (renderer == nullptr)
        return;
    // The values are copied into the renderer's own block, which it then points to, so it does not
    // depend on the batch's block should the batches be rebuilt before it is drawn.
    if (const ShaderPropertyBlock* block = batch.propertyBlocks[static_cast<size_t>(subBatch)])
    {
        renderer->GetOwnPropertyBlock() = *block;
        renderer->UsePropertyBlock(&renderer->GetOwnPropertyBlock());
    }
    renderer->SetSortingKey(GetSortingKey());
}
}

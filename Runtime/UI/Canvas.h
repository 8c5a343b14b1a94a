#pragma once
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/UI/CanvasBatching.h"

class Camera;
class Transform;

namespace UI
{
class RectTransform;

// Turns the canvas renderers below it into batch meshes. A root canvas is an
// overlay over the screen (mode 0), placed in front of a camera (1) or an
// object in the world (2); a nested canvas draws inside its root's geometry
// at its place in the hierarchy, unless it overrides sorting. Class 223,
// registered by the user-interface module. Main thread.
class Canvas : public Behaviour
{
    REGISTER_DERIVED_CLASS(Canvas, Behaviour, 223)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum RenderMode { kOverlay = 0, kCamera = 1, kWorld = 2 };

    Canvas(MemLabelId label, ObjectCreationMode mode);
    ~Canvas() override;

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- values
    int GetStoredRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode) { m_RenderMode = mode; }
    void SetCamera(Camera* camera);
    Camera* GetCamera() const;
    float GetPlaneDistance() const { return m_PlaneDistance; }
    void SetPlaneDistance(float distance) { m_PlaneDistance = distance; }
    float GetScaleFactor() const { return m_ScaleFactor; }
    // Kept at 0.001 or more.
    void SetScaleFactor(float factor);
    void SetPixelPerfect(bool on) { m_PixelPerfect = on; }
    void SetOverridePixelPerfect(bool on) { m_OverridePixelPerfect = on; }
    bool GetOverrideSorting() const { return m_OverrideSorting; }
    void SetOverrideSorting(bool on) { m_OverrideSorting = on; }
    int GetSortingLayerID() const { return m_SortingLayerID; }
    void SetSortingLayerID(int id);
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    void SetSortingOrder(int16_t order) { m_SortingOrder = order; }
    int16_t GetSortingLayerValue() const { return m_SortingLayerValue; }

    // ---- the canvas tree
    // The root's mode; a camera canvas without a camera counts as overlay.
    int GetRenderMode() const;
    Canvas* GetParentCanvas() const { return m_ParentCanvas; }
    Canvas& GetRootCanvas();
    bool GetPixelPerfect() const;
    void UpdateParentCanvas();
    void AddNestedCanvas(Canvas& canvas);
    void RemoveNestedCanvas(Canvas& canvas);
    const std::vector<Canvas*>& GetNestedCanvases() const { return m_NestedCanvases; }
    float GetPlaceholderOrder() const { return m_PlaceholderOrder; }
    Matrix4x4f GetRootWorldToLocal();
    Matrix4x4f GetRootLocalToWorld();
    float GetInheritedAlpha() const;

    // ---- rectangle and placement
    void UpdateCanvasRectTransform(bool placeInFrontOfCamera);
    int PlaceInFrontOfCamera();
    void UpdateCameraPlacement();

    // ---- batches
    CanvasRenderData& GetRenderData() { return m_RenderData; }
    const CanvasBatchMap& GetBatches() const { return m_Batches; }
    // True when any batch has a sub-batch.
    bool UpdateBatches();
    MinMaxAABB GetBounds();
    // Bounds dirty here and on every canvas above.
    void SetBoundsDirtyUpwards();
    void UpdateHierarchy();
    void FillNestedCanvasElement(Canvas& nested, CanvasElement& element);
    void AssignAbsoluteDepths();

    // ---- drawing (overlays) and emission (cameras)
    void RenderOverlay();
    void SetupOverlayMatrices();
    void DrawBatch(const CanvasBatch& batch, int subBatch);
    void EmitForRendering(Camera* camera, int16_t& counter);
    void EmitBatch(const CanvasBatch& batch, const Matrix4x4f& root, int subBatch, int layer, Camera* camera,
                   int16_t order);
    // The sorting key of its emitted renderers.
    uint32_t GetSortingKey() const;

    // Message handlers.
    void OnTransformChanged(int mask);
    void OnCanvasHierarchyChanged();

private:
    RectTransform* GetOwnRectTransform() const;
    void RecomputeSortingLayerValue();
    void DestroyBatches();

    int32_t m_RenderMode;
    PPtr<Camera> m_Camera;
    CanvasRenderData m_RenderData;
    CanvasBatchMap m_Batches;
    Canvas* m_ParentCanvas;
    float m_PlaceholderOrder;
    float m_ScaleFactor;
    bool m_PixelPerfect;
    bool m_OverridePixelPerfect;
    bool m_ReceivesEvents;
    float m_PlaneDistance;
    int32_t m_SortingLayerID;
    int16_t m_SortingOrder;
    bool m_OverrideSorting;
    MinMaxAABB m_Bounds;
    bool m_BoundsDirty;
    int16_t m_SortingLayerValue;
    std::vector<Canvas*> m_NestedCanvases;
};
}

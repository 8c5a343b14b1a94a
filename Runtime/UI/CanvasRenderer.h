#pragma once
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/UI/CanvasBatching.h"

namespace UI
{
class Canvas;

// One piece of user-interface geometry (quads with colour, texture
// coordinates and a material) handed to the nearest canvas above it. It does
// not draw: it records what changed in dirty bits, and its canvas's update
// writes the changes into its element (two for a mask: push and pop). Class
// 222, registered by the user-interface module. Main thread.
class CanvasRenderer : public Component
{
    REGISTER_DERIVED_CLASS(CanvasRenderer, Component, 222)
    DECLARE_OBJECT_SERIALIZE()
public:
    // What SyncDirtyState writes, in this order of steps.
    enum DirtyBits : uint16_t
    {
        kDirtyRect = 0x1,
        kDirtyMatrix = 0x2,
        kDirtyBounds = 0x4,
        kDirtyMaterial = 0x8,
        kDirtyMaskKind = 0x10,
        kDirtyVertices = 0x20,
        kDirtyColor = 0x40,
        kDirtyGroupAlpha = 0x80,
        kDirtyOrder = 0x100,
        kDirtyForce = 0x200,
        kDirtyAll = 0x1FF,
        kDirtyTransform = 0x193,
        kDirtyCleared = 0x26D,
    };
    // Which handle Register fills.
    enum { kElementHandle = 0, kMaskElementHandle = 1, kPopHandle = 2 };

    CanvasRenderer(MemLabelId label, ObjectCreationMode mode);
    ~CanvasRenderer() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;

    // ---- the geometry (what later user-interface code sets); each stores
    // the value, sets the bits whose steps copy it and tells the manager
    void SetVertices(const UIVertex* vertices, int count);
    void SetMaterial(InstanceID material);
    void SetTexture(InstanceID texture);
    void SetColor(const ColorRGBAf& color);
    void SetIsMask(bool mask);

    const UIVertex* GetVertices() const { return m_Vertices; }
    int GetVertexCount() const { return m_VertexCount; }
    InstanceID GetMaterial() const { return m_Material; }
    InstanceID GetTexture() const { return m_Texture; }
    InstanceID GetStencilPushMaterial() const { return m_StencilPushMaterial; }
    InstanceID GetStencilPopMaterial() const { return m_StencilPopMaterial; }
    const ColorRGBAf& GetColor() const { return m_Color; }
    bool IsMask() const { return m_IsMask; }
    uint16_t GetDirtyBits() const { return m_DirtyBits; }
    void SetDirtyBits(uint16_t bits) { m_DirtyBits |= bits; }
    Canvas* GetCanvas() const { return m_Canvas; }
    const CanvasRendererHandle& GetElementHandle() const { return m_ElementHandle; }
    const CanvasRendererHandle& GetPopHandle() const { return m_PopHandle; }

    // Writes the pending changes into the element(s).
    void SyncDirtyState();
    // Finds the canvas; when it is the collecting one, appends an element
    // for the handle. Answers the found canvas.
    Canvas* Register(Canvas& collecting, int which);
    void ReleaseHandle(CanvasRendererHandle& handle);
    void Clear();
    void CreateStencilMaterials();
    void DestroyStencilMaterials();

    // Message handlers.
    void OnTransformChanged(int mask);
    void OnCanvasGroupChanged();

private:
    Canvas* FindCanvas() const;
    // The canvas and the canvases above it marked for a collection, climbing
    // while the one just marked has no elements.
    static void MarkHierarchyDirtyUpwards(Canvas* canvas);
    void AddToDirtyList();
    void DetachVertices(CanvasRendererHandle& handle);
    void FreeVertices();
    void WriteStep(uint16_t bit, CanvasElement& element, bool pop);

    ColorRGBAf m_Color;
    UIVertex* m_Vertices;
    int32_t m_VertexCount;
    InstanceID m_Material;
    InstanceID m_StencilPushMaterial;
    InstanceID m_StencilPopMaterial;
    InstanceID m_Texture;
    uint16_t m_DirtyBits;
    bool m_IsMask;
    Canvas* m_Canvas;
    CanvasRendererHandle m_ElementHandle;
    CanvasRendererHandle m_PopHandle;
};
}

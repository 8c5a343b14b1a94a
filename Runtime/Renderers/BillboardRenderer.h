#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Renderers/BillboardAsset.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Utilities/LinkedList.h"

class BillboardRenderer;
typedef ListNode<BillboardRenderer> BillboardRendererNode;

// Draws one billboard asset at its game object (class 227) through the
// batch manager: it shares its asset's cache entry, mesh and group material
// with every renderer of that asset, and runs of billboard renderers draw as
// instance batches. Its world matrix carries position and scale only: the
// shader turns the quad to the camera and picks the image from the rotation.
// Main thread.
class BillboardRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(BillboardRenderer, Renderer, 227)
    DECLARE_OBJECT_SERIALIZE()
public:
    BillboardRenderer(MemLabelId label, ObjectCreationMode mode);
    ~BillboardRenderer() override;

    void UpdateTransformAndBounds() override;
    void UpdateLocalAABB() override;
    int GetMaterialCount() const override { return 1; }
    PPtr<Orvex::Material> GetMaterialID(int) const override;
    void FrameUpdate() override;
    void AddToScene() override;
    void RemoveFromScene() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return m_BatchMaterial != nullptr; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;

    PPtr<BillboardAsset> GetBillboard() const { return m_Billboard; }
    void SetBillboard(PPtr<BillboardAsset> asset) { m_Billboard = asset; }
    bool IsRegistered() const { return m_Registered; }
    Orvex::Material* GetBatchMaterial() const { return m_BatchMaterial; }
    Mesh* GetBatchMesh() const { return m_Mesh; }
    void SetBatchData(Orvex::Material* material, Mesh* mesh)
    {
        m_BatchMaterial = material;
        m_Mesh = mesh;
    }
    float GetXScale() const { return m_XScale; }
    float GetYScale() const { return m_YScale; }
    float GetRotation() const { return m_Rotation; }
    // The SpeedTree wind quality of the tree whose wind it shares.
    float GetWindQuality() const { return m_WindQuality; }
    void SetWindQuality(float quality) { m_WindQuality = quality; }
    BillboardRendererNode& GetListNode() { return m_ListNode; }

private:
    void Register();
    void Unregister();

    PPtr<BillboardAsset> m_Billboard;
    bool m_Registered = false;
    Orvex::Material* m_BatchMaterial = nullptr;
    Mesh* m_Mesh = nullptr;
    float m_XScale = 1.0f;
    float m_YScale = 1.0f;
    float m_Rotation = 0.0f;
    float m_FourthValue = 0.0f;
    float m_WindQuality = 0.0f;
    BillboardRendererNode m_ListNode;
};

// The camera pass of billboard renderers: emptied lists go, and every list
// whose asset's group material or mesh changed is told (run by each camera
// right after it became current).
void UpdateBillboardRendererLists();
// Frees the lists (shutdown).
void DestroyBillboardRendererLists();
// How many assets have a renderer list (tests).
size_t GetBillboardRendererListCount();

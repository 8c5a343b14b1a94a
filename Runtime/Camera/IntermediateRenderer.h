#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/MeshIntermediateUser.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"

class Mesh;

// A renderer no game object owns, made by engine code for one frame or one
// camera render (grass, trees, canvas batches): a fixed world matrix and
// bounds, one material and a layer. It is visible from birth, never joins
// the renderer scene's node table and gets no script messages; the list it
// is added to owns it. Main thread.
class IntermediateRenderer : public BaseRenderer, public MeshIntermediateUser
{
public:
    explicit IntermediateRenderer(RendererType type = kRendererIntermediate);
    ~IntermediateRenderer() override;

    void Initialize(const Matrix4x4f& matrix, const AABB& localAABB, PPtr<Orvex::Material> material, int layer,
                    uint8_t castShadows, bool receiveShadows);

    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Orvex::Material> GetMaterialID(int) const override { return m_Material; }
    // Bounds never go stale.
    void UpdateTransformAndBounds() override {}

    virtual uint32_t GetLayerMask() const { return 1u << (static_cast<uint32_t>(m_Layer) & 31u); }
    virtual Mesh* GetMesh() const { return nullptr; }
    // Its mesh (none once deleted) and the property block a creator set; an
    // intermediate renderer is never statically batched.
    RenderNodeMesh GetRenderNodeMesh() const override
    {
        RenderNodeMesh node;
        node.mesh = GetMesh();
        node.propertyBlock = m_PropertyBlock;
        return node;
    }
    void OnMeshDeleted() override = 0;
    void OnMeshBoundsChanged() override {}

    // Overrides a creator may fill; they take effect once the creator points
    // the renderer's property block at them (UsePropertyBlock).
    ShaderPropertyBlock& GetOwnPropertyBlock() { return m_Properties; }
    void UsePropertyBlock(ShaderPropertyBlock* block) { m_PropertyBlock = block; }
    void SetSortingKey(uint32_t key) { m_SortingKey = key; }

protected:
    PPtr<Orvex::Material> m_Material;
    ShaderPropertyBlock m_Properties;
    int32_t m_Layer = 0;
};

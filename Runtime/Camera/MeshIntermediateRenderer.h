#pragma once
#include <cstdint>

#include "Runtime/Camera/IntermediateRenderer.h"

class Camera;

// An intermediate renderer drawing one submesh of one mesh; its blocks come
// from the "MeshIntermediateRenderer" pool. The mesh is not owned: when it
// goes away the renderer keeps nothing of it and draws nothing.
class MeshIntermediateRenderer : public IntermediateRenderer
{
public:
    // Made, initialised and added to the camera's list (the scene's without
    // a camera). A null mesh gives zero local bounds.
    static MeshIntermediateRenderer* Create(const Matrix4x4f& matrix, Mesh* mesh, PPtr<Orvex::Material> material,
                                            int layer, uint8_t castShadows, bool receiveShadows, int submeshIndex,
                                            Camera* camera);

    MeshIntermediateRenderer();
    ~MeshIntermediateRenderer() override;
    static void* operator new(size_t size);
    static void operator delete(void* block);

    void Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localAABB, PPtr<Orvex::Material> material,
                    int layer, uint8_t castShadows, bool receiveShadows, int submeshIndex);

    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return m_Mesh != nullptr; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;
    int GetSubsetIndex(int) const override { return m_SubMeshIndex; }
    Mesh* GetMesh() const override { return m_Mesh; }
    void OnMeshDeleted() override { m_Mesh = nullptr; }

protected:
    Mesh* m_Mesh = nullptr;
    int32_t m_SubMeshIndex = 0;
};

// The canvas's variant: a 16-bit distance sorting order the render queue
// sorts by, from a pool of its own.
class MeshIntermediateRendererWithDistanceSortingOrder : public MeshIntermediateRenderer
{
public:
    static MeshIntermediateRendererWithDistanceSortingOrder* Create(const Matrix4x4f& matrix, Mesh* mesh,
                                                                    uint16_t sortingOrder, const AABB& localAABB,
                                                                    PPtr<Orvex::Material> material, int layer,
                                                                    uint8_t castShadows, bool receiveShadows,
                                                                    int submeshIndex, Camera* camera);

    static void* operator new(size_t size);
    static void operator delete(void* block);
    int GetDistanceSortingOrder() const override { return m_DistanceSortingOrder; }

private:
    uint16_t m_DistanceSortingOrder = 0;
};

#pragma once
// The renderer of a particle system (class 199, renderer kind 8): draws the
// particles of the system on its game object and of descendant systems that
// have no renderer of their own as camera-facing, stretched, horizontal or
// vertical quads written straight into the device's dynamic buffer.
// Main (render) thread.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

struct ColorRGBA32;
class Mesh;
class ParticleSystem;
struct ParticleArrays;

// One quad vertex: position and normal, colour, the frame's texture
// coordinates and the next frame's with the blend between them.
struct ParticleVertex
{
    float position[3];
    float normal[3];
    uint32_t color;
    float uv0[2];
    float uv1[4];
};
static_assert(sizeof(ParticleVertex) == 52, "the particle quad vertex");

class ParticleSystemRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleSystemRenderer, Renderer, 199)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum RenderMode
    {
        kBillboard = 0,
        kStretched = 1,
        kHorizontal = 2,
        kVertical = 3,
        kMeshMode = 4,
    };
    enum SortMode
    {
        kSortNone = 0,
        kSortDistance = 1,
        kSortOldestLast = 2,
        kSortYoungestLast = 3,
    };
    // Particles of one chunk: 4 vertices each, 21332 vertices.
    static constexpr int kMaxParticlesPerChunk = 5333;

    ParticleSystemRenderer(MemLabelId label, ObjectCreationMode mode);
    ~ParticleSystemRenderer() override;

    void CheckConsistency() override;
    void Reset() override;
    void UpdateTransformAndBounds() override;
    void FrameUpdate() override;
    // The system on the game object culls itself while unseen and catches
    // up when seen again.
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return m_RenderMode != kMeshMode; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;
    float GetSortingFudge() const override { return m_SortingFudge; }

    void OnAfterLoad(int mode) override;

    // ---- mesh particles (render mode 4)
    static constexpr int kMaxMeshes = 4;
    // The usable meshes of the four references in compact order, each with
    // its triangle list, the renderer linked into each mesh's users.
    void RebuildMeshCache();
    // The mesh is going away: its entries are emptied (the draw stops at the
    // first empty entry until the next rebuild).
    void ForgetMesh(const Object* mesh);
    int GetMeshCacheCount() const { return m_MeshCacheCount; }
    const Mesh* GetCachedMesh(int k) const { return m_MeshCache[k].mesh; }
    // A copy of a cached mesh per particle, in batches of 16-bit indices.
    void DrawMeshParticles(const ParticleArrays& ps, const Matrix4x4f& systemMatrix, const ColorRGBA32* colors,
                           const float* sizes, const ChannelAssignments& channels);

    // From the system's frame completion: the bounds in the renderer's space.
    void SetLocalBounds(const Vector3f& center, const Vector3f& extent);

    // Particles this renderer draws: its system's and those of descendants
    // without a renderer of their own (0 without a system).
    size_t CountParticles() const;
    // Fills quads for n particles into vertices (shared chunk) or, with none,
    // draws them in chunks of its own.
    void DrawParticles(ParticleSystem& system, const ChannelAssignments& channels, ParticleVertex* shared, size_t n);

    int32_t m_RenderMode = kBillboard;
    float m_MaxParticleSize = 0.5f;
    float m_CameraVelocityScale = 0.0f;
    float m_VelocityScale = 0.0f;
    float m_LengthScale = 2.0f;
    float m_SortingFudge = 0.0f;
    float m_NormalDirection = 1.0f;
    int32_t m_SortMode = kSortNone;
    PPtr<Mesh> m_Meshes[kMaxMeshes];

private:
    struct MeshCacheEntry
    {
        Mesh* mesh = nullptr;
        dynamic_array<uint16_t> triangles;
        ListNode<Object> node;
        MeshCacheEntry();
    };
    MeshCacheEntry m_MeshCache[kMaxMeshes];
    int m_MeshCacheCount = 0;
};

// Each descendant system of transform without a renderer of its own, in
// child order (a descendant with a renderer is skipped with its subtree);
// hierarchies come from files, so the walk stops at a depth no real scene
// reaches.
template<class Visit>
void ForEachRendererlessDescendant(const Transform& transform, Visit&& visit, int depth = 0)
{
    if (depth > 256)
        return;
    for (int c = 0; c < transform.GetChildrenCount(); ++c)
    {
        const Transform* child = transform.GetChildPtr(c);
        GameObject* go = child != nullptr ? child->GetGameObjectPtr() : nullptr;
        if (go == nullptr || go->QueryComponent<ParticleSystemRenderer>() != nullptr)
            continue;
        if (ParticleSystem* system = go->QueryComponent<ParticleSystem>())
            visit(*system);
        ForEachRendererlessDescendant(*child, visit, depth + 1);
    }
}

// Sorts particles [0, count) of ps by mode (1 distance along the matrix's
// third row, 2 oldest last, 3 youngest last), moving the optional colour,
// size and frame entries with them; other modes leave the order.
void SortParticles(ParticleArrays& ps, int mode, const Matrix4x4f& matrix, ColorRGBA32* colors, float* sizes,
                   float* frames);

// The particle quad's vertex layout (position, normal, colour, two floats
// of coordinates 0, four of coordinates 1).
class VertexLayout;
VertexLayout* GetParticleVertexLayout();

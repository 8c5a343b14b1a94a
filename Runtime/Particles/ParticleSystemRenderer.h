#pragma once
// The renderer of a particle system (class 199, renderer kind 8): draws the
// particles of the system on its game object and of descendant systems that
// have no renderer of their own as camera-facing, stretched, horizontal or
// vertical quads written straight into the device's dynamic buffer.
// Main (render) thread.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Renderers/Renderer.h"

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
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return m_RenderMode != kMeshMode; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;
    float GetSortingFudge() const override { return m_SortingFudge; }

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
    PPtr<Mesh> m_Meshes[4];
};

// Sorts particles [0, count) of ps by mode (1 distance along the matrix's
// third row, 2 oldest last, 3 youngest last), moving the optional colour,
// size and frame entries with them; other modes leave the order.
void SortParticles(ParticleArrays& ps, int mode, const Matrix4x4f& matrix, ColorRGBA32* colors, float* sizes,
                   float* frames);

// The particle quad's vertex layout (position, normal, colour, two floats
// of coordinates 0, four of coordinates 1).
class VertexLayout;
VertexLayout* GetParticleVertexLayout();

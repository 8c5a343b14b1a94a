#pragma once
#include <cstdint>
#include <list>

#include "Runtime/Renderers/LineRenderer.h"

// The trail's colour table: entry 0 at the head, entry 4 beyond the tail.
struct TrailColors
{
    ColorRGBA32 color[5];
    DECLARE_SERIALIZE(Gradient)
};

// A fading ribbon behind a moving game object (class 96): world positions
// recorded with their game times, newest first, dropped after m_Time
// seconds, drawn as a camera-facing strip coloured from a five-colour table.
// Its bounds grow while points are recorded and shrink only when it is
// drawn. With m_Autodestruct its game object is destroyed once the trail has
// emptied. Main thread.
class TrailRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(TrailRenderer, Renderer, 96)
    DECLARE_OBJECT_SERIALIZE()
public:
    TrailRenderer(MemLabelId label, ObjectCreationMode mode);
    ~TrailRenderer() override;

    void Reset() override;
    void UpdateTransformAndBounds() override;
    void FrameUpdate() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    // The "OnTransformChanged" handler's work.
    void OnTransformChanged()
    {
        MarkTransformDirty();
        m_Moved = true;
    }

    float GetTime() const { return m_Time; }
    void SetTime(float seconds) { m_Time = seconds; }
    float GetMinVertexDistance() const { return m_MinVertexDistance; }
    void SetMinVertexDistance(float distance) { m_MinVertexDistance = distance; }
    bool GetAutodestruct() const { return m_Autodestruct; }
    void SetAutodestruct(bool on) { m_Autodestruct = on; }
    float GetStartWidth() const { return m_Parameters.startWidth; }
    void SetWidths(float start, float end)
    {
        m_Parameters.startWidth = start;
        m_Parameters.endWidth = end;
    }
    ColorRGBA32* GetColors() { return m_Colors.color; }
    size_t GetPointCount() const { return m_Positions.size(); }
    const std::list<Vector3f>& GetPositions() const { return m_Positions; }
    const MinMaxAABB& GetBoundsBox() const { return m_Bounds; }

private:
    bool m_Moved = false;
    bool m_HadPoints = false;
    std::list<Vector3f> m_Positions;  // newest first
    std::list<float> m_Times;         // parallel to the positions
    MinMaxAABB m_Bounds;
    TrailColors m_Colors;
    LineParameters m_Parameters;
    float m_Time = 0.0f;
    float m_MinVertexDistance = 0.0f;
    bool m_Autodestruct = false;
};

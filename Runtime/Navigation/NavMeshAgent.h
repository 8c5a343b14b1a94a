#pragma once
// The agent component (class 195): makes its game object walk the
// navigation mesh. While enabled and active it is registered with the
// navigation manager and, when the world plays and a mesh is loaded, owns
// one agent of the crowd; it hands the crowd a copy of its settings derived
// with the object's scale, teleports the crowd agent when its Transform is
// moved from outside, and has the simulated position and heading written
// back into its Transform every frame (on job workers, see
// WriteBackTransform). Everything else runs on the main thread.
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"

class Transform;

class NavMeshAgent : public Behaviour
{
    REGISTER_DERIVED_CLASS(NavMeshAgent, Behaviour, 195)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Update flags.
    enum
    {
        kWritePosition = 1,
        kWriteRotation = 2
    };

    NavMeshAgent(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    void UpdateCrowdSettings();
    CrowdAgentSettings BuildCrowdSettings() const;
    void AddToCrowd();
    void RemoveFromCrowd();
    void SetBaseOffset(float value);
    // Run on a job worker: reads the crowd, writes only this agent's own
    // Transform (without messages) and heading. Bit 0 of the answer: the
    // position was written, bit 1: the rotation.
    uint32_t WriteBackTransform(float dt, Transform*& outTransform);
    PolygonRef GetTraversedLink() const;
    void SetTraversedLink(PolygonRef link);

    void TransformChanged(int mask);

    CrowdAgentHandle GetCrowdHandle() const { return m_CrowdHandle; }
    int32_t& ManagerIndex() { return m_ManagerIndex; }
    int32_t GetManagerIndex() const { return m_ManagerIndex; }
    float GetCachedHeading() const { return m_Heading; }
    uint32_t GetUpdateFlags() const { return m_UpdateFlags; }

    float m_Radius = 0.5f;
    float m_Speed = 3.5f;
    float m_Acceleration = 8.0f;
    int32_t avoidancePriority = 50;
    float m_AngularSpeed = 120.0f;
    float m_StoppingDistance = 0.0f;
    bool m_AutoTraverseOffMeshLink = true;
    bool m_AutoBraking = true;
    bool m_AutoRepath = true;
    float m_Height = 2.0f;
    float m_BaseOffset = 0.0f;
    uint32_t m_WalkableMask = 0xFFFFFFFFu;
    int32_t m_ObstacleAvoidanceType = 4;

private:
    Vector3f FootPoint() const;

    CrowdAgentHandle m_CrowdHandle = -1;
    int32_t m_ManagerIndex = -1;
    float m_Heading;
    uint32_t m_UpdateFlags = kWritePosition | kWriteRotation;
};

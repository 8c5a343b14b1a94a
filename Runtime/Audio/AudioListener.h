#pragma once
#include <cstdint>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Math/Vector3.h"

// The ears of the scene: every update (per frame, or per fixed step under a
// rigid body) it hands the kit listener 0's position, velocity and
// orientation. The last listener enabled is the one sources measure against.
class AudioListener : public AudioBehaviour, public AudioManagedListener
{
    REGISTER_DERIVED_CLASS(AudioListener, AudioBehaviour, 81)
public:
    AudioListener(MemLabelId label, ObjectCreationMode mode);
    ~AudioListener() override;

    void AddToManager() override;
    void RemoveFromManager() override;
    void Update() override;
    void FixedUpdate() override;
    void UpdateListener();
    // The game object's filters at the head of the manager's "FX_IgnoreVol"
    // group, in component order; also run when a component is added.
    void AttachFilters();
    // The filters' units go with the kit's shutdown.
    void ReleaseKitResources() override;

    void AudioUpdate() override { Update(); }
    void AudioFixedUpdate() override { FixedUpdate(); }
    void ReapplyFilters() override { AttachFilters(); }

    const Vector3f& GetLastPosition() const { return m_LastPosition; }
    FMOD::FMOD_VECTOR GetListenerPosition() const override
    {
        return FMOD::FMOD_VECTOR{m_LastPosition.x, m_LastPosition.y, m_LastPosition.z};
    }
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }

private:
    Vector3f m_LastPosition = Vector3f(0, 0, 0);
    int32_t m_VelocityUpdateMode = 0;
};

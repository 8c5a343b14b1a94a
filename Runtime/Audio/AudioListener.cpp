/*
 * Feeds the scene's ears to the kit and hangs the game object's filters on the mix. Enabling
 * records a starting position, joins the manager's listener list and attaches the filters; after
 * that the manager's Update and FixedUpdate lead to UpdateListener, which turns the change in
 * m_LastPosition into a velocity. AttachFilters may run many times, on enabling, on an added
 * component and after a kit restart, so it moves each unit instead of assuming a fresh one.
 */
#include "Runtime/Audio/AudioListener.h"

#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void AudioListenerDidAddComponent(void* receiver, int, MessageData&)
{
    static_cast<AudioListener*>(static_cast<Object*>(receiver))->AttachFilters();
}

void AudioListenerPostInitialize()
{
    RegisterMessageHandler(AudioListener::kClassID, kMessageOnDidAddComponent, &AudioListenerDidAddComponent, 2);
}
}

IMPLEMENT_REGISTER_CLASS(AudioListener, &AudioListenerPostInitialize, nullptr, nullptr)

AudioListener::AudioListener(MemLabelId label, ObjectCreationMode mode) : AudioBehaviour(label, mode) {}

AudioListener::~AudioListener()
{
    // The manager may already be gone when a listener dies, hence the pointer form and the test.
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioListener(this);
    // A script filter it carried may serve a source once it is gone.
    for (AudioCustomFilter* filter : AudioCustomFilter::GetLiveFilters())
        if (filter->m_AudioListener == this)
            filter->m_AudioListener = nullptr;
}

void AudioListener::AddToManager()
{
    // Without this seed the first update would measure a move from the old m_LastPosition: 10
    // units in a 0.02 s step would come out as a speed of 500.
    if (Transform* transform = GetGameObject().GetTransformComponent())
        m_LastPosition = transform->GetPosition();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioListener(this);
    AttachFilters();
}

void AudioListener::RemoveFromManager()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioListener(this);
}

void AudioListener::Update()
{
    if (IsVelocityStep(m_VelocityUpdateMode, 2))
        UpdateListener();
}

void AudioListener::FixedUpdate()
{
    if (IsVelocityStep(m_VelocityUpdateMode, 1))
        UpdateListener();
}

void AudioListener::UpdateListener()
{
    Transform* transform = GetGameObject().GetTransformComponent();
    if (transform == nullptr)
        return;
    const Vector3f position = transform->GetPosition();
    TimeManager* time = GetTimeManagerPtr();
    // Moving 0.1 units in a 0.02 s step gives 0.1 * 50 = 5 units per second; with no time manager
    // the velocity is zero.
    const Vector3f velocity = (position - m_LastPosition) * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
    const Vector3f up = NormalizeSafe(transform->TransformDirection(Vector3f(0, 1, 0)));
    const Vector3f forward = NormalizeSafe(transform->TransformDirection(Vector3f(0, 0, 1)));
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetListenerAttributes(FMOD::FMOD_VECTOR{position.x, position.y, position.z},
                                       FMOD::FMOD_VECTOR{velocity.x, velocity.y, velocity.z},
                                       FMOD::FMOD_VECTOR{up.x, up.y, up.z},
                                       FMOD::FMOD_VECTOR{forward.x, forward.y, forward.z});
    m_LastPosition = position;
}

void AudioListener::AttachFilters()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->GetChannelGroup_FX_IgnoreVolume() == nullptr)
        return;
    for (FMOD::DSP* dsp : GetGameObjectFilterDSPs(GetGameObjectPtr(), true))
    {
        if (AudioCustomFilter* script = AudioCustomFilter::FromDSP(dsp))
        {
            // A script filter already bound to a source stays with that source: it gets a warning
            // and is neither claimed nor moved.
            if (script->m_AudioSource != nullptr)
            {
                LogMessage(kScriptFilterConflictWarning, 0, "", __LINE__, kLogModeWarning, GetInstanceID());
                continue;
            }
            script->m_AudioListener = this;
        }
        // Taken out of wherever it sits first, so that a repeated run does not add a unit that is
        // still linked.
        FMOD_CHECKED(dsp->remove());
        FMOD_CHECKED_AS(GetAudioManager().GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, nullptr),
                        "GetAudioManager().GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, 0)");
    }
}

void AudioListener::ReleaseKitResources()
{
    for (AudioFilter* filter : GetAudioFilters(GetGameObjectPtr()))
        filter->ReleaseDSP();
}

/*
 * Runs a script's audio method as a unit of the kit, and gathers or releases the filter units of a
 * game object. On the main thread a filter makes its unit, stores itself as the unit's user data
 * and copies the script's object, method and enabled state into atomics. On the mixer thread
 * ReadCallback works from those copies, lends the pool's array to the script and passes the result
 * on. The pool has to exist before the unit does. The list of live filters has no lock, so it
 * belongs to the main thread.
 */
#include "Runtime/Audio/AudioCustomFilter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/ScriptBufferPool.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/BaseClasses/GameObject.h"

namespace
{
// The live filters, so that a unit's user data is looked up, never trusted.
std::vector<AudioCustomFilter*>& LiveFilters()
{
    static std::vector<AudioCustomFilter*> filters;
    return filters;
}
}

const char* const kScriptFilterConflictWarning =
    "GameObject has both an AudioSource and an AudioListener attached. While built-in filters like lowpass are "
    "instantiated separately, the custom script DSP filter components may only be used by either the AudioSource or "
    "AudioListener at a time. In this case it was attached to the AudioListener first, so it remains connected to "
    "this.";

// With create false only units that already exist are returned. Components without a unit are left
// out, so an index in the result is not a component index; a null object gives an empty list.
std::vector<FMOD::DSP*> GetGameObjectFilterDSPs(const GameObject* object, bool create)
{
    std::vector<FMOD::DSP*> dsps;
    for (int i = 0; object != nullptr && i < object->GetComponentCount(); ++i)
    {
        const int classID = object->GetComponentClassIDAtIndex(i);
        FMOD::DSP* dsp = nullptr;
        if (::IsDerivedFrom(classID, AudioFilter::kClassID))
        {
            auto* filter = static_cast<AudioFilter*>(object->GetComponentPtrAtIndex(i));
            dsp = create ? filter->GetDSP() : filter->GetExistingDSP();
        }
        else if (::IsDerivedFrom(classID, MonoBehaviour::kClassID))
        {
            auto* behaviour = static_cast<MonoBehaviour*>(object->GetComponentPtrAtIndex(i));
            dsp = create ? behaviour->GetOrCreateAudioFilterDSP() : behaviour->GetAudioFilterDSP();
        }
        if (dsp != nullptr)
            dsps.push_back(dsp);
    }
    return dsps;
}

void ReleaseGameObjectFilterDSPs(const GameObject* object)
{
    for (int i = 0; object != nullptr && i < object->GetComponentCount(); ++i)
    {
        const int classID = object->GetComponentClassIDAtIndex(i);
        if (::IsDerivedFrom(classID, AudioFilter::kClassID))
            static_cast<AudioFilter*>(object->GetComponentPtrAtIndex(i))->ReleaseDSP();
        else if (::IsDerivedFrom(classID, MonoBehaviour::kClassID))
        {
            auto* behaviour = static_cast<MonoBehaviour*>(object->GetComponentPtrAtIndex(i));
            if (AudioCustomFilter* filter = AudioCustomFilter::FromDSP(behaviour->GetAudioFilterDSP()))
                filter->ReleaseDSP();
        }
    }
}

AudioCustomFilter::AudioCustomFilter(MonoBehaviour* behaviour)
    : m_Behaviour(behaviour), m_InstanceID(behaviour != nullptr ? behaviour->GetInstanceID() : 0)
{
    LiveFilters().push_back(this);
    CreateDSP();
}

AudioCustomFilter::~AudioCustomFilter()
{
    // The unit goes first, while the filter is still listed: a FromDSP lookup made while the
    // source stops would still find it.
    ReleaseDSP();
    std::vector<AudioCustomFilter*>& live = LiveFilters();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// The user data is only compared as an address until it is found in the list, so a foreign unit's
// data is not dereferenced. The filter must also still own this very unit.
AudioCustomFilter* AudioCustomFilter::FromDSP(FMOD::DSP* dsp)
{
    void* userData = nullptr;
    if (dsp == nullptr || dsp->getUserData(&userData) != FMOD::FMOD_OK || userData == nullptr)
        return nullptr;
    const std::vector<AudioCustomFilter*>& live = LiveFilters();
    auto found = std::find(live.begin(), live.end(), static_cast<AudioCustomFilter*>(userData));
    return found != live.end() && (*found)->m_DSP == dsp ? *found : nullptr;
}

std::vector<AudioCustomFilter*> AudioCustomFilter::GetLiveFilters()
{
    return LiveFilters();
}

void AudioCustomFilter::RefreshScript()
{
    m_Instance.store(m_Behaviour != nullptr ? m_Behaviour->GetInstance() : nullptr);
    m_Method.store(m_Behaviour != nullptr ? m_Behaviour->GetMethod(kScriptMethodAudioFilterRead) : nullptr);
}

// When the unit exists, only the domain and the script copies are refreshed. With audio disabled
// or no kit nothing changes, and GetOrCreateDSP returns null if there was no unit.
void AudioCustomFilter::CreateDSP()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr)
        return;
    if (m_DSP == nullptr)
    {
        // The read lends the pool's array: made here, on the main thread.
        manager->GetScriptBufferPool();
        FMOD::FMOD_DSP_DESCRIPTION dspdesc{};
        dspdesc.read = &AudioCustomFilter::ReadCallback;
        dspdesc.userdata = this;
        if (!FMOD_CHECKED_AS(GetAudioManager().GetFMODSystem()->createDSP(&dspdesc, &m_DSP),
                             "GetAudioManager().GetFMODSystem()->createDSP(&dspdesc, &m_DSP)"))
        {
            // Left null so that the next GetOrCreateDSP tries again.
            m_DSP = nullptr;
            return;
        }
        // Bypassed while the component is disabled (its enabling and
        // disabling set it from then on). A unit made again after a source's
        // clean-up released the last one so follows the component too.
        const bool bypass = m_Behaviour == nullptr || !m_Behaviour->IsAddedToManager();
        m_DSP->setBypass(bypass);
        m_Enabled.store(!bypass);
    }
    // The read attaches the mixer thread to this domain before it touches the script's object.
    m_Domain = GetScriptingDomain();
    RefreshScript();
}

FMOD::DSP* AudioCustomFilter::GetOrCreateDSP()
{
    if (m_DSP == nullptr)
        CreateDSP();
    else
        RefreshScript();
    return m_DSP;
}

void AudioCustomFilter::ReleaseDSP()
{
    if (m_DSP == nullptr)
        return;
    // The source is stopped before the unit it plays is released. A second call finds m_DSP null
    // and does nothing.
    if (m_AudioSource != nullptr)
        m_AudioSource->Stop();
    m_AudioSource = nullptr;
    FMOD_CHECKED_AS(m_DSP->release(), "m_DSP->release()");
    m_DSP = nullptr;
}

// The script copies are refreshed before the enabled flag is raised, so a read that sees it set
// finds the current object and method.
void AudioCustomFilter::SetBypass(bool bypass)
{
    RefreshScript();
    m_Enabled.store(!bypass);
    if (m_DSP != nullptr)
        m_DSP->setBypass(bypass);
}

// Reports success on every path; a failure just leaves the output as it was. The behaviour itself
// is not touched here, only the copies the main thread stored.
FMOD::FMOD_RESULT AudioCustomFilter::ReadCallback(FMOD::FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                                  unsigned int length, int inchannels, int)
{
    // Installed on this class's units only: the user data is the filter.
    void* userData = nullptr;
    if (state == nullptr || state->instance == nullptr || state->instance->getUserData(&userData) != FMOD::FMOD_OK ||
        userData == nullptr)
        return FMOD::FMOD_OK;
    AudioCustomFilter& filter = *static_cast<AudioCustomFilter*>(userData);
    // Untouched, the output keeps the kit's copy of the input.
    if (!filter.m_Enabled.load() || inchannels < 1)
        return FMOD::FMOD_OK;
    AudioManager* manager = GetAudioManagerPtr();
    ScriptBufferPool* pool = manager != nullptr ? manager->FindScriptBufferPool() : nullptr;
    if (pool == nullptr)
        return FMOD::FMOD_OK;
    // 1024 frames with 2 channels make 2048 floats. The product is taken in 64 bits and refused
    // beyond INT32_MAX, as the array length is an int.
    const uint64_t floats = static_cast<uint64_t>(length) * static_cast<uint64_t>(inchannels);
    if (floats > static_cast<uint64_t>(INT32_MAX))
        return FMOD::FMOD_OK;
    const int n = static_cast<int>(floats);
    ScopedThreadAttach attach(filter.m_Domain.load());
    // Held until the function returns, so another filter cannot reuse the lent array between the
    // script's call and the copy to the output.
    MutexLock held(pool->GetFilterMutex());
    ScriptingArrayPtr array = pool->GetFilterBuffer(n);
    ScriptingObjectPtr instance = filter.m_Instance.load();
    ScriptingMethodPtr method = filter.m_Method.load();
    if (array == nullptr || instance == nullptr || method == nullptr)
        return FMOD::FMOD_OK;
    float* lent = static_cast<float*>(ScriptingArrayElementAddress(array, 0, sizeof(float)));
    std::memcpy(lent, inbuffer, static_cast<size_t>(n) * sizeof(float));
    ScriptingInvocation invocation(method);
    invocation.SetObject(instance);
    invocation.SetObjectInstanceID(filter.m_InstanceID);
    invocation.AddArray(array);
    invocation.AddInt(inchannels);
    invocation.Invoke();
    // After an exception the script's half-done block is dropped and the input passes through
    // unchanged.
    if (!invocation.HasException())
        std::memcpy(outbuffer, lent, static_cast<size_t>(n) * sizeof(float));
    return FMOD::FMOD_OK;
}

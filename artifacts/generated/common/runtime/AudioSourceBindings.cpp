// OrvexEngine.AudioSource: what the content script plays a clip with.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Logging/LogAssert.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void AudioSource_set_clip(ScriptingObjectPtr self, ScriptingObjectPtr clip)
{
    AudioSource& source = ScriptingThis<AudioSource>(self);
    // The source is resolved first, so a destroyed source raises before the clip is looked at. The
    // clip goes through the argument helper, which yields a pointer that may be null.
    source.SetAudioClip(ScriptingObjectArgument<AudioClip>(clip));
}

// delay counts samples at 44,100 Hz.
void AudioSource_Play(ScriptingObjectPtr self, uint64_t delay)
{
    if (delay != 0)
    {
        // The warning names the source even when the call then raises for a
        // destroyed one (context 0).
        const AudioSource* source = ScriptingObjectArgument<AudioSource>(self);
        // Only a nonzero delay warns; the call still goes on to play with that delay.
        LogMessage("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!", 0, "",
                   __LINE__, kLogModeWarning, source != nullptr ? source->GetInstanceID() : 0);
    }
    // A delay in samples is handed to Play as negative seconds: 22,050 becomes -0.5 and 44,100
    // becomes -1.0. The cast to double comes before the minus sign because delay is unsigned and
    // negating it directly would wrap to a huge positive number. No delay passes a plain 0.0.
    ScriptingThis<AudioSource>(self).Play(delay != 0 ? -static_cast<double>(delay) / 44100.0 : 0.0);
}

void AudioSource_Stop(ScriptingObjectPtr self)
{
    ScriptingThis<AudioSource>(self).Stop();
}

ScriptingBool AudioSource_get_isPlaying(ScriptingObjectPtr self)
{
    return ToScriptingBool(ScriptingThis<AudioSource>(self).IsPlaying());
}

void AudioSource_set_loop(ScriptingObjectPtr self, ScriptingBool value)
{
    // Any nonzero value turns looping on.
    ScriptingThis<AudioSource>(self).SetLoop(value != 0);
}
}

void CollectAudioSourceBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.AudioSource::set_clip", &AudioSource_set_clip),
        InternalCall("OrvexEngine.AudioSource::Play", &AudioSource_Play),
        InternalCall("OrvexEngine.AudioSource::Stop", &AudioSource_Stop),
        InternalCall("OrvexEngine.AudioSource::get_isPlaying", &AudioSource_get_isPlaying),
        InternalCall("OrvexEngine.AudioSource::set_loop", &AudioSource_set_loop),
    });
}

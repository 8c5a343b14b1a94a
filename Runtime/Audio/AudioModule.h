#pragma once
#include "Runtime/Player/ModuleInterfaceRegistry.h"

struct RuntimeModuleCallbacks;

// The audio module as the engine reaches it (IAudio): each operation goes to
// the audio manager, or does nothing while there is none.
class AudioModule final : public IAudio
{
public:
    void SetListenerPause(bool paused) override;
    void SetPause(bool paused) override;
    void FixedUpdate() override;
    void Update() override;
    void StopVideoTextures() override;
    void UpdateVideoTextures() override;
    void SuspendVideoTextures() override;
    void VideoTextureHookA() override;
    void VideoTextureHookB() override;
    AudioClip* CreateAudioClipFromWWW(WWW& stream, bool streaming, bool compressed, int audioType) override;
    bool IsFormatSupportedByFileName(const char* fileName) override;
    FMOD::DSP* GetOrCreateCustomFilterDSP(AudioCustomFilter* filter) override;
    AudioCustomFilter* CreateCustomFilter(MonoBehaviour* behaviour) override;
    void DestroyCustomFilter(AudioCustomFilter* filter) override;
    FMOD::DSP* GetCustomFilterDSP(AudioCustomFilter* filter) override;
    // A script filter's unit also tells its read whether the behaviour is enabled.
    void SetDSPBypass(FMOD::DSP* dsp, bool bypass) override;
    void ApplySettings(int mode) override;
};

// The module's start-up and clean-up in the engine's module lists.
void RegisterAudioModuleCallbacks(RuntimeModuleCallbacks& callbacks);
void AudioModuleInit();
void AudioModuleCleanup();

// The audio classes in place of their placeholders, and the module's
// registration (the player calls this before the engine starts).
void RegisterAudioClasses();

// The audio type an extension names (lower case): "ogg" 14, "mp2" and
// "mp3" 13, "wav" 20, "it" 10, "xm" 21, "s3m" 17, "mod" 12, else 0.
int GetAudioTypeFromExtension(const char* extension);

#pragma once
#include <cstdint>
#include <string>

#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/Graphics.h"

// Sound playback, the audio configuration event, the script callbacks of a
// clip whose samples a script makes, camera capture into a texture and the
// display-mode record. Almost all are internal calls; the three entry
// points native code calls back are the managed side's own logic.
namespace OrvexEngine
{
struct AudioClip : Object
{
    // AudioClip.PCMReaderCallback(float[] data): fill data with the next samples.
    struct PCMReaderCallback : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    // AudioClip.PCMSetPositionCallback(int position): the read position in samples.
    struct PCMSetPositionCallback : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    PCMReaderCallback* m_PCMReaderCallback;
    PCMSetPositionCallback* m_PCMSetPositionCallback;
    static const mrt::ClassDef kClassDef;

    // The sound engine's calls (on its thread, under the audio lock): the
    // callback when set, else nothing; what it raises goes to the caller.
    static void InvokePCMReaderCallback_Internal(AudioClip* self, mrt::Array* data);
    static void InvokePCMSetPositionCallback_Internal(AudioClip* self, int32_t position);
};

struct AudioSettings
{
    // AudioSettings.AudioConfigurationChangeHandler(bool deviceWasChanged).
    struct AudioConfigurationChangeHandler : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    struct Statics
    {
        AudioConfigurationChangeHandler* OnAudioConfigurationChanged;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static void add_OnAudioConfigurationChanged(AudioConfigurationChangeHandler* value);
    static void remove_OnAudioConfigurationChanged(AudioConfigurationChangeHandler* value);
    // The audio update's call: the handlers, if any, with the flag.
    static void InvokeOnAudioConfigurationChanged(bool deviceWasChanged);
};

struct AudioSource : Behaviour
{
    static void set_clip(AudioSource* self, AudioClip* value);
    // Delay in samples at 44100 Hz; the native warns about a non-zero one.
    static void Play(AudioSource* self, uint64_t delay);
    static void Play(AudioSource* self) { Play(self, 0); }
    static void Stop(AudioSource* self);
    static bool get_isPlaying(AudioSource* self);
    static void set_loop(AudioSource* self, bool value);
};

struct WebCamDevice
{
    mrt::String* m_Name;
    int32_t m_Flags;  // bit 0: the camera faces the user
    static const mrt::ClassDef kClassDef;

    mrt::String* name() const { return m_Name; }
    bool isFrontFacing() const { return (m_Flags & 1) != 0; }
};

struct WebCamTexture : Texture
{
    // The default camera in its default format.
    static WebCamTexture* New();
    static void Internal_CreateWebCamTexture(WebCamTexture* self, mrt::String* scriptingDevice, int32_t requestedWidth,
                                             int32_t requestedHeight, int32_t maxFramerate);
    static void Play(WebCamTexture* self);
    static void Stop(WebCamTexture* self);
    static bool get_isPlaying(WebCamTexture* self);
    static bool get_didUpdateThisFrame(WebCamTexture* self);
    static void set_deviceName(WebCamTexture* self, mrt::String* value);
    static void set_requestedFPS(WebCamTexture* self, float value);
    static void set_requestedWidth(WebCamTexture* self, int32_t value);
    static void set_requestedHeight(WebCamTexture* self, int32_t value);
    static mrt::Array* get_devices();
};

struct Resolution
{
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_RefreshRate;
    static const mrt::ClassDef kClassDef;

    int32_t width() const { return m_Width; }
    void set_width(int32_t v) { m_Width = v; }
    int32_t height() const { return m_Height; }
    void set_height(int32_t v) { m_Height = v; }
    int32_t refreshRate() const { return m_RefreshRate; }
    void set_refreshRate(int32_t v) { m_RefreshRate = v; }
    // "{0} x {1} @ {2}Hz".
    std::string ToString() const;
};

static_assert(sizeof(WebCamDevice) == 16 && sizeof(Resolution) == 12, "records as the natives write them");
}

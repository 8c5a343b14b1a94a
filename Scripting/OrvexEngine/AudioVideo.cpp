/*
 * Describes the audio, camera-capture and display-mode types to the managed runtime and carries
 * their calls in both directions. Calls towards the engine go through CallInternal, which takes
 * the managed signature as a compile-time string. Calls from the engine arrive through the method
 * tables at the Invoke functions, which run a stored delegate if there is one. A clip keeps its
 * delegates in the AudioClip object, while the configuration handlers sit in one static slot that
 * add, remove and invoke reach through GetStatics. The tables must agree with the structs in the
 * header, since the class definitions take their sizes and counts from both.
 */
#include "Scripting/OrvexEngine/AudioVideo.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
namespace
{
// A string literal cannot bind to a pointer or reference template parameter, so the parent's name
// sits in an array with static storage that EngineClassShell can take.
constexpr char kSampleClipName[] = "SampleClip";

// The wrapper's parameter is a float array, where the member it calls takes a plain mrt::Array.
// The method table is built from this function, so the element type is stated here.
void AudioClip_InvokePCMReaderCallback(AudioClip* self, mrt::ArrayOf<float>* data)
{
    AudioClip::InvokePCMReaderCallback_Internal(self, data);
}
void AudioClip_InvokePCMSetPositionCallback(AudioClip* self, int32_t position)
{
    AudioClip::InvokePCMSetPositionCallback_Internal(self, position);
}
// The strings are the names the methods are registered under, and they differ from the wrappers'
// own names. Changing a string changes what a lookup by name finds; renaming a wrapper does not.
const mrt::MethodDef kAudioClipMethods[] = {
    mrt::InstanceMethod<&AudioClip_InvokePCMReaderCallback>("InvokePCMReaderCallback_Internal",
                                                            mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&AudioClip_InvokePCMSetPositionCallback>("InvokePCMSetPositionCallback_Internal",
                                                                  mrt::kMethodAttrPrivate),
};
// The two references AudioClip adds to its base. A field added to the struct needs an entry here
// too, as fieldCount is taken from this table.
const mrt::FieldDef kAudioClipFields[] = {
    MRT_FIELD_FLAGS(AudioClip, m_PCMReaderCallback, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(AudioClip, m_PCMSetPositionCallback, mrt::kFieldAttrPrivate),
};
const mrt::TypeRef kPCMReaderParameters[] = {mrt::TypeOf<mrt::ArrayOf<float>*>()};
// The 1 is the length of the parameter array above and has to change with it. It also has to match
// the number of entries the invoke function puts in its arguments array.
const mrt::MethodDef kPCMReaderInvoke = DelegateInvokeDef(kPCMReaderParameters, 1);
const mrt::TypeRef kPCMSetPositionParameters[] = {mrt::TypeOf<int32_t>()};
const mrt::MethodDef kPCMSetPositionInvoke = DelegateInvokeDef(kPCMSetPositionParameters, 1);

void AudioSettings_InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
{
    AudioSettings::InvokeOnAudioConfigurationChanged(deviceWasChanged);
}
const mrt::MethodDef kAudioSettingsMethods[] = {
    mrt::StaticMethod<&AudioSettings_InvokeOnAudioConfigurationChanged>("InvokeOnAudioConfigurationChanged",
                                                                         mrt::kMethodAttrPrivate),
};
// The field's place is within Statics, the block sized by staticsSize in the class definition, and
// not within an AudioSettings object.
const mrt::FieldDef kAudioSettingsFields[] = {
    MRT_STATIC_FIELD(AudioSettings::Statics, OnAudioConfigurationChanged),
};
const mrt::TypeRef kConfigurationChangeParameters[] = {mrt::TypeOf<bool>()};
const mrt::MethodDef kConfigurationChangeInvoke = DelegateInvokeDef(kConfigurationChangeParameters, 1);

// These records have no mrt::Object base, hence the value-field macro. With 8-byte pointers
// WebCamDevice is 8 + 4 bytes, padded to the 16 that the header asserts.
const mrt::FieldDef kWebCamDeviceFields[] = {ORVEX_VALUE_FIELD_FLAGS(WebCamDevice, m_Name, mrt::kFieldAttrPrivate),
                                             ORVEX_VALUE_FIELD_FLAGS(WebCamDevice, m_Flags, mrt::kFieldAttrPrivate)};
const mrt::FieldDef kResolutionFields[] = {ORVEX_VALUE_FIELD_FLAGS(Resolution, m_Width, mrt::kFieldAttrPrivate),
                                           ORVEX_VALUE_FIELD_FLAGS(Resolution, m_Height, mrt::kFieldAttrPrivate),
                                           ORVEX_VALUE_FIELD_FLAGS(Resolution, m_RefreshRate, mrt::kFieldAttrPrivate)};
}

// instanceSize covers the base and both delegate pointers. The managed parent comes from
// EngineClassShell, while the C++ struct derives from Object directly.
const mrt::ClassDef AudioClip::kClassDef = {.nameSpace = "OrvexEngine",
                                            .name = "AudioClip",
                                            .parent = EngineClassShell<kSampleClipName>(),
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(AudioClip),
                                            .fields = kAudioClipFields,
                                            .fieldCount = MRT_COUNT(kAudioClipFields),
                                            .methods = kAudioClipMethods,
                                            .methodCount = MRT_COUNT(kAudioClipMethods),
                                            .image = &kImage};
// The nested delegate refers to its enclosing class by address, so the link holds whatever order
// the definitions are initialised in.
const mrt::ClassDef AudioClip::PCMReaderCallback::kClassDef =
    NestedDelegateClassDef("PCMReaderCallback", &AudioClip::kClassDef, &kPCMReaderInvoke);
const mrt::ClassDef AudioClip::PCMSetPositionCallback::kClassDef =
    NestedDelegateClassDef("PCMSetPositionCallback", &AudioClip::kClassDef, &kPCMSetPositionInvoke);

// The C++ struct has no instance fields and no mrt::Object base, so the instance size is that of a
// bare object. The event slot is accounted for in staticsSize instead.
const mrt::ClassDef AudioSettings::kClassDef = {.nameSpace = "OrvexEngine",
                                                .name = "AudioSettings",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(mrt::Object),
                                                .fields = kAudioSettingsFields,
                                                .fieldCount = MRT_COUNT(kAudioSettingsFields),
                                                .methods = kAudioSettingsMethods,
                                                .methodCount = MRT_COUNT(kAudioSettingsMethods),
                                                .staticsSize = sizeof(AudioSettings::Statics),
                                                .image = &kImage};
const mrt::ClassDef AudioSettings::AudioConfigurationChangeHandler::kClassDef =
    NestedDelegateClassDef("AudioConfigurationChangeHandler", &AudioSettings::kClassDef, &kConfigurationChangeInvoke);

const mrt::ClassDef WebCamDevice::kClassDef =
    ValueClassDef("OrvexEngine", "WebCamDevice", sizeof(WebCamDevice), kWebCamDeviceFields, MRT_COUNT(kWebCamDeviceFields));
const mrt::ClassDef Resolution::kClassDef =
    ValueClassDef("OrvexEngine", "Resolution", sizeof(Resolution), kResolutionFields, MRT_COUNT(kResolutionFields));

// ---- AudioClip and AudioSettings ----

void AudioClip::InvokePCMReaderCallback_Internal(AudioClip* self, mrt::Array* data)
{
    // The field is read once into a local, so the null test and the call see the same delegate
    // even if the field is changed in between.
    if (PCMReaderCallback* callback = NotNull(self)->m_PCMReaderCallback)
    {
        // A reference argument goes in as the object pointer itself; a value such as position
        // below goes in by its address.
        void* arguments[] = {data};
        mrt::DelegateInvoke(callback, arguments);
    }
}
void AudioClip::InvokePCMSetPositionCallback_Internal(AudioClip* self, int32_t position)
{
    if (PCMSetPositionCallback* callback = NotNull(self)->m_PCMSetPositionCallback)
    {
        // The pointer refers to this function's own parameter, which stays alive until
        // DelegateInvoke returns.
        void* arguments[] = {&position};
        mrt::DelegateInvoke(callback, arguments);
    }
}

AudioSettings::Statics& AudioSettings::GetStatics()
{
    // ClassGetStatics gives untyped memory. The cast is right because kClassDef sets staticsSize
    // to sizeof(Statics).
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
void AudioSettings::add_OnAudioConfigurationChanged(AudioConfigurationChangeHandler* value)
{
    // Managed delegates are immutable, so combining does not change the stored one: the result has
    // to be written back to the slot or the new handler is lost.
    Statics& statics = GetStatics();
    statics.OnAudioConfigurationChanged = static_cast<AudioConfigurationChangeHandler*>(
        CombineAs(statics.OnAudioConfigurationChanged, value, &AudioConfigurationChangeHandler::kClassDef));
}
void AudioSettings::remove_OnAudioConfigurationChanged(AudioConfigurationChangeHandler* value)
{
    // The result is written back here as well. A null slot is a valid state, which
    // InvokeOnAudioConfigurationChanged tests for before it calls.
    Statics& statics = GetStatics();
    statics.OnAudioConfigurationChanged = static_cast<AudioConfigurationChangeHandler*>(
        RemoveAs(statics.OnAudioConfigurationChanged, value, &AudioConfigurationChangeHandler::kClassDef));
}
void AudioSettings::InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
{
    if (AudioConfigurationChangeHandler* handlers = GetStatics().OnAudioConfigurationChanged)
    {
        // One entry, matching the single bool in kConfigurationChangeParameters, passed by address
        // because it is a value type.
        void* arguments[] = {&deviceWasChanged};
        mrt::DelegateInvoke(handlers, arguments);
    }
}

// ---- AudioSource ----

void AudioSource::set_clip(AudioSource* self, AudioClip* value)
{
    // The string is part of the call: it names the target by class, method and managed parameter
    // types. For an instance method self goes first among the arguments, though the signature does
    // not list it.
    CallInternal<"OrvexEngine.AudioSource::set_clip(OrvexEngine.AudioClip)">(self, value);
}
void AudioSource::Play(AudioSource* self, uint64_t delay)
{
    // The delay crosses as a full 64-bit unsigned value. The overload without a delay also comes
    // through here, with 0.
    CallInternal<"OrvexEngine.AudioSource::Play(System.UInt64)">(self, delay);
}
void AudioSource::Stop(AudioSource* self)
{
    CallInternal<"OrvexEngine.AudioSource::Stop()">(self);
}
bool AudioSource::get_isPlaying(AudioSource* self)
{
    // The result is read as an int32_t and compared with 0, so any non-zero value becomes true.
    return CallInternal<"OrvexEngine.AudioSource::get_isPlaying()", int32_t>(self) != 0;
}
void AudioSource::set_loop(AudioSource* self, bool value)
{
    CallInternal<"OrvexEngine.AudioSource::set_loop(System.Boolean)">(self, ManagedBool(value));
}

// ---- WebCamTexture ----

WebCamTexture* WebCamTexture::New()
{
    // The object has to exist before the creation call, which takes it as its first argument. A
    // texture allocated without that second step has not been through
    // Internal_CreateWebCamTexture.
    WebCamTexture* texture = static_cast<WebCamTexture*>(mrt::ObjectNew(EngineClassDef("WebCamTexture")));
    Internal_CreateWebCamTexture(texture, mrt::StringNew(""), 0, 0, 0);
    return texture;
}
void WebCamTexture::Internal_CreateWebCamTexture(WebCamTexture* self, mrt::String* scriptingDevice,
                                                 int32_t requestedWidth, int32_t requestedHeight, int32_t maxFramerate)
{
    CallInternal<"OrvexEngine.WebCamTexture::Internal_CreateWebCamTexture(OrvexEngine.WebCamTexture,System.String,System.Int32,System.Int32,System.Int32)">(
        self, scriptingDevice, requestedWidth, requestedHeight, maxFramerate);
}
void WebCamTexture::Play(WebCamTexture* self)
{
    // Play and Stop use the static INTERNAL_CALL_ form, whose signature lists the texture. The
    // property calls below leave it out, yet the C++ arguments start with self in both.
    CallInternal<"OrvexEngine.WebCamTexture::INTERNAL_CALL_Play(OrvexEngine.WebCamTexture)">(self);
}
void WebCamTexture::Stop(WebCamTexture* self)
{
    CallInternal<"OrvexEngine.WebCamTexture::INTERNAL_CALL_Stop(OrvexEngine.WebCamTexture)">(self);
}
bool WebCamTexture::get_isPlaying(WebCamTexture* self)
{
    return CallInternal<"OrvexEngine.WebCamTexture::get_isPlaying()", int32_t>(self) != 0;
}
bool WebCamTexture::get_didUpdateThisFrame(WebCamTexture* self)
{
    return CallInternal<"OrvexEngine.WebCamTexture::get_didUpdateThisFrame()", int32_t>(self) != 0;
}
void WebCamTexture::set_deviceName(WebCamTexture* self, mrt::String* value)
{
    CallInternal<"OrvexEngine.WebCamTexture::set_deviceName(System.String)">(self, value);
}
void WebCamTexture::set_requestedFPS(WebCamTexture* self, float value)
{
    // The rate is a float here, while the creation call takes its maxFramerate as an int32_t.
    CallInternal<"OrvexEngine.WebCamTexture::set_requestedFPS(System.Single)">(self, value);
}
void WebCamTexture::set_requestedWidth(WebCamTexture* self, int32_t value)
{
    CallInternal<"OrvexEngine.WebCamTexture::set_requestedWidth(System.Int32)">(self, value);
}
void WebCamTexture::set_requestedHeight(WebCamTexture* self, int32_t value)
{
    CallInternal<"OrvexEngine.WebCamTexture::set_requestedHeight(System.Int32)">(self, value);
}
mrt::Array* WebCamTexture::get_devices()
{
    // A static call without self. The result has the untyped mrt::Array type, so a caller has to
    // know the element type before it reads the data.
    return CallInternal<"OrvexEngine.WebCamTexture::get_devices()", mrt::Array*>();
}

std::string Resolution::ToString() const
{
    // The arguments fill the slots by position: a width of 1920, a height of 1080 and a rate of 60
    // give "1920 x 1080 @ 60Hz".
    return mrt::Format("{0} x {1} @ {2}Hz", m_Width, m_Height, m_RefreshRate);
}
}

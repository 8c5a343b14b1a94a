#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"

// The play-mode web camera's per-device settings and its texture sources:
// the profiles (request size, resampled size, frame rate) read through the
// play-mode editor utility (none in this system: an empty collection), a
// real engine web-camera texture, and the blank stand-in that reports new
// frames at the requested rate when no web camera exists.
namespace Vesprin
{
struct ProfileData
{
    Vec2I RequestedTextureSize;
    Vec2I ResampledTextureSize;  // a height of 0: from the camera's aspect
    int32_t RequestedFPS;
    static const mrt::ClassDef kClassDef;
};

struct ProfileCollection
{
    ProfileData DefaultProfile;
    mrt::DictionaryObject* Profiles;  // lower-case device name to boxed ProfileData
    static const mrt::ClassDef kClassDef;
    static ProfileCollection New(ProfileData defaultProfile, mrt::DictionaryObject* profiles)
    {
        return ProfileCollection{defaultProfile, profiles};
    }
};

// What the editor side of play mode supplies.
struct IPlayModeEditorUtility
{
    struct Slots
    {
        void (*DisplayDialog)(mrt::Object* self, mrt::String* title, mrt::String* message, mrt::String* ok);
        ProfileCollection (*LoadAndParseWebcamProfiles)(mrt::Object* self, mrt::String* path);
    };
    static const mrt::ClassDef kClassDef;
};
// Shows nothing; answers an all-zero collection without profiles.
struct NullPlayModeEditorUtility : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct PlayModeEditorUtility : NullDefaultHolder<PlayModeEditorUtility, &NullPlayModeEditorUtility::kClassDef>
{
    static const mrt::ClassDef kClassDef;
};

struct WebCamProfile : mrt::Object
{
    ProfileCollection mProfileCollection;
    static const mrt::ClassDef kClassDef;
    // Reads Application.dataPath + "/Editor/VRIX/WebcamProfiles/profiles.xml"
    // through the play-mode editor utility.
    static WebCamProfile* New();
    static ProfileData GetProfile(WebCamProfile* self, mrt::String* webcamName);
    static ProfileData get_Default(WebCamProfile* self) { return self->mProfileCollection.DefaultProfile; }
    static bool ProfileAvailable(WebCamProfile* self, mrt::String* webcamName);
};

// The web camera's texture as the play-mode camera reads it, in slot order.
struct WebCamTexAdaptor : mrt::Object
{
    struct Slots
    {
        bool (*get_DidUpdateThisFrame)(WebCamTexAdaptor* self);
        bool (*get_IsPlaying)(WebCamTexAdaptor* self);
        OrvexEngine::Texture* (*get_Texture)(WebCamTexAdaptor* self);
        void (*Play)(WebCamTexAdaptor* self);
        void (*Stop)(WebCamTexAdaptor* self);
    };
    static const mrt::ClassDef kClassDef;
    const Slots& SlotsOf() const { return mrt::Slots<Slots>(this, &kClassDef); }
};
struct WebCamTexAdaptorImpl : WebCamTexAdaptor
{
    OrvexEngine::WebCamTexture* mWebCamTexture;
    static const mrt::ClassDef kClassDef;
    static WebCamTexAdaptorImpl* New(mrt::String* deviceName, int32_t requestedFPS, Vec2I requestedTextureSize);
};
struct NullWebCamTexAdaptor : WebCamTexAdaptor
{
    static constexpr const char* ERROR_MSG =
        "No camera connected!\nTo run your application using Play Mode, please connect a webcam to your computer.";
    OrvexEngine::Texture2D* mTexture;
    bool mPseudoPlaying;
    double mMsBetweenFrames;
    mrt::DateTime mLastFrame;
    static const mrt::ClassDef kClassDef;
    // With the kit enabled it shows the editor's "Error occurred!" dialog
    // and logs ERROR_MSG.
    static NullWebCamTexAdaptor* New(int32_t requestedFPS, Vec2I requestedTextureSize);
};

// The resampled height for a camera of the size and a resampled width:
// 360 or 480 when within 1 of them, else the truncated aspect height.
int32_t ResampledHeight(int32_t cameraWidth, int32_t cameraHeight, int32_t resampledWidth);
}

/*
 * Supplies the capture settings and the frame source for the play-mode web camera. WebCamProfile
 * loads a profile collection through the installed editor utility and picks the entry for a device
 * name, or the default. The requested size and rate then go to one of two adaptors behind the same
 * slot table: one wraps an engine web camera, the other imitates one with a blank texture and a
 * timer. Callers reach either through the slots of WebCamTexAdaptor, so they need not know which
 * they hold. ResampledHeight completes a profile that gives a width but no height.
 */
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
void NullEditorDialog(mrt::Object*, mrt::String*, mrt::String*, mrt::String*) {}
// Hands back a value-initialised collection instead of reading the path. GetProfile and
// ProfileAvailable allow for a null Profiles, so callers need no special case for this utility.
ProfileCollection NullEditorProfiles(mrt::Object*, mrt::String*)
{
    return ProfileCollection{};
}
// The entries are matched to the slots by position, so their order must follow the declaration of
// IPlayModeEditorUtility::Slots. The dispatch and interface lists below end with a null entry.
const IPlayModeEditorUtility::Slots kNullUtilitySlots = {&NullEditorDialog, &NullEditorProfiles};
const mrt::DispatchTable kNullUtilityTables[] = {{&IPlayModeEditorUtility::kClassDef, &kNullUtilitySlots},
                                                 {nullptr, nullptr}};
const mrt::ClassDef* const kNullUtilityInterfaces[] = {&IPlayModeEditorUtility::kClassDef, nullptr};
// This offset counts from the start of the Statics block, so no object header is added to it.
const mrt::FieldDef kUtilityStatics[] = {
    mrt::FieldDef{"sInstance", mrt::TypeRef{&IPlayModeEditorUtility::kClassDef, 0},
                  static_cast<int32_t>(offsetof(PlayModeEditorUtility::Statics, sInstance)),
                  static_cast<uint16_t>(kPrivate | mrt::kFieldAttrStatic), nullptr}};
const mrt::FieldDef kProfileDataFields[] = {VRIX_VALUE_FIELD(ProfileData, RequestedTextureSize),
                                            VRIX_VALUE_FIELD(ProfileData, ResampledTextureSize),
                                            VRIX_VALUE_FIELD(ProfileData, RequestedFPS)};
// Offsets of value type fields are counted as in the boxed form, so the size of the object header
// is added by hand for Profiles. GetProfile skips the same header when it unboxes a ProfileData.
const mrt::FieldDef kCollectionFields[] = {
    VRIX_VALUE_FIELD(ProfileCollection, DefaultProfile),
    mrt::FieldDef{"Profiles", mrt::TypeRef{&mrt::kDictionaryClass, 0},
                  static_cast<int32_t>(sizeof(mrt::Object) + offsetof(ProfileCollection, Profiles)),
                  mrt::kFieldAttrPublic, nullptr}};
// WebCamProfile is a reference type whose struct already begins with the object header, so plain
// offsetof is right here, unlike in the value type table above.
const mrt::FieldDef kWebCamProfileFields[] = {mrt::FieldDef{
    "mProfileCollection", mrt::TypeRef{&ProfileCollection::kClassDef, 0},
    static_cast<int32_t>(offsetof(WebCamProfile, mProfileCollection)), kPrivate, nullptr}};

// ---- the adaptors

using Adaptor = WebCamTexAdaptor;
// The cast is unchecked. It holds because this is called only from kAdaptorImplSlots, which the
// class definition of WebCamTexAdaptorImpl installs.
OrvexEngine::WebCamTexture* AdaptedCameraOf(Adaptor* self)
{
    return static_cast<WebCamTexAdaptorImpl*>(self)->mWebCamTexture;
}
// Filled by position: new frame, playing, texture, play, stop. kNullAdaptorSlots must keep the
// same order, or a call would reach the wrong function in one of the two adaptors.
const Adaptor::Slots kAdaptorImplSlots = {
    [](Adaptor* self) { return OrvexEngine::WebCamTexture::get_didUpdateThisFrame(AdaptedCameraOf(self)); },
    [](Adaptor* self) { return OrvexEngine::WebCamTexture::get_isPlaying(AdaptedCameraOf(self)); },
    [](Adaptor* self) { return static_cast<OrvexEngine::Texture*>(AdaptedCameraOf(self)); },
    [](Adaptor* self) { OrvexEngine::WebCamTexture::Play(AdaptedCameraOf(self)); },
    [](Adaptor* self) { OrvexEngine::WebCamTexture::Stop(AdaptedCameraOf(self)); },
};
NullWebCamTexAdaptor* NullAdaptorOf(Adaptor* self)
{
    return static_cast<NullWebCamTexAdaptor*>(self);
}
// A new frame when more than the frame spacing has passed since the last.
bool NullAdaptorDidUpdate(Adaptor* base)
{
    NullWebCamTexAdaptor* self = NullAdaptorOf(base);
    const mrt::DateTime now = mrt::DateTime::Now();
    // A tick is 100 nanoseconds, so 10000 of them make a millisecond. At 30 frames a second the
    // spacing is about 33.3 ms: 200000 ticks are 20 ms and give no frame, 400000 ticks are 40 ms
    // and give one.
    const double elapsedMs = double(now.Ticks() - self->mLastFrame.Ticks()) / 10000.0;
    if (elapsedMs <= self->mMsBetweenFrames)
        return false;
    // The time moves on only when a frame is reported, so asking uses the frame up: a second call
    // straight after a true answer returns false. Code that asks twice for one frame has to keep
    // the first answer.
    self->mLastFrame = now;
    return true;
}
// Play and stop only flip a flag here, and the texture is the same blank one each time.
const Adaptor::Slots kNullAdaptorSlots = {
    &NullAdaptorDidUpdate,
    [](Adaptor* self) { return NullAdaptorOf(self)->mPseudoPlaying; },
    [](Adaptor* self) { return static_cast<OrvexEngine::Texture*>(NullAdaptorOf(self)->mTexture); },
    [](Adaptor* self) { NullAdaptorOf(self)->mPseudoPlaying = true; },
    [](Adaptor* self) { NullAdaptorOf(self)->mPseudoPlaying = false; },
};
// Both tables are keyed by the abstract base class, not by the adaptor's own, because callers look
// the slots up through WebCamTexAdaptor.
const mrt::DispatchTable kAdaptorImplTables[] = {{&WebCamTexAdaptor::kClassDef, &kAdaptorImplSlots}, {nullptr, nullptr}};
const mrt::DispatchTable kNullAdaptorTables[] = {{&WebCamTexAdaptor::kClassDef, &kNullAdaptorSlots}, {nullptr, nullptr}};
constexpr char kWebCamTextureName[] = "WebCamTexture";
const mrt::FieldDef kAdaptorImplFields[] = {
    VRIX_TYPED_FIELD(WebCamTexAdaptorImpl, mWebCamTexture, &mrt::kObjectClass, kPrivate)};
// mLastFrame is described to the runtime as a 64-bit integer, although the code here handles it as
// a DateTime.
const mrt::FieldDef kNullAdaptorFields[] = {
    VRIX_TYPED_FIELD(NullWebCamTexAdaptor, mTexture, &mrt::kObjectClass, kPrivate),
    VRIX_TYPED_FIELD(NullWebCamTexAdaptor, mPseudoPlaying, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(NullWebCamTexAdaptor, mMsBetweenFrames, &mrt::kDoubleClass, kPrivate),
    VRIX_TYPED_FIELD(NullWebCamTexAdaptor, mLastFrame, &mrt::kInt64Class, kPrivate),
};
}

const mrt::ClassDef ProfileData::kClassDef =
    ValueClass("ProfileData", sizeof(ProfileData), kProfileDataFields, MRT_COUNT(kProfileDataFields));
const mrt::ClassDef ProfileCollection::kClassDef =
    ValueClass("ProfileCollection", sizeof(ProfileCollection), kCollectionFields, MRT_COUNT(kCollectionFields));
const mrt::ClassDef IPlayModeEditorUtility::kClassDef =
    RefClass("IPlayModeEditorUtility", {.parent = nullptr, .flags = kInterface});
// A static class without instances: it declares only the size of its statics block, which holds
// sInstance, the utility in use.
const mrt::ClassDef PlayModeEditorUtility::kClassDef =
    RefClass("PlayModeEditorUtility", {.flags = kStaticClass,
                                       .fields = kUtilityStatics,
                                       .fieldCount = MRT_COUNT(kUtilityStatics),
                                       .staticsSize = sizeof(PlayModeEditorUtility::Statics)});
const mrt::ClassDef NullPlayModeEditorUtility::kClassDef =
    RefClass("NullPlayModeEditorUtility", {.instanceSize = sizeof(NullPlayModeEditorUtility),
                                           .interfaces = kNullUtilityInterfaces,
                                           .dispatchTables = kNullUtilityTables});
const mrt::ClassDef WebCamProfile::kClassDef =
    RefClass("WebCamProfile", {.instanceSize = sizeof(WebCamProfile),
                               .fields = kWebCamProfileFields,
                               .fieldCount = MRT_COUNT(kWebCamProfileFields)});
const mrt::ClassDef WebCamTexAdaptor::kClassDef =
    RefClass("WebCamTexAdaptor", {.flags = kAbstractClass, .instanceSize = sizeof(WebCamTexAdaptor)});
const mrt::ClassDef WebCamTexAdaptorImpl::kClassDef =
    RefClass("WebCamTexAdaptorImpl", {.parent = &WebCamTexAdaptor::kClassDef,
                                      .instanceSize = sizeof(WebCamTexAdaptorImpl),
                                      .fields = kAdaptorImplFields,
                                      .fieldCount = MRT_COUNT(kAdaptorImplFields),
                                      .dispatchTables = kAdaptorImplTables});
const mrt::ClassDef NullWebCamTexAdaptor::kClassDef =
    RefClass("NullWebCamTexAdaptor", {.parent = &WebCamTexAdaptor::kClassDef,
                                      .instanceSize = sizeof(NullWebCamTexAdaptor),
                                      .fields = kNullAdaptorFields,
                                      .fieldCount = MRT_COUNT(kNullAdaptorFields),
                                      .dispatchTables = kNullAdaptorTables});


WebCamProfile* WebCamProfile::New()
{
    auto* self = static_cast<WebCamProfile*>(mrt::ObjectNew(&kClassDef));
    // The path is built in UTF-8 and turned back into a managed string for the call. The profiles
    // are loaded anew for each WebCamProfile; nothing is cached between instances.
    const std::string path = mrt::StringToUtf8(OrvexEngine::NotNull(OrvexEngine::Application::get_dataPath())) +
                             "/Editor/VRIX/WebcamProfiles/profiles.xml";
    mrt::Object* utility = PlayModeEditorUtility::get_Instance();
    // The call goes through the interface slots of whichever utility is installed, so the null
    // utility gives an empty collection and the rest works unchanged.
    self->mProfileCollection = mrt::Slots<IPlayModeEditorUtility::Slots>(utility, &IPlayModeEditorUtility::kClassDef)
                                   .LoadAndParseWebcamProfiles(utility, mrt::StringNew(path.c_str()));
    return self;
}

ProfileData WebCamProfile::GetProfile(WebCamProfile* self, mrt::String* webcamName)
{
    mrt::Object* found = nullptr;
    // The name is lowered before the lookup, so the keys of Profiles must be in lower case: a
    // device called "HD Webcam" is found under "hd webcam".
    if (self->mProfileCollection.Profiles != nullptr && webcamName != nullptr &&
        mrt::DictionaryTryGetValue(self->mProfileCollection.Profiles, mrt::StringToLowerInvariant(webcamName), &found) &&
        found != nullptr)
        return *reinterpret_cast<const ProfileData*>(reinterpret_cast<const char*>(found) + sizeof(mrt::Object));
    // Reached without a dictionary, a name, a matching key or a stored value. Both returns hand
    // out a copy, so the caller may complete its profile, as WebCamImpl::Update does with the
    // height, without changing the collection.
    return self->mProfileCollection.DefaultProfile;
}

bool WebCamProfile::ProfileAvailable(WebCamProfile* self, mrt::String* webcamName)
{
    // Lowers the name as GetProfile does, but tests only the key: an entry with a null value
    // counts as available here, while GetProfile would return the default for it.
    return self->mProfileCollection.Profiles != nullptr && webcamName != nullptr &&
           mrt::DictionaryContainsKey(self->mProfileCollection.Profiles, mrt::StringToLowerInvariant(webcamName));
}

WebCamTexAdaptorImpl* WebCamTexAdaptorImpl::New(mrt::String* deviceName, int32_t requestedFPS, Vec2I requestedTextureSize)
{
    auto* self = static_cast<WebCamTexAdaptorImpl*>(mrt::ObjectNew(&kClassDef));
    // The engine object is allocated from its class, looked up by name, and then bound to the
    // device with the requested width, height and rate. Capture is not started here; that is left
    // to the Play slot.
    auto* camera = static_cast<OrvexEngine::WebCamTexture*>(mrt::ObjectNew(OrvexEngine::EngineClassDef(kWebCamTextureName)));
    OrvexEngine::WebCamTexture::Internal_CreateWebCamTexture(camera, deviceName, requestedTextureSize.x,
                                                             requestedTextureSize.y, requestedFPS);
    self->mWebCamTexture = camera;
    return self;
}

NullWebCamTexAdaptor* NullWebCamTexAdaptor::New(int32_t requestedFPS, Vec2I requestedTextureSize)
{
    auto* self = static_cast<NullWebCamTexAdaptor*>(mrt::ObjectNew(&kClassDef));
    // Counts as playing from the start, so WebCamImpl::StartCamera does not need to call Play on
    // it.
    self->mPseudoPlaying = true;
    self->mTexture = OrvexEngine::Texture2D::New(requestedTextureSize.x, requestedTextureSize.y);
    // 30 frames a second give about 33.3 ms. The division is done in doubles, so a rate of 0 gives
    // an infinite spacing and no frame is ever reported.
    self->mMsBetweenFrames = 1000.0 / double(requestedFPS);
    // Set one day back (86400 seconds), so the first query already finds the spacing exceeded and
    // reports a frame at any ordinary rate.
    self->mLastFrame = mrt::DateTime::Now().AddSeconds(-86400);
    // With the kit enabled, ending up here means that no device was found, so the user is told.
    // With it disabled the blank camera is expected and stays silent. The message is logged as
    // well, since the null utility's dialog shows nothing.
    if (VRIXRuntimeUtilities::IsVRIXEnabled())
    {
        mrt::Object* utility = PlayModeEditorUtility::get_Instance();
        mrt::Slots<IPlayModeEditorUtility::Slots>(utility, &IPlayModeEditorUtility::kClassDef)
            .DisplayDialog(utility, mrt::StringNew("Error occurred!"), mrt::StringNew(ERROR_MSG), mrt::StringNew("Ok"));
        OrvexEngine::Debug::LogError(mrt::StringNew(ERROR_MSG));
    }
    return self;
}

int32_t ResampledHeight(int32_t cameraWidth, int32_t cameraHeight, int32_t resampledWidth)
{
    // Avoids a division by zero for a texture without a width.
    if (cameraWidth <= 0)
        return 0;
    // Scales the width by the camera's proportions. For 1366 by 768 and a width of 640 the result
    // is about 359.8; truncation would make it 359, so values strictly between 359 and 361 become
    // 360, and those around 480 likewise. Other results lose their fraction: 1280 by 800 gives
    // 400.
    const float r = float(cameraHeight) / float(cameraWidth) * float(resampledWidth);
    if (r > 359.0f && r < 361.0f)
        return 360;
    if (r > 479.0f && r < 481.0f)
        return 480;
    return static_cast<int32_t>(r);
}
}

/*
 * Shows a bundled model with sound on a tracked target while the target is found, and hides and
 * silences it when the target is lost. A found report starts a loading coroutine, which looks the
 * bundle up in a shared cache keyed by address and version, waits on a second coroutine to
 * download it if needed, then loads the model and its clip in turn. Runs may overlap, so the
 * script's fields are shared between them and each run checks its own copy before attaching. A
 * separate recorder logs found and lost changes. The tables describe these types to the managed
 * runtime.
 */
#include "Scripting/App/Content/ContentScripts.h"

#include <cstdio>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "Scripting/OrvexEngine/AssetBundles.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/WWW.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"

namespace AppContent
{
namespace
{
using OrvexEngine::Object;
namespace oe = OrvexEngine;

// These are named arrays because they serve as template arguments of EngineClassShell, and C++
// does not accept a string literal there.
constexpr char kMonoBehaviourName[] = "MonoBehaviour";
constexpr char kGameObjectName[] = "GameObject";
constexpr char kAnimationName[] = "Animation";
constexpr char kAudioSourceName[] = "AudioSource";
constexpr char kAssetBundleName[] = "AssetBundle";

// The handler registered with the trackable behaviour on its own object;
// that behaviour, or null without one.
Vesprin::TrackableBehaviour* RegisterWithTrackable(oe::MonoBehaviour* handler)
{
    // The cast is unchecked; it holds because the lookup asks for exactly this class.
    auto* trackable = static_cast<Vesprin::TrackableBehaviour*>(
        oe::Component::GetComponentOfClass(handler, &Vesprin::TrackableBehaviour::kClassDef));
    if (Object::op_Implicit(trackable))
        Vesprin::TrackableBehaviour::RegisterTrackableEventHandler(trackable, handler);
    return trackable;
}

// DETECTED, TRACKED and EXTENDED_TRACKED.
bool IsFound(int32_t status)
{
    // For example, a change from 2 to 3 stays found, while 1 or 5 counts as lost.
    return status >= 2 && status <= 4;
}

// `object as T`: the object when it is of the class, else null.
template<class T>
T* As(Object* object, const mrt::ClassDef* klass)
{
    // Null is tested first because the class is read through the object itself.
    return object != nullptr && mrt::ClassIsSubclassOf(object->klass, klass) ? static_cast<T*>(object) : nullptr;
}

// The instance must not be null, but the result may be: callers either test it or pass it on to
// ShowAndPlay, which requires one.
oe::Animation* AnimationOf(oe::GameObject* instance)
{
    return static_cast<oe::Animation*>(
        oe::GameObject::GetComponentOfClass(oe::NotNull(instance), oe::EngineClassShell<kAnimationName>()));
}

// Shows the instance and loops its default animation.
void ShowAndPlay(oe::GameObject* instance, oe::Animation* animation)
{
    oe::GameObject::SetActive(instance, true);
    oe::Animation::Play(oe::NotNull(animation));
    oe::Animation::set_wrapMode(animation, oe::WrapMode::Loop);
}

// ---- the loading run, as compiled code makes the iterator ----
struct GetAssetBundlesIterator : mrt::Object
{
    // The script that started the run; its found, mAttached and prefabInstance fields may change
    // between steps.
    AssetAttachScript* self;
    // Both requests are kept in the run because the step after the wait reads the loaded asset out
    // of them.
    oe::AssetBundleRequest* request;
    oe::AssetBundleRequest* audioRequest;
    // This run's own copy of the model.
    oe::GameObject* instance;
    // Where the next MoveNext resumes: 0 at the start, 1 after the download, 2 with the model
    // loaded, 3 with the audio loaded, and -1 while a step executes or once the run is over.
    int32_t PC;
    // What the coroutine waits on before the next step.
    mrt::Object* current;
};

// Starts loading one asset and yields its request. The request goes through the reference into the
// run's own field, and the constant true lets MoveNext return the call directly. The caller sets
// PC beforehand, as this function does not touch it.
bool LoadAsset(GetAssetBundlesIterator* run, mrt::String* name, const mrt::ClassDef* type, oe::AssetBundleRequest*& request)
{
    request = oe::AssetBundle::LoadAssetAsync(oe::NotNull(run->self->bundle), name, mrt::TypeObjectOf(type));
    run->current = request;
    return true;
}

// With the bundle cached the states go 0, 2, 3; otherwise 0, 1, 2, 3. Returning true means wait on
// current and call again, false means the run is over.
bool GetAssetBundles_MoveNext(GetAssetBundlesIterator* run)
{
    const int32_t state = run->PC;
    // Marked as finished up front, so a path that returns false without choosing a next state
    // leaves the run ended: a further call lands in the default case.
    run->PC = -1;
    AssetAttachScript* self = run->self;
    switch (state)
    {
        case 0:
            // The cache is asked first, so several scripts using the same address and version
            // share one bundle.
            self->bundle = AssetBundleManager::getAssetBundle(self->BundleURL, self->Version);
            if (!Object::op_Implicit(self->bundle))
            {
                // The run waits on the download step's handle.
                run->current = reinterpret_cast<mrt::Object*>(oe::MonoBehaviour::StartCoroutine(
                    self, AssetBundleManager::downloadAssetBundle(self->BundleURL, self->Version)));
                run->PC = 1;
                return true;
            }
            run->PC = 2;
            return LoadAsset(run, self->AssetName_prefab, oe::EngineClassShell<kGameObjectName>(), run->request);
        case 1:
            // The download step puts its bundle in the cache and does not hand it back, hence the
            // second lookup.
            self->bundle = AssetBundleManager::getAssetBundle(self->BundleURL, self->Version);
            run->PC = 2;
            return LoadAsset(run, self->AssetName_prefab, oe::EngineClassShell<kGameObjectName>(), run->request);
        case 2:
        {
            // Another run attached its model while this one loaded: one
            // model stays on the card, so this run makes no copy.
            if (self->mAttached && Object::op_Implicit(self->prefabInstance))
                return false;
            // An asset that is not a GameObject becomes null here and is refused by the NotNull
            // below.
            auto* instance = As<oe::GameObject>(Object::Instantiate(oe::AssetBundleRequest::get_asset(run->request)),
                                                oe::EngineClassShell<kGameObjectName>());
            // A run that overlapped another, or ended while the target was
            // lost, leaves no second model behind.
            if (Object::op_Implicit(self->prefabInstance) && self->prefabInstance != instance)
                Object::Destroy(self->prefabInstance);
            // The script's field holds the newest copy and the run's field holds its own. Say runs
            // A and B overlap: A stores its copy, B then destroys it and stores another, and A
            // finds the two fields different in state 3 and stops.
            self->prefabInstance = instance;
            run->instance = instance;
            // Kept hidden while the audio loads, so the model does not appear before it has been
            // placed on the target.
            oe::GameObject::SetActive(oe::NotNull(instance), false);
            run->PC = 3;
            return LoadAsset(run, self->AssetName_audio, &oe::AudioClip::kClassDef, run->audioRequest);
        }
        case 3:
            // A later run's copy took this one's place (and destroyed it):
            // that run attaches its own.
            if (self->prefabInstance != run->instance)
                return false;
            // A missing or wrongly typed clip becomes null, which SetAudioClip ignores, so the
            // model can still be shown without sound.
            self->clip = As<oe::AudioClip>(oe::AssetBundleRequest::get_asset(run->audioRequest),
                                           &oe::AudioClip::kClassDef);
            // The target may have been lost during the loads. The copy then stays hidden and
            // mAttached stays false, so the next found report starts a new run, whose state 2
            // replaces this copy.
            if (self->found)
            {
                AssetAttachScript::SetPrefabInstance(self);
                AssetAttachScript::SetAudioClip(self, self->clip);
            }
            return false;
        default:
            return false;
    }
}
mrt::Object* GetAssetBundles_get_Current(GetAssetBundlesIterator* run)
{
    return run->current;
}
// Only ends the run; it holds nothing that needs closing, and a bundle it found or downloaded
// stays in the cache.
void GetAssetBundles_Dispose(GetAssetBundlesIterator* run)
{
    run->PC = -1;
}

// ---- the download step ----
std::vector<ContentDownload> g_ContentDownloads;

// Takes the record by value so that a temporary can be moved into the list without copying its
// string.
void RecordContentDownload(ContentDownload download)
{
    g_ContentDownloads.push_back(std::move(download));
}

// State of one download. PC is 0 at the start, 1 when the bundle was already cached,
// kInsideTheRequest while the transfer is open, and -1 while a step executes or after the end.
struct DownloadIterator : mrt::Object
{
    mrt::String* url;
    int32_t version;
    // Made in the first step and kept, so the entry is added under the very key that was checked.
    mrt::String* key;
    // Owned by this step, which disposes it once: in TakeTheDownload after the transfer, or in
    // Download_Dispose if stopped earlier. PC is already -1 when TakeTheDownload begins, so the
    // second path then does nothing.
    oe::WWW* www;
    int32_t PC;
    mrt::Object* current;
};

// The one PC value at which a request is open and still has to be disposed.
constexpr int32_t kInsideTheRequest = 2;

// The request's result, under the using block's disposal on every path.
void TakeTheDownload(DownloadIterator* step)
{
    // Disposal sits in a destructor so that the early return below and a raised error reach it as
    // well as the normal end.
    struct DisposeOnExit
    {
        oe::WWW* www;
        ~DisposeOnExit() { oe::WWW::Dispose(www); }
    } dispose{step->www};
    // The error is read before the bundle, so a failed transfer adds no cache entry and is not
    // recorded as a download.
    mrt::String* error = oe::WWW::get_error(step->www);
    if (error != nullptr)
        mrt::RaiseByName("System", "Exception", ("WWW download:" + mrt::StringToUtf8(error)).c_str());
    oe::AssetBundle* downloaded = oe::WWW::get_assetBundle(step->www);
    // Data that opens as no bundle is not cached (the engine logged why): the
    // next found report downloads again instead of the key staying empty.
    if (!Object::op_Implicit(downloaded))
        return;
    AssetBundleRef* entry = AssetBundleRef::New(step->url, step->version);
    // The entry keeps the bundle reachable after the request is disposed, until Unload removes it.
    entry->assetBundle = downloaded;
    RecordContentDownload(ContentDownload{mrt::StringToUtf8(step->url), step->version});
    mrt::DictionaryAdd(AssetBundleManager::GetStatics().dictAssetBundleRefs, step->key, entry);
}

bool Download_MoveNext(DownloadIterator* step)
{
    const int32_t state = step->PC;
    step->PC = -1;
    switch (state)
    {
        case 0:
            step->key = AssetBundleManager::KeyOf(step->url, step->version);
            // Already cached, perhaps by another script since the caller looked: yield once with
            // nothing to wait on. State 1 has no case of its own, so the next call reaches the
            // default and ends the step.
            if (mrt::DictionaryContainsKey(AssetBundleManager::GetStatics().dictAssetBundleRefs, step->key))
            {
                step->current = nullptr;
                step->PC = 1;
                return true;
            }
            step->www = oe::WWW::New(step->url);
            step->current = step->www;
            // Set only once the request exists, so Download_Dispose never sees this state without
            // one.
            step->PC = kInsideTheRequest;
            return true;
        case kInsideTheRequest:
            // A streamed container is done once its first levels are in,
            // before its last byte: the bundle needs them all, so the step
            // waits a frame at a time until the transfer has ended.
            if (oe::WWW::get_error(step->www) == nullptr && oe::WWW::get_progress(step->www) < 1.0f)
            {
                step->current = nullptr;
                // Resuming in the same case repeats the check: progress 0.4 without an error waits
                // another frame, while progress 1.0 or any error goes on to TakeTheDownload.
                // Testing the error too keeps a broken transfer from waiting for a progress it may
                // never reach.
                step->PC = kInsideTheRequest;
                return true;
            }
            TakeTheDownload(step);
            return false;
        default:
            return false;
    }
}
mrt::Object* Download_get_Current(DownloadIterator* step)
{
    return step->current;
}
// Stopped while waiting on the request: the using block disposes it.
void Download_Dispose(DownloadIterator* step)
{
    // Read before it is overwritten, since the old state tells whether a request is open. After a
    // normal end it is -1 and nothing is disposed twice.
    const int32_t state = step->PC;
    step->PC = -1;
    if (state == kInsideTheRequest && step->www != nullptr)
        oe::WWW::Dispose(step->www);
}

// ---- class definitions ----
#define CONTENT_FIELD APP_SCRIPT_FIELD
constexpr uint16_t kPublic = mrt::kFieldAttrPublic;
constexpr uint16_t kPrivate = mrt::kFieldAttrPrivate;

// Each row pairs a C++ member with its managed type, and the two must agree: an int32_t goes with
// kInt32Class, a String pointer with kStringClass. A member added to the struct needs a row here
// as well.
const mrt::FieldDef kRefFields[] = {
    CONTENT_FIELD(AssetBundleRef, assetBundle, oe::EngineClassShell<kAssetBundleName>(), kPublic),
    CONTENT_FIELD(AssetBundleRef, version, &mrt::kInt32Class, kPublic),
    CONTENT_FIELD(AssetBundleRef, url, &mrt::kStringClass, kPublic),
};
// A free function so that the method table and AssetBundleRef::New run the same code. It leaves
// assetBundle alone; the download step fills that in afterwards.
void AssetBundleRef_Ctor(AssetBundleRef* self, mrt::String* strUrlIn, int32_t intVersionIn)
{
    self->url = strUrlIn;
    self->version = intVersionIn;
}
const mrt::MethodDef kRefMethods[] = {mrt::InstanceMethod<&AssetBundleRef_Ctor>(".ctor")};

// Written out in full because these offsets count from the Statics block, not from the start of an
// instance.
const mrt::FieldDef kManagerStaticFields[] = {
    mrt::FieldDef{"ojb", mrt::TypeRef{&mrt::kObjectClass, 0},
                  static_cast<int32_t>(offsetof(AssetBundleManager::Statics, ojb)),
                  static_cast<uint16_t>(kPrivate | mrt::kFieldAttrStatic), nullptr},
    mrt::FieldDef{"dictAssetBundleRefs", mrt::TypeRef{&mrt::kDictionaryClass, 0},
                  static_cast<int32_t>(offsetof(AssetBundleManager::Statics, dictAssetBundleRefs)),
                  static_cast<uint16_t>(kPrivate | mrt::kFieldAttrStatic), nullptr},
};
const mrt::MethodDef kManagerMethods[] = {
    mrt::StaticMethod<&AssetBundleManager::getAssetBundle>("getAssetBundle"),
    mrt::StaticMethod<&AssetBundleManager::downloadAssetBundle>("downloadAssetBundle"),
    mrt::StaticMethod<&AssetBundleManager::Unload>("Unload"),
};
// Creates the cache dictionary that every lookup, download and Unload relies on. It is handed to
// the class definition of AssetBundleManager as its static constructor.
void ConstructManager()
{
    auto& statics = *static_cast<AssetBundleManager::Statics*>(mrt::ClassGetStatics(&kAssetBundleManagerClass));
    statics.ojb = mrt::ObjectNew(&mrt::kObjectClass);
    statics.dictAssetBundleRefs = mrt::DictionaryNew();
}

// The public rows are settings that the code here only reads; the private rows are state that it
// writes as it runs.
const mrt::FieldDef kAttachFields[] = {
    CONTENT_FIELD(AssetAttachScript, BundleURL, &mrt::kStringClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, Version, &mrt::kInt32Class, kPublic),
    CONTENT_FIELD(AssetAttachScript, AssetName_prefab, &mrt::kStringClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, AssetName_audio, &mrt::kStringClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, scaleX, &mrt::kSingleClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, scaleY, &mrt::kSingleClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, scaleZ, &mrt::kSingleClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, positionX, &mrt::kSingleClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, positionY, &mrt::kSingleClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, positionZ, &mrt::kSingleClass, kPublic),
    CONTENT_FIELD(AssetAttachScript, mTrackableBehaviour, &Vesprin::TrackableBehaviour::kClassDef, kPrivate),
    CONTENT_FIELD(AssetAttachScript, mAttached, &mrt::kBooleanClass, kPrivate),
    CONTENT_FIELD(AssetAttachScript, found, &mrt::kBooleanClass, kPrivate),
    CONTENT_FIELD(AssetAttachScript, prefabInstance, oe::EngineClassShell<kGameObjectName>(), kPrivate),
    CONTENT_FIELD(AssetAttachScript, music, oe::EngineClassShell<kAudioSourceName>(), kPrivate),
    CONTENT_FIELD(AssetAttachScript, clip, &oe::AudioClip::kClassDef, kPrivate),
    CONTENT_FIELD(AssetAttachScript, bundle, oe::EngineClassShell<kAssetBundleName>(), kPrivate),
};
const mrt::MethodDef kAttachMethods[] = {
    mrt::InstanceMethod<&AssetAttachScript::Start>("Start", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&AssetAttachScript::OnTrackableStateChanged>("OnTrackableStateChanged"),
    mrt::InstanceMethod<&AssetAttachScript::GetAssetBundles>("GetAssetBundles"),
    mrt::InstanceMethod<&AssetAttachScript::SetPrefabInstance>("SetPrefabInstance"),
    mrt::InstanceMethod<&AssetAttachScript::SetAudioClip>("SetAudioClip"),
};
// The slot receives a plain object. The downcast holds because this table is given only to
// kAssetAttachScriptClass.
const Vesprin::ITrackableEventHandler::Slots kAttachHandlerSlots = {[](mrt::Object* self, int32_t previous, int32_t now) {
    AssetAttachScript::OnTrackableStateChanged(static_cast<AssetAttachScript*>(self), previous, now);
}};
// Ends with a null pair in place of a count, as the interface list below ends with a null pointer.
// An interface added to one needs its entry in the other.
const mrt::DispatchTable kAttachTables[] = {{&Vesprin::ITrackableEventHandler::kClassDef, &kAttachHandlerSlots},
                                            {nullptr, nullptr}};
const mrt::ClassDef* const kAttachInterfaces[] = {&Vesprin::ITrackableEventHandler::kClassDef, nullptr};

constexpr auto& kIteratorInterfaces = Vesprin::App::kScriptIteratorInterfaces;
constexpr uint16_t kIteratorMethodFlags = Vesprin::App::kScriptIteratorMethodFlags;
// The self row takes the address of a class defined further down, which is fine since only the
// address is needed at this point.
const mrt::FieldDef kRunFields[] = {
    CONTENT_FIELD(GetAssetBundlesIterator, self, &kAssetAttachScriptClass, kPrivate),
    CONTENT_FIELD(GetAssetBundlesIterator, request, &oe::AssetBundleRequest::kClassDef, kPrivate),
    CONTENT_FIELD(GetAssetBundlesIterator, audioRequest, &oe::AssetBundleRequest::kClassDef, kPrivate),
    CONTENT_FIELD(GetAssetBundlesIterator, instance, oe::EngineClassShell<kGameObjectName>(), kPrivate),
    CONTENT_FIELD(GetAssetBundlesIterator, PC, &mrt::kInt32Class, kPrivate),
    CONTENT_FIELD(GetAssetBundlesIterator, current, &mrt::kObjectClass, kPrivate),
};
const mrt::MethodDef kRunMethods[] = {
    mrt::InstanceMethod<&GetAssetBundles_MoveNext>("MoveNext", kIteratorMethodFlags),
    mrt::InstanceMethod<&GetAssetBundles_get_Current>("get_Current", kIteratorMethodFlags),
    mrt::InstanceMethod<&GetAssetBundles_Dispose>("Dispose", kIteratorMethodFlags),
};
const mrt::FieldDef kDownloadFields[] = {
    CONTENT_FIELD(DownloadIterator, url, &mrt::kStringClass, kPrivate),
    CONTENT_FIELD(DownloadIterator, version, &mrt::kInt32Class, kPrivate),
    CONTENT_FIELD(DownloadIterator, key, &mrt::kStringClass, kPrivate),
    CONTENT_FIELD(DownloadIterator, www, &oe::WWW::kClassDef, kPrivate),
    CONTENT_FIELD(DownloadIterator, PC, &mrt::kInt32Class, kPrivate),
    CONTENT_FIELD(DownloadIterator, current, &mrt::kObjectClass, kPrivate),
};
const mrt::MethodDef kDownloadMethods[] = {
    mrt::InstanceMethod<&Download_MoveNext>("MoveNext", kIteratorMethodFlags),
    mrt::InstanceMethod<&Download_get_Current>("get_Current", kIteratorMethodFlags),
    mrt::InstanceMethod<&Download_Dispose>("Dispose", kIteratorMethodFlags),
};
const mrt::FieldDef kRecorderFields[] = {
    CONTENT_FIELD(ContentEventRecorder, mTrackableBehaviour, &Vesprin::TrackableBehaviour::kClassDef, kPrivate),
    CONTENT_FIELD(ContentEventRecorder, mFound, &mrt::kBooleanClass, kPrivate),
};
const mrt::MethodDef kRecorderMethods[] = {
    mrt::InstanceMethod<&ContentEventRecorder::Start>("Start", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ContentEventRecorder::OnTrackableStateChanged>("OnTrackableStateChanged"),
};
const Vesprin::ITrackableEventHandler::Slots kRecorderHandlerSlots = {
    [](mrt::Object* self, int32_t previous, int32_t now) {
        ContentEventRecorder::OnTrackableStateChanged(static_cast<ContentEventRecorder*>(self), previous, now);
    }};
const mrt::DispatchTable kRecorderTables[] = {{&Vesprin::ITrackableEventHandler::kClassDef, &kRecorderHandlerSlots},
                                              {nullptr, nullptr}};
#undef CONTENT_FIELD

// Events in the order they happened; the code here only appends.
std::vector<ContentEvent> g_ContentEvents;
}

// The class definitions follow the tables because MRT_COUNT needs the complete arrays.
const mrt::ClassDef kAssetBundleRefClass =
    Vesprin::App::ScriptClass("AssetBundleRef", &mrt::kObjectClass, sizeof(AssetBundleRef), mrt::kTypeAttrPublic, kRefMethods,
                 MRT_COUNT(kRefMethods), kRefFields, MRT_COUNT(kRefFields));
// Abstract and sealed together are how the managed world marks a static class. No instance is
// made, so the size is that of a bare object, and the real data is the Statics block whose size is
// passed near the end.
const mrt::ClassDef kAssetBundleManagerClass = Vesprin::App::ScriptClass(
    "AssetBundleManager", &mrt::kObjectClass, sizeof(mrt::Object),
    mrt::kTypeAttrPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSealed, kManagerMethods, MRT_COUNT(kManagerMethods),
    kManagerStaticFields, MRT_COUNT(kManagerStaticFields), nullptr, nullptr, sizeof(AssetBundleManager::Statics),
    &ConstructManager);
const mrt::ClassDef kAssetAttachScriptClass =
    Vesprin::App::ScriptClass("AssetAttachScript", oe::EngineClassShell<kMonoBehaviourName>(), sizeof(AssetAttachScript),
                 mrt::kTypeAttrPublic, kAttachMethods, MRT_COUNT(kAttachMethods), kAttachFields,
                 MRT_COUNT(kAttachFields), kAttachInterfaces, kAttachTables);
// The size must be that of the iterator struct, because GetAssetBundles casts the new object
// straight to it.
const mrt::ClassDef kGetAssetBundlesIteratorClass =
    Vesprin::App::ScriptClass("<GetAssetBundles>c__Iterator0", &mrt::kObjectClass, sizeof(GetAssetBundlesIterator),
                 mrt::kTypeAttrSealed, kRunMethods, MRT_COUNT(kRunMethods), kRunFields, MRT_COUNT(kRunFields),
                 kIteratorInterfaces, nullptr, 0, nullptr, &kAssetAttachScriptClass);
const mrt::ClassDef kDownloadAssetBundleIteratorClass =
    Vesprin::App::ScriptClass("<downloadAssetBundle>c__Iterator1", &mrt::kObjectClass, sizeof(DownloadIterator),
                 mrt::kTypeAttrSealed, kDownloadMethods, MRT_COUNT(kDownloadMethods), kDownloadFields,
                 MRT_COUNT(kDownloadFields), kIteratorInterfaces, nullptr, 0, nullptr, &kAssetBundleManagerClass);

// Shares the interface list with AssetAttachScript, as both handle the same event, but has its own
// dispatch table leading to its own handler.
const mrt::ClassDef kContentEventRecorderClass = Vesprin::App::ScriptClass(
    "ContentEventRecorder", oe::EngineClassShell<kMonoBehaviourName>(), sizeof(ContentEventRecorder),
    mrt::kTypeAttrPublic, kRecorderMethods, MRT_COUNT(kRecorderMethods), kRecorderFields, MRT_COUNT(kRecorderFields),
    kAttachInterfaces, kRecorderTables);

void ContentEventRecorder::Start(ContentEventRecorder* self)
{
    // Without a trackable behaviour on the object nothing is registered, so this recorder gets no
    // reports through it.
    self->mTrackableBehaviour = RegisterWithTrackable(self);
}

void ContentEventRecorder::OnTrackableStateChanged(ContentEventRecorder* self, int32_t, int32_t newStatus)
{
    // Detected, tracked and extended tracking are all "found": only a change
    // between found and lost is an event.
    const bool found = IsFound(newStatus);
    // For example, reports 2, 3, 4, 1 give two events: found at 2 and lost at 1. A first report of
    // lost gives none, since mFound starts out false.
    if (found == self->mFound)
        return;
    self->mFound = found;
    ContentEvent event;
    event.trackable = mrt::StringToUtf8(Vesprin::TrackableBehaviour::get_TrackableName(oe::NotNull(self->mTrackableBehaviour)));
    event.found = found;
    event.frame = oe::Time::get_frameCount();
    event.time = oe::Time::get_time();
    g_ContentEvents.push_back(event);
    char line[160];
    // A very long name is cut to fit the buffer in the log line only; the recorded event keeps it
    // whole.
    std::snprintf(line, sizeof(line), "%s %s at engine frame %d (%.2f s)", event.trackable.c_str(), found ? "found" : "lost",
                  int(event.frame), double(event.time));
    oe::Debug::Log(mrt::StringNew(line));
}

const std::vector<ContentEvent>& RecordedContentEvents()
{
    // A reference to the live list: a later event can reallocate it, so callers should not hold
    // iterators or element references across frames.
    return g_ContentEvents;
}

const std::vector<ContentDownload>& RecordedContentDownloads()
{
    return g_ContentDownloads;
}

AssetBundleRef* AssetBundleRef::New(mrt::String* strUrlIn, int32_t intVersionIn)
{
    auto* self = static_cast<AssetBundleRef*>(mrt::ObjectNew(&kAssetBundleRefClass));
    AssetBundleRef_Ctor(self, strUrlIn, intVersionIn);
    return self;
}

AssetBundleManager::Statics& AssetBundleManager::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kAssetBundleManagerClass));
}

// The line break keeps address and number apart. Without it, "a1" with version 2 and "a" with
// version 12 would both give "a12" and share one entry.
mrt::String* AssetBundleManager::KeyOf(mrt::String* url, int32_t version)
{
    return mrt::StringNew((mrt::StringToUtf8(oe::NotNull(url)) + "\n" + std::to_string(version)).c_str());
}

// Only looks; it never starts a download. Null tells the loading run that it has to fetch the
// bundle first.
OrvexEngine::AssetBundle* AssetBundleManager::getAssetBundle(mrt::String* url, int32_t version)
{
    mrt::Object* entry = nullptr;
    if (!mrt::DictionaryTryGetValue(GetStatics().dictAssetBundleRefs, KeyOf(url, version), &entry))
        return nullptr;
    return static_cast<AssetBundleRef*>(entry)->assetBundle;
}

// Only prepares the step. PC stays 0 and nothing is checked or transferred until the coroutine
// first calls MoveNext.
mrt::Object* AssetBundleManager::downloadAssetBundle(mrt::String* url, int32_t version)
{
    auto* step = static_cast<DownloadIterator*>(mrt::ObjectNew(&kDownloadAssetBundleIteratorClass));
    step->url = url;
    step->version = version;
    return step;
}

void AssetBundleManager::Unload(mrt::String* url, int32_t version, bool allObjects)
{
    mrt::String* key = KeyOf(url, version);
    mrt::Object* found = nullptr;
    if (!mrt::DictionaryTryGetValue(GetStatics().dictAssetBundleRefs, key, &found))
        return;
    auto* entry = static_cast<AssetBundleRef*>(found);
    // A bundle that is already gone is not unloaded again, but its entry is still removed below,
    // so that the next run downloads afresh.
    if (Object::op_Implicit(entry->assetBundle))
        oe::AssetBundle::Unload(entry->assetBundle, allObjects);
    // Cleared before removal so that code still holding the entry does not reach the unloaded
    // bundle through it.
    entry->assetBundle = nullptr;
    mrt::DictionaryRemove(GetStatics().dictAssetBundleRefs, key);
}

void AssetAttachScript::Start(AssetAttachScript* self)
{
    self->mTrackableBehaviour = RegisterWithTrackable(self);
}

void AssetAttachScript::OnTrackableStateChanged(AssetAttachScript* self, int32_t, int32_t newStatus)
{
    if (IsFound(newStatus))
    {
        // Set before the coroutine starts, because the run reads it in its last step to decide
        // whether to attach.
        self->found = true;
        if (!self->mAttached)
        {
            // mAttached stays false until a run completes, so a further found report during
            // loading starts another run; states 2 and 3 see to it that one model remains. The run
            // shows the model itself, hence the return.
            oe::MonoBehaviour::StartCoroutine(self, GetAssetBundles(self));
            return;
        }
        if (!Object::op_Implicit(self->prefabInstance))
            return;
        // An attached model has its animation: attaching plays it first.
        if (oe::Animation* animation = AnimationOf(self->prefabInstance); Object::op_Implicit(animation))
            ShowAndPlay(self->prefabInstance, animation);
        else
            oe::GameObject::SetActive(self->prefabInstance, true);
        // Found reports also come when the status moves between found values, such as 2 to 3; the
        // test keeps the sound from starting over each time.
        if (Object::op_Implicit(self->music) && !oe::AudioSource::get_isPlaying(self->music))
        {
            oe::AudioSource::set_loop(self->music, true);
            oe::AudioSource::Play(self->music);
        }
        return;
    }
    // A run still loading sees this in state 3 and leaves its model hidden.
    self->found = false;
    if (Object::op_Implicit(self->prefabInstance))
    {
        oe::GameObject::SetActive(self->prefabInstance, false);
        // A model without one never got attached; the kit's update goes on.
        if (oe::Animation* animation = AnimationOf(self->prefabInstance); Object::op_Implicit(animation))
            oe::Animation::Stop(animation);
    }
    // The source sits on the script's own object, not on the model, so hiding the model does not
    // silence it. The music field is kept for the next found report.
    if (Object::op_Implicit(self->music) && oe::AudioSource::get_isPlaying(self->music))
        oe::AudioSource::Stop(self->music);
}

mrt::Object* AssetAttachScript::GetAssetBundles(AssetAttachScript* self)
{
    // A new object's fields start at zero, which makes PC 0 the first state without setting it.
    auto* run = static_cast<GetAssetBundlesIterator*>(mrt::ObjectNew(&kGetAssetBundlesIteratorClass));
    run->self = self;
    return run;
}

void AssetAttachScript::SetPrefabInstance(AssetAttachScript* self)
{
    if (!Object::op_Implicit(self->prefabInstance))
        return;
    oe::Transform* transform = oe::GameObject::get_transform(self->prefabInstance);
    // The parent property keeps the instance's world pose.
    oe::Transform::set_parent(transform, oe::Component::get_transform(self));
    // Local scale and position come after the parenting, which would otherwise recompute them to
    // preserve the world pose. Rotation is not set, so the instance keeps the world rotation it
    // had.
    oe::Transform::set_localScale(transform, oe::Vector3{self->scaleX, self->scaleY, self->scaleZ});
    oe::Transform::set_localPosition(transform, oe::Vector3{self->positionX, self->positionY, self->positionZ});
    ShowAndPlay(self->prefabInstance, AnimationOf(self->prefabInstance));
    // Reached only once the animation has been accepted and started, which is what lets the found
    // branch treat an attached model as complete.
    self->mAttached = true;
}

void AssetAttachScript::SetAudioClip(AssetAttachScript* self, OrvexEngine::AudioClip* clip)
{
    if (!Object::op_Implicit(clip))
        return;
    // A source already on the object is reused, so attaching again does not pile up components;
    // one is added only when none exists.
    self->music = static_cast<oe::AudioSource*>(
        oe::Component::GetComponentOfClass(self, oe::EngineClassShell<kAudioSourceName>()));
    if (!Object::op_Implicit(self->music))
        self->music = static_cast<oe::AudioSource*>(oe::GameObject::AddComponentOfClass(
            oe::Component::get_gameObject(self), oe::EngineClassShell<kAudioSourceName>()));
    oe::AudioSource::set_clip(self->music, clip);
    oe::AudioSource::set_loop(self->music, true);
    oe::AudioSource::Play(self->music);
}
}

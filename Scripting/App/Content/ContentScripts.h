#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Components.h"

// The toy content on found targets, scripts of the application's image
// (global managed namespace): AssetAttachScript on each content target
// takes its bundle from AssetBundleManager's process-wide cache, or
// downloads it first, and attaches an instance of the bundle's model with
// its looping animation and sound while the target is found. The loading
// run and the download step are coroutines (iterator classes as compiled
// code makes them); everything runs on the main thread.
namespace OrvexEngine
{
struct AssetBundle;
struct AudioClip;
struct AudioSource;
}
namespace Vesprin
{
struct TrackableBehaviour;
}

namespace AppContent
{
// One cache entry.
struct AssetBundleRef : mrt::Object
{
    OrvexEngine::AssetBundle* assetBundle;
    int32_t version;
    mrt::String* url;

    static AssetBundleRef* New(mrt::String* strUrlIn, int32_t intVersionIn);
};

// The process-wide bundle cache (made by the class constructor, entries
// removed only by Unload).
struct AssetBundleManager
{
    struct Statics
    {
        mrt::Object* ojb;
        mrt::DictionaryObject* dictAssetBundleRefs;
    };
    static Statics& GetStatics();

    // The cache key: the address, a line break, the decimal version (two
    // configurations never share one).
    static mrt::String* KeyOf(mrt::String* url, int32_t version);
    // The cached bundle, or null (no entry, or an entry without a bundle).
    static OrvexEngine::AssetBundle* getAssetBundle(mrt::String* url, int32_t version);
    // The download step (an IEnumerator to start as a coroutine): one frame
    // and nothing more when the key is cached; else a GET of url, the entry
    // added when it opened as a bundle; "WWW download:" + the error text
    // raised on a failed request; the request disposed on every path.
    static mrt::Object* downloadAssetBundle(mrt::String* url, int32_t version);
    // The entry's bundle unloaded (allObjects: its loaded objects destroyed)
    // and the entry removed; an absent key does nothing.
    static void Unload(mrt::String* url, int32_t version, bool allObjects);
};

struct AssetAttachScript : OrvexEngine::MonoBehaviour
{
    mrt::String* BundleURL;
    int32_t Version;
    mrt::String* AssetName_prefab;
    mrt::String* AssetName_audio;
    float scaleX;
    float scaleY;
    float scaleZ;
    float positionX;
    float positionY;
    float positionZ;
    Vesprin::TrackableBehaviour* mTrackableBehaviour;
    bool mAttached;
    bool found;
    OrvexEngine::GameObject* prefabInstance;
    OrvexEngine::AudioSource* music;
    OrvexEngine::AudioClip* clip;
    OrvexEngine::AssetBundle* bundle;

    static void Start(AssetAttachScript* self);
    static void OnTrackableStateChanged(AssetAttachScript* self, int32_t previousStatus, int32_t newStatus);
    // The loading run (an IEnumerator to start as a coroutine).
    static mrt::Object* GetAssetBundles(AssetAttachScript* self);
    static void SetPrefabInstance(AssetAttachScript* self);
    static void SetAudioClip(AssetAttachScript* self, OrvexEngine::AudioClip* clip);
};

// Beside a content target's AssetAttachScript: records when the target is
// found and lost (its trackable's name, the engine frame and the time) in a
// process-wide list and the log ("<name> found at engine frame N (T s)"),
// each change once.
struct ContentEventRecorder : OrvexEngine::MonoBehaviour
{
    Vesprin::TrackableBehaviour* mTrackableBehaviour;
    bool mFound;

    static void Start(ContentEventRecorder* self);
    static void OnTrackableStateChanged(ContentEventRecorder* self, int32_t previousStatus, int32_t newStatus);
};
struct ContentEvent
{
    std::string trackable;
    bool found;
    int32_t frame;
    float time;
};
// Every change recorded in this process, in order. Main thread.
const std::vector<ContentEvent>& RecordedContentEvents();
// Each bundle the download step took (its address and version), in order:
// a bundle found in the cache is not downloaded again. Main thread.
struct ContentDownload
{
    std::string address;
    int32_t version;
};
const std::vector<ContentDownload>& RecordedContentDownloads();

extern const mrt::ClassDef kAssetBundleRefClass;
extern const mrt::ClassDef kAssetBundleManagerClass;
extern const mrt::ClassDef kAssetAttachScriptClass;
extern const mrt::ClassDef kGetAssetBundlesIteratorClass;
extern const mrt::ClassDef kDownloadAssetBundleIteratorClass;
extern const mrt::ClassDef kContentEventRecorderClass;
}

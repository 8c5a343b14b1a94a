/*
 * Loads objects on the loader thread and passes their instance IDs through m_IntegrationQueue to
 * the main thread, which registers and wakes them in time slices. RunOnLoader fills the queue,
 * partly from the ObjectRead callback while reading is still under way, and IntegrateStep empties
 * it. The scene variant also filters the scene file's objects and parks those that must wait for
 * the level in m_AwakeQueue. FinishOnMainThread comes last, once the loader is done with the
 * operation, because it frees the queue and hands over the parked objects by mode.
 */
#include "Runtime/Preload/LoadOperation.h"

#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Textures/TextureUploads.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "Runtime/Substance/SubstanceSystem.h"

namespace
{
enum
{
    kLoadLevelGameManagerClass = 3,
    kLoadGlobalGameManagerClass = 6,
    kLoadMaterialClass = 21,
    kLoadTextureClass = 27,
    kLoadMeshClass = 43,
    kLoadAnimationClipClass = 74,
    kLoadLightmapSettingsClass = 157,
    kLoadNavMeshSettingsClass = 196,
    kLoadSpriteClass = 213,
};

// Share of the progress that the loading covers; the rest is integration.
const float kLoadProgressWeight = 0.9f;

// Used in two places that must agree: ObjectRead queues these classes as soon as each is read, and
// the scene scan keeps them out of the awake list. Otherwise one object could be offered to both
// queues.
bool IsIntegratedEarly(int classID)
{
    return IsDerivedFrom(classID, kLoadAnimationClipClass) || IsDerivedFrom(classID, kLoadTextureClass) ||
           IsDerivedFrom(classID, kLoadMeshClass);
}

// Whole milliseconds since start, on the clock that tests can drive.
int64_t ElapsedMilliseconds(double start)
{
    const double elapsedNanoseconds = (GetTimeSinceStartup() - start) * 1e9;
    // Rounds down, so a budget of 2 admits objects until two full milliseconds have passed: 0.0019
    // s gives 1 and goes on, 0.0021 s gives 2 and ends the slice.
    return static_cast<int64_t>(elapsedNanoseconds) / 1000000;
}
}

// ======================================================================
// LoadOperation

LoadOperation::LoadOperation() : m_PreloadList(kMemSerialization), m_LoadProgress(0.0f)
{
}

LoadOperation::LoadOperation(const InstanceID* ids, size_t count) : LoadOperation()
{
    if (ids != nullptr)
        m_PreloadList.assign(ids, ids + count);
}

void LoadOperation::PrepareProgress(LoadProgress& progress, size_t total)
{
    m_LoadProgress = 0.0f;
    progress.progress = &m_LoadProgress;
    progress.weight = kLoadProgressWeight;
    progress.total = static_cast<float>(total);
    progress.done = 0.0f;
    progress.callback = &LoadOperation::ObjectRead;
    progress.userData = this;
}

void LoadOperation::ObjectRead(Object* object, void* data)
{
    LoadOperation& operation = *static_cast<LoadOperation*>(data);
    operation.SetProgress(operation.m_LoadProgress);
    if (object != nullptr && IsIntegratedEarly(object->GetClassID()))
    {
        // The temporary Writer ends with this statement and so publishes the ID at once; one kept
        // alive could hold back up to 15 IDs.
        IntegrationQueue::Writer(operation.m_IntegrationQueue).Push(object->GetInstanceID());
    }
}

void LoadOperation::RunOnLoader()
{
    if (SubstanceSystem* substances = GetSubstanceSystem())
        ++substances->m_LoadCounter;
    LoadProgress progress;
    PrepareProgress(progress, m_PreloadList.size());
    PersistentManager& manager = GetPersistentManager();
    manager.Lock();
    manager.LoadObjectsByID(m_PreloadList.data(), static_cast<int>(m_PreloadList.size()), &progress);
    manager.QueueLoadingObjects(m_IntegrationQueue);
    manager.Unlock();
    m_PreloadList.clear();
    SetProgress(1.0f);
}

// Draining the queue still answers false, so completion takes at least one more call. The manager
// reads the status before calling, which keeps a queue that is empty only for the moment from
// ending the operation.
bool LoadOperation::IntegrateStep(int budgetMilliseconds)
{
    if (m_IntegrationQueue.IsEmpty())
    {
        SubstanceSystem* substances = GetSubstanceSystem();
        return substances == nullptr || substances->IsCurrentLoadDone();
    }
    PersistentManager& manager = GetPersistentManager();
    // The lock comes before Pop: a popped ID cannot be put back, so while the lock is busy the ID
    // has to stay queued for a later call.
    if (!manager.TryLockLoading())
        return false;
    const double start = GetTimeSinceStartup();
    InstanceID id = 0;
    while (ElapsedMilliseconds(start) < budgetMilliseconds && m_IntegrationQueue.Pop(id))
    {
        // Registers and wakes the object when it still waits; releases the lock.
        manager.TakeReadyObject(id);
        // Each round needs the lock again. On failure there is nothing to unlock, while a normal
        // end of the loop still holds it.
        if (!manager.TryLockLoading())
            return false;
    }
    manager.UnlockLoading();
    return false;
}

void LoadOperation::FinishOnMainThread()
{
    UploadPendingTextures();
    // Needs both sides at rest, which holds because the manager gets here only after seeing the
    // performed status, set after the loader's last push.
    m_IntegrationQueue.FreeBlocks();
}

// ======================================================================
// LoadSceneOperation

LoadSceneOperation::LoadSceneOperation(const std::string& scenePath, const std::string& assetsPath, int levelIndex,
                                       int mode, bool mustComplete)
    : m_ActivationAllowed(true)
    , m_LevelIndex(levelIndex)
    , m_ScenePath(scenePath)
    , m_AssetsPath(assetsPath)
    , m_Mode(mode)
    , m_MustComplete(mustComplete)
    , m_AwakeQueue(kMemSerialization)
{
}

LoadSceneOperation* LoadSceneOperation::Create(const std::string& scenePath, const std::string& assetsPath,
                                               int levelIndex, int mode, bool mustComplete)
{
    LoadSceneOperation* operation = new LoadSceneOperation(scenePath, assetsPath, levelIndex, mode, mustComplete);
    GetPreloadManager().Enqueue(operation);
    // Queued second so that, at equal priority, the loader takes the collection after the load.
    if (mode == kLoadLevel || mode == kLoadWithoutActivation)
        UnloadUnusedAssetsOperation::Create(true)->Release();
    return operation;
}

void LoadSceneOperation::ReadPreloadData()
{
    PersistentManager& manager = GetPersistentManager();
    const InstanceID id = manager.GetInstanceIDForPath(m_AssetsPath, 1);
    LockObjectRegistry();
    Object* object = FindLoadedObject(id);
    UnlockObjectRegistry();
    if (object == nullptr)
        object = manager.ReadObjectFromFile(id);
    // Leaves m_PreloadList as it was; the scene load then goes on without the stored assets.
    if (object == nullptr || !IsDerivedFrom(object->GetClassID(), PreloadData::kClassID))
        return;
    const PreloadData& preload = static_cast<const PreloadData&>(*object);
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    for (const PPtr<Object>& asset : preload.m_Assets)
        ids.push_back(asset.GetInstanceID());
    // What these objects need from the bundles named in m_Dependencies, in
    // load order. The registry is only read here; the main thread leaves it
    // alone while a scene loads.
    if (!preload.m_Dependencies.empty())
        GetAssetBundleManager().CollectDependencies(preload.m_Dependencies, ids, false);
    for (InstanceID id : ids)
        m_PreloadList.push_back(id);
}

void LoadSceneOperation::RunOnLoader()
{
    if (SubstanceSystem* substances = GetSubstanceSystem())
        ++substances->m_LoadCounter;
    PersistentManager& manager = GetPersistentManager();
    if (!m_AssetsPath.empty())
        ReadPreloadData();

    // The scene's file and its shared assets alike: one that is there but
    // cannot be read is said, not loaded as if empty.
    for (const std::string* path : {&m_ScenePath, &m_AssetsPath})
        if (!path->empty())
            if (const std::string error = manager.GetLoadErrorText(*path); !error.empty())
                LogMessage(error.c_str(), 0, "", __LINE__, kLogModeError);

    // The scene's objects without the global managers, and in additive loads
    // without its level managers but the lightmap and navigation settings.
    dynamic_array<int64_t> keptPathIDs(kMemTempAlloc);
    // Holds indexes into keptPathIDs, because the instance IDs are known only after
    // LoadFileObjects has filled sceneIDs.
    dynamic_array<size_t> awakePositions(kMemTempAlloc);
    if (!m_ScenePath.empty())
    {
        const bool additive = m_Mode == kLoadAdditive || m_Mode == kLoadAdditiveKeepingAssets;
        dynamic_array<int64_t> pathIDs(kMemTempAlloc);
        dynamic_array<int> classIDs(kMemTempAlloc);
        manager.Lock();
        manager.CollectObjectsOfFile(m_ScenePath, pathIDs, classIDs);
        manager.Unlock();
        for (size_t i = 0; i < pathIDs.size(); ++i)
        {
            const int classID = classIDs[i];
            if (IsDerivedFrom(classID, kLoadGlobalGameManagerClass))
                continue;
            if (additive && IsDerivedFrom(classID, kLoadLevelGameManagerClass) &&
                classID != kLoadLightmapSettingsClass && classID != kLoadNavMeshSettingsClass)
                continue;
            // The position is taken before the push, so it is the index the object is about to
            // get. With a global manager, a material and a plain object in the file, the first is
            // dropped, the material gets 0 and the plain object 1; awakePositions is then {1} and
            // picks sceneIDs[1] below.
            if (!IsDerivedFrom(classID, kLoadMaterialClass) && !IsDerivedFrom(classID, kLoadSpriteClass) &&
                !IsIntegratedEarly(classID))
                awakePositions.push_back(keptPathIDs.size());
            keptPathIDs.push_back(pathIDs[i]);
        }
    }

    LoadProgress progress;
    PrepareProgress(progress, m_PreloadList.size() + keptPathIDs.size());
    manager.LoadObjectsByID(m_PreloadList.data(), static_cast<int>(m_PreloadList.size()), &progress);
    if (!m_AssetsPath.empty())
        manager.LoadFileObjects(m_AssetsPath, nullptr, nullptr, -1, false, &progress);
    manager.QueueLoadingObjects(m_IntegrationQueue);

    manager.Lock();
    dynamic_array<InstanceID> sceneIDs(kMemTempAlloc);
    // Runs parallel to keptPathIDs: entry i is for path ID i, and an entry the load does not fill
    // stays 0.
    sceneIDs.resize_initialized(keptPathIDs.size(), 0);
    if (!keptPathIDs.empty())
        manager.LoadFileObjects(m_ScenePath, keptPathIDs.data(), sceneIDs.data(), static_cast<int>(keptPathIDs.size()),
                                true, &progress);
    dynamic_array<InstanceID> awakeIDs(kMemTempAlloc);
    awakeIDs.reserve(awakePositions.size());
    for (size_t position : awakePositions)
        awakeIDs.push_back(sceneIDs[position]);
    // Comes before the second QueueLoadingObjects, so the objects that wait for the level go to
    // m_AwakeQueue first and the integration queue gets the others, such as the scene's materials
    // and sprites.
    manager.TakeLoadedObjects(awakeIDs.data(), static_cast<int>(awakeIDs.size()), m_AwakeQueue);
    manager.QueueLoadingObjects(m_IntegrationQueue);
    // Files opened as streams of a loaded asset bundle stay open.
    for (const std::string* path : {&m_ScenePath, &m_AssetsPath})
        if (!path->empty() && !manager.IsStreamRegistered(*path))
            manager.CloseStream(*path, false);
    manager.Unlock();
    // Stops at 0.9, not at 1 as in the base class: FinishOnMainThread sets 1 after the level has
    // taken its objects.
    SetProgress(kLoadProgressWeight);
}

// Frees the objects but leaves their items in m_AwakeQueue with dangling pointers, so the caller
// must clear the queue without reading them. The registry lock is held for the whole sweep.
void LoadSceneOperation::DeleteUnintegratedObjects()
{
    LockObjectRegistry();
    for (int group = 0; group < AfterLoadQueue::kGroupCount; ++group)
        for (const AfterLoadQueue::Item& item : m_AwakeQueue.GetGroup(group))
        {
            Object::PrepareForDelete(item.object);
            DeleteObjectMemory(item.object);
        }
    UnlockObjectRegistry();
}

void LoadSceneOperation::FinishOnMainThread()
{
    LoadOperation::FinishOnMainThread();
    // Pending textures were uploaded by the base call, before the level takes its objects. Mode 3
    // has no case of its own and ends in the default branch.
    switch (m_Mode)
    {
        case kLoadLevel: PlayerLoadLevel(m_LevelIndex, m_ScenePath, m_AwakeQueue); break;
        case kLoadAdditive:
        case kLoadAdditiveKeepingAssets: PlayerIntegrateAdditive(m_ScenePath, m_AwakeQueue, m_Mode); break;
        case kLoadMainData: PlayerIntegrateMainData(m_AwakeQueue); break;
        default:
            // Nothing takes these objects over: they would never be freed.
            DeleteUnintegratedObjects();
            break;
    }
    m_PreloadList.clear();
    m_AwakeQueue.Clear();
    m_IntegrationQueue.FreeBlocks();
    SetProgress(1.0f);
}

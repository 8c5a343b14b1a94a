#pragma once
#include <string>

#include "Runtime/Preload/IntegrationQueue.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
struct LoadProgress;

// Loads a list of objects on the loader thread and integrates them on the
// main thread in time slices: each object loaded becomes visible (registered
// and woken) through the integration queue. Textures, meshes and animation
// clips enter the queue as soon as each is read, so they are integrated while
// the rest is still being read.
class LoadOperation : public PreloadManagerOperation
{
public:
    LoadOperation();
    LoadOperation(const InstanceID* ids, size_t count);

    void RunOnLoader() override;
    // Integrates queued objects until the budget is spent; true only in a
    // call that finds the queue empty at its start.
    bool IntegrateStep(int budgetMilliseconds) override;
    void FinishOnMainThread() override;

    dynamic_array<InstanceID>& GetPreloadList() { return m_PreloadList; }
    IntegrationQueue& GetIntegrationQueue() { return m_IntegrationQueue; }

protected:
    // The progress of a batch load, with its callback feeding the queue.
    void PrepareProgress(LoadProgress& progress, size_t total);
    static void ObjectRead(Object* object, void* operation);

    dynamic_array<InstanceID> m_PreloadList;
    IntegrationQueue m_IntegrationQueue;
    // Written by the batch loads of this thread, published as the progress.
    float m_LoadProgress;
};

// A scene load: the scene's preload objects and shared assets, then the
// scene's own objects, which are not persistent (they get preallocated IDs
// and are forgotten by their file once read). The scene's objects wait in
// the awake queue until the main thread integrates the level.
class LoadSceneOperation : public LoadOperation
{
public:
    enum Mode
    {
        kLoadLevel = 0,
        kLoadAdditive = 1,
        kLoadMainData = 2,
        kLoadWithoutActivation = 3,
        kLoadAdditiveKeepingAssets = 5,
    };

    // Queues the load and answers it with the caller's reference. A single
    // level load (modes 0 and 3) queues an unused-asset collection after it.
    static LoadSceneOperation* Create(const std::string& scenePath, const std::string& assetsPath, int levelIndex,
                                      int mode, bool mustComplete);

    bool GetActivationAllowed() override { return m_ActivationAllowed.load(); }
    void SetActivationAllowed(bool allowed) override { m_ActivationAllowed.store(allowed); }
    void RunOnLoader() override;
    void FinishOnMainThread() override;
    bool NeedsImmediateCompletion() override { return m_MustComplete; }

    int GetLevelIndex() const { return m_LevelIndex; }
    int GetMode() const { return m_Mode; }
    const AfterLoadQueue& GetAwakeQueue() const { return m_AwakeQueue; }

private:
    LoadSceneOperation(const std::string& scenePath, const std::string& assetsPath, int levelIndex, int mode,
                       bool mustComplete);
    void ReadPreloadData();
    void DeleteUnintegratedObjects();

    std::atomic<bool> m_ActivationAllowed;
    int m_LevelIndex;
    std::string m_ScenePath;
    std::string m_AssetsPath;
    int m_Mode;
    bool m_MustComplete;
    AfterLoadQueue m_AwakeQueue;
};

// An asynchronous asset load from an asset bundle.
class LoadAssetBundleOperation : public LoadOperation
{
public:
    using LoadOperation::LoadOperation;
};

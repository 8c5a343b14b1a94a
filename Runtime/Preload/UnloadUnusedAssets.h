#pragma once
#include "Runtime/Preload/PreloadManager.h"

// Collects unused assets on the background loader: the loader thread closes
// the serialized files that hold no loaded objects, then waits while the
// main thread collects and deletes, so nothing loads meanwhile.
class UnloadUnusedAssetsOperation : public PreloadManagerOperation
{
public:
    // Queues the collection and answers it with the caller's reference.
    static UnloadUnusedAssetsOperation* Create(bool includeScriptReferences);

    void RunOnLoader() override;
    void FinishOnMainThread() override;
    bool LoaderMayContinue() override { return false; }

    bool IncludesScriptReferences() const { return m_IncludeScriptReferences; }

private:
    explicit UnloadUnusedAssetsOperation(bool includeScriptReferences)
        : m_IncludeScriptReferences(includeScriptReferences)
    {
    }
    bool m_IncludeScriptReferences;
};

// Main thread: marks every loaded object reachable from the roots (objects
// flagged DontUnloadUnusedAsset, components, script behaviours on game
// objects, the managers, and with script references what scripts hold) and
// deletes the rest through the batch deleter. Asset bundles, and game
// objects and transforms made at run time, are never collected.
void UnloadUnusedAssets(bool includeScriptReferences);

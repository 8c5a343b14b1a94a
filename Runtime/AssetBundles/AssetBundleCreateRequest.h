#pragma once
#include <atomic>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Preload/AsyncOperation.h"

class AssetBundle;

// The operation that makes a bundle for a script (the managed
// AssetBundleCreateRequest holds it through m_Ptr): the bundle once it is
// there, and whether the bundle's build is checked against this runtime
// (on unless the script turns it off before the bundle is made). The loader
// completes it on the main thread; IsDone may be asked from any thread.
class AssetBundleCreateRequest : public AsyncOperation
{
public:
    AssetBundleCreateRequest() = default;

    bool IsDone() override { return m_Done.load(std::memory_order_acquire); }
    float GetProgress() override { return IsDone() ? 1.0f : 0.0f; }

    // The bundle (null when none could be made), and done.
    void Complete(AssetBundle* bundle);
    // Through its reference: loaded when needed, null when none.
    AssetBundle* GetAssetBundle() const;

    bool GetEnableCompatibilityChecks() const { return m_EnableCompatibilityChecks; }
    void SetEnableCompatibilityChecks(bool enable) { m_EnableCompatibilityChecks = enable; }

private:
    PPtr<AssetBundle> m_AssetBundle;
    bool m_EnableCompatibilityChecks = true;
    std::atomic<bool> m_Done{false};
};

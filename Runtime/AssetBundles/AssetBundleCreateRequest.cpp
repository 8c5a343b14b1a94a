/*
 * Publishes the bundle to other threads: the reference is stored before the release store of the
 * done flag, so a thread whose IsDone returns true also sees the finished reference.
 */
#include "Runtime/AssetBundles/AssetBundleCreateRequest.h"

#include "Runtime/AssetBundles/AssetBundle.h"

void AssetBundleCreateRequest::Complete(AssetBundle* bundle)
{
    m_AssetBundle = PPtr<AssetBundle>(bundle);
    m_Done.store(true, std::memory_order_release);
}

AssetBundle* AssetBundleCreateRequest::GetAssetBundle() const
{
    return m_AssetBundle.Dereference();
}

// Whole downloaded containers opened as asset bundles: the first byte says
// whether the layout checks run; the rest is the container, extracted into
// memory. Whatever the bytes, a bundle that opens lists its scenes, loads
// its assets and unloads with them, and one that does not leaves no file open
// and nothing registered.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/Mono/MonoManager.h"
#include "fuzz/FuzzEngine.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterAssetBundleClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModelWithFiles();
    const bool check = (data[0] & 1) != 0;
    WebStreamDecompressor* download = new WebStreamDecompressor(nullptr, 0, 0, 0);
    download->Retain();
    download->FeedData(data + 1, size - 1, true);
    download->WaitForCompletion();
    if (AssetBundle* bundle = OpenDownloadedBundle(download, "http://fuzz/bundle", check))
    {
        if (OpenDownloadedBundle(download, "http://fuzz/bundle", check) != bundle)
            __builtin_trap();
        bundle->GetSceneNames();
        std::vector<Object*> assets;
        bundle->LoadAssetWithSubAssets("", GetScriptingClassForClassID(0), assets);
        for (const auto& entry : bundle->m_Container)
            bundle->LoadAsset(entry.first, GetScriptingClassForClassID(0));
        UnloadBundle(*bundle, true);
    }
    if (GetAssetBundleManager().GetNameCount() != 0 || GetAssetBundleManager().GetSceneCount() != 0)
        __builtin_trap();
    if (FileStream* stream = download->GetStream())
        for (const FileStreamEntry& entry : stream->GetEntries())
            if (GetPersistentManager().IsFileOpen(GetArchivePrefix(stream->GetEntries().front().name) + entry.name))
                __builtin_trap();
    download->Release();
    return 0;
}

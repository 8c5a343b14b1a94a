// Downloaded containers opened as asset bundles: bit 0 of the first byte
// says whether the layout checks run, its other bits the size of the pieces
// the container arrives in (0: all at once; else 7 bytes for each), with
// the complete levels counted between pieces (never fewer than before); the
// rest is the container, extracted into memory. Whatever the bytes, a
// bundle that opens lists its scenes, loads its assets and unloads with
// them, and one that does not leaves no file open and nothing registered.
#include <algorithm>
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
    // In pieces, as a download's bytes arrive, the main thread counting the
    // complete levels between them as its frames do.
    const size_t piece = (data[0] >> 1) == 0 ? size - 1 : size_t(data[0] >> 1) * 7;
    int levels = 0;
    for (size_t at = 1; at < size;)
    {
        const size_t length = std::min(piece, size - at);
        download->FeedData(data + at, length, at + length == size);
        at += length;
        download->UpdateLevels();
        if (download->GetLevelsComplete() < levels)
            __builtin_trap();
        levels = download->GetLevelsComplete();
        download->IsReady();
    }
    if (size == 1)
        download->FeedData(data + 1, 0, true);
    download->WaitForCompletion();
    if (download->GetLevelsComplete() < levels)
        __builtin_trap();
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

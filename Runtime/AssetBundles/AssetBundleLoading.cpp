/*
 * Turns a downloaded package into a registered AssetBundle object in two stages. The first copies
 * the stream's file list, refuses packages whose names do not fit or whose files are already open,
 * opens the serialized files through the PersistentManager and compares their type hashes with the
 * build settings. The second finds or makes the bundle object, attaches the download and hands the
 * bundle to the AssetBundleManager. The PersistentManager stays locked through the open and check
 * steps, so every way out of them has to unlock it.
 */
#include "Runtime/AssetBundles/AssetBundleLoading.h"

#include <vector>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TypeRecord.h"
#include "Runtime/Settings/BuildSettings.h"

namespace
{
void LogBundleError(const char* format, const std::string& url)
{
    std::string text = format;
    // The address is spliced in as plain text and not run through a formatter, so a percent sign
    // inside it, as in "a%20b", is logged as it stands. Just the first "%s" is replaced.
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, url);
    LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError);
}

// Which layout check failed, if any.
enum LayoutCheck
{
    kLayoutsMatch,
    kScriptLayoutDiffers,
    kClassLayoutDiffers,
};

// Compares the hash stored with each type record against the one the build settings hold for that
// script or class, and stops at the first difference. Without settings the expected hash stays a
// default Hash128, so a record passes only if its own hash equals that.
LayoutCheck CheckLayouts(SerializedFile& file, const BuildSettings* settings)
{
    // A file with type trees carries the description of its own layouts, so its hashes need not
    // match this runtime.
    if (file.HasTypeTrees())
        return kLayoutsMatch;
    // The records are keyed by type, scripts (negative) first, then classes
    // in ascending order.
    for (const auto& type : file.GetTypeRecords())
    {
        const TypeRecord& record = type.second.record;
        const bool script = type.first < 0;
        Hash128 expected;
        if (settings != nullptr)
            expected = script ? settings->GetScriptHash(record.scriptID) : settings->GetRuntimeClassHash(type.first);
        if (record.typeHash != expected)
            return script ? kScriptLayoutDiffers : kClassLayoutDiffers;
    }
    return kLayoutsMatch;
}
}

AssetBundle* OpenDownloadedBundle(WebStreamDecompressor* download, const std::string& url, bool check)
{
    FileStream* stream = download != nullptr ? download->GetStream() : nullptr;
    if (stream == nullptr)
        return nullptr;
    // Only a stream that ended well has every file in place and checked: a
    // failed one (a CRC mismatch among others) or one still running yields
    // no bundle; the request reports the stream's error.
    if (download->HasFailed() || !download->IsFinished())
        return nullptr;
    std::vector<FileStreamEntry> entries;
    {
        // The list is copied under the entry lock, so the long work below can read it without
        // holding up other users of the stream.
        MutexLock lock(stream->GetEntryLock());
        entries = stream->GetEntries();
    }
    // A download that already has a bundle gives that bundle back. This must come before the
    // open-file check, which would otherwise refuse the package because of its own open files. If
    // the object is gone, the package is opened afresh.
    if (!entries.empty() && download->GetBundleInstanceID() != 0)
    {
        Object* known = PPtr<Object>(download->GetBundleInstanceID()).Dereference();
        if (known != nullptr && known->IsDerivedFrom<AssetBundle>())
            return static_cast<AssetBundle*>(known);
    }

    // The bounds test lets a package with a single file be asked about its second entry: the
    // answer is simply false.
    const auto lastComponentHas = [&](size_t index, const char* text) {
        return index < entries.size() && GetLastPathNameComponent(entries[index].name).find(text) != std::string::npos;
    };
    // A player build may carry its mark in either of the first two entries; other bundles need
    // "CustomAssetBundle" or "CAB" in the name of the first. The text may stand anywhere in the
    // last path component, so "x/CAB-12" passes.
    const bool buildPlayer = lastComponentHas(0, "BuildPlayer-") || lastComponentHas(1, "BuildPlayer-");
    if (!buildPlayer &&
        (entries.empty() || (!lastComponentHas(0, "CustomAssetBundle") && !lastComponentHas(0, "CAB"))))
    {
        LogMessage("The orvex3d file is not a valid AssetBundle.", 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    if (entries.empty())
        return nullptr;

    PersistentManager& manager = GetPersistentManager();
    manager.Lock();
    const std::string prefix = GetArchivePrefix(entries.front().name);
    // All names are tested before anything is opened, so this exit has no streams to close, just
    // the lock to release.
    for (const FileStreamEntry& entry : entries)
    {
        if (manager.IsFileOpen(prefix + entry.name))
        {
            manager.Unlock();
            LogBundleError("The AssetBundle '%s' can't be loaded because another AssetBundle with the same files are "
                           "already loaded",
                           url);
            return nullptr;
        }
    }

    std::vector<std::string> opened;
    // The shared way out once streams may be open: it releases the lock, logs, and closes the
    // streams this call opened. Use it for any new failure between here and the final Unlock, or
    // files stay open and block a later load of the same package.
    const auto fail = [&](const char* format) {
        manager.Unlock();
        LogBundleError(format, url);
        for (const std::string& path : opened)
            manager.CloseStream(path, true);
        return nullptr;
    };
    for (const FileStreamEntry& entry : entries)
    {
        // Other files of the package, such as raw resource data, are not opened as serialized
        // files and do not make the load fail.
        if (!IsSerializedFileOfBundle(entry.name))
            continue;
        const std::string path = prefix + entry.name;
        if (entry.path.empty() || !manager.OpenStream(path, entry.path, kSerializedFileOpened, 0, -1))
            return fail("The AssetBundle '%s' can't be loaded because it was not built with the right version or "
                        "build target.");
        // Recorded after the open succeeded, so fail does not try to close a stream that this call
        // did not open.
        opened.push_back(path);
    }

    if (check)
    {
        const BuildSettings* settings = GetBuildSettingsPtr();
        for (const std::string& path : opened)
        {
            SerializedFile* file = manager.GetFile(path);
            if (file == nullptr)
                continue;
            switch (CheckLayouts(*file, settings))
            {
            case kScriptLayoutDiffers:
                return fail("The AssetBundle '%s' could not be loaded because it references scripts that are not "
                            "compatible with the currently loaded ones. Rebuild the AssetBundle to fix this error.");
            case kClassLayoutDiffers:
                return fail("The AssetBundle '%s' could not be loaded because it contains run-time classes of "
                            "incompatible version. Rebuild the AssetBundle to fix this error.");
            case kLayoutsMatch:
                break;
            }
        }
    }
    manager.Unlock();
    // The first entry counts as the main file, the one searched for the bundle object.
    return CreateAssetBundleObject(url, prefix + entries.front().name, download, check);
}

AssetBundle* CreateAssetBundleObject(const std::string& url, const std::string& mainFile,
                                     WebStreamDecompressor* download, bool check)
{
    PersistentManager& manager = GetPersistentManager();
    AssetBundle* bundle = nullptr;
    // The first of the two identifiers whose stored class is AssetBundle decides. The loop ends
    // there even if the object could not be loaded, and an empty bundle is then made below.
    for (int64_t localIdentifier : {int64_t(1), int64_t(2)})
    {
        if (manager.GetSerializedClassIDForPath(mainFile, localIdentifier) != AssetBundle::kClassID)
            continue;
        Object* object = PPtr<Object>(manager.GetInstanceIDForPath(mainFile, localIdentifier)).Dereference();
        if (object != nullptr && object->IsDerivedFrom<AssetBundle>())
            bundle = static_cast<AssetBundle*>(object);
        break;
    }
    if (bundle == nullptr)
    {
        bundle = static_cast<AssetBundle*>(Object::Produce(AssetBundle::kClassID, 0, kMemFile, kCreateDefault));
        bundle->Reset();
        bundle->OnAfterLoad(4);
        // Zero marks the made-up bundle as not built for this runtime: with check set it is
        // refused below, without check it is registered empty.
        bundle->m_RuntimeCompatibility = 0;
    }
    // Attached before the compatibility test, so that a refused bundle already holds its download
    // when UnloadBundle runs. Registration comes last, so a refused bundle was never added to the
    // manager by this call.
    bundle->AttachDownload(download);
    if (check && bundle->m_RuntimeCompatibility == 0)
    {
        LogBundleError("The AssetBundle '%s' could not be loaded because it is not compatible with this newer version "
                       "of the Orvex runtime. Rebuild the AssetBundle to fix this error.",
                       url);
        UnloadBundle(*bundle, true);
        return nullptr;
    }
    GetAssetBundleManager().Add(*bundle);
    return bundle;
}

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Folders.h"
#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/DiagStorage.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/DiagnosticsTesting.h"
#include "Tracking/Services/ServiceSettings.h"
#include "fuzz/FuzzFiles.h"

// The diagnostics' files as a later run finds them in the kit's data folder:
// the storage state, one log file and the upload state come from the input
// (a limits byte, then three parts, each with a 16-bit length first). The
// diagnostics start on them, record blocks, pause, resume, delete what was
// delivered and run an upload pass against an endpoint that refuses every
// request; then they stop. Whatever the files say, the storage names no
// file but its logs, and leaves the folder's other files alone.
namespace
{
using namespace VRIX;

struct RefusingEndpoint : HttpConnectionProvider
{
    ARHttpRequest_t* create(const char*, uint32_t, uint32_t, uint32_t, PLHttpCallback, void*) override
    {
        return nullptr;
    }
};

double Clock()
{
    return 1.7e9;
}

int32_t Offset()
{
    return 0;
}

std::string& Folder()
{
    static std::string folder;
    if (folder.empty())
    {
        char made[] = "/tmp/vrix_diag_storage_fuzz_XXXXXX";
        if (mkdtemp(made) == nullptr)
            abort();
        folder = made;
        RemoveFuzzFolderAtExit(folder);
    }
    return folder;
}

std::string Part(const uint8_t*& data, size_t& size)
{
    if (size < 2)
        return std::string();
    size_t length = (static_cast<size_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    if (length > size)
        length = size;
    std::string out(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return out;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RefusingEndpoint endpoint;
    static const uint8_t key[] = "fuzz document key";
    if (size < 1)
        return 0;
    const uint8_t limits = data[0];
    ++data;
    --size;
    const std::string previousCaches = GetCachesPath() != nullptr ? GetCachesPath() : "";
    SetCachesPath(Folder().c_str());
    PLCreateDataFolders();
    const std::string kit = Folder() + "/VRIX/";
    ClearFuzzFolder(kit + "sdcard");
    ClearFuzzFolder(kit);
    PLCreateDataFolders();
    WriteFuzzFile(kit + kDiagStorageStateFile, Part(data, size));
    WriteFuzzFile(kit + "diag-1699999000.bin", Part(data, size));
    WriteFuzzFile(kit + kDiagUploadStateFile, Part(data, size));
    WriteFuzzFile(kit + "services.cfg", "kept");

    SetDiagClockForTesting(&Clock, &Offset);
    SetDiagUploadClientForTesting(&endpoint);
    PLSetPublicKey(0, key, sizeof key);
    ServiceSettings settings;
    settings.diagServerUrl = "http://127.0.0.1:1/diag";
    SetServiceSettings(&settings);

    AnalyticsConfig config;
    config.version = 1;
    config.maxLogSize = (limits & 1) != 0 ? 1 << 20 : 4096;
    config.memoryBlockSize = (limits & 2) != 0 ? 64 : 2048;
    config.minUploadSize = (limits & 4) != 0 ? 1 << 20 : 512;
    config.maxUploadInterval = (limits & 8) != 0 ? 0 : 86400;
    config.maxUploadQuota = (limits & 16) != 0 ? 0 : 10485760;
    DiagRecorder& recorder = GetDiagRecorder();
    recorder.applyConfig(&config);
    recorder.loadCatalogue();
    for (uint32_t i = 0; i < 200; ++i)
        DiagEvents::onTrackableFound(i);
    recorder.flush();
    recorder.pause();
    recorder.resume();
    recorder.resetTimeBase();
    DiagEvents::onKitResume();
    KitVector<KitString> closed = recorder.closedFiles();
    for (const KitString& name : closed)
        if (!IsDiagLogFileName(name))
            __builtin_trap();
    if ((limits & 32) != 0)
        recorder.deleteUploaded(closed);
    recorder.records();
    recorder.stop();
    DestroyDiagRecorder();
    if (!StorageManager::instance().fileExists(StoragePath("services.cfg", kStorageData)))
        __builtin_trap();

    SetServiceSettings(nullptr);
    PLSetPublicKey(0, nullptr, 0);
    SetDiagUploadClientForTesting(nullptr);
    SetDiagClockForTesting(nullptr, nullptr);
    SetCachesPath(previousCaches.empty() ? nullptr : previousCaches.c_str());
    return 0;
}

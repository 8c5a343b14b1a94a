#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Folders.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

// A calibration profile file from bytes through CalibrationProfileManager::load,
// then used as the eyewear sub-system uses it: every profile's flags, name and
// matrices read, the active profile chosen again (which saves all ten), and
// the saved file read back into a second manager, which must hold the same.
namespace
{
struct ProfileHarness
{
    ProfileHarness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        folder = std::string("/tmp/vrix-profile-fuzz-") + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
        SetCachesPath(folder.c_str());
        if (PLCreateDataFolders() != 0)
            __builtin_trap();
        file = folder + "/VRIX/sdcard/" + VRIX::CalibrationProfileManager::kFileName;
        s_Folder = this;
        std::atexit([] {
            std::remove(s_Folder->file.c_str());
            ::rmdir((s_Folder->folder + "/VRIX/sdcard").c_str());
            ::rmdir((s_Folder->folder + "/VRIX").c_str());
            ::rmdir(s_Folder->folder.c_str());
        });
    }
    std::string folder, file;
    static inline const ProfileHarness* s_Folder = nullptr;
};

ProfileHarness& Harness()
{
    static ProfileHarness* harness = new ProfileHarness();
    return *harness;
}

// The name's units up to its zero (at most 30), or -1 for a profile not used.
int64_t NameLength(VRIX::CalibrationProfileManager& manager, int32_t id)
{
    const char16_t* name = manager.getProfileName(id);
    if (name == nullptr)
        return -1;
    int64_t length = 0;
    while (name[length] != 0)
        if (++length > int64_t(VRIX::CalibrationProfileManager::kNameUnits))
            __builtin_trap();
    return length;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    ProfileHarness& harness = Harness();
    FILE* out = std::fopen(harness.file.c_str(), "wb");
    if (out == nullptr || (size != 0 && std::fwrite(data, 1, size, out) != size))
        __builtin_trap();
    std::fclose(out);

    CalibrationProfileManager manager;
    manager.load();
    int32_t used = 0;
    for (int32_t id = 0; id <= CalibrationProfileManager::kProfileCount + 1; ++id)
    {
        const bool isUsed = manager.isProfileUsed(id);
        used += isUsed ? 1 : 0;
        if ((NameLength(manager, id) >= 0) != isUsed)
            __builtin_trap();
        float sum = 0;
        for (int32_t eye = 0; eye <= 2; ++eye)
            for (float value : manager.getProjectionMatrix(id, eye).m)
                sum += value;
        (void)sum;
    }
    if (used != manager.getUsedCount())
        __builtin_trap();
    const int32_t active = manager.getActiveProfile();
    if (active < 0 || active > CalibrationProfileManager::kProfileCount)
        __builtin_trap();
    if (active == 0 || !manager.setActiveProfile(active))
        return 0;

    // What was saved reads back whole and the same.
    CalibrationProfileManager reread;
    if (!reread.load() || reread.getUsedCount() != used || reread.getActiveProfile() != active)
        __builtin_trap();
    for (int32_t id = 1; id <= CalibrationProfileManager::kProfileCount; ++id)
    {
        if (NameLength(reread, id) != NameLength(manager, id))
            __builtin_trap();
        for (int32_t eye = 1; eye <= 2; ++eye)
        {
            const EyewearMatrix a = manager.getProjectionMatrix(id, eye), b = reread.getProjectionMatrix(id, eye);
            if (std::memcmp(a.m, b.m, sizeof(a.m)) != 0)
                __builtin_trap();
        }
    }
    return 0;
}

// The public keys by index: installed copies, else the data folder's key files.
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/RegularFiles.h"

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformKeys.h"

namespace
{
using VRIX::KitLockGuard;
using VRIX::KitMutex;
using VRIX::KitVector;

struct InstalledKeys
{
    KitMutex lock;  // a leaf
    KitVector<uint8_t> keys[kPLPublicKeyCount];
};

InstalledKeys& Installed()
{
    static InstalledKeys installed;
    return installed;
}

bool ValidIndex(int32_t index)
{
    return index >= 0 && index < kPLPublicKeyCount;
}

// The key file of the index, whole; false when it is missing, unreadable or
// too large (an empty or too large one is refused by name on the guarded road).
bool ReadKeyFile(int32_t index, KitVector<uint8_t>& out)
{
    char relative[32];
    std::snprintf(relative, sizeof(relative), "keys/key%d.der", static_cast<int>(index));
    char path[kPLPathMax + 1];
    uint32_t size = sizeof(path);
    if (PLGetLocationFolder(kPLFolderData, relative, path, &size) != 1)
        return false;
    const PLLocatedPath located{path, nullptr};
    PLFile* file = PLFileOpen(&located, kPLFileRead | kPLFileBinary);
    if (file == nullptr)
        return false;
    // One byte more than allowed tells a file that is too large.
    out.resize(kPLPublicKeyMaxSize + 1);
    const size_t read = PLFileRead(file, out.data(), 1, kPLPublicKeyMaxSize + 1);
    PLFileClose(file);
    if (read == 0 || read > kPLPublicKeyMaxSize)
    {
        orvex::platform::RefuseFile(path, read == 0 ? std::string("empty")
                                                    : "larger than " + std::to_string(kPLPublicKeyMaxSize) + " bytes");
        return false;
    }
    out.reserve(read);
    return true;
}
}

int PLSetPublicKey(int32_t index, const void* der, uint32_t length)
{
    if (!ValidIndex(index) || length > kPLPublicKeyMaxSize)
        return PLReportFailure(kPLErrorInvalidArgument);
    InstalledKeys& installed = Installed();
    KitLockGuard<KitMutex> guard(installed.lock);
    KitVector<uint8_t>& key = installed.keys[index];
    if (der == nullptr || length == 0)
    {
        key.clear();
        return 0;
    }
    if (!key.resize(length))
        return PLReportFailure(kPLErrorFailed);
    std::memcpy(key.data(), der, length);
    return 0;
}

int PLGetPublicKey(int32_t index, void* buffer, uint32_t* size)
{
    if (!ValidIndex(index) || size == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    KitVector<uint8_t> key;
    {
        InstalledKeys& installed = Installed();
        KitLockGuard<KitMutex> guard(installed.lock);
        key = installed.keys[index];
    }
    if (key.empty() && !ReadKeyFile(index, key))
        return PLReportFailure(kPLErrorFailed);
    const auto length = static_cast<uint32_t>(key.size());
    if (buffer == nullptr)
    {
        *size = length;
        return 0;
    }
    if (*size < length)
        return PLReportFailure(kPLErrorInvalidArgument);
    std::memcpy(buffer, key.data(), length);
    *size = length;
    return 0;
}

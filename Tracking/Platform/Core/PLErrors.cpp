// The process-wide last-error code, platform strings, the extension table and
// the small device queries.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreInternal.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"

namespace
{
// Constant-initialised, so the code and its lock exist before any kit code runs.
pthread_mutex_t g_LastErrorMutex = PTHREAD_MUTEX_INITIALIZER;
// Shared by all threads, so a later store replaces an earlier code that nobody has read yet.
// Accessed under g_LastErrorMutex.
int32_t g_LastError = kPLErrorNone;

const char kExtensionList[] = "AR_EXT_BX_VRIX AR_EXT_BX_CAMERASETTINGS";

// Every extension key in its fixed order; the areas that own them fill the
// functions at start-up. Constant-initialised (no static initialiser).
PLExtensionPair g_BuiltinExtensions[] = {
    {"arrims", nullptr},   {"arrgm", nullptr},    {"arrsm", nullptr},    {"arrsfl", nullptr},
    {"arrgfit", nullptr},  {"arrsfi", nullptr},   {"arrrr", nullptr},    {"arrsp", nullptr},
    {"arrgrvr", nullptr},  {"arrsrvr", nullptr},  {"arcgs", nullptr},    {"arigdidr", nullptr},
    {"ariis", nullptr},    {"arignp", nullptr},   {"arcgacis", nullptr}, {"arigmcf", nullptr},
    {"ariguuid", nullptr}, {"arritq", nullptr},   {"arrdtq", nullptr},   {"arie", nullptr},
    {"arigai", nullptr},   {"arigav", nullptr},   {"arigdid", nullptr},  {"arighid", nullptr},
    {"arigm", nullptr},    {"arigmn", nullptr},   {"arigosn", nullptr},  {"arigosv", nullptr},
    {"arigkv", nullptr},   {"arigmid", nullptr},  {"aricsturie", nullptr}, {"aracs", nullptr},
    {nullptr, nullptr},
};
static_assert(sizeof(g_BuiltinExtensions) / sizeof(g_BuiltinExtensions[0]) == 33, "32 keys and the end pair");

// The table lookups walk. It can point to a swapped-in table, while PLSetExtensionFunction writes
// to the built-in one regardless.
std::atomic<const PLExtensionPair*> g_Extensions{g_BuiltinExtensions};

// Written by the API at any time, read by the tracking code: relaxed atomics.
std::atomic<int32_t> g_EyewearDisplayType{0};
std::atomic<int32_t> g_EyewearStereo{0};

// The eyewear stand-in of tests: set and read on any thread, so atomics.
using PLSensorFunction = int32_t (*)();
std::atomic<bool> g_EyewearStandIn{false};
// Index i belongs to kStandInSensorKeys[i]; PLSetEyewearStandInForTests fills the slots in that
// same order, so the three places must change together.
std::atomic<PLSensorFunction> g_StandInSensors[3] = {};
const char* const kStandInSensorKeys[3] = {"arpse", "arpso", "arpsc"};

PLExtensionFunction FindStandInSensor(const char* key)
{
    if (!g_EyewearStandIn.load(std::memory_order_acquire))
        return nullptr;
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(key, kStandInSensorKeys[i]) == 0)
            return reinterpret_cast<PLExtensionFunction>(g_StandInSensors[i].load(std::memory_order_acquire));
    return nullptr;
}

// The walk ends at the first pair without a key or without a function, so a filled pair is found
// only when the pairs before it are filled too. It stores no error; the callers choose the code.
PLExtensionFunction FindExtension(const char* key)
{
    for (const PLExtensionPair* pair = g_Extensions.load(std::memory_order_acquire);
         pair->key != nullptr && pair->function != nullptr; ++pair)
    {
        if (std::strcmp(pair->key, key) == 0)
            return pair->function;
    }
    return nullptr;
}
}

void PLStoreLastError(int32_t code)
{
    pthread_mutex_lock(&g_LastErrorMutex);
    g_LastError = code;
    pthread_mutex_unlock(&g_LastErrorMutex);
}

// The constant -1 lets a caller store the code and return failure in one statement.
int PLReportFailure(int32_t code)
{
    PLStoreLastError(code);
    return -1;
}

// Reading also clears the code, under one lock, so a stored failure is handed to one reader and a
// second call answers kPLErrorNone unless something failed in between.
int32_t PLGetLastError()
{
    pthread_mutex_lock(&g_LastErrorMutex);
    const int32_t code = g_LastError;
    g_LastError = kPLErrorNone;
    pthread_mutex_unlock(&g_LastErrorMutex);
    return code;
}

// Codes from 10 up are not stored as given: 9 is kept and answers 0, while 10 leaves
// kPLErrorInvalidHandle and answers -1.
int PLSetLastError(int32_t code)
{
    if (code >= 10)
    {
        PLStoreLastError(kPLErrorInvalidHandle);
        return -1;
    }
    PLStoreLastError(code);
    return 0;
}

// The strings are constants owned by the layer, so the caller must not free them. An unknown id
// gives null and an out-of-range error.
const char* PLGetString(int32_t id)
{
    switch (id)
    {
    case kPLStringVendor:
        return "Brantoll";
    case kPLStringVersion:
        return "0.8";
    case kPLStringExtensions:
        return kExtensionList;
    default:
        PLStoreLastError(kPLErrorOutOfRange);
        return nullptr;
    }
}

PLExtensionFunction PLGetExtensionFunction(const char* key)
{
    PLExtensionFunction function = key != nullptr ? FindExtension(key) : nullptr;
    if (function == nullptr && key != nullptr)
        function = FindStandInSensor(key);
    if (function == nullptr)
        PLStoreLastError(kPLErrorInvalidArgument);
    return function;
}

int PLSetExtensionFunction(const char* key, PLExtensionFunction function)
{
    if (key != nullptr)
    {
        // Stops at the null key only, not at a null function, because the pairs to be filled start
        // out without one. Passing a null function empties a pair again.
        for (PLExtensionPair* pair = g_BuiltinExtensions; pair->key != nullptr; ++pair)
        {
            if (std::strcmp(pair->key, key) == 0)
            {
                pair->function = function;
                return 0;
            }
        }
    }
    PLStoreLastError(kPLErrorInvalidArgument);
    return -1;
}

// The table is kept by pointer, so it must outlive its use and end with a null pair. Null brings
// back the built-in table, and the previous one is returned for restoring.
const PLExtensionPair* PLSwapExtensionTable(const PLExtensionPair* table)
{
    return g_Extensions.exchange(table != nullptr ? table : g_BuiltinExtensions, std::memory_order_acq_rel);
}

int32_t PLGetSurfaceOrientation()
{
    if (std::strstr(kExtensionList, "AR_EXT_BX_VRIX") == nullptr)
        return 0;
    PLExtensionFunction function = FindExtension("arrgrvr");
    if (function == nullptr)
    {
        PLStoreLastError(kPLErrorNotSupported);
        return 0;
    }
    // The table holds a generic function type; what is registered under this key must really take
    // no arguments and return int32_t.
    return reinterpret_cast<int32_t (*)()>(function)();
}

// Passes on the four codes 0x10005012 to 0x10005015 and turns anything else, such as the 0 of a
// missing function, into kPLSurfaceRotationNone. An error stored by the inner call stays stored.
int32_t PLGetSurfaceOrientationChecked()
{
    const int32_t rotation = PLGetSurfaceOrientation();
    if (rotation >= 0x10005012 && rotation <= 0x10005015)
        return rotation;
    return kPLSurfaceRotationNone;
}

int PLGetCpuFeatures(int32_t* features)
{
    if (features == nullptr)
    {
        PLStoreLastError(kPLErrorNotSupported);
        return -1;
    }
    *features = 3;
    return 0;
}

int PLGetScreenSize(int32_t*)
{
    PLStoreLastError(kPLErrorNotSupported);
    return -1;
}

namespace
{
// The configuration document a test places (none by default, as on the phone).
struct ConfigurationLocation
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // a leaf
    bool set = false;
    char folder[1024] = {};
    char fileName[256] = {};
    int32_t isResource = 0;
};
ConfigurationLocation g_ConfigurationLocation;

bool CopyText(char* out, uint32_t size, const char* text)
{
    // The length excludes the terminator, so a 256-byte buffer takes at most 255 characters.
    // Longer text is refused whole, with nothing written.
    const size_t length = std::strlen(text);
    if (out == nullptr || length >= size)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}
}

int PLGetConfigurationLocation(char* folder, uint32_t folderSize, char* fileName, uint32_t fileNameSize,
                               int32_t* isResource)
{
    ConfigurationLocation& location = g_ConfigurationLocation;
    pthread_mutex_lock(&location.lock);
    // The copies run in order and stop at the first refusal, so the folder may already be written
    // when the file name does not fit. The outputs count only when the answer is 0.
    const bool ok = location.set && CopyText(folder, folderSize, location.folder) &&
                    CopyText(fileName, fileNameSize, location.fileName) && isResource != nullptr;
    if (ok)
        *isResource = location.isResource;
    pthread_mutex_unlock(&location.lock);
    return ok ? 0 : -1;
}

void PLSetConfigurationLocationForTests(const char* folder, const char* fileName, int32_t isResource)
{
    ConfigurationLocation& location = g_ConfigurationLocation;
    pthread_mutex_lock(&location.lock);
    // The strict comparisons leave room for the terminators, which is what lets the strcpy calls
    // below fit. A null or overlong text unsets the location, and the old text is then no longer
    // read.
    location.set = folder != nullptr && fileName != nullptr && std::strlen(folder) < sizeof location.folder &&
                   std::strlen(fileName) < sizeof location.fileName;
    if (location.set)
    {
        std::strcpy(location.folder, folder);
        std::strcpy(location.fileName, fileName);
        location.isResource = isResource;
    }
    pthread_mutex_unlock(&location.lock);
}

int PLEyewearSetDisplayType(void*, int32_t displayType)
{
    g_EyewearDisplayType.store(displayType, std::memory_order_relaxed);
    // Stereo was granted for the previous display type, so a new type has to ask for it again.
    g_EyewearStereo.store(0, std::memory_order_relaxed);
    return 0;
}

int32_t PLMatchDisplay(const char*, int32_t displayCode)
{
    PLEyewearSetDisplayType(nullptr, displayCode);
    return g_EyewearStandIn.load(std::memory_order_acquire) && displayCode >= 1 && displayCode <= 4 ? 1 : 0;
}

void PLSetEyewearStandInForTests(const PLEyewearStandIn* standIn)
{
    g_StandInSensors[0].store(standIn != nullptr ? standIn->sensorAvailable : nullptr, std::memory_order_release);
    g_StandInSensors[1].store(standIn != nullptr ? standIn->sensorOpen : nullptr, std::memory_order_release);
    g_StandInSensors[2].store(standIn != nullptr ? standIn->sensorClose : nullptr, std::memory_order_release);
    // Stored last with release order, so a lookup that sees the flag raised also sees the
    // functions stored before it.
    g_EyewearStandIn.store(standIn != nullptr, std::memory_order_release);
}

int32_t PLEyewearIsStereo()
{
    return g_EyewearStereo.load(std::memory_order_relaxed);
}

int32_t PLEyewearSetStereo(int32_t flag)
{
    if (flag == 1)
    {
        // Turning stereo on needs display type 1 or 2. With type 3 the call answers 0 and leaves
        // the flag as it was.
        const int32_t type = g_EyewearDisplayType.load(std::memory_order_relaxed);
        if (type != 1 && type != 2)
            return 0;
    }
    g_EyewearStereo.store(flag, std::memory_order_relaxed);
    return 1;
}

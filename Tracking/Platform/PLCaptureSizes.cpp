/*
 * Collects 64-bit values with their names under integer keys, and registers this store and the
 * camera functions with the platform's module and extension tables. Adding a pair finds or appends
 * the record for its key, then grows that record's two parallel arrays by one. Lookups hand out
 * the stored record itself, so a result lives only until the next clear. Running out of memory
 * while growing a record empties the whole store.
 */
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"

// The registry: a null-terminated list of key records, absent (null) outside
// PLCaptureSizeRegistryInit .. PLCaptureSizeRegistryDeinit. Used by the kit's
// start-up code one call at a time, so it has no lock.
namespace
{
PLCaptureSizeRecord** g_Registry = nullptr;

size_t RecordCount()
{
    size_t count = 0;
    while (g_Registry != nullptr && g_Registry[count] != nullptr)
        ++count;
    return count;
}

// Only names below count are freed. The count rises once a pair is complete, so a slot grown for a
// pair that then failed is not read.
void FreeRecord(PLCaptureSizeRecord* record)
{
    if (record == nullptr)
        return;
    if (record->names != nullptr)
        for (uint32_t i = 0; i < record->count; ++i)
            PLFree(record->names[i]);
    PLFree(record->names);
    PLFree(record->values);
    PLFree(record);
}

PLCaptureSizeRecord* FindRecord(int32_t key)
{
    for (size_t i = 0; g_Registry != nullptr && g_Registry[i] != nullptr; ++i)
        if (g_Registry[i]->key == key)
            return g_Registry[i];
    return nullptr;
}
}

int PLCaptureSizeRegistryInit()
{
    if (g_Registry != nullptr)
        return 0;
    g_Registry = static_cast<PLCaptureSizeRecord**>(PLMalloc(sizeof(PLCaptureSizeRecord*)));
    if (g_Registry == nullptr)
        return -1;
    g_Registry[0] = nullptr;
    return 0;
}

int PLCaptureSizeRegistryAdd(const uint64_t* value, const char* name, int32_t key)
{
    if (value == nullptr || name == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    // Adding works even before the module's init hook has run, since the list is made here on
    // demand.
    if (g_Registry == nullptr && PLCaptureSizeRegistryInit() != 0)
        return -1;
    PLCaptureSizeRecord* record = FindRecord(key);
    if (record == nullptr)
    {
        record = static_cast<PLCaptureSizeRecord*>(PLMalloc(sizeof(PLCaptureSizeRecord)));
        if (record == nullptr)
        {
            PLCaptureSizeRegistryClear();
            return -1;
        }
        *record = PLCaptureSizeRecord{0, nullptr, nullptr, key};
        const size_t count = RecordCount();
        // Room for the present records, the new one and the terminator: with 3 records the list
        // grows to 5 slots, the record goes to index 3 and the null to index 4.
        auto* grown = static_cast<PLCaptureSizeRecord**>(
            PLRealloc(g_Registry, sizeof(PLCaptureSizeRecord*) * (count + 2)));
        if (grown == nullptr)
        {
            // A record the list cannot hold would be unreachable: it goes.
            FreeRecord(record);
            return -1;
        }
        g_Registry = grown;
        g_Registry[count] = record;
        g_Registry[count + 1] = nullptr;
    }
    auto* values = static_cast<uint64_t*>(PLRealloc(record->values, sizeof(uint64_t) * (record->count + 1)));
    if (values == nullptr)
    {
        PLCaptureSizeRegistryClear();
        return -1;
    }
    // Stored at once: the old block is gone after a successful realloc, so a later failure must
    // find the new one through the record to free it.
    record->values = values;
    auto* names = static_cast<char**>(PLRealloc(record->names, sizeof(char*) * (record->count + 1)));
    if (names == nullptr)
    {
        PLCaptureSizeRegistryClear();
        return -1;
    }
    record->names = names;
    const size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(PLMalloc(length));
    if (copy == nullptr)
    {
        PLCaptureSizeRegistryClear();
        return -1;
    }
    std::memcpy(copy, name, length);
    record->values[record->count] = *value;
    record->names[record->count] = copy;
    ++record->count;
    return 0;
}

// Gives null for an unknown key. A later add to the same key can move the arrays, so callers must
// not keep values or names across it.
const PLCaptureSizeRecord* PLCaptureSizeRegistryFind(int32_t key)
{
    return FindRecord(key);
}

void PLCaptureSizeRegistryClear()
{
    for (size_t i = 0; g_Registry != nullptr && g_Registry[i] != nullptr; ++i)
        FreeRecord(g_Registry[i]);
    PLFree(g_Registry);
    g_Registry = nullptr;
}

int PLCaptureSizeRegistryDeinit()
{
    PLCaptureSizeRegistryClear();
    return 0;
}

void PLInstallCameraHooks()
{
    PLSetModuleHooks(PLModule::Camera, PLModuleHooks{&PLCameraInit, &PLCameraPostInit, &PLCameraDeinit});
    PLSetModuleHooks(PLModule::CaptureSizes,
                     PLModuleHooks{&PLCaptureSizeRegistryInit, nullptr, &PLCaptureSizeRegistryDeinit});
    PLSetExtensionFunction("arcgacis", reinterpret_cast<PLExtensionFunction>(&PLCameraGetSizeList));
    PLSetExtensionFunction("aracs", reinterpret_cast<PLExtensionFunction>(&PLCaptureSizeRegistryAdd));
}

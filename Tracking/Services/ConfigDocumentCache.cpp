#include "Tracking/Services/ConfigDocumentCache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Services/ServiceHandlers.h"

namespace VRIX
{
namespace
{
// The whole of a regular file of at most kConfigDocumentMaxBytes; null when
// it is missing, empty or larger.
SmartPtr<KitMemoryBuffer> ReadWhole(const StoragePath& path, uint64_t limit)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    const uint64_t size = file->size();
    SmartPtr<KitMemoryBuffer> bytes;
    if (size > 0 && size <= limit)
    {
        SmartPtr<KitMemoryBuffer> read(new KitMemoryBuffer(size, 16));
        if (read->data() != nullptr && file->read(read->data(), size) == size)
            bytes = read;
    }
    file->close();
    KitInputFile::destroy(file);
    return bytes;
}

int64_t NowMilliseconds()
{
    // The clock in microseconds, cut to whole milliseconds.
    return static_cast<int64_t>(GetEpochTime() * 1000000.0) / 1000;
}
}

int32_t ConfigFileSource::loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out)
{
    SmartPtr<KitMemoryBuffer> bytes = ReadWhole(m_Path, kConfigDocumentMaxBytes);
    if (!bytes || !out.pushBack(ConfigDocument(bytes.get(), kind, stage)))
        return 2;
    return 0;
}

ConfigDocumentCache::ConfigDocumentCache(const KitString& root, ServiceMessageFactory* factory)
    : m_Root(root), m_Factory(factory)
{
}

KitString ConfigDocumentCache::pathOf(const char* prefix, uint32_t kind) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%u", prefix, kind);
    KitString path(m_Root);
    if (path.empty() || path.c_str()[path.length() - 1] != '/')
        path.append(KitString("/"));
    path.append(KitString(name));
    return path;
}

int32_t ConfigDocumentCache::load(uint32_t kind, uint32_t stage, SmartPtr<KitMemoryBuffer>& out)
{
    out = nullptr;
    if (stage != kStageReceived)
        return 2;
    KitLockGuard<KitMutex> guard(m_Lock);
    out = ReadWhole(StoragePath(pathOf("somedata", kind), kStorageFull), kConfigDocumentMaxBytes);
    return out ? 0 : 1;
}

int32_t ConfigDocumentCache::loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out)
{
    SmartPtr<KitMemoryBuffer> bytes;
    const int32_t status = load(kind, stage, bytes);
    if (status != 0)
        return status;
    return out.pushBack(ConfigDocument(bytes.get(), kind, stage)) ? 0 : 1;
}

bool ConfigDocumentCache::replaceFile(const KitString& path, const void* bytes, uint64_t length)
{
    KitString part(path);
    part.append(KitString(".part"));
    StorageManager& storage = StorageManager::instance();
    KitOutputFile* file = storage.createFile(StoragePath(part, kStorageFull), 2);
    if (file == nullptr)
        return false;
    const bool whole = file->write(bytes, length) == length;
    KitOutputFile::destroy(file);
    if (whole && std::rename(part.c_str(), path.c_str()) == 0)
        return true;
    storage.removeFile(StoragePath(part, kStorageFull));
    return false;
}

bool ConfigDocumentCache::storeDownloaded(const ConfigDocument& document)
{
    const KitMemoryBuffer* payload = document.payload.get();
    if (document.stage != kStageReceived || payload == nullptr || payload->size() == 0 ||
        payload->size() > kConfigDocumentMaxBytes)
        return false;
    if (m_Factory != nullptr && document.kind >= 1 && document.kind <= 3)
    {
        // Read outside the lock: processing takes the keys' and settings'
        // locks. A profile or analytics document that does not verify and
        // read never replaces the one in use.
        ConfigRecords records;
        if (!ProcessConfigDocument(*m_Factory, document, records))
            return false;
        if (!records.profiles.empty() && refreshPeriod() == kPeriodUnknown)
        {
            // Days in 64 bits (a rate past 24 days overflows 32); none or a
            // negative rate expires at once.
            const int64_t rate = records.profiles[0]->refreshRate;
            const int64_t period = rate > 0 ? rate * 86400000 : 0;
            KitLockGuard<KitMutex> guard(m_Lock);
            if (m_Period == kPeriodUnknown)
                m_Period = period;
        }
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!replaceFile(pathOf("somedata", document.kind), payload->data(), payload->size()))
        return false;  // the old expiry stays with the old document
    if (m_Period == kNeverExpires)
        return true;
    const int64_t expiry = (m_Period == kPeriodUnknown ? 0 : m_Period) + NowMilliseconds();
    return replaceFile(pathOf("ts", document.kind), &expiry, sizeof expiry);
}

bool ConfigDocumentCache::isExpired(uint32_t kind)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Period == kNeverExpires)
        return false;
    SmartPtr<KitMemoryBuffer> stamp = ReadWhole(StoragePath(pathOf("ts", kind), kStorageFull), sizeof(int64_t));
    if (!stamp || stamp->size() != sizeof(int64_t))
        return true;
    int64_t expiry = 0;
    std::memcpy(&expiry, stamp->data(), sizeof expiry);
    // An expiry of now has passed: a period of 0 expires at once.
    return expiry <= NowMilliseconds();
}

int64_t ConfigDocumentCache::refreshPeriod()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Period;
}

void ConfigDocumentCache::setRefreshPeriod(int64_t milliseconds)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Period = milliseconds;
}

void ConfigDocumentCache::accept(const ConfigDocument& document)
{
    storeDownloaded(document);
}

void ConfigDocumentCache::storeCheckTime(KitTimestamp checked)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_LastCheck = checked;
}

KitTimestamp ConfigDocumentCache::lastCheck()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_LastCheck;
}
}

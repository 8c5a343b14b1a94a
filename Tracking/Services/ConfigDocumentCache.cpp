#include "Tracking/Services/ConfigDocumentCache.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/CloudRecoConfig.h"

namespace VRIX
{
ConfigDocumentCache::ConfigDocumentCache(const KitString& root) : m_Root(root) {}

KitString ConfigDocumentCache::pathOf(uint32_t kind) const
{
    char name[32];
    std::snprintf(name, sizeof name, "somedata%u", kind);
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
    KitInputFile* file = StorageManager::instance().openFile(StoragePath(pathOf(kind), kStorageFull), 0);
    if (file == nullptr)
        return 1;
    const uint64_t size = file->size();
    int32_t status = 1;
    if (size > 0 && size <= kConfigDocumentMaxBytes)
    {
        SmartPtr<KitMemoryBuffer> bytes(new KitMemoryBuffer(size, 16));
        if (bytes->data() != nullptr && file->read(bytes->data(), size) == size)
        {
            out = bytes;
            status = 0;
        }
    }
    file->close();
    KitInputFile::destroy(file);
    return status;
}

bool ConfigDocumentCache::storeDownloaded(uint32_t kind, const KitMemoryBuffer* payload)
{
    if (payload == nullptr || payload->size() == 0 || payload->size() > kConfigDocumentMaxBytes)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    // Written beside the document and renamed over it: a reader of the same
    // folder (another client, a later run) never finds it truncated or half
    // written, and a write that fails keeps the previous document.
    const KitString path = pathOf(kind);
    KitString part(path);
    part.append(KitString(".part"));
    StorageManager& storage = StorageManager::instance();
    KitOutputFile* file = storage.createFile(StoragePath(part, kStorageFull), 2);
    if (file == nullptr)
        return false;
    const bool whole = file->write(payload->data(), payload->size()) == payload->size();
    KitOutputFile::destroy(file);
    if (whole && std::rename(part.c_str(), path.c_str()) == 0)
        return true;
    storage.removeFile(StoragePath(part, kStorageFull));
    return false;
}

void ConfigDocumentCache::accept(const ServiceMessage& message)
{
    storeDownloaded(static_cast<uint32_t>(message.kind), message.payload.get());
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

SmartPtr<CloudRecoConfig> ReadCloudRecoDocument(const KitMemoryBuffer& payload)
{
    TiXmlDocument* document = ParseXmlText(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (document == nullptr)
        return nullptr;
    SmartPtr<CloudRecoConfig> config;
    const TiXmlElement* root = document->FirstChildElement("VRIXRecoConfig");
    double version = 0;
    if (root != nullptr && root->Attribute("version", &version) != nullptr)
    {
        SmartPtr<CloudRecoConfig> made(new CloudRecoConfig());
        made->version = static_cast<float>(version);
        int timeout = 0;
        if (root->Attribute("timeout", &timeout) != nullptr)
            made->timeout = timeout;
        bool ok = true;
        for (const TiXmlElement* child = root->FirstChildElement(); child != nullptr && ok;
             child = child->NextSiblingElement())
        {
            if (std::strcmp(child->Value(), "RecoService") != 0)
                continue;  // the client's parameters join with their reader
            CloudRecoConfigEntry entry;
            entry.identifier = 1;  // a valid set
            entry.name = KitString("DEFAULT");
            const char* base = child->Attribute("base");
            entry.value = KitString(base != nullptr ? base : "");
            ok = made->setEntry(entry);
        }
        if (ok)
            config = made;
    }
    DeleteXmlDocument(&document);
    return config;
}
}

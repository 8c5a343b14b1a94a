#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/ServiceHandlers.h"

// Typed configuration objects pulled out of a document source (the cache,
// a file, the database, a request's answers): each document goes through
// the handler the factory makes for it, and the objects it yields are handed
// out most recent first before the next document is read.
namespace VRIX
{
// One object: a device profile, an analytics configuration or a
// recognition configuration.
struct ConfigObject
{
    SmartPtr<DeviceProfile> profile;
    SmartPtr<CloudRecoConfig> recognition;
    bool isAnalytics = false;
    AnalyticsConfig analytics;
};

class ConfigObjectReader
{
public:
    // Neither is owned.
    ConfigObjectReader(ConfigDocumentSource* source, ServiceMessageFactory* factory)
        : m_Source(source), m_Factory(factory)
    {
    }
    // The source's documents of the kind and stage, queued for reading; the
    // source's status (no source: 1).
    int32_t prepare(uint32_t kind, uint32_t stage);
    // True with a source and a factory when a document or an object waits.
    bool hasNext() const;
    // The next object; false when there is none (no source or factory, no
    // document left, or a refused document).
    bool next(ConfigObject& out);

private:
    ConfigDocumentSource* m_Source;
    ServiceMessageFactory* m_Factory;
    KitVector<ConfigDocument> m_Documents;
    uint64_t m_NextDocument = 0;
    KitVector<ConfigObject> m_Queue;
};
}

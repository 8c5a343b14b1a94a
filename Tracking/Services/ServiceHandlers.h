#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Services/RemoteConfig.h"

// The handlers the message factory makes, and the document store the HTTP
// client tells of every message, in their least forms: each handler keeps its
// own copy of the message it was made from (the documents' parsing joins them
// in place).
namespace VRIX
{
class ServiceMessageHandler : public ServiceHandler
{
public:
    using Kind = ServiceMessageFactory::Handler;
    ServiceMessageHandler(Kind kind, const ServiceMessage& message) : m_Kind(kind), m_Message(message) {}

    Kind kind() const { return m_Kind; }
    const ServiceMessage& message() const { return m_Message; }

private:
    Kind m_Kind;
    ServiceMessage m_Message;  // a copy: the caller's message may go first
};

// The analytics-configuration document handler keeps its own settings. It
// is also counted, so the services' readers may hold it past the factory's
// owner (a plain delete of one nobody holds stays allowed: the count starts
// at 0).
class AnalyticsConfigDocumentHandler : public ServiceMessageHandler, public KitRefCounted
{
public:
    explicit AnalyticsConfigDocumentHandler(const ServiceMessage& message)
        : ServiceMessageHandler(ServiceMessageFactory::kAnalyticsConfigDocument, message)
    {
    }
    // The name of the document it reads, a new string each call.
    virtual KitString documentName() const { return KitString("AnalyticsConfig"); }
    AnalyticsConfig settings;
};

// The type-3 handler reaches the factory that made it.
class TypeThreeHandler : public ServiceMessageHandler
{
public:
    TypeThreeHandler(const ServiceMessage& message, ServiceMessageFactory& factory)
        : ServiceMessageHandler(ServiceMessageFactory::kTypeThree, message), m_Factory(factory)
    {
    }
    ServiceMessageFactory& factory() const { return m_Factory; }

private:
    ServiceMessageFactory& m_Factory;
};

// The listener of the services' requests: the newest message of each type and
// the time of the last check that found nothing new. Locked: completions
// arrive on the transport's threads.
class ServiceDocumentStore : public ServiceMessageListener
{
public:
    void accept(const ServiceMessage& message) override;
    void storeCheckTime(KitTimestamp checked) override;

    // The newest message of the type (false when none came).
    bool latest(int32_t type, ServiceMessage& out);
    KitTimestamp lastCheck();

private:
    KitMutex m_Lock;
    KitVector<ServiceMessage> m_Messages;
    KitTimestamp m_LastCheck;
};

// Installs the handlers' constructors in the message factory.
void InstallServiceMessageHandlers();
}

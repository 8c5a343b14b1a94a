#include "Tracking/Services/ServiceHandlers.h"

namespace VRIX
{
namespace
{
template<ServiceMessageHandler::Kind kind>
ServiceHandler* MakeHandler(const ServiceMessage& message, ServiceMessageFactory&)
{
    return new ServiceMessageHandler(kind, message);
}

ServiceHandler* MakeAnalyticsDocument(const ServiceMessage& message, ServiceMessageFactory&)
{
    return new AnalyticsConfigDocumentHandler(message);
}

ServiceHandler* MakeTypeThree(const ServiceMessage& message, ServiceMessageFactory& factory)
{
    return new TypeThreeHandler(message, factory);
}
}

void ServiceDocumentStore::accept(const ServiceMessage& message)
{
    KitLockGuard<KitMutex> lock(m_Lock);
    for (ServiceMessage& held : m_Messages)
        if (held.type == message.type)
        {
            held = message;
            return;
        }
    m_Messages.pushBack(message);
}

void ServiceDocumentStore::storeCheckTime(KitTimestamp checked)
{
    KitLockGuard<KitMutex> lock(m_Lock);
    m_LastCheck = checked;
}

bool ServiceDocumentStore::latest(int32_t type, ServiceMessage& out)
{
    KitLockGuard<KitMutex> lock(m_Lock);
    for (const ServiceMessage& held : m_Messages)
        if (held.type == type)
        {
            out = held;
            return true;
        }
    return false;
}

KitTimestamp ServiceDocumentStore::lastCheck()
{
    KitLockGuard<KitMutex> lock(m_Lock);
    return m_LastCheck;
}

void InstallServiceMessageHandlers()
{
    using F = ServiceMessageFactory;
    F::setConstructor(F::kDeviceProfileDocument, &MakeHandler<F::kDeviceProfileDocument>);
    F::setConstructor(F::kDeviceProfileUpdate, &MakeHandler<F::kDeviceProfileUpdate>);
    F::setConstructor(F::kAnalyticsConfigDocument, &MakeAnalyticsDocument);
    F::setConstructor(F::kAnalyticsConfigUpdate, &MakeHandler<F::kAnalyticsConfigUpdate>);
    F::setConstructor(F::kTypeThree, &MakeTypeThree);
    F::setConstructor(F::kCloudRecoConfigDocument, &MakeHandler<F::kCloudRecoConfigDocument>);
    F::setConstructor(F::kCloudRecoConfigUpdate, &MakeHandler<F::kCloudRecoConfigUpdate>);
}
}

#include "Tracking/Services/CloudRecoConfig.h"

#include "Tracking/Base/KitLocks.h"

namespace VRIX
{
namespace
{
// Never destroyed: a worker may make a default record while the process ends.
struct AddressSetting
{
    KitMutex lock;
    KitString address;
};

AddressSetting& Setting()
{
    static AddressSetting* setting = new AddressSetting();
    return *setting;
}
}

void SetRecoServiceAddress(const char* address)
{
    AddressSetting& setting = Setting();
    KitLockGuard<KitMutex> guard(setting.lock);
    setting.address = KitString(address != nullptr ? address : "");
}

KitString RecoServiceAddress()
{
    AddressSetting& setting = Setting();
    KitLockGuard<KitMutex> guard(setting.lock);
    return setting.address;
}

void makeDefaultRecoConfig(RecoClientParameters& record)
{
    record = RecoClientParameters();
    record.base = RecoServiceAddress();
}

CloudRecoConfig::~CloudRecoConfig()
{
    for (const auto& pair : m_Records)
        delete pair.value;
}

KitString CloudRecoConfig::typeName() const { return KitString("CloudRecoConfig"); }

bool CloudRecoConfig::setRecord(const RecoClientParameters& record)
{
    RecoClientParameters* const* held = m_Records.find(record.name.c_str());
    if (held != nullptr)
    {
        **held = record;
        return true;
    }
    RecoClientParameters* copy = new RecoClientParameters(record);
    if (!m_Records.set(record.name, copy))
    {
        delete copy;
        return false;
    }
    return true;
}

const RecoClientParameters* CloudRecoConfig::record(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    RecoClientParameters* const* held = m_Records.find(name);
    return held != nullptr ? *held : nullptr;
}

RecoClientParameters* CloudRecoConfig::record(const char* name)
{
    return const_cast<RecoClientParameters*>(static_cast<const CloudRecoConfig*>(this)->record(name));
}

RecoClientParameters* CloudRecoConfig::createRecoConfig(const char* name)
{
    const RecoClientParameters* held = record(name);
    return held != nullptr ? new RecoClientParameters(*held) : nullptr;
}

bool CloudRecoConfig::hasParameters(const char* name) const
{
    const RecoClientParameters* held = record(name);
    return held != nullptr && held->valid != 0;
}

SmartPtr<CloudRecoConfig> CloudRecoConfig::copy() const
{
    SmartPtr<CloudRecoConfig> made(new CloudRecoConfig());
    made->version = version;
    made->timeout = timeout;
    for (const auto& pair : m_Records)
        if (!made->setRecord(*pair.value))
            return nullptr;
    return made;
}
}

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

void makeDefaultRecoConfig(RecoConfigRecord& record)
{
    record = RecoConfigRecord();
    record.base = RecoServiceAddress();
}

CloudRecoConfig::~CloudRecoConfig()
{
    for (const auto& pair : m_Records)
        delete pair.value;
}

KitString CloudRecoConfig::typeName() const { return KitString("CloudRecoConfig"); }

bool CloudRecoConfig::setRecord(const RecoConfigRecord& record)
{
    RecoConfigRecord* const* held = m_Records.find(record.name.c_str());
    if (held != nullptr)
    {
        **held = record;
        return true;
    }
    RecoConfigRecord* copy = new RecoConfigRecord(record);
    if (!m_Records.set(record.name, copy))
    {
        delete copy;
        return false;
    }
    return true;
}

const RecoConfigRecord* CloudRecoConfig::record(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    RecoConfigRecord* const* held = m_Records.find(name);
    return held != nullptr ? *held : nullptr;
}

RecoConfigRecord* CloudRecoConfig::record(const char* name)
{
    return const_cast<RecoConfigRecord*>(static_cast<const CloudRecoConfig*>(this)->record(name));
}

RecoConfigRecord* CloudRecoConfig::createRecoConfig(const char* name)
{
    const RecoConfigRecord* held = record(name);
    return held != nullptr ? new RecoConfigRecord(*held) : nullptr;
}
}

#include "Runtime/CloudWebServices/CloudWebServicesManager.h"

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
void UpdateCloudWebServices()
{
    if (CloudWebServicesManager* manager = GetCloudWebServicesManagerPtr())
        manager->Update();
}

void ReleaseAllCloudHandlers()
{
    if (CloudWebServicesManager* manager = GetCloudWebServicesManagerPtr())
        manager->ReleaseAll();
}
}

IMPLEMENT_REGISTER_CLASS(CloudWebServicesManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CloudWebServicesManager)

template<class TransferFunction>
void CloudWebServicesManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void CloudWebServicesManager::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GetPlayerLoopCallbacks().slots[kCloudWebServicesUpdate] = &UpdateCloudWebServices;
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    if (!callbacks.list17.IsRegistered(&ReleaseAllCloudHandlers))
        callbacks.list17.Register(&ReleaseAllCloudHandlers);
    if (!callbacks.list1.IsRegistered(&ReleaseAllCloudHandlers))
        callbacks.list1.Register(&ReleaseAllCloudHandlers);
}

void CloudWebServicesManager::Update()
{
    ++m_UpdateCount;
    for (auto it = m_UpdateList.begin(); it != m_UpdateList.end();)
    {
        ICloudServiceHandler* handler = *it;
        // A handler's update may remove handlers: step on first.
        ++it;
        if (handler->HandlerFrameUpdate())
            m_UpdateList.remove(handler);
    }
}

void CloudWebServicesManager::ReleaseAll()
{
    // Releasing takes a handler out of the update list, not out of the map.
    const std::map<int32_t, ICloudServiceHandler*> handlers = m_Handlers;
    for (const auto& entry : handlers)
        entry.second->Release();
}

void CloudWebServicesManager::RemoveHandler(int32_t key, ICloudServiceHandler* handler)
{
    m_Handlers.erase(key);
    m_UpdateList.remove(handler);
}

void CloudWebServicesManager::CleanupBeforeDelete()
{
    // Another manager of the class may have taken the context entry meanwhile.
    if (GetManagerFromContext(kCloudWebServicesManager) == this ||
        GetManagerFromContext(kCloudWebServicesManager) == nullptr)
    {
        GetPlayerLoopCallbacks().slots[kCloudWebServicesUpdate] = nullptr;
        GetGlobalCallbacks().list17.Unregister(&ReleaseAllCloudHandlers);
        GetGlobalCallbacks().list1.Unregister(&ReleaseAllCloudHandlers);
    }
    Super::CleanupBeforeDelete();
}

CloudWebServicesManager* GetCloudWebServicesManagerPtr()
{
    return static_cast<CloudWebServicesManager*>(GetManagerFromContext(kCloudWebServicesManager));
}

#include "Runtime/CloudWebServices/CloudWebServicesManager.h"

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
}

void CloudWebServicesManager::CleanupBeforeDelete()
{
    // Another manager of the class may have taken the context entry meanwhile.
    if (GetManagerFromContext(kCloudWebServicesManager) == this ||
        GetManagerFromContext(kCloudWebServicesManager) == nullptr)
        GetPlayerLoopCallbacks().slots[kCloudWebServicesUpdate] = nullptr;
    Super::CleanupBeforeDelete();
}

CloudWebServicesManager* GetCloudWebServicesManagerPtr()
{
    return static_cast<CloudWebServicesManager*>(GetManagerFromContext(kCloudWebServicesManager));
}

/*
 * Registers the manager base classes, clears the context entries of a manager being deleted,
 * transfers managers that have no fields of their own, and passes frame and quit events to two
 * networking managers. Those events go through the manager context, so a manager whose entry was
 * cleared is no longer called.
 */
#include "Runtime/BaseClasses/GameManager.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(GameManager, nullptr, nullptr, nullptr)
IMPLEMENT_REGISTER_CLASS(GlobalGameManager, nullptr, nullptr, nullptr)
IMPLEMENT_REGISTER_CLASS(LevelGameManager, nullptr, nullptr, nullptr)

void GameManager::CleanupBeforeDelete()
{
    // The search does not stop at the first match, because several entries may point at one
    // manager.
    ManagerContext& context = GetManagerContext();
    for (int i = 0; i < kManagerCount; ++i)
        if (context.m_Managers[i] == this)
            context.m_Managers[i] = nullptr;
    Object::CleanupBeforeDelete();
}

// A manager class without fields of its own is described by its base's root.
void GlobalGameManager::VirtualRedirectTransfer(TypeTreeTransfer& transfer)
{
    // The root bears the class's name, but only Object's fields go inside it.
    transfer.BeginField(CommonString(Base), "GlobalGameManager", this, kNoTransferFlags);
    Object::Transfer(transfer);
    transfer.EndField();
}

void GlobalGameManager::VirtualRedirectTransfer(ConvertingReadTransfer& transfer)
{
    // The cast limits the read to Object's fields, matching the description above.
    ConvertingReadObject(static_cast<Object&>(*this), "GlobalGameManager", transfer);
}

void LevelGameManager::VirtualRedirectTransfer(TypeTreeTransfer& transfer)
{
    transfer.BeginField(CommonString(Base), "LevelGameManager", this, kNoTransferFlags);
    Object::Transfer(transfer);
    transfer.EndField();
}

void LevelGameManager::VirtualRedirectTransfer(ConvertingReadTransfer& transfer)
{
    ConvertingReadObject(static_cast<Object&>(*this), "LevelGameManager", transfer);
}

void CallManagersFrameUpdate()
{
    // The cast below relies on both entries holding GameManager objects.
    for (int index : {kNetworkManager, kMasterServerInterface})
        if (Object* manager = GetManagerFromContext(index))
            static_cast<GameManager*>(manager)->FrameUpdate();
}

void CallManagersOnPlayerQuit()
{
    for (int index : {kNetworkManager, kMasterServerInterface})
        if (Object* manager = GetManagerFromContext(index))
            static_cast<GameManager*>(manager)->OnPlayerQuit();
}

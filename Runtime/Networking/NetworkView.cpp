#include "Runtime/Networking/NetworkView.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

using namespace orvex::raknet;

IMPLEMENT_REGISTER_CLASS(NetworkView, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NetworkView)

namespace
{
// The identifier's stored fields are kept apart from the other fields.
constexpr TransferMetaFlags kViewIDMetaFlags = 0x10;
constexpr float kPositionDelta = 0.00001f;
constexpr float kRotationDelta = 0.0001f;

// Grows bits to slot + 1 when needed; true when it grew.
bool GrowTo(std::vector<bool>& bits, int slot)
{
    if (static_cast<size_t>(slot) < bits.size())
        return false;
    bits.resize(static_cast<size_t>(slot) + 1, false);
    return true;
}
}

NetworkView::NetworkView(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_SyncNode(this), m_AllViewsNode(this)
{
}

NetworkView::~NetworkView() = default;

template<class TransferFunction>
void NetworkView::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_StateSynchronization, "m_StateSynchronization");
    transfer.Transfer(m_Observed, "m_Observed");
    transfer.Transfer(m_ViewID, "m_ViewID", kViewIDMetaFlags);
}

void NetworkView::CleanupBeforeDelete()
{
    m_SyncNode.RemoveFromList();
    m_AllViewsNode.RemoveFromList();
    Super::CleanupBeforeDelete();
}

void NetworkView::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager != nullptr)
        manager->AddAllNetworkView(*this);
    if (IsActive())
        SetupSceneViewID();
    // A view saved in a level carries the prefix of the level it came from.
    if ((mode & 1) != 0 && m_ViewID.m_Type == 1 && manager != nullptr)
        m_ViewID.SetLevelPrefix(static_cast<uint32_t>(manager->GetLevelPrefix()));
}

void NetworkView::SetupSceneViewID()
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (IsWorldPlaying() || manager == nullptr)
        return;
    if (m_ViewID == NetworkViewID())
    {
        manager->NetInfoLog(GetInstanceID(), "Allocating scene view ID to new object");
        m_ViewID = manager->AllocateSceneViewID();
    }
    else
        manager->ValidateSceneViewID(*this);
}

void NetworkView::Reset()
{
    Super::Reset();
    GameObject* object = GetGameObjectPtr();
    if (m_Observed.IsNull() || static_cast<Component*>(m_Observed) == nullptr)
        if (object != nullptr)
            m_Observed = object->GetTransformComponent();
}

void NetworkView::AddToManager()
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager != nullptr)
        manager->AddNetworkView(*this);
}

void NetworkView::RemoveFromManager()
{
    m_SyncNode.RemoveFromList();
}

void NetworkView::SetStateSynchronization(int mode)
{
    m_StateSynchronization = mode;
    // An enabled view moves to the list its new mode belongs to.
    if (m_SyncNode.IsInList())
        AddToManager();
}

void NetworkView::SetViewID(const NetworkViewID& id)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
    {
        m_ViewID = id;
        return;
    }
    manager->NetFullLog(GetInstanceID(), "Assigning a view ID: old view ID '%s', new view ID '%s'\n",
                        m_ViewID.ToString().c_str(), id.ToString().c_str());
    const NetworkPlayer owner = manager->GetNetworkViewIDOwner(id);
    if (owner == manager->GetPlayerID())
        m_OwnerAddress = manager->GetPlayerAddress();
    else if (manager->IsServer())
        m_OwnerAddress = manager->GetSystemAddressFromIndex(owner);
    else
        m_OwnerAddress.binaryAddress = 0;
    m_Scope.resize(manager->GetPlayerSlots().size(), true);
    m_ViewID = id;
}

void NetworkView::SetScope(int slot, bool inScope)
{
    if (slot < 0)
        return;
    const bool grown = GrowTo(m_Scope, slot);
    m_Scope[static_cast<size_t>(slot)] = inScope;
    if (NetworkManager* manager = GetNetworkManagerPtr())
        manager->NetInfoLog(GetInstanceID(), grown ? "New scope index %d is now %s scope for %s"
                                                   : "Scope index %d is now %s scope for %s",
                            slot, inScope ? "in" : "out of", m_ViewID.ToString().c_str());
}

bool NetworkView::CheckScope(int slot)
{
    if (slot < 0)
        return false;
    if (static_cast<size_t>(slot) < m_Scope.size())
        return m_Scope[static_cast<size_t>(slot)];
    SetScope(slot, true);
    return true;
}

void NetworkView::SetInitialStateSent(int slot, bool sent)
{
    if (slot < 0)
        return;
    if (!GrowTo(m_InitialStateSent, slot))
        if (NetworkManager* manager = GetNetworkManagerPtr())
            manager->NetInfoLog(GetInstanceID(), "Initial state being sent to index %d", slot);
    m_InitialStateSent[static_cast<size_t>(slot)] = sent;
}

bool NetworkView::GetInitialStateSent(int slot) const
{
    return slot >= 0 && static_cast<size_t>(slot) < m_InitialStateSent.size() &&
           m_InitialStateSent[static_cast<size_t>(slot)];
}

void NetworkView::ForgetPeers()
{
    m_InitialStateSent.clear();
    m_OwnerAddress.binaryAddress = 0;
}

NetworkView::PackResult NetworkView::Pack(NetworkStatePacker& packer, const NetworkMessageInfo&)
{
    Component* observed = m_Observed;
    if (observed == nullptr)
        return kNothingToPack;
    if (Transform* transform = dynamic_cast<Transform*>(observed))
    {
        Vector3f position = transform->GetLocalPosition();
        Quaternionf rotation = transform->GetLocalRotation();
        Vector3f scale = transform->GetLocalScale();
        packer.Serialize(position, kPositionDelta);
        packer.Serialize(rotation, kRotationDelta);
        packer.Serialize(scale, kPositionDelta);
        if (packer.IsReading() && packer.IsReadComplete())
            transform->SetLocalTRS(position, Normalize(rotation), scale);
        return kPacked;
    }
    return kUnsupported;
}

void NetworkView::SendState(const SystemAddress& target, bool broadcast)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    std::vector<SystemAddress> updates;
    std::vector<SystemAddress> initials;
    const bool client = manager->IsClient();
    for (const PlayerRecord& player : manager->GetPlayerList())
    {
        const bool addressed = broadcast ? player.address != target : player.address == target;
        if (!client && (!addressed || (player.sendGroups & (1u << (m_Group & 31))) == 0))
            continue;
        if (!CheckScope(player.scopeSlot))
            continue;
        if (GetInitialStateSent(player.scopeSlot))
            updates.push_back(player.address);
        else
        {
            initials.push_back(player.address);
            SetInitialStateSent(player.scopeSlot, true);
        }
    }
    if (!updates.empty())
        SendStateMessage(updates, NetworkManager::kStateUpdate, m_StateSynchronization == kReliableDeltaCompressed);
    if (!initials.empty())
        SendStateMessage(initials, NetworkManager::kStateInitial, true);
    manager->NetFullLog(GetInstanceID(), "Sending generic state update, broadcast %s, view ID '%s'\n",
                        broadcast ? "on" : "off", m_ViewID.ToString().c_str());
}

void NetworkView::SendStateMessage(const std::vector<SystemAddress>& targets, uint8_t identifier, bool reliable)
{
    NetworkManager& manager = *GetNetworkManagerPtr();
    BitStream stream;
    stream.WriteNetworkOrder(static_cast<uint8_t>(ID_TIMESTAMP));
    stream.WriteNetworkOrder(static_cast<uint64_t>(GetTime()));
    stream.WriteNetworkOrder(identifier);
    m_ViewID.Write(stream);
    NetworkMessageInfo info;
    info.viewID = m_ViewID;
    const bool update = identifier == NetworkManager::kStateUpdate;
    const bool record = m_StateSynchronization == kReliableDeltaCompressed;
    dynamic_array<uint8_t> fresh;
    PackResult result;
    bool changed;
    {
        // An update packs against what was last sent; an initial state in full.
        NetworkStatePacker packer = update && record
            ? NetworkStatePacker(&stream, &fresh, m_LastSentState.data(), static_cast<int32_t>(m_LastSentState.size()), false)
            : NetworkStatePacker(&stream, record ? &fresh : nullptr, false);
        result = Pack(packer, info);
        changed = packer.HasChanged();
    }
    if (result == kUnsupported)
    {
        Component* observed = m_Observed;
        manager.NetErrorLog(GetInstanceID(),
                            "Network View synchronization of  %s is not supported. Pack the state manually from a script.",
                            observed->GetClassName());
        return;
    }
    if (result == kNothingToPack || (update && !changed))
        return;
    for (const SystemAddress& target : targets)
        if (!manager.GetPeer().Send(&stream, HIGH_PRIORITY, reliable ? RELIABLE_ORDERED : UNRELIABLE_SEQUENCED, 0,
                                    target, false))
            manager.NetErrorLog(GetInstanceID(), update ? "Failed to send state update" : "Failed to send initial update");
    if (record)
        m_LastSentState = std::move(fresh);
}

void NetworkView::ReceiveState(BitStream& stream, const NetworkMessageInfo& info, uint8_t identifier)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    const bool record = m_StateSynchronization == kReliableDeltaCompressed;
    if (identifier == NetworkManager::kStateInitial)
    {
        m_InitialStateReceived = true;
        m_LastReceivedState.clear();
    }
    else if (!m_InitialStateReceived && record)
    {
        manager->NetErrorLog(GetInstanceID(),
                             "Received state update for view ID %s but no initial state has ever been sent. Ignoring message.\n",
                             m_ViewID.ToString().c_str());
        return;
    }
    dynamic_array<uint8_t> fresh;
    PackResult result;
    {
        // An initial state comes in full; a reliable update against the last one.
        NetworkStatePacker packer = !record ? NetworkStatePacker(&stream, true)
            : identifier == NetworkManager::kStateInitial
            ? NetworkStatePacker(&stream, &fresh, true)
            : NetworkStatePacker(&stream, &fresh, m_LastReceivedState.data(),
                                 static_cast<int32_t>(m_LastReceivedState.size()), true);
        result = Pack(packer, info);
    }
    if (result == kUnsupported)
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                         "Network View synchronization error. Received packet but the observed class is not supported "
                         "as a synchronization type");
    else if (result == kNothingToPack)
        LogMessageFormat(kLogModeLog, "", __LINE__, GetInstanceID(),
                         "Receiving state for an object whose network view exists but the observed object no longer exists");
    manager->NetFullLog(GetInstanceID(), "Received state update for view ID %s\n", m_ViewID.ToString().c_str());
    m_LastReceivedState = std::move(fresh);
}

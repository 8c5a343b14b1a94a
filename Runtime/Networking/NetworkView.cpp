/*
 * Keeps one component of a game object in step across peers and carries script calls made by name
 * between them. SendState sorts the players into those due an update and those still due a full
 * state, SendStateMessage packs the component once per message, and ReceiveState runs the same
 * Pack with a reading packer. Under reliable delta compression the last sent and last received
 * states are the base of the next update, so both ends have to start from a full initial state.
 * Script calls leave through SendRPC or SendRPCToPlayer, arrive in ScriptRPCHandler and end in
 * InvokeLocally, which hands them to one process-wide hook.
 */
#include "Runtime/Networking/NetworkView.h"

#include <algorithm>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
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
// Also goes with scales and with both rigidbody velocities, so a change here affects more than
// positions.
constexpr float kPositionDelta = 0.00001f;
constexpr float kRotationDelta = 0.0001f;
constexpr float kAnimationDelta = 0.01f;
// Classes observed by number: their modules live above this one.
constexpr int kRigidbodyClassID = 54;
constexpr int kAnimationClassID = 111;

int DefaultInvocation(const RPCInvocation&)
{
    return 0;
}
// Never null, since SetRPCInvocationHook puts the default back for a null hook; callers invoke it
// unchecked.
RPCInvocationHook g_InvocationHook = &DefaultInvocation;

// Every unread bit of from, appended to to.
void AppendRest(BitStream& to, BitStream& from)
{
    const uint64_t bits = from.GetNumberOfUnreadBits();
    if (bits == 0)
        return;
    // Rounded up to whole bytes: 13 unread bits need (13 + 7) / 8 = 2 bytes.
    std::vector<uint8_t> rest((bits + 7) / 8);
    // With false, a partial last byte stays left-aligned, which is the layout the write below
    // expects. The two flags must match or the last few bits would shift.
    from.ReadBits(rest.data(), bits, false);
    to.WriteBits(rest.data(), bits, false);
}

// Copies from the start of from's data and leaves its read position alone, so the same arguments
// can be appended to several streams. Null or empty arguments add nothing.
void AppendAll(BitStream& to, const BitStream* from)
{
    if (from != nullptr && from->GetNumberOfBitsUsed() > 0)
        to.WriteBits(from->GetData(), from->GetNumberOfBitsUsed(), false);
}

// Grows bits to slot + 1 when needed; true when it grew.
bool GrowTo(std::vector<bool>& bits, int slot)
{
    if (static_cast<size_t>(slot) < bits.size())
        return false;
    // Slots skipped over are filled with false: growing from size 2 for slot 5 adds bits 2 to 5 as
    // false, and the caller then sets bit 5.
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
    // The Transfer order and the field names make up the stored layout of the view.
    transfer.Transfer(m_StateSynchronization, "m_StateSynchronization");
    transfer.Transfer(m_Observed, "m_Observed");
    transfer.Transfer(m_ViewID, "m_ViewID", kViewIDMetaFlags);
}

void NetworkView::CleanupBeforeDelete()
{
    // Both nodes point back at this view, so they leave their lists before deletion; otherwise a
    // walk over either list would reach a dead object.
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
    // Comes before the prefix step below, so an identifier allocated here is also given the level
    // prefix when its type is 1.
    if (IsActive())
        SetupSceneViewID();
    // A view saved in a level carries the prefix of the level it came from.
    if ((mode & 1) != 0 && m_ViewID.m_Type == 1 && manager != nullptr)
        m_ViewID.SetLevelPrefix(static_cast<uint32_t>(manager->GetLevelPrefix()));
}

void NetworkView::SetupSceneViewID()
{
    NetworkManager* manager = GetNetworkManagerPtr();
    // Scene identifiers are handed out or checked only while the world is not playing.
    if (IsWorldPlaying() || manager == nullptr)
        return;
    // An identifier equal to a default-constructed one counts as not assigned yet; one that is
    // already set is kept and only validated.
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
    // Covers both an empty reference and one whose component no longer resolves. A component that
    // still exists is left as the observed one.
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
    // Only the sync node is unlinked. The view stays in the list of all views until
    // CleanupBeforeDelete.
    m_SyncNode.RemoveFromList();
}

void NetworkView::SetStateSynchronization(int mode)
{
    // Stored before AddToManager, so the move already sees the new mode. A view in no sync list
    // just keeps the value.
    m_StateSynchronization = mode;
    // An enabled view moves to the list its new mode belongs to.
    if (m_SyncNode.IsInList())
        AddToManager();
}

void NetworkView::SetViewID(const NetworkViewID& id)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    // Without a manager there is no owner or player slot to look up, so the owner address and the
    // scope bits stay as they were.
    if (manager == nullptr)
    {
        m_ViewID = id;
        return;
    }
    manager->NetFullLog(GetInstanceID(), "Assigning a view ID: old view ID '%s', new view ID '%s'\n",
                        m_ViewID.ToString().c_str(), id.ToString().c_str());
    // The owner's address has three outcomes: this peer's own address, the owner's address when
    // this peer is the server, or a binary address of 0 on any other peer.
    const NetworkPlayer owner = manager->GetNetworkViewIDOwner(id);
    if (owner == manager->GetPlayerID())
        m_OwnerAddress = manager->GetPlayerAddress();
    else if (manager->IsServer())
        m_OwnerAddress = manager->GetSystemAddressFromIndex(owner);
    else
        m_OwnerAddress.binaryAddress = 0;
    // Existing bits keep their value and added slots start in scope: one false bit resized for 3
    // slots gives false, true, true. GrowTo differs, as it fills with false.
    m_Scope.resize(manager->GetPlayerSlots().size(), true);
    m_ViewID = id;
}

void NetworkView::SetScope(int slot, bool inScope)
{
    // A negative slot cast to size_t would turn into a huge index, so it is turned away before any
    // cast.
    if (slot < 0)
        return;
    // Has to run before the write below, which indexes the slot unchecked.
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
    // Goes through SetScope so that the answer is stored, which makes this query change the view
    // the first time it sees a slot.
    SetScope(slot, true);
    return true;
}

void NetworkView::SetInitialStateSent(int slot, bool sent)
{
    if (slot < 0)
        return;
    // GrowTo does its work inside the condition, so the slot exists for the assignment below
    // whichever way the test goes.
    if (!GrowTo(m_InitialStateSent, slot))
        if (NetworkManager* manager = GetNetworkManagerPtr())
            manager->NetInfoLog(GetInstanceID(), "Initial state being sent to index %d", slot);
    m_InitialStateSent[static_cast<size_t>(slot)] = sent;
}

bool NetworkView::GetInitialStateSent(int slot) const
{
    // A slot beyond the set answers false, so a player not seen before is due a full initial
    // state.
    return slot >= 0 && static_cast<size_t>(slot) < m_InitialStateSent.size() &&
           m_InitialStateSent[static_cast<size_t>(slot)];
}

void NetworkView::ForgetPeers()
{
    // With the set empty, GetInitialStateSent answers false for every slot, and the next send to
    // any player starts again from a full state.
    m_InitialStateSent.clear();
    m_OwnerAddress.binaryAddress = 0;
}

// One routine serves both directions, so sender and receiver go through the values in the same
// order. Inserting or reordering a Serialize call changes the message format for both ends.
NetworkView::PackResult NetworkView::Pack(NetworkStatePacker& packer, const NetworkMessageInfo& info)
{
    Component* observed = m_Observed;
    if (observed == nullptr)
        return kNothingToPack;
    const int classID = observed->GetClassID();
    if (::IsDerivedFrom(classID, kRigidbodyClassID))
    {
        // Without a physics module there is no body state to send or apply.
        IPhysics* physics = GetIPhysics();
        if (physics == nullptr)
            return kPacked;
        RigidbodyState state;
        // Read from the body even when receiving, so the fields start from its current values
        // before the packer works on them.
        physics->GetRigidbodyState(*observed, state);
        packer.Serialize(state.position, kPositionDelta);
        packer.Serialize(state.rotation, kRotationDelta);
        packer.Serialize(state.velocity, kPositionDelta);
        packer.Serialize(state.angularVelocity, kPositionDelta);
        // Applied only after a complete read, so a message that ends too early leaves the body
        // untouched.
        if (packer.IsReading() && packer.IsReadComplete())
            physics->SetRigidbodyState(*observed, state);
        return kPacked;
    }
    if (Transform* transform = dynamic_cast<Transform*>(observed))
    {
        Vector3f position = transform->GetLocalPosition();
        Quaternionf rotation = transform->GetLocalRotation();
        Vector3f scale = transform->GetLocalScale();
        packer.Serialize(position, kPositionDelta);
        packer.Serialize(rotation, kRotationDelta);
        packer.Serialize(scale, kPositionDelta);
        // The rotation is normalized because the four values come from a message and need not form
        // a unit quaternion.
        if (packer.IsReading() && packer.IsReadComplete())
            transform->SetLocalTRS(position, Normalize(rotation), scale);
        return kPacked;
    }
    if (::IsDerivedFrom(classID, kAnimationClassID))
    {
        IAnimationStateNetworkProvider* provider = GetIAnimationStateNetworkProvider();
        if (provider == nullptr)
            return kPacked;
        // Class 111 is the animation module's Animation (the provider is that
        // module's too); named here only as the provider's argument, so that
        // networking does not link the module.
        Animation& animation = reinterpret_cast<Animation&>(*observed);
        // The count is this peer's own; the peer's bits only fill it.
        const int count = std::max(provider->GetNetworkedStateCount(animation), 0);
        std::vector<NetworkedAnimationState> states(static_cast<size_t>(count));
        // Filled before the loop in both directions: the sender needs the values, and the receiver
        // starts from its own. With a count of 0 the loop is skipped and nothing is serialized.
        provider->GetNetworkedStates(animation, states.data(), count);
        for (NetworkedAnimationState& state : states)
        {
            // Sent as a bool, so any non-zero value comes out of the loop as exactly 1.
            bool enabled = state.enabled != 0;
            packer.Serialize(enabled);
            packer.Serialize(state.weight, kAnimationDelta);
            packer.Serialize(state.time, kAnimationDelta);
            state.enabled = enabled ? 1 : 0;
        }
        if (packer.IsReading() && packer.IsReadComplete())
            provider->SetNetworkedStates(animation, states.data(), count);
        return kPacked;
    }
    if (MonoBehaviour* script = dynamic_cast<MonoBehaviour*>(observed))
    {
        SerializeScriptState(*script, packer, info);
        return kPacked;
    }
    // Reached when the component is not a rigidbody, transform, animation or script; the callers
    // report it as an error.
    return kUnsupported;
}

void NetworkView::SerializeScriptState(MonoBehaviour& script, NetworkStatePacker& packer, const NetworkMessageInfo& info)
{
    GameObject* object = script.GetGameObjectPtr();
    ScriptingObjectPtr instance = script.GetInstance();
    ScriptingMethodPtr method = script.GetMethod(kScriptMethodSerializeNetView);
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    // Returning here serializes nothing, yet Pack still answers kPacked, so an inactive object or
    // a script without the method is not reported as unsupported.
    if (object == nullptr || !object->IsActive() || instance == nullptr || method == nullptr || known == nullptr)
        return;
    ScriptingObjectPtr stream = ScriptingObjectNewOrNull(known->bitStream);
    NetworkStatePacker** field = ScriptingRecordField<NetworkStatePacker>(stream);
    if (field == nullptr)
        return;
    // The stream reaches the packer only for the call: one the script keeps
    // afterwards reaches nothing.
    *field = &packer;
    ScriptingInvocation call(method);
    call.SetObject(instance);
    call.SetObjectInstanceID(script.GetInstanceID());
    call.AddObject(stream);
    // A local copy, because info is const; it lives until after Invoke, so the address handed to
    // the call stays valid.
    NetworkMessageInfo message = info;
    call.AddStructData(&message);
    call.AdjustArgumentCount();
    call.Invoke();
    *field = nullptr;
}

void NetworkView::SendState(const SystemAddress& target, bool broadcast)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    // Reused: the send pass calls this for every view, every interval. The
    // records stay where they are: nothing in the pass changes the players.
    static std::vector<const PlayerRecord*> updates;
    // Both lists are static and so shared by all views. They are cleared on entry, and their
    // pointers are used only until this call returns.
    static std::vector<const PlayerRecord*> initials;
    updates.clear();
    initials.clear();
    // A client skips the address and group tests below and takes every player record it holds,
    // whatever target and broadcast say.
    const bool client = manager->IsClient();
    for (const PlayerRecord& player : manager->GetPlayers())
    {
        // With broadcast, target is the one player left out; without it, the only one let in. The
        // group picks one bit of the player's mask, modulo 32: group 33 tests bit 1.
        const bool addressed = broadcast ? player.address != target : player.address == target;
        if (!client && (!addressed || (player.sendGroups & (1u << (m_Group & 31))) == 0))
            continue;
        // Tested after the address and group filter, because asking about an unknown slot also
        // records it as in scope.
        if (!CheckScope(player.scopeSlot))
            continue;
        if (GetInitialStateSent(player.scopeSlot))
            updates.push_back(&player);
        else
        {
            initials.push_back(&player);
            SetInitialStateSent(player.scopeSlot, true);
        }
    }
    // Updates go before initial states. An initial state replaces m_LastSentState with the current
    // values, so an update packed after it would find nothing changed and would not be sent to the
    // older players.
    if (!updates.empty())
        SendStateMessage(updates, NetworkManager::kStateUpdate, m_StateSynchronization == kReliableDeltaCompressed);
    if (manager->GetDebugLevel() >= 2 && !updates.empty())
        manager->NetFullLog(GetInstanceID(), "Sending generic state update, broadcast %s, view ID '%s'\n",
                            broadcast ? "on" : "off", m_ViewID.ToString().c_str());
    if (!initials.empty())
        SendStateMessage(initials, NetworkManager::kStateInitial, true);
    if (manager->GetDebugLevel() >= 2 && !initials.empty())
        manager->NetFullLog(GetInstanceID(), "Sending generic initial state update, broadcast %s, view ID '%s'\n",
                            broadcast ? "on" : "off", m_ViewID.ToString().c_str());
}

void NetworkView::SendStateMessage(const std::vector<const PlayerRecord*>& targets, uint8_t identifier, bool reliable)
{
    // Not checked for null here: SendState has already returned when there is no manager.
    NetworkManager& manager = *GetNetworkManagerPtr();
    BitStream stream;
    // A client behind the proxy marks its messages for the proxy to pass on.
    if (manager.IsClient() && manager.GetUseProxy())
        stream.WriteNetworkOrder(static_cast<uint8_t>(NetworkManager::kProxiedMessage));
    // RakNet's timestamp form: this byte and the time come before the message's own identifier,
    // followed here by the view identifier and the packed state.
    stream.WriteNetworkOrder(static_cast<uint8_t>(ID_TIMESTAMP));
    stream.WriteNetworkOrder(static_cast<uint64_t>(GetTime()));
    stream.WriteNetworkOrder(identifier);
    m_ViewID.Write(stream);
    NetworkMessageInfo info;
    info.viewID = m_ViewID;
    const bool update = identifier == NetworkManager::kStateUpdate;
    // Decides whether the packed bytes are kept as a base. Only an update in this mode is packed
    // against m_LastSentState; an unreliable view gets neither a base nor a record.
    const bool record = m_StateSynchronization == kReliableDeltaCompressed;
    dynamic_array<uint8_t> fresh;
    PackResult result;
    bool changed;
    {
        // An update packs against what was last sent; an initial state in full.
        NetworkStatePacker packer = update && record
            ? NetworkStatePacker(&stream, &fresh, m_LastSentState.data(), static_cast<int32_t>(m_LastSentState.size()), false)
            : NetworkStatePacker(&stream, record ? &fresh : nullptr, false);
        // The packer holds pointers to stream and fresh, so it lives only in this block and is
        // gone before the stream is sent and fresh is moved.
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
    // An unchanged update is dropped and leaves m_LastSentState alone. An initial state goes out
    // even when nothing changed, since the player has no state yet.
    if (result == kNothingToPack || (update && !changed))
        return;
    // Each delta builds on the one before it, so those must arrive complete and in order.
    // Unreliable updates stand alone, and a late one can be dropped.
    const PacketReliability reliability = reliable ? RELIABLE_ORDERED : UNRELIABLE_SEQUENCED;
    for (const PlayerRecord* target : targets)
    {
        if (!target->relayed)
        {
            if (!manager.GetPeer().Send(&stream, HIGH_PRIORITY, reliability, 0, target->address, false))
                manager.NetErrorLog(GetInstanceID(), update ? "Failed to send state update" : "Failed to send initial update");
            continue;
        }
        // The proxy gets the whole message behind the player's address.
        BitStream relayed;
        NetworkManager::WriteRelayEnvelope(relayed, target->address);
        // Copies whole bytes, so a state ending in the middle of a byte carries its padding bits
        // along.
        relayed.WriteBytes(stream.GetData(), stream.GetNumberOfBytesUsed());
        if (manager.GetDebugLevel() >= 2)
            manager.NetFullLog(GetInstanceID(),
                               update ? "Sending state update relay message through proxy, destination is %s"
                                      : "Sending initial state relay message through proxy, destination is %s",
                               target->address.ToString().c_str());
        if (!manager.GetPeer().Send(&relayed, HIGH_PRIORITY, reliability, 0, manager.GetProxyAddress(), false))
            manager.NetErrorLog(GetInstanceID(),
                                update ? "Failed to send relayed state update" : "Failed to send relayed initial update");
    }
    // Replaced only now because the packer reads the old state while it fills fresh. The view
    // keeps one base for all players, not one for each.
    if (record)
        m_LastSentState = std::move(fresh);
}

void NetworkView::ReceiveState(BitStream& stream, const NetworkMessageInfo& info, uint8_t identifier)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    // The message does not carry the mode, so the packer is chosen by this view's own setting,
    // which has to match the sender's for the bits to be read correctly.
    const bool record = m_StateSynchronization == kReliableDeltaCompressed;
    if (identifier == NetworkManager::kStateInitial)
    {
        // Set only here; it is what lets later reliable updates through.
        m_InitialStateReceived = true;
        m_LastReceivedState.clear();
    }
    else if (!m_InitialStateReceived && record)
    {
        // A reliable update cannot be decoded without its base, so it is refused. An unreliable
        // one passes even with no initial state, as it is packed without a base.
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
    if (manager->GetDebugLevel() >= 2)
        manager->NetFullLog(GetInstanceID(), "Received state update for view ID %s\n", m_ViewID.ToString().c_str());
    // Becomes the base of the next reliable update. In the other modes fresh was never handed to
    // the packer, so this leaves the stored state empty.
    m_LastReceivedState = std::move(fresh);
}

void SetRPCInvocationHook(RPCInvocationHook hook)
{
    g_InvocationHook = hook != nullptr ? hook : &DefaultInvocation;
}

int InvokeScriptCallback(MonoBehaviour& script, const char* name, const NetworkMessageInfo& info)
{
    RPCInvocation call;
    call.gameObject = script.GetGameObjectPtr();
    call.name = name;
    call.viewID = info.viewID;
    // Seconds become milliseconds: 12.5 gives 12500. The unknown time of -1 gives 0.
    call.timestamp = info.timestamp >= 0.0 ? static_cast<Time>(info.timestamp * 1000.0) : 0;
    call.script = &script;
    call.info = &info;
    return g_InvocationHook(call);
}

void NetworkView::WriteRPCHeader(BitStream& stream, int mode) const
{
    m_ViewID.Write(stream);
    // Three bits hold the whole mode: the low two say who is called and the value 4 marks a
    // buffered call. Mode 6 is 4 + 2, so mode & 3 gives 2, all peers.
    const uint8_t modeBits = static_cast<uint8_t>(mode & 7);
    stream.WriteBits(&modeBits, 3, true);
}

void NetworkView::InvokeLocally(const char* name, BitStream& parameters, const SystemAddress& sender, Time timestamp)
{
    RPCInvocation call;
    call.gameObject = GetGameObjectPtr();
    call.name = name;
    call.parameters = &parameters;
    call.sender = sender;
    call.viewID = m_ViewID;
    call.timestamp = timestamp;
    call.view = this;
    g_InvocationHook(call);
}

void NetworkView::SendRPC(const char* name, int mode, const BitStream* arguments)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    // Modes 3 and 7 are refused because a call for one player needs the target bit, which only
    // SendRPCToPlayer writes.
    if (manager == nullptr || (mode & 3) == 3)
        return;
    BitStream stream;
    WriteRPCHeader(stream, mode);
    AppendAll(stream, arguments);
    const Time now = GetTime();
    const SystemAddress self = manager->GetPlayerAddress();
    // A server passes the call on itself. A client sends it to the server alone, and the server's
    // ScriptRPCHandler relays it from there.
    if (manager->IsServer())
        manager->RelayRPC(name, mode, m_ViewID, m_Group, now, self, stream);
    else if (manager->IsClient() &&
             !manager->GetPeer().RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, manager->GetServerAddress(),
                                     false, &now))
        manager->NetErrorLog(GetInstanceID(), "Couldn't send RPC function '%s'\n", name);
    // Mode 0 is the server's own call; 2 and 6 include this peer.
    if ((mode == 0 && manager->IsServer()) || (mode & 3) == 2)
    {
        // A separate stream without the header, because the local invocation expects to start
        // reading at the arguments.
        BitStream local;
        AppendAll(local, arguments);
        InvokeLocally(name, local, self, now);
    }
}

void NetworkView::SendRPCToPlayer(const char* name, NetworkPlayerIndex player, const BitStream* arguments)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    BitStream stream;
    WriteRPCHeader(stream, 3);
    if (manager->IsServer())
    {
        // A clear target bit means the receiver is the one called, so the arguments follow at
        // once.
        stream.Write0();
        AppendAll(stream, arguments);
        manager->SendRPCToPlayer(name, stream, player);
        return;
    }
    // A set target bit asks the server to forward the call, and the player's number follows it as
    // 32 bits.
    stream.Write1();
    stream.WriteNetworkOrder(static_cast<uint32_t>(player));
    AppendAll(stream, arguments);
    const Time now = GetTime();
    if (!manager->GetPeer().RPC(name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, manager->GetServerAddress(), false,
                                &now))
        manager->NetErrorLog(GetInstanceID(), "Couldn't send RPC function '%s'\n", name);
}

void NetworkView::ScriptRPCHandler(RPCParameters* parameters)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr || parameters == nullptr)
        return;
    const char* name = parameters->functionName != nullptr ? parameters->functionName : "";
    // The bits are the sender's: copied to their exact count, every read checked.
    BitStream in;
    // Null or empty input leaves the stream empty, so the identifier read below fails and the call
    // is reported as malformed.
    if (parameters->input != nullptr && parameters->numberOfBitsOfData > 0)
        in.WriteBits(parameters->input, parameters->numberOfBitsOfData, false);
    NetworkViewID viewID;
    uint8_t mode = 0;
    if (!viewID.Read(in) || !in.ReadBits(&mode, 3, true))
    {
        manager->NetErrorLog(0, "Received malformed RPC '%s' from %s", name, parameters->sender.ToString().c_str());
        return;
    }
    manager->NetFullLog(0, "Received RPC '%s'- mode %d - sender %s", name, mode & 3,
                        parameters->sender.ToString().c_str());
    if ((mode & 3) == 3 && in.GetNumberOfUnreadBits() > 0)
    {
        uint8_t target = 0;
        // Reading the bit also moves past it. When it is 0 the code falls through with the stream
        // standing at the arguments.
        in.ReadBits(&target, 1, true);
        if (target != 0)
        {
            uint32_t player = 0;
            if (!in.ReadNetworkOrder(player))
            {
                manager->NetErrorLog(0, "Received malformed RPC '%s' from %s", name,
                                     parameters->sender.ToString().c_str());
                return;
            }
            // Rebuilt with a clear bit in place of the set bit and player number: "1, player 4,
            // arguments" becomes "0, arguments", so the player it reaches runs the call instead of
            // forwarding it.
            BitStream forward;
            viewID.Write(forward);
            forward.WriteBits(&mode, 3, true);
            forward.Write0();
            AppendRest(forward, in);
            // Any peer but the server drops a call meant for another player. In both cases the
            // return below keeps it from running here.
            if (manager->IsServer())
                manager->SendRPCToPlayer(name, forward, static_cast<NetworkPlayer>(player));
            return;
        }
    }
    NetworkView* view = manager->FindView(viewID);
    if (view == nullptr)
    {
        manager->NetErrorLog(0, "Could't invoke RPC function '%s' because the networkView '%s' doesn't exist", name,
                             viewID.ToString().c_str());
        return;
    }
    // The group comes from this peer's own view, not from the message. A disabled group stops the
    // relay as well as the local call.
    if (!manager->GetReceivingEnabled(parameters->sender, view->GetGroup()))
    {
        manager->NetInfoLog(view->GetInstanceID(), "RPC %s is ignored since the group of the network view is disabled.",
                            name);
        return;
    }
    // Relayed before the local invocation, which gets the same stream and may move its read
    // position. The original sender and time are passed on, not this peer's.
    manager->RelayRPC(name, mode, viewID, view->GetGroup(), parameters->remoteTimestamp, parameters->sender, in);
    view->InvokeLocally(name, in, parameters->sender, parameters->remoteTimestamp);
}

void NetworkView::RegisterScriptRPC(const char* name)
{
    // Every name shares one handler, which tells the calls apart by the function name in its
    // parameters. Without a manager nothing is registered.
    if (NetworkManager* manager = GetNetworkManagerPtr())
        manager->RegisterRPC(name, &NetworkView::ScriptRPCHandler);
}

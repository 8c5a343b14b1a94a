/*
 * Runs one peer of a game session, as server, client or disconnected, over a RakNet peer.
 * NetworkUpdate drives it: each frame it drains received packets through ProcessPacket and
 * Dispatch into the handlers, then sends view state at the send rate. InitializeServer and the
 * connect calls just start a connection; its outcome arrives later as packets, and scripts hear of
 * it through broadcast messages. The player list, the RPC buffer and the view ID allocator are
 * shared by the handlers and emptied or renewed with each session. A server gives out player
 * numbers and view ID batches and relays calls, while a client talks to one address, its server or
 * the proxy.
 */
#include "Runtime/Networking/NetworkManager.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/NatPunchthroughClient.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Networking/ConnectionTester.h"
#include "Runtime/Networking/MasterServerInterface.h"
#include "Runtime/Networking/PingTime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Mono/ScriptRPCRegistration.h"
#include "Runtime/Networking/NetworkViewID.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "Runtime/Utilities/Word.h"

using namespace orvex::raknet;

IMPLEMENT_REGISTER_CLASS(NetworkManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NetworkManager)

template<class TransferFunction>
void NetworkAssetGUID::Transfer(TransferFunction& transfer)
{
    // The four words travel in this same order when NetworkInstantiate writes a prefab's GUID into
    // a payload and InstantiateFromPayload reads it back, so the index in each name is also the
    // position on the wire.
    transfer.Transfer(data[0], "data[0]");
    transfer.Transfer(data[1], "data[1]");
    transfer.Transfer(data[2], "data[2]");
    transfer.Transfer(data[3], "data[3]");
}
INSTANTIATE_TEMPLATE_TRANSFER(NetworkAssetGUID)

namespace
{
// The batch count a reply can carry: 32 bits each, within what is left.
bool BatchCountFits(uint32_t count, const BitStream& stream)
{
    // The product is formed in 64 bits because it could wrap in 32: a count of 134217728 times 32
    // is exactly 2^32, which would become 0 and pass. With 64 unread bits, 2 passes and 3 does
    // not.
    return static_cast<uint64_t>(count) * 32 <= stream.GetNumberOfUnreadBits();
}

// The message's fields begin after its identifier: byte 1, or byte 10 behind
// the time-stamp prefix.
void SkipIdentifier(BitStream& stream, const Packet& packet)
{
    // Offsets are in bits. A plain message has 1 identifier byte, so 8. A time-stamped one has the
    // stamp's identifier, 8 bytes of time and the real identifier, so 10 bytes or 80 bits. The
    // length test comes first so that a short packet is not taken for a stamped one.
    stream.SetReadOffset(packet.length >= 10 && packet.data[0] == ID_TIMESTAMP ? 80 : 8);
}

// A signed 32-bit value in network order; false (value unchanged) past the end.
bool ReadInt(BitStream& stream, int32_t& value)
{
    uint32_t raw;
    if (!stream.ReadNetworkOrder(raw))
        return false;
    value = static_cast<int32_t>(raw);
    return true;
}

void WriteInt(BitStream& stream, int32_t value)
{
    stream.WriteNetworkOrder(static_cast<uint32_t>(value));
}

// The input manager lives above this library: the player says how to ask it.
bool (*g_QuitRequested)() = nullptr;

std::string AddressText(const SystemAddress& address)
{
    return address.ToString();
}
}

// Just the debug level, the send rate and the GUID-to-prefab table are serialized here. The
// reverse table, m_PrefabToAsset, is derived from the last of these, and OnAfterLoad has to
// rebuild it after a load.
template<class TransferFunction>
void NetworkManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DebugLevel, "m_DebugLevel");
    transfer.Transfer(m_Sendrate, "m_Sendrate");
    transfer.Transfer(m_AssetToPrefab, "m_AssetToPrefab");
}

// The peer and the punch-through plug-in are created in the initializer list because the body uses
// both at once: ResetServiceSettings detaches the plug-in from the peer, and Disconnect shuts the
// peer down and puts the session fields into their disconnected state.
NetworkManager::NetworkManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Peer(std::make_unique<RakPeerInterface>()),
      m_NatPunchthrough(std::make_unique<NatPunchthroughClient>())
{
    m_Peer->SetOccasionalPing(true);
    // These four names are the wire names of the internal calls. The strings must equal the ones
    // passed to RPC elsewhere in this file, on both ends of a connection, or the receiving peer
    // finds no handler for them.
    m_Peer->RegisterAsRemoteProcedureCall("__RPCRequestViewIDBatch", &RPCRequestViewIDBatch);
    m_Peer->RegisterAsRemoteProcedureCall("__RPCReceiveViewIDBatch", &RPCReceiveViewIDBatch);
    m_Peer->RegisterAsRemoteProcedureCall("__RPCNetworkDestroy", &RPCNetworkDestroy);
    m_Peer->RegisterAsRemoteProcedureCall("__RPCNetworkInstantiate", &RPCNetworkInstantiate);
    ResetServiceSettings();
    Disconnect(0, true);
}

// Puts NAT, proxy, facilitator and tester settings back to their defaults, for the constructor and
// for a quit. A binaryAddress of 0 marks an address as not set: InitializeServer and
// ConnectThroughProxy then resolve the default proxy host, while ConnectThroughNat and
// TestConnection refuse to start. Session state is left to ResetDisconnectedState.
void NetworkManager::ResetServiceSettings()
{
    SetUseNat(false);
    m_NatTargetGUID = RakNetGUID();
    m_WaitingForInternalTargets = false;
    m_RelayPort = 0;
    m_ConnectionTester.reset();
    m_TesterStatus = -1;
    m_TesterAddress = SystemAddress();
    m_TesterAddress.binaryAddress = 0;
    m_TesterAddress.port = kDefaultTesterPort;
    m_UseProxy = false;
    m_ProxyPassword.clear();
    m_ProxyAddress = SystemAddress();
    m_ProxyAddress.binaryAddress = 0;
    m_ProxyAddress.port = kDefaultProxyPort;
    m_UseNat = false;
    m_FacilitatorAddress = SystemAddress();
    m_FacilitatorAddress.binaryAddress = 0;
    m_FacilitatorAddress.port = kDefaultFacilitatorPort;
    m_PreviousFacilitatorAddress = SystemAddress();
    m_PreviousMasterServerAddress = SystemAddress();
}

NetworkManager::~NetworkManager()
{
    // Joins the ping thread before members are destroyed, since m_PingThread is one of them. The
    // peer can already be null here, because CleanupBeforeDelete releases it, hence the test
    // below.
    m_PingThread.WaitForExit(false);
    // The plug-in goes first: the peer must not keep it.
    if (m_Peer)
        m_Peer->DetachPlugin(m_NatPunchthrough.get());
}

// Ends the work that needs other objects while they still exist: the ping thread is joined, queued
// pings give back the reference QueuePing took, and the peer is shut down and freed. Afterwards
// m_Peer is null, and methods such as NetworkUpdate, which use it unchecked, must not be called.
void NetworkManager::CleanupBeforeDelete()
{
    m_PingThread.WaitForExit(false);
    for (PingTime* record : m_PingQueue)
        record->Release();
    m_PingQueue.clear();
    if (m_Peer)
        m_Peer->Shutdown(0);
    m_Peer.reset();
    Super::CleanupBeforeDelete();
}

void NetworkManager::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Rebuilt from nothing on each load, so entries of an earlier table do not linger.
    // NetworkInstantiate looks prefabs up here by instance ID. If two GUIDs name the same prefab,
    // the one visited last is kept.
    m_PrefabToAsset.clear();
    for (const auto& entry : m_AssetToPrefab)
        m_PrefabToAsset[entry.second.GetInstanceID()] = entry.first;
}

// ---- logging and broadcasts

namespace
{
// A message is written when the debug level has reached the needed one: 0 for errors, 1 for
// information, 2 for full detail. At level 1, for example, NetFullLog is silent. The text is
// formatted after that test, but the callers' arguments, such as AddressText, are evaluated
// regardless.
void LogAtLevel(int debugLevel, int needed, int mode, int instanceID, const char* format, va_list args)
{
    if (debugLevel < needed)
        return;
    const std::string text = FormatV(format, args);
    LogMessage(text.c_str(), 0, "", 0, mode, instanceID);
}
}

void NetworkManager::NetErrorLog(int contextInstanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevel(m_DebugLevel, 0, kLogModeError, contextInstanceID, format, args);
    va_end(args);
}

void NetworkManager::NetInfoLog(int contextInstanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevel(m_DebugLevel, 1, kLogModeLog, contextInstanceID, format, args);
    va_end(args);
}

void NetworkManager::NetFullLog(int contextInstanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevel(m_DebugLevel, 2, kLogModeLog, contextInstanceID, format, args);
    va_end(args);
}

void NetworkManager::BroadcastNetworkMessage(const MessageIdentifier& message)
{
    MessageData data;
    SendMessageToAllActiveGameObjects(message, data);
}

// The meaning of the number depends on the message: a player number for connects and disconnects,
// a RakNet message identifier or a negative code such as -5 for failures, and 0, -1 or -2 for a
// server's initialization.
void NetworkManager::BroadcastNetworkMessage(const MessageIdentifier& message, int32_t argument)
{
    MessageData data;
    data.SetData(argument, MessageIdentifier::kParameterInt);
    SendMessageToAllActiveGameObjects(message, data);
}

// ---- the frame

void NetworkManager::QueuePing(PingTime* record)
{
    // The queue owns one reference per record. NetworkUpdate gives it back if the ping thread
    // cannot be started, and CleanupBeforeDelete does so for records that were still waiting.
    record->Retain();
    m_PingQueue.push_back(record);
}

// One frame of networking, in a fixed order: time-outs, the connection tester, the next ping,
// received packets, then outgoing state. Receiving before sending means that state sent this frame
// already reflects what arrived.
void NetworkManager::NetworkUpdate()
{
    if (m_WaitingForInternalTargets && NetworkServicesTime() - m_InternalPingTime > 5.0)
    {
        // Cleared before the broadcast so that the failure is reported once, and so that a script
        // which answers the message by calling PingInternalTargets again keeps the flag that call
        // sets.
        m_WaitingForInternalTargets = false;
        NetErrorLog(0, "Unable to connect internally to NAT target(s), no response.");
        BroadcastNetworkMessage(kMessageOnFailedToConnect, -5);
    }
    if (m_ConnectionTester)
        m_TesterStatus = m_ConnectionTester->Update(*this);
    if (!m_PingQueue.empty() && !m_PingThread.IsRunning())
    {
        // Joins the ping that ended before the next one starts on the same object.
        m_PingThread.WaitForExit(false);
        // One ping runs at a time, and the rest wait their turn in the queue, one start per frame
        // at most. The record leaves the queue here, so CleanupBeforeDelete will not release it a
        // second time.
        PingTime* record = m_PingQueue.front();
        m_PingQueue.pop_front();
        m_PingThread.SetPriority(2);
        if (!m_PingThread.Run(&PingThreadEntry, record))
            record->Release();
    }
    // While the message queue is paused nothing is fetched from the peer. A null packet also skips
    // the loop below, whereas the sending part of the frame still runs.
    m_Packet = nullptr;
    if (m_MessageQueueRunning)
        m_Packet = m_Peer->ReceiveIgnoreRPC();
    while (m_Packet != nullptr)
    {
        Packet* packet = m_Packet;
        ProcessPacket(packet);
        // The packet's memory goes back to the peer once its handlers have returned, so a handler
        // that needs the data later must copy it, as RelayRPC does for buffered calls.
        m_Peer->DeallocatePacket(packet);
        // Tested after each packet because the handler just run may have paused the queue, for
        // instance from a script. The remaining packets are then left for the frame in which it
        // runs again.
        if (!m_MessageQueueRunning)
        {
            m_Packet = nullptr;
            break;
        }
        m_Packet = m_Peer->ReceiveIgnoreRPC();
    }

    if (m_Peer->IsActive())
    {
        const TimeManager* time = GetTimeManagerPtr();
        const double now = time != nullptr ? time->GetRealtime() : 0.0;
        // With a send rate of 15 the gap is 1/15 s, about 0.067 s. The last send time is set to
        // now and not moved on by one gap, so a frame that comes 0.5 s late sends once and does
        // not catch up with a burst. A rate of 0 turns state sending off, and the test for it also
        // guards the division.
        if (m_Sendrate > 0.0f && now > m_LastSendTime + 1.0 / m_Sendrate && !m_Players.empty())
        {
            SendViewsState();
            m_LastSendTime = now;
        }
        std::this_thread::yield();
    }
}

void NetworkManager::SendViewsState()
{
    // A server sends every view to all but its owner; a client only the
    // views it owns, to the server.
    for (auto it = m_Sources.begin(); it != m_Sources.end();)
    {
        // The iterator moves on before the view is used, so that a view which leaves the list
        // while sending does not take the loop's position with it.
        NetworkView& view = *it->GetData();
        ++it;
        // The manager-wide group mask is applied here, before the role is looked at. Groups wrap
        // at 32 as in GroupBit, so group 33 shares bit 1 with group 1.
        if ((m_SendingEnabled & (1u << (view.GetGroup() & 31))) == 0)
            continue;
        if (m_PeerType == kServer)
            view.SendToAllButOwner();
        else if (m_PeerType == kClient && WasViewIdAllocatedByMe(view.GetViewID()))
            view.SendState(m_ServerAddress, false);
    }
}

// A view goes into one of two lists by whether it synchronizes state. SendViewsState walks
// m_Sources alone, so views in the other list cost nothing per frame, while FindView and
// ValidateSceneViewID search both.
void NetworkManager::AddNetworkView(NetworkView& view)
{
    (view.GetStateSynchronization() != 0 ? m_Sources : m_NonSyncSources).push_back(view.GetSyncNode());
}

// Turns a view ID from the wire into the local view, or logs an error and returns null, which
// callers must handle. A cached answer is checked first; failing that, both lists are walked and
// the hit is remembered. The cache is emptied when it outgrows twice the listed views plus 64:
// with 10 views, at more than 84 entries.
NetworkView* NetworkManager::FindView(const NetworkViewID& id)
{
    // Every state message looks its view up: the last answer for an
    // identifier is kept by instance ID, and believed only while that view
    // still exists, is enabled in a list and still has the identifier.
    const ViewKey key{id.m_LevelPrefix, id.m_ID, id.m_Type};
    const auto known = m_ViewIndex.find(key);
    if (known != m_ViewIndex.end())
        if (NetworkView* view = dynamic_cast<NetworkView*>(FindLoadedObject(known->second)))
            if (view->GetSyncNode().IsInList() && view->GetViewID() == id)
                return view;
    for (NetworkViewList* list : {&m_Sources, &m_NonSyncSources})
        for (ListNode<NetworkView>& node : *list)
            if (node.GetData()->GetViewID() == id)
            {
                // Entries of views long gone are dropped now and then.
                if (m_ViewIndex.size() > 2 * (m_Sources.size_slow() + m_NonSyncSources.size_slow()) + 64)
                    m_ViewIndex.clear();
                m_ViewIndex[key] = node.GetData()->GetInstanceID();
                return node.GetData();
            }
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "View ID %s not found during lookup. Strange behaviour may occur",
                     id.ToString().c_str());
    return nullptr;
}

// Returns one more than the highest scene ID in use: with 3 and 7 taken the next is 8, and gaps
// are not filled. With no scene views it gives 1, which leaves 0 free to mean an unset ID. It
// looks at m_AllNetworkViews, so views that are in neither sending list are counted too.
NetworkViewID NetworkManager::AllocateSceneViewID()
{
    uint32_t highest = 0;
    for (ListNode<NetworkView>& node : m_AllNetworkViews)
    {
        const NetworkViewID& id = node.GetData()->GetViewID();
        if (id.m_Type == 1 && id.m_ID > highest)
            highest = id.m_ID;
    }
    return NetworkViewID::MakeSceneID(highest + 1);
}

// Gives the view a new scene ID if its own is of another type, is 0, or is also held by another
// listed view. Of two views with the same ID just the one passed in changes, so the other keeps
// the ID that references may rely on.
void NetworkManager::ValidateSceneViewID(NetworkView& view)
{
    const NetworkViewID id = view.GetViewID();
    bool valid = id.m_Type == 1 && id.m_ID != 0;
    for (NetworkViewList* list : {&m_Sources, &m_NonSyncSources})
        for (ListNode<NetworkView>& node : *list)
            if (node.GetData() != &view && node.GetData()->GetViewID() == id)
                valid = false;
    if (valid)
        return;
    LogMessageFormat(kLogModeLog, "", __LINE__, view.GetInstanceID(), "Fixing invalid scene view ID %s",
                     id.ToString().c_str());
    view.SetViewIDOnly(AllocateSceneViewID());
}

void NetworkManager::ProcessPacket(Packet* packet)
{
    if (packet == nullptr || packet->data == nullptr || packet->length == 0)
        return;
    // The master server's messages on the game peer are its client's.
    if (MasterServerInterface* masterServer = GetMasterServerInterfacePtr())
        if (packet->systemAddress == masterServer->GetMasterServerAddress())
            return masterServer->HandlePacket(packet);
    // The current packet is put back afterwards and not set to null, so a call made while another
    // packet is being handled leaves m_Packet as it found it.
    Packet* previous = m_Packet;
    m_Packet = packet;
    uint8_t identifier = packet->data[0];
    // Behind a time stamp the real identifier is byte 9, after 1 identifier byte and 8 bytes of
    // time. A stamped packet shorter than 10 bytes has no such byte; it keeps ID_TIMESTAMP and
    // ends in Dispatch's default case as unhandled.
    if (identifier == ID_TIMESTAMP && packet->length >= 10)
        identifier = packet->data[9];
    Dispatch(packet, identifier);
    m_Packet = previous;
}

// Logs the reason and tells scripts. The format may hold one %s for the sender or none at all,
// since surplus arguments to a printf-style call are ignored. The error number is passed unchanged
// to the scripts as the message's argument.
void NetworkManager::FailedToConnect(int error, const char* format, const char* senderText)
{
    NetErrorLog(0, format, senderText);
    BroadcastNetworkMessage(kMessageOnFailedToConnect, error);
}

// Sends each message to its handler by identifier. The packet stays owned by NetworkUpdate, and
// the cases return straight away, so nothing after the switch would run for them. A new message
// type needs a case here, and one in OnRelayedMessage too if proxied clients may send it.
void NetworkManager::Dispatch(Packet* packet, uint8_t identifier)
{
    // Formatted only where a message names the sender.
    const auto senderText = [packet] { return AddressText(packet->systemAddress); };
    switch (identifier)
    {
        case ID_INTERNAL_PING: return;
        case ID_RPC:
        {
            if (const char* error = m_Peer->HandleRPCPacket(packet->data, static_cast<int>(packet->length),
                                                            packet->systemAddress))
                NetErrorLog(0, "%s", error);
            return;
        }
        case ID_CONNECTION_REQUEST_ACCEPTED: return OnConnectionAccepted(packet);
        case ID_CONNECTION_ATTEMPT_FAILED:
            return FailedToConnect(
                identifier, "The connection request to %s failed. Are you sure the server can be connected to?",
                senderText().c_str());
        case ID_ALREADY_CONNECTED:
            return FailedToConnect(identifier,
                                   "Failed to connect to %s because this system is already connected. This can occur "
                                   "when the network connection is disconnected too quickly for the remote system to "
                                   "receive the disconnect notification, for example when using Network.Disconnect(0).",
                                   senderText().c_str());
        case ID_NEW_INCOMING_CONNECTION:
            // Tested before the server check: the tester calls back whatever role this peer has,
            // and a client would otherwise close that connection as unwanted.
            if (m_ConnectionTester && packet->systemAddress == m_TesterAddress)
            {
                // The tester reached the game port from outside.
                m_ConnectionTester->ReachedUs();
                m_TesterStatus = m_ConnectionTester->GetStatus();
                return;
            }
            // A server just notes the connection here. The player gets a number, a record and view
            // IDs when its kClientInit message reaches OnNewClient, so a connected system that has
            // not sent one is not yet a player.
            if (IsServer())
                NetInfoLog(0, "New connection established (%s)", senderText().c_str());
            else
            {
                m_Peer->CloseConnection(packet->systemAddress, true);
                NetErrorLog(0, "New incoming connection but not a server.");
            }
            return;
        case ID_NO_FREE_INCOMING_CONNECTIONS:
            return FailedToConnect(identifier, "The system we attempted to connect to is not accepting new connections.",
                                   senderText().c_str());
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST: return OnDisconnection(packet, identifier);
        case ID_RSA_PUBLIC_KEY_MISMATCH:
            return FailedToConnect(identifier,
                                   "We preset an RSA public key which does not match what the system we connected to "
                                   "is using.",
                                   senderText().c_str());
        case ID_CONNECTION_BANNED:
            return FailedToConnect(identifier, "We are banned from the system we attempted to connect to.",
                                   senderText().c_str());
        case ID_INVALID_PASSWORD:
            return FailedToConnect(identifier,
                                   packet->systemAddress == m_ProxyAddress
                                       ? "The proxy server is using a password and has refused our connection "
                                         "because we did not set it correctly."
                                       : "The remote system is using a password and has refused our connection "
                                         "because we did not set the correct password.",
                                   senderText().c_str());
        case ID_MODIFIED_PACKET: NetErrorLog(0, "A packet has been tampered with in transit."); return;
        case ID_PONG: return OnPong(packet);
        case ID_NAT_TARGET_NOT_CONNECTED:
        case ID_NAT_CONNECTION_TO_TARGET_LOST:
        case ID_NAT_PUNCHTHROUGH_FAILED:
        case ID_NAT_PUNCHTHROUGH_SUCCEEDED: return OnPunchthroughResult(packet, identifier);
        case kStateUpdate:
        case kStateInitial: return OnStateUpdate(packet);
        case kServerInitReply: return OnInitializationReply(packet);
        case kRemoveRPCs: return OnRemoveRPCs(packet);
        case kClientInit:
        {
            BitStream in(packet->data, packet->length);
            SkipIdentifier(in, *packet);
            return OnNewClient(packet, in, nullptr);
        }
        case kRelayedMessage: return OnRelayedMessage(packet);
        case kProxyInit: return OnProxyInitReply(packet);
        default: NetErrorLog(0, "Unhandled message %d from %s", identifier, senderText().c_str()); return;
    }
}

// Decides what an accepted connection means by comparing its address with the services in use. A
// NAT client at the facilitator starts punching through, a server at the facilitator just waits,
// and a server at the proxy asks for a relay port. What remains is a client that has reached its
// server or proxy and now introduces itself.
void NetworkManager::OnConnectionAccepted(Packet* packet)
{
    if (m_UseNat && packet->systemAddress == m_FacilitatorAddress && !IsServer())
        return StartPunchthrough(packet);
    if (packet->systemAddress == m_FacilitatorAddress && IsServer())
    {
        NetInfoLog(0, "Connected to facilitator at %s\n", AddressText(packet->systemAddress).c_str());
        return;
    }
    if (packet->systemAddress == m_ProxyAddress && IsServer())
        return StartRelayService();
    // m_BitStream is a scratch stream shared by several senders, so it must be reset before each
    // message, or the bytes of the previous one would go out in front.
    m_BitStream.Reset();
    if (m_UseProxy)
    {
        // The proxy is told which server this client wants and with what password.
        m_BitStream.WriteNetworkOrder<uint8_t>(kProxyClientInit);
        WriteInt(m_BitStream, kProtocolVersion);
        WriteWireAddress(m_BitStream, m_ServerAddress);
        // The password is optional on the wire: a single 0 bit for none, otherwise a 1 bit, a
        // 64-bit length and the bytes. The NAT flag follows as one bit, so the protocol version
        // after it need not start on a byte boundary.
        if (m_ServerPassword.empty())
            m_BitStream.Write0();
        else
        {
            m_BitStream.Write1();
            m_BitStream.WriteNetworkOrder(static_cast<uint64_t>(m_ServerPassword.size()));
            m_BitStream.WriteBytes(m_ServerPassword.data(), m_ServerPassword.size());
        }
        if (m_UseNat)
            m_BitStream.Write1();
        else
            m_BitStream.Write0();
        WriteInt(m_BitStream, kProtocolVersion);
        NetInfoLog(0, "Sending init req. to %s, relayed through proxy", AddressText(m_ServerAddress).c_str());
    }
    else
    {
        m_BitStream.WriteNetworkOrder<uint8_t>(kClientInit);
        WriteInt(m_BitStream, kProtocolVersion);
        // On a direct connection the accepted address becomes the server's, and
        // OnInitializationReply accepts a reply from no other. In the proxied branch
        // m_ServerAddress still names the wanted server, and it changes to the proxy's address
        // once the reply has come.
        m_ServerAddress = packet->systemAddress;
    }
    if (!m_Peer->Send(&m_BitStream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet->systemAddress, false))
        NetErrorLog(0, "Failed to send client init to server.");
    NetInfoLog(0, "Connected to %s\n", AddressText(packet->systemAddress).c_str());
}

// Admits a client to the server: numbers it, records it, replies with its player number and view
// ID batches, replays the buffered calls and tells the scripts. The stream must stand just behind
// the client's identifier. For a proxied client, relayed holds its address while the packet's own
// address is the proxy's.
void NetworkManager::OnNewClient(Packet* packet, BitStream& in, const SystemAddress* relayed)
{
    const SystemAddress& address = relayed != nullptr ? *relayed : packet->systemAddress;
    // Only a server numbers players, and each connection once.
    if (!IsServer() || GetPlayerEntry(address) != nullptr)
    {
        NetErrorLog(0, "Ignored a client initialization from %s", AddressText(address).c_str());
        return;
    }
    // Numbers start at 1, since the server itself is player 0. They only go up during a session,
    // so a number that a departed player had is not given to someone else. Scope slots, in
    // contrast, are reused.
    const NetworkPlayer player = ++m_HighestPlayerID;
    int32_t version = 0;
    ReadInt(in, version);
    NetFullLog(0, "Network protocol version %d connected", version);
    m_BitStream.Reset();

    PlayerRecord record;
    record.playerIndex = player;
    record.scopeSlot = TakeScopeSlot();
    record.address = address;
    record.relayed = relayed != nullptr;
    record.guidText = packet->guid.ToString();
    m_Players.push_back(record);
    // The envelope has to be the first thing in the stream, because the proxy reads from it where
    // the rest should go. The finished message is then sent to the proxy's address and not to the
    // client's.
    if (relayed != nullptr)
    {
        NetInfoLog(0, "Registering new proxied client %s", AddressText(address).c_str());
        WriteRelayEnvelope(m_BitStream, address);
    }

    // Rounds up to enough whole batches for the minimum. For 100 identifiers in batches of 50 this
    // is 99 / 50 + 1 = 2, and for 101 it is 100 / 50 + 1 = 3. A batch size of 0 would divide by
    // zero, so it yields one batch.
    const int32_t batchSize = m_ViewIDAllocator.m_BatchSize;
    const int32_t batches = batchSize > 0 ? (m_MinimumAllocatableViewIDs - 1) / batchSize + 1 : 1;
    m_BitStream.WriteNetworkOrder<uint8_t>(kServerInitReply);
    WriteInt(m_BitStream, kProtocolVersion);
    WriteInt(m_BitStream, m_PlayerID);
    WriteInt(m_BitStream, player);
    WriteInt(m_BitStream, batchSize);
    WriteInt(m_BitStream, batches);
    for (int32_t i = 0; i < batches; ++i)
        WriteInt(m_BitStream, m_ViewIDAllocator.AssignBatch(player));
    NetFullLog(0, "Allocated %d batches of size %d for player %d", batches, batchSize, player);

    if (m_Peer->Send(&m_BitStream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, relayed != nullptr ? m_ProxyAddress : address,
                     false))
        NetInfoLog(0, "Sent initalization to player %d", player);
    else
        NetErrorLog(0, "Failed to send initialization message to new client");
    // Sent after the initialization reply on the same ordered channel, so the client knows its
    // player number before the buffered calls reach it. The broadcast comes last, when a script
    // can already look the new player up and send to it.
    SendRPCBuffer(m_Players.back());
    BroadcastNetworkMessage(kMessageOnPlayerConnected, player);
}

// The client's side of OnNewClient. Fields are read into locals first, and the manager's state
// changes only after the sender and the counts have been checked, so a rejected reply leaves the
// client as it was. The read order must match the order in which OnNewClient writes.
void NetworkManager::OnInitializationReply(Packet* packet)
{
    BitStream in(packet->data, packet->length);
    SkipIdentifier(in, *packet);
    int32_t version = 0, serverPlayer = 0, ownPlayer = m_PlayerID, batchSize = 0, batchCount = 0;
    const bool complete = ReadInt(in, version) && ReadInt(in, serverPlayer) && ReadInt(in, ownPlayer) &&
                          ReadInt(in, batchSize) && ReadInt(in, batchCount);
    // The count comes from the peer: it must be no more batches than the
    // reply holds, or billions would be added.
    // Only the server this client connected to initializes it, once.
    const SystemAddress& expected = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
    // A peer that already has a role ignores the reply, so a second one cannot renumber a running
    // client or add its batches twice. Behind a proxy the reply comes from the proxy's address,
    // hence the choice of the expected sender.
    if (IsServer() || IsClient() || packet->systemAddress != expected)
    {
        NetErrorLog(0, "Ignored an initialization reply from %s", AddressText(packet->systemAddress).c_str());
        return;
    }
    if (!complete || batchCount < 0 || batchSize < 0 || !BatchCountFits(static_cast<uint32_t>(batchCount), in))
    {
        NetErrorLog(0, "Received malformed initialization reply from %s", AddressText(packet->systemAddress).c_str());
        return;
    }
    m_PlayerID = ownPlayer;
    m_ViewIDAllocator.Initialize(batchSize, m_MinimumAllocatableViewIDs, serverPlayer, ownPlayer);
    // These reads cannot run short, because BatchCountFits has shown that the stream still holds
    // 32 bits for each of the batches.
    for (int32_t i = 0; i < batchCount; ++i)
    {
        int32_t batch = 0;
        ReadInt(in, batch);
        m_ViewIDAllocator.AddBatch(batch);
    }
    // A client's player list holds one entry, its server. That entry is what lets OnStateUpdate
    // and RPCNetworkInstantiate find a sender and its group masks, since both ignore addresses
    // that are not in the list.
    PlayerRecord server;
    server.playerIndex = serverPlayer;
    server.scopeSlot = 0;
    server.address = packet->systemAddress;
    m_Players.push_back(server);
    m_PeerType = kClient;
    m_SendingEnabled = ~0u;
    // From here on a proxied client sends to the proxy wherever code uses m_ServerAddress, so the
    // later send paths need no proxy case of their own. It is done before the broadcast, as
    // scripts may send at once.
    if (m_UseProxy)
        m_ServerAddress = m_ProxyAddress;
    BroadcastNetworkMessage(kMessageOnConnectedToServer);
    NetInfoLog(0, "Set player ID to %d\n", m_PlayerID);
}

// Sorts out who has gone before touching any player. Former services and the tester are ignored,
// then come the facilitator and the proxy, and only what is left is a client's server or a
// server's player. The order matters, because a service's address would otherwise be taken for one
// of those.
void NetworkManager::OnDisconnection(Packet* packet, uint8_t identifier)
{
    // Services this peer was moved away from say goodbye; nothing was lost;
    // the tester's call-back connection is no player.
    if (packet->systemAddress == m_PreviousFacilitatorAddress ||
        packet->systemAddress == m_PreviousMasterServerAddress || packet->systemAddress == m_TesterAddress)
        return;
    if (IsServer() && packet->systemAddress == m_FacilitatorAddress)
    {
        const std::string host = m_FacilitatorAddress.ToString(false);
        if (m_Peer->Connect(host.c_str(), m_FacilitatorAddress.port, nullptr, 0, 0, 12, 500))
            LogMessage("Connection lost to NAT facilitator, reconnecting.\n", 0, "", 0, kLogModeLog);
        else
            NetErrorLog(0, "Failed to reconnect to NAT facilitator at %s\n", AddressText(packet->systemAddress).c_str());
        return;
    }
    if (packet->systemAddress == m_ProxyAddress)
    {
        NetInfoLog(0, "Lost connection to proxy server at %s", AddressText(packet->systemAddress).c_str());
        // For a client the proxy stands for the server, so losing it ends the session. A server
        // only notes the loss and keeps its players in the list.
        if (!IsServer())
        {
            BroadcastNetworkMessage(kMessageOnDisconnectedFromServer, identifier);
            m_PeerType = kDisconnected;
            m_Players.clear();
        }
        return;
    }
    if (!IsServer())
    {
        LogMessage("The server has disconnected from the client. Most likely the server has shut down.", 0, "", 0,
                   kLogModeLog);
        // The broadcast goes out before the role and the player list are cleared, so scripts
        // handling it can still ask about the session that has just ended.
        BroadcastNetworkMessage(kMessageOnDisconnectedFromServer, identifier);
        m_PeerType = kDisconnected;
        m_Players.clear();
        return;
    }
    // Logged before RemovePlayer, because the player number is looked up in the record which that
    // call erases.
    NetInfoLog(0, "A client has disconnected from this server. Player ID %d, IP %s",
               GetIndexFromSystemAddress(packet->systemAddress), AddressText(packet->systemAddress).c_str());
    RemovePlayer(packet->systemAddress);
}

// Removes a player in two steps. The record is first marked disconnected, so that calls sent from
// the scripts' handler skip it while its number and address can still be looked up. Then it is
// erased and its scope slot freed. Pointers into m_Players do not survive the erase.
void NetworkManager::RemovePlayer(const SystemAddress& address)
{
    const NetworkPlayer player = GetIndexFromSystemAddress(address);
    if (player == -1)
    {
        NetErrorLog(0, "A client which was not in the connected player list disconnected. ???");
        return;
    }
    if (PlayerRecord* record = GetPlayerEntry(player))
        record->disconnected = true;
    BroadcastNetworkMessage(kMessageOnPlayerDisconnected, player);
    // Scripts may have disconnected meanwhile: look the record up again.
    for (size_t i = 0; i < m_Players.size(); ++i)
        if (m_Players[i].playerIndex == player)
        {
            ReleaseScopeSlot(m_Players[i].scopeSlot);
            m_Players.erase(m_Players.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

// Applies a state message to its view. It is dropped if the view is unknown, if the sender is not
// a listed player or has this group turned off, or, on a client, if it does not come from the
// server. OnRelayedMessage calls it too, with a packet rebuilt to look like a direct one.
void NetworkManager::OnStateUpdate(Packet* packet)
{
    BitStream in(packet->data, packet->length);
    uint8_t identifier = 0;
    in.ReadNetworkOrder(identifier);
    double timestamp = -1.0;
    // The identifier is read by hand here, and not skipped, because the time is needed as well.
    // The stamp is in milliseconds: 1500 becomes 1.5 seconds. Without a stamp the time stays -1.
    if (identifier == ID_TIMESTAMP)
    {
        uint64_t time = 0;
        in.ReadNetworkOrder(time);
        in.ReadNetworkOrder(identifier);
        timestamp = static_cast<double>(time) / 1000.0;
    }
    NetworkViewID viewID;
    viewID.Read(in);
    NetworkView* view = FindView(viewID);
    if (view == nullptr)
    {
        NetErrorLog(0, "Received state update for view id' %s' but the NetworkView doesn't exist",
                    viewID.ToString().c_str());
        return;
    }
    const PlayerRecord* sender = GetPlayerEntry(packet->systemAddress);
    if (!GetReceivingEnabled(packet->systemAddress, view->GetGroup()))
        return;
    // A client takes state from its server only.
    if (m_PeerType == kClient && packet->systemAddress != m_ServerAddress)
        return;
    NetworkMessageInfo info;
    info.timestamp = timestamp;
    info.sender = sender != nullptr ? sender->playerIndex : -1;
    info.viewID = viewID;
    view->ReceiveState(in, info, identifier);
}

// ---- scope slots

int NetworkManager::TakeScopeSlot()
{
    // Takes the lowest free slot, and the list grows only when none is free: with slots 0 and 2 in
    // use the next player gets 1. Slot numbers thus stay below the largest number of players held
    // at one time.
    for (size_t i = 0; i < m_PlayerSlots.size(); ++i)
        if (!m_PlayerSlots[i])
        {
            m_PlayerSlots[i] = true;
            return static_cast<int>(i);
        }
    m_PlayerSlots.push_back(true);
    return static_cast<int>(m_PlayerSlots.size() - 1);
}

// The slot is only marked free, so the list keeps its length. Numbers outside the list are
// ignored, which also covers a slot from before ResetDisconnectedState emptied it.
void NetworkManager::ReleaseScopeSlot(int slot)
{
    if (slot >= 0 && static_cast<size_t>(slot) < m_PlayerSlots.size())
        m_PlayerSlots[static_cast<size_t>(slot)] = false;
}

// ---- entry points

int NetworkManager::InitializeServer(int connections, int listenPort, const char* bindAddress)
{
    // The upper limit is 0xFFFE and not 0xFFFF because one more connection is added below for
    // Startup: 65534 + 1 = 65535 still fits 16 bits, while 65536 would wrap to 0.
    if (connections < 0 || connections > 0xFFFE || listenPort < 0 || listenPort > 0xFFFF)
    {
        NetErrorLog(0, "Failed to initialize the server: %d connections on port %d", connections, listenPort);
        return -1;
    }
    // A peer that is already running, as client or server, is shut down at once, because its
    // socket and connection limit are fixed by Startup.
    if (m_Peer->IsActive())
        m_Peer->Shutdown(0);
    SocketDescriptor socket(static_cast<uint16_t>(listenPort), bindAddress);
    // One connection more than asked for: a server with none still listens.
    if (!m_Peer->Startup(static_cast<unsigned short>(connections + 1), 1, &socket, 1))
    {
        NetErrorLog(0, "Failed to initialize network interface. Is the listen port already in use?");
        return -1;
    }
    m_Peer->SetMaximumIncomingConnections(static_cast<unsigned short>(connections));
    m_MaxConnections = connections;
    // Role, numbering and allocator are in place before the broadcast below, so a script may
    // create networked objects from its handler. The server is player 0 and the owner of its own
    // view IDs, hence the two zeros passed to the allocator.
    m_PeerType = kServer;
    m_PlayerID = 0;
    m_HighestPlayerID = 0;
    m_SendingEnabled = ~0u;
    m_ViewIDAllocator.Initialize(m_ViewIDAllocator.m_BatchSize, m_MinimumAllocatableViewIDs, 0, 0);
    NetInfoLog(0, "Server initialized on port %d", GetPort());
    // The server is usable from here on, with argument 0. Behind a proxy the same message comes a
    // second time from OnProxyInitReply, with -2 when a relay port was granted or -1 when not, so
    // handlers must tell the arguments apart.
    BroadcastNetworkMessage(kMessageOnServerInitialized, m_PlayerID);
    // Behind the proxy the server asks it for a relay port once connected;
    // with punch-through it waits at the facilitator for clients.
    if (m_UseProxy)
    {
        if (m_ProxyAddress.binaryAddress == 0)
            ResolveHostName(GetDefaultProxyHost().c_str(), m_ProxyAddress.binaryAddress);
        const std::string host = m_ProxyAddress.ToString(false);
        // A proxy or facilitator that cannot be reached is logged, but the call still returns 0,
        // since the server is already listening and takes direct connections.
        if (m_ProxyAddress.binaryAddress == 0 ||
            !m_Peer->Connect(host.c_str(), m_ProxyAddress.port, m_ProxyPassword.data(),
                             static_cast<int>(m_ProxyPassword.size()), 0, 12, 500))
            NetErrorLog(0, "Failed to connect to proxy server at %s\n", AddressText(m_ProxyAddress).c_str());
    }
    if (m_UseNat)
    {
        SetUseNat(true);
        const std::string host = m_FacilitatorAddress.ToString(false);
        if (m_FacilitatorAddress.binaryAddress == 0 ||
            !m_Peer->Connect(host.c_str(), m_FacilitatorAddress.port, nullptr, 0, 0, 12, 500))
            NetErrorLog(0, "Failed to connect to NAT facilitator at %s\n", AddressText(m_FacilitatorAddress).c_str());
    }
    return 0;
}

bool NetworkManager::StartClientPeer()
{
    // A running peer is used as it is, with the connection limits it was started with. The connect
    // calls rely on this to make a second connection, for example to the server after the
    // facilitator.
    if (m_Peer->IsActive())
        return true;
    // A client takes no incoming connections; two outgoing ones (its server
    // or proxy, and a facilitator) are enough.
    SocketDescriptor socket(0, nullptr);
    if (!m_Peer->Startup(2, 1, &socket, 1))
        return false;
    m_Peer->SetMaximumIncomingConnections(0);
    return true;
}

// Starts a connection and returns without waiting for it: 0 means the attempt is under way, -3
// that it could not be made, and -2 that the proxy failed. The result comes later as a packet,
// handled by OnConnectionAccepted or reported through FailedToConnect.
int NetworkManager::ConnectToServer(const char* host, int port, const std::string& password)
{
    if (host == nullptr || port < 0 || port > 0xFFFF || password.size() > 255)
        return -3;
    // A direct connection must not be taken for a punch-through, so a NAT setting left over from
    // ConnectThroughNat is switched off and the plug-in detached.
    if (m_UseNat)
        SetUseNat(false);
    if (!StartClientPeer())
        return -3;
    if (m_UseProxy)
        return ConnectThroughProxy(host, port, password);
    m_ServerPassword = password;
    if (!m_Peer->Connect(host, static_cast<unsigned short>(port), password.data(), static_cast<int>(password.size()),
                         0, 12, 500))
    {
        NetErrorLog(0, "Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                       "existing connections.");
        return -3;
    }
    NetInfoLog(0, "Running as client. No player ID set yet.");
    return 0;
}

namespace
{
std::mutex g_DefaultProxyHostLock;
std::string g_DefaultProxyHost;
}

void NetworkManager::SetDefaultProxyHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(g_DefaultProxyHostLock);
    g_DefaultProxyHost = host;
}

// Returns a copy made under the lock. A reference would let the caller read the string while
// SetDefaultProxyHost is replacing it on another thread.
std::string NetworkManager::GetDefaultProxyHost()
{
    std::lock_guard<std::mutex> lock(g_DefaultProxyHostLock);
    return g_DefaultProxyHost;
}

// Connects to the proxy and not to the server. The server's address is merely stored in
// m_ServerAddress, and OnConnectionAccepted passes it on with the password once the proxy has
// accepted. A proxy address resolved here is kept, so later calls skip the lookup.
int NetworkManager::ConnectThroughProxy(const char* host, int port, const std::string& password)
{
    if (m_ProxyAddress.binaryAddress == 0 &&
        !ResolveHostName(GetDefaultProxyHost().c_str(), m_ProxyAddress.binaryAddress))
    {
        NetErrorLog(0, "Cannot resolve proxy address, make sure you are connected to the internet before connecting "
                       "to a server.");
        // An address that did not resolve would only reach this machine.
        return -2;
    }
    const std::string proxyText = AddressText(m_ProxyAddress);
    const std::string proxyHost = m_ProxyAddress.ToString(false);
    if (!m_Peer->Connect(proxyHost.c_str(), m_ProxyAddress.port, m_ProxyPassword.data(),
                         static_cast<int>(m_ProxyPassword.size()), 0, 12, 500))
    {
        NetErrorLog(0, "Failed to connect to proxy server at %s\n", proxyText.c_str());
        return -2;
    }
    NetInfoLog(0, "Sent connect request to proxy at %s\n", proxyText.c_str());
    // The server: dotted text with an optional ":port" (the port given
    // holds), or a name that resolves.
    std::string serverHost = host;
    // A port inside the text is cut off in favour of the argument: "name:7000" with port 25000
    // gives host "name" and port 25000. Without the cut, neither reading the text as an address
    // nor resolving it as a name would work.
    const size_t colon = serverHost.find(':');
    if (colon != std::string::npos)
        serverHost.resize(colon);
    SystemAddress server;
    server.port = static_cast<uint16_t>(port);
    if (!server.SetBinaryAddress(serverHost.c_str()) && !ResolveHostName(serverHost.c_str(), server.binaryAddress))
        NetErrorLog(0, "Cannot resolve the server address %s", serverHost.c_str());
    m_ServerAddress = server;
    if (!password.empty())
        m_ServerPassword = password;
    NetInfoLog(0, "Running as client. No player ID set yet.");
    return 0;
}

// Ends the session in any role. The host entry is withdrawn first, as it was registered over this
// same peer and needs it still running. The broadcast goes out only if there was a session, and
// before the state is reset, so handlers can still see the old role and players.
void NetworkManager::Disconnect(int timeoutMs, bool resetSecurity)
{
    if (MasterServerInterface* masterServer = GetMasterServerInterfacePtr())
    {
        masterServer->UnregisterHost();
        masterServer->ShutdownQueryPeer();
    }
    m_Peer->Shutdown(timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0u);
    if (m_PeerType == kServer || m_PeerType == kClient)
        BroadcastNetworkMessage(kMessageOnDisconnectedFromServer, ID_DISCONNECTION_NOTIFICATION);
    // Security and the incoming password belong to the peer and outlast a session unless the
    // caller asks for them to go. Passing false lets a server be restarted with the same password.
    if (resetSecurity)
    {
        m_Peer->DisableSecurity();
        m_Peer->SetIncomingPassword(nullptr, 0);
    }
    ResetDisconnectedState();
}

// Brings the session's fields back to the disconnected state, without touching the proxy and NAT
// settings. The message queue is set running so that a pause in one session does not leave the
// next one deaf to its own connection reply.
void NetworkManager::ResetDisconnectedState()
{
    m_Players.clear();
    m_PeerType = kDisconnected;
    m_MessageQueueRunning = true;
    m_SendingEnabled = 0;
    m_LevelPrefix = 0;
    m_ServerAddress = SystemAddress();
    m_ServerPassword.clear();
    m_PlayerID = -1;
    m_HighestPlayerID = 0;
    // Lies before the start of the clock, so the first frame with players can send state at once:
    // at 15 sends a second, 0 is already later than -1 + 0.067.
    m_LastSendTime = -1.0;
    m_PlayerSlots.clear();
    m_RPCBuffer.clear();
    m_WaitingForInternalTargets = false;
    // Uses the list of all views, not the two sending lists, so that views which are not being
    // sent also drop what they hold about the old session's peers.
    for (ListNode<NetworkView>& node : m_AllNetworkViews)
        node.GetData()->ForgetPeers();
}

// Does nothing unless NetworkQuitRequested says that a quit was asked for. Otherwise the ping
// thread is joined, peers get up to 100 ms to be told, and session and services return to their
// defaults. Disconnect comes before the service reset because it ends the connections that use
// those settings.
void NetworkManager::NetworkOnApplicationQuit()
{
    if (!NetworkQuitRequested())
        return;
    m_PingThread.WaitForExit(false);
    Disconnect(100, true);
    m_MinimumAllocatableViewIDs = 100;
    m_MaxConnections = 0;
    ResetServiceSettings();
}

namespace
{
// Groups past 31 wrap: group g is bit g mod 32.
uint32_t GroupBit(int group)
{
    // The conversion to unsigned keeps the shift between 0 and 31 for negative groups as well: -1
    // becomes 4294967295, and modulo 32 that is 31. Group 35 uses bit 3, the same as group 3.
    return 1u << (static_cast<unsigned>(group) % 32);
}

void SetGroup(uint32_t& mask, int group, bool enabled)
{
    // Changes one bit and leaves the others. With mask 0101, enabling group 1 gives 0111, and
    // disabling group 0 gives 0100.
    mask = enabled ? (mask | GroupBit(group)) : (mask & ~GroupBit(group));
}
}

void NetworkManager::SetSendingEnabled(int group, bool enabled)
{
    SetGroup(m_SendingEnabled, group, enabled);
}

// Sets the mask of one player, which SendRPCToAllButOne checks for each receiver. The overload
// without a player changes the manager-wide mask, which SendViewsState checks.
void NetworkManager::SetSendingEnabled(NetworkPlayer player, int group, bool enabled)
{
    if (PlayerRecord* record = GetPlayerEntry(player))
        SetGroup(record->sendGroups, group, enabled);
    else
        NetErrorLog(0, "SetSendingEnabled failed because the player %d is not connected.", player);
}

// The receive mask is looked up by the sender's address, in OnStateUpdate and
// RPCNetworkInstantiate. Turning a group off therefore drops what this player sends in it, while
// other players' messages still get through.
void NetworkManager::SetReceivingEnabled(NetworkPlayer player, int group, bool enabled)
{
    if (PlayerRecord* record = GetPlayerEntry(player))
        SetGroup(record->receiveGroups, group, enabled);
    else
        NetErrorLog(0, "SetReceivingEnabled failed because the player %d is not connected.", player);
}

void NetworkManager::SetIncomingPassword(const std::string& password)
{
    // Cut to 255 bytes, the longest password that ConnectToServer and ConnectThroughNat accept.
    m_Peer->SetIncomingPassword(password.data(), static_cast<int>(std::min<size_t>(password.size(), 255)));
}

// ---- remote calls

void NetworkManager::RelayRPC(const char* name, int mode, const NetworkViewID& viewID, int group, Time timestamp,
                              const SystemAddress& sender, const BitStream& parameters)
{
    NetFullLog(0, "Relay RPC - name: %s - mode %d - sender %s", name, mode & 3, AddressText(sender).c_str());
    // Relaying and buffering are a server's work. Callers on a client, such as
    // RPCNetworkInstantiate, may call this freely and get nothing but the log line.
    if (m_PeerType != kServer)
        return;
    // The low two bits of mode select the receivers, and the call is passed on for 1 and 2. Mode 6
    // gives (6 - 1) & 2 = 0, so it is sent; mode 0 gives -1 & 2 = 2 and mode 3 gives 2 & 2 = 2, so
    // neither is.
    if (((mode - 1) & 2) == 0)
        SendRPCToAllButOne(name, parameters, HIGH_PRIORITY, sender, &timestamp, group);
    // Bit 4 asks for the call to be kept for players who join later. The parameters are copied,
    // because the stream belongs to the caller, and the exact bit count is stored beside the
    // bytes, since a call of 13 bits fills 2 bytes and the padding must not be replayed.
    if ((mode & 4) != 0)
    {
        BufferedRPC entry;
        entry.name = name;
        entry.viewID = viewID;
        entry.sender = GetIndexFromSystemAddress(sender);
        entry.group = group;
        entry.data.assign(parameters.GetData(), parameters.GetData() + parameters.GetNumberOfBytesUsed());
        entry.bitCount = parameters.GetNumberOfBitsUsed();
        m_RPCBuffer.push_back(std::move(entry));
        NetInfoLog(0, "Added RPC '%s' to buffer.", name);
    }
}

// Sends to the listed players except one, usually the sender, who has already carried the call
// out. Players with the group switched off, and those whose removal is in progress, are left out.
// A failed send is logged and the loop goes on to the next player.
void NetworkManager::SendRPCToAllButOne(const char* name, const BitStream& parameters, PacketPriority priority,
                                        const SystemAddress& except, const Time* timestamp, int group)
{
    for (const PlayerRecord& player : m_Players)
    {
        if (player.address == except || (player.sendGroups & GroupBit(group)) == 0 || player.disconnected)
            continue;
        if (!SendRPCToRecord(name, parameters, priority, player, timestamp))
            NetErrorLog(0, player.relayed ? "Couldn't send RPC function '%s' through proxy\n"
                                          : "Couldn't send RPC function '%s'\n",
                        name);
    }
}

// Just stores the choice. InitializeServer and ConnectToServer act on it, so it has to be set
// before either of them is called.
void NetworkManager::SetProxy(const SystemAddress& proxy, bool clientUsesProxy)
{
    m_ProxyAddress = proxy;
    m_UseProxy = clientUsesProxy;
}

// The old address is kept in m_PreviousFacilitatorAddress so that OnDisconnection recognizes the
// closing connection and does not reconnect or report a lost player. It must be copied before the
// new address overwrites it.
void NetworkManager::ChangeFacilitator(const SystemAddress& facilitator)
{
    m_Peer->CloseConnection(m_FacilitatorAddress, true, 0, LOW_PRIORITY);
    m_PreviousFacilitatorAddress = m_FacilitatorAddress;
    m_FacilitatorAddress = facilitator;
    // Connects at once only if the old facilitator was in use. Otherwise the new address simply
    // waits for the next InitializeServer or ConnectThroughNat.
    if (m_Peer->IsConnected(m_PreviousFacilitatorAddress, true, true))
    {
        const std::string host = facilitator.ToString(false);
        if (!m_Peer->Connect(host.c_str(), facilitator.port, nullptr, 0, 0, 12, 500))
            NetErrorLog(0, "Internal problem connecting to new facilitator address");
    }
}

// ---- the relay proxy

void NetworkManager::StartRelayService()
{
    if (!m_UseProxy)
    {
        NetErrorLog(0, "Connected to proxy server but proxy support not enabled.");
        return;
    }
    // Asks the proxy for a relay port, and the answer comes back to OnProxyInitReply under the
    // same identifier. Clients that use the relay then appear through OnRelayedMessage.
    BitStream request;
    request.WriteNetworkOrder<uint8_t>(kProxyInit);
    WriteInt(request, kProtocolVersion);
    if (m_Peer->Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, false))
        NetInfoLog(0, "Sending init req. to proxy server at %s", AddressText(m_ProxyAddress).c_str());
    else
        NetErrorLog(0, "Failed to send server init to proxy server.");
}

namespace
{
// Where a relayed message's own bytes begin: after the 135 and the client's address.
constexpr uint32_t kRelayedInnerOffset = 7;
}

// Only the proxy this server asked for a relay speaks for relayed clients:
// anyone else could claim any client's address.
bool NetworkManager::IsFromProxy(const Packet& packet) const
{
    return IsServer() && m_UseProxy && packet.systemAddress == m_ProxyAddress;
}

void NetworkManager::OnProxyInitReply(Packet* packet)
{
    if (!IsFromProxy(*packet))
    {
        NetErrorLog(0, "Ignored a proxy reply from %s, which is not the proxy server",
                    AddressText(packet->systemAddress).c_str());
        return;
    }
    BitStream in(packet->data, packet->length);
    SkipIdentifier(in, *packet);
    int32_t version = 0;
    // Stays 0 when the reply is too short to hold a port, so a cut-off reply is treated like a
    // refusal and is not taken as a relay port.
    uint16_t port = 0;
    ReadInt(in, version);
    NetFullLog(0, "Proxy version %d", version);
    in.ReadNetworkOrder(port);
    if (port == 0)
    {
        NetInfoLog(0, "Failed to initialize relay service from proxy server. No available ports reported.");
        BroadcastNetworkMessage(kMessageOnServerInitialized, -1);
        return;
    }
    m_RelayPort = port;
    NetInfoLog(0, "Successfully initialized relay service from proxy server. Using port %u.", unsigned(port));
    BroadcastNetworkMessage(kMessageOnServerInitialized, -2);
}

// Unpacks a client's message that the proxy has forwarded and handles it as if it had come
// directly. Bytes 1 to 6 hold the client's address and byte 7 begins the client's own message. The
// client's address, not the proxy's, is used to find the player.
void NetworkManager::OnRelayedMessage(Packet* packet)
{
    if (!IsFromProxy(*packet))
    {
        NetErrorLog(0, "Ignored a relayed message from %s, which is not the proxy server",
                    AddressText(packet->systemAddress).c_str());
        return;
    }
    BitStream in(packet->data, packet->length);
    in.SetReadOffset(8);
    SystemAddress client;
    ReadWireAddress(in, client);
    // The inner identifier follows the address, or a time stamp behind it;
    // a message too short to hold it names none.
    uint32_t innerOffset = kRelayedInnerOffset;
    // A stamped inner message has its identifier 9 bytes further on, at 7 + 9 = 16. The length is
    // tested before each access, so a message that ends inside the stamp names 0 and falls into
    // the default case.
    if (packet->length > innerOffset && packet->data[innerOffset] == ID_TIMESTAMP)
        innerOffset += 9;
    const uint8_t inner = packet->length > innerOffset ? packet->data[innerOffset] : 0;
    const std::string sender = AddressText(client);
    // A view into the same packet, not a copy of its bytes: data points 7 bytes into the proxy's
    // packet. It is therefore valid only until NetworkUpdate returns that packet, and must not be
    // given to DeallocatePacket itself.
    Packet relayed = *packet;
    relayed.systemAddress = client;
    relayed.data = packet->data + kRelayedInnerOffset;
    relayed.length = packet->length > kRelayedInnerOffset ? packet->length - kRelayedInnerOffset : 0;
    relayed.bitSize = relayed.length * 8ull;
    switch (packet->length > innerOffset ? inner : 0)
    {
        case ID_RPC:
            if (const char* error = m_Peer->HandleRPCPacket(relayed.data, static_cast<int>(relayed.length), client))
                NetErrorLog(0, "Error receiving proxy RPC: %s", error);
            return;
        case ID_DISCONNECTION_NOTIFICATION:
            NetInfoLog(0, "A proxied client has disconnected from this server. Player ID %d, IP %s",
                       GetIndexFromSystemAddress(client), sender.c_str());
            RemovePlayer(client);
            return;
        case kStateUpdate:
        case kStateInitial:
            NetFullLog(0, "State update from client %s, through proxy", sender.c_str());
            return OnStateUpdate(&relayed);
        case kClientInit:
        {
            BitStream message(packet->data, packet->length);
            // Moves to just behind the inner identifier: bit (7 + 1) * 8 = 64, or (16 + 1) * 8 =
            // 136 behind a time stamp. The version is read here for the log, so the offset is set
            // again below for OnNewClient to read it once more.
            message.SetReadOffset(uint64_t(innerOffset + 1) * 8);
            int32_t version = 0;
            ReadInt(message, version);
            NetFullLog(0, "Proxy version %d", version);
            message.SetReadOffset(uint64_t(innerOffset + 1) * 8);
            // The original packet is passed together with the client's address. The address tells
            // OnNewClient to mark the player as relayed and to answer through the proxy.
            return OnNewClient(packet, message, &client);
        }
        default:
            NetErrorLog(0, "Unhandled relayed message %d from %s", packet->length > innerOffset ? inner : 0,
                        AddressText(packet->systemAddress).c_str());
            return;
    }
}

// ---- NAT punch-through

void NetworkManager::SetUseNat(bool enabled)
{
    // Flag and plug-in change together: OnConnectionAccepted goes by the flag to start a
    // punch-through, and m_NatPunchthrough can take part only while it is attached to the peer.
    m_UseNat = enabled;
    if (enabled)
        m_Peer->AttachPlugin(m_NatPunchthrough.get());
    else
        m_Peer->DetachPlugin(m_NatPunchthrough.get());
}

// The first of several steps. The facilitator accepts and StartPunchthrough runs,
// OnPunchthroughResult then connects to the opened address with the password stored here, and when
// that is accepted OnConnectionAccepted sends the client's introduction. A failure on the way
// reaches scripts as a failed connection, not as a return value.
int NetworkManager::ConnectThroughNat(RakNetGUID target, const std::string& password)
{
    if (password.size() > 255)
        return -3;
    if (!StartClientPeer())
        return -3;
    SetUseNat(true);
    m_NatTargetGUID = target;
    m_ServerPassword = password;
    const std::string host = m_FacilitatorAddress.ToString(false);
    if (m_FacilitatorAddress.binaryAddress == 0 ||
        !m_Peer->Connect(host.c_str(), m_FacilitatorAddress.port, nullptr, 0, 0, 12, 500))
    {
        NetErrorLog(0, "Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                       "existing connections.");
        return -3;
    }
    return 0;
}

// Continues ConnectThroughNat once the facilitator has accepted, using the target stored there.
// The text cut to 32 characters serves the log line only; the punch-through itself gets the full
// address.
void NetworkManager::StartPunchthrough(Packet* packet)
{
    NetInfoLog(0, "Connected to facilitator at %s\n", AddressText(packet->systemAddress).c_str());
    std::string facilitator = AddressText(packet->systemAddress);
    if (facilitator.size() > 32)
        facilitator.resize(32);
    NetInfoLog(0, "Doing NAT punch through to %s using %s\n", m_NatTargetGUID.ToString().c_str(), facilitator.c_str());
    m_NatPunchthrough->OpenNAT(m_NatTargetGUID, m_FacilitatorAddress);
}

// Handles the four outcomes that Dispatch sends here; the default case is success. Both sides of
// an attempt are told of it, and only the side that began it reports a failure to scripts or goes
// on to connect, since the other side did not ask for a connection.
void NetworkManager::OnPunchthroughResult(Packet* packet, uint8_t identifier)
{
    BitStream in(packet->data, packet->length);
    SkipIdentifier(in, *packet);
    switch (identifier)
    {
        case ID_NAT_TARGET_NOT_CONNECTED:
        {
            RakNetGUID target;
            in.ReadNetworkOrder(target.g);
            NetErrorLog(0, "NAT target %s not connected to NAT facilitator %s\n", target.ToString().c_str(),
                        AddressText(packet->systemAddress).c_str());
            BroadcastNetworkMessage(kMessageOnFailedToConnect, identifier);
            return;
        }
        case ID_NAT_CONNECTION_TO_TARGET_LOST:
        {
            RakNetGUID target;
            in.ReadNetworkOrder(target.g);
            NetErrorLog(0, "Connection to target %s lost\n", target.ToString().c_str());
            BroadcastNetworkMessage(kMessageOnFailedToConnect, identifier);
            return;
        }
        case ID_NAT_PUNCHTHROUGH_FAILED:
        {
            uint8_t initiated = 0;
            // The flag is a single bit in this message, while the success message below carries it
            // as a whole byte, so the two reads are not interchangeable.
            in.ReadBits(&initiated, 1, true);
            if (initiated != 0)
            {
                NetErrorLog(0, "Initiating NAT punchthrough attempt to target %s failed\n",
                            packet->guid.ToString().c_str());
                BroadcastNetworkMessage(kMessageOnFailedToConnect, identifier);
            }
            else
                NetErrorLog(0, "Receiving NAT punchthrough attempt from target %s failed\n",
                            packet->guid.ToString().c_str());
            return;
        }
        default:
        {
            uint8_t initiated = 0;
            in.ReadNetworkOrder(initiated);
            if (initiated == 0)
            {
                NetInfoLog(0, "Successfully accepted NAT punchthrough connection from %s\n",
                           AddressText(packet->systemAddress).c_str());
                return;
            }
            NetInfoLog(0, "Successfully performed NAT punchthrough to %s\n", AddressText(packet->systemAddress).c_str());
            // The address now open is that of the server itself. It is set before connecting, and
            // this connection's acceptance does not come from the facilitator, so
            // OnConnectionAccepted goes on to send the client's introduction.
            m_ServerAddress = packet->systemAddress;
            const std::string host = packet->systemAddress.ToString(false);
            if (!m_Peer->Connect(host.c_str(), packet->systemAddress.port, m_ServerPassword.data(),
                                 static_cast<int>(m_ServerPassword.size()), 0, 12, 500))
                NetErrorLog(0, "Failed to connect. This is caused by an incorrect parameters, internal error or too "
                               "many existing connections.");
            return;
        }
    }
}

int NetworkManager::TestConnection(int testMode)
{
    // A test in progress is not restarted. Callers can poll this method, and get the status that
    // NetworkUpdate last stored.
    if (m_ConnectionTester && m_ConnectionTester->GetTestMode() > 0)
        return m_TesterStatus;
    // The tester is kept between tests and replaced when the address has changed since it was
    // made. A test that cannot start, also for want of an address, gives -2.
    if (!m_ConnectionTester || m_ConnectionTester->GetAddress() != m_TesterAddress)
        m_ConnectionTester = std::make_unique<ConnectionTester>(m_TesterAddress);
    if (m_TesterAddress.binaryAddress == 0 || !m_ConnectionTester->Start(testMode, *this))
    {
        NetErrorLog(0, "Failed to connect to connection tester at %s", AddressText(m_TesterAddress).c_str());
        m_TesterStatus = -2;
        return m_TesterStatus;
    }
    m_TesterStatus = m_ConnectionTester->GetStatus();
    return m_TesterStatus;
}

// Pings several addresses at once to find the one reachable from inside the same network. OnPong
// connects to the first that answers, and NetworkUpdate reports failure if none has within 5
// seconds. The password is stored here because the pong does not carry it.
void NetworkManager::PingInternalTargets(const std::vector<std::string>& addresses, int port,
                                         const std::string& password)
{
    if (!StartClientPeer())
        return;
    m_ServerPassword = password;
    for (const std::string& address : addresses)
        m_Peer->Ping(address.c_str(), static_cast<unsigned short>(port), false);
    m_WaitingForInternalTargets = true;
    m_InternalPingTime = NetworkServicesTime();
}

void NetworkManager::OnPong(Packet* packet)
{
    LogMessageFormat(kLogModeLog, "", __LINE__, 0, "Received pong from %s", AddressText(packet->systemAddress).c_str());
    // Pongs outside such a search are logged and nothing more. As the flag is cleared on the first
    // answer, the slower addresses do not each start a connection of their own.
    if (!m_WaitingForInternalTargets)
        return;
    // The first internal address that answers is the one connected to.
    m_WaitingForInternalTargets = false;
    const std::string host = packet->systemAddress.ToString(false);
    // A copy, because ConnectToServer takes the password by reference and assigns to
    // m_ServerPassword while using it.
    const std::string password = m_ServerPassword;
    ConnectToServer(host.c_str(), packet->systemAddress.port, password);
}

// Tells the proxy which client the bytes that follow are for. OnNewClient puts it at the front of
// the shared stream, and SendRPCToRecord hands it to the peer as a separate prefix.
void NetworkManager::WriteRelayEnvelope(BitStream& stream, const SystemAddress& target)
{
    stream.WriteNetworkOrder<uint8_t>(kRelayEnvelope);
    WriteWireAddress(stream, target);
}

// The one place that decides how a call reaches a player, so callers need not know about the
// proxy. A relayed player's own address goes into the envelope, and the packet goes to the proxy.
bool NetworkManager::SendRPCToRecord(const char* name, const BitStream& parameters, PacketPriority priority,
                                     const PlayerRecord& player, const Time* timestamp)
{
    if (!player.relayed)
        return m_Peer->RPC(name, &parameters, priority, RELIABLE_ORDERED, 0, player.address, false, timestamp);
    BitStream envelope;
    WriteRelayEnvelope(envelope, player.address);
    return m_Peer->RPC(name, &parameters, priority, RELIABLE_ORDERED, 0, m_ProxyAddress, false, timestamp, &envelope);
}

// Sends to one player, whatever its group masks say, stamped with the present time. An unknown
// player is logged and the call dropped.
void NetworkManager::SendRPCToPlayer(const char* name, const BitStream& parameters, NetworkPlayer player)
{
    const PlayerRecord* record = GetPlayerEntry(player);
    if (record == nullptr)
    {
        NetErrorLog(0, "Couldn't relay RPC call '%s' because the player %d is not connected", name, player);
        return;
    }
    const Time now = GetTime();
    if (record->relayed)
        NetFullLog(0, "Server sending proxied relay specific target RPC '%s' to %s", name,
                   AddressText(record->address).c_str());
    if (!SendRPCToRecord(name, parameters, HIGH_PRIORITY, *record, &now))
        NetErrorLog(0, "Couldn't relay RPC call '%s'", name);
}

// Replays the kept calls to a new player, oldest first on one ordered channel, so an object is
// created before later calls refer to it. They carry the time of this replay, as the buffer keeps
// no time of its own. A failed one does not stop the rest.
void NetworkManager::SendRPCBuffer(const PlayerRecord& player)
{
    const Time now = GetTime();
    for (const BufferedRPC& entry : m_RPCBuffer)
    {
        BitStream parameters;
        parameters.WriteBits(entry.data.data(), entry.bitCount, false);
        if (!SendRPCToRecord(entry.name.c_str(), parameters, HIGH_PRIORITY, player, &now))
            NetErrorLog(0, player.relayed ? "Couldn't send buffered RPCs to proxied client"
                                          : "Couldn't send buffered RPCs to client");
    }
}

// On a client this sends a request to the server, which holds the buffer and arrives here itself
// through OnRemoveRPCs. Elsewhere it erases the matching entries. The fields written below must
// keep the order in which OnRemoveRPCs reads them.
void NetworkManager::RemoveRPCs(NetworkPlayer player, const NetworkViewID& viewID, uint32_t groupMask)
{
    if (m_PeerType == kClient)
    {
        m_BitStream.Reset();
        m_BitStream.WriteNetworkOrder<uint8_t>(kRemoveRPCs);
        WriteInt(m_BitStream, player);
        viewID.Write(m_BitStream);
        m_BitStream.WriteNetworkOrder(groupMask);
        if (m_Peer->Send(&m_BitStream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false))
            NetInfoLog(0, "Sent remove RPCs player command to server");
        else
            NetErrorLog(0, "Failed to send remove RPCs command to network");
        return;
    }
    int removed = 0;
    for (auto it = m_RPCBuffer.begin(); it != m_RPCBuffer.end();)
    {
        // All three conditions must hold, but -1 stands for every player and a default view ID for
        // every view. With player 2, a default view ID and mask 0100, the calls of player 2 in
        // group 2 go, whichever view they belong to.
        if ((groupMask & GroupBit(it->group)) != 0 && (viewID == NetworkViewID() || it->viewID == viewID) &&
            (player == -1 || it->sender == player))
        {
            NetInfoLog(0, "RPC %s with %s, player ID %d and group %d, removed from RPC buffer.", it->name.c_str(),
                       it->viewID.ToString().c_str(), it->sender, it->group);
            it = m_RPCBuffer.erase(it);
            ++removed;
        }
        else
            ++it;
    }
    NetInfoLog(0, "%d RPC function were removed with RemoveRPC", removed);
}

void NetworkManager::OnRemoveRPCs(Packet* packet)
{
    // Only a server keeps a buffer, and only its players may empty it.
    if (m_PeerType != kServer || GetPlayerEntry(packet->systemAddress) == nullptr)
        return;
    BitStream in(packet->data, packet->length);
    SkipIdentifier(in, *packet);
    int32_t player = -1;
    NetworkViewID viewID;
    uint32_t groupMask = 0;
    // A message that ends early is dropped whole and not carried out with the defaults above,
    // where -1 would mean every player.
    if (!ReadInt(in, player) || !viewID.Read(in) || !in.ReadNetworkOrder(groupMask))
        return;
    RemoveRPCs(player, viewID, groupMask);
}

// ---- internal calls

void NetworkManager::RPCRequestViewIDBatch(RPCParameters* parameters)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr || !manager->IsServer())
        return;
    // A batch is assigned to a player number, so a system that has not been admitted by
    // OnNewClient gets none. The internal calls are static functions, which is why they fetch the
    // manager from the context.
    const NetworkPlayer player = manager->GetIndexFromSystemAddress(parameters->sender);
    if (player == -1)
    {
        manager->NetErrorLog(0, "Failed to send RPC batch to because he is not in the player list!");
        return;
    }
    const int32_t batch = manager->m_ViewIDAllocator.AssignBatch(player);
    BitStream reply;
    WriteInt(reply, batch);
    if (manager->m_Peer->RPC("__RPCReceiveViewIDBatch", &reply, HIGH_PRIORITY, RELIABLE_ORDERED, 0, parameters->sender,
                             false, nullptr))
        manager->NetFullLog(0, "Sent batch %d of size %d to %d\n", batch, manager->m_ViewIDAllocator.m_BatchSize, player);
    else
        manager->NetErrorLog(0, "Failed to send RPC batch to client!");
}

void NetworkManager::RPCReceiveViewIDBatch(RPCParameters* parameters)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    BitStream in(parameters->input, static_cast<size_t>(parameters->numberOfBitsOfData / 8));
    int32_t batch = 0;
    // Identifiers are accepted from the server alone. A batch from elsewhere could overlap with
    // one that the server has given to another player.
    if (!ReadInt(in, batch) || parameters->sender != manager->m_ServerAddress)
    {
        manager->NetErrorLog(0, "Failed receiving RPC batch index");
        return;
    }
    manager->m_ViewIDAllocator.AddBatch(batch);
    // Balances the increment in RequestViewIDBatch. NetworkInstantiate adds the outstanding
    // requests to its free identifiers, so a missed decrement would make the client believe that
    // more are on the way and stop asking.
    manager->m_ViewIDAllocator.m_OutstandingRequests--;
}

// Destroys the game object of the named view and, on a server, passes the call on to everyone but
// its sender. The parameters are copied into a stream so that the same bits can be sent again. An
// unknown view is logged, and the server still relays the call, under group 0.
void NetworkManager::RPCNetworkDestroy(RPCParameters* parameters)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return;
    BitStream in;
    if (parameters->input != nullptr && parameters->numberOfBitsOfData > 0)
        in.WriteBits(parameters->input, parameters->numberOfBitsOfData, false);
    NetworkViewID viewID;
    viewID.Read(in);
    manager->NetFullLog(0, "Network destroying view ID '%s'", viewID.ToString().c_str());
    int group = 0;
    if (NetworkView* view = manager->FindView(viewID))
    {
        group = view->GetGroup();
        if (GameObject* object = view->GetGameObjectPtr())
            DestroyObjectDelayed(object, -1.0f);
    }
    else
        manager->NetErrorLog(0, "Couldn't perform remote Network.Destroy because the network view '%s' could not be located.",
                             viewID.ToString().c_str());
    if (manager->IsServer())
        manager->SendRPCToAllButOne("__RPCNetworkDestroy", in, HIGH_PRIORITY, parameters->sender, nullptr, group);
}

void NetworkManager::RequestViewIDBatch()
{
    if (!IsClient())
        return;
    BitStream empty;
    // Counted only when the call was sent. NetworkInstantiate needs the count: with 30 free, one
    // request outstanding and batches of 50 it reckons with 30 + 50 = 80, and asks again if the
    // minimum is 100.
    if (m_Peer->RPC("__RPCRequestViewIDBatch", &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false,
                    nullptr))
        m_ViewIDAllocator.m_OutstandingRequests++;
}

void NetworkManager::NetworkDestroy(const NetworkViewID& viewID)
{
    BitStream call;
    viewID.Write(call);
    RPCParameters parameters;
    parameters.input = call.GetData();
    parameters.numberOfBitsOfData = call.GetNumberOfBitsUsed();
    // Using this peer's own address as the sender makes the relay on a server reach all its
    // players, since the server is not in its own list. The parameters point into the local
    // stream, which outlives the call below.
    parameters.sender = GetPlayerAddress();
    parameters.functionName = "__RPCNetworkDestroy";
    if (IsClient() &&
        !m_Peer->RPC("__RPCNetworkDestroy", &call, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false, nullptr))
        NetErrorLog(0, "Couldn't send RPC function '%s'\n", "__RPCNetworkDestroy");
    // Here as a received call would be: destroyed, and passed on by a server.
    RPCNetworkDestroy(&parameters);
}

// ---- network instantiation

namespace
{
// Identifier arrays up to this size stay on the stack.
constexpr int32_t kStackViewIDs = 165;
// The smallest compact identifier: a count beyond the unread bits / this
// cannot be what the payload holds.
constexpr uint64_t kMinViewIDBits = 16;
// Marks a payload whose prefab is a whole game object and not one of its components. Component
// indices therefore have to stay below 255, which NetworkInstantiate checks.
constexpr uint8_t kWholeGameObject = 255;

// Depth first: a game object's components in order, then its children.
template<class Visit>
bool WalkHierarchy(Transform& transform, const Visit& visit)
{
    // The visitor returns false to end the whole walk, not just the current branch. The order is
    // what matters to the callers: sender and receivers must meet the views in the same sequence,
    // because view IDs are matched to views by position alone.
    GameObject* object = transform.GetGameObjectPtr();
    if (object != nullptr)
        for (int i = 0; i < object->GetComponentCount(); ++i)
            if (!visit(*object, object->GetComponentAtIndex(i)))
                return false;
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (!WalkHierarchy(transform.GetChild(i), visit))
            return false;
    return true;
}

// Counts with the same walk that later hands the identifiers out, so the number taken from the
// allocator fits the number of views in the clone.
int CountNetworkViews(Transform& root)
{
    int count = 0;
    WalkHierarchy(root, [&](GameObject&, Component& component) {
        count += component.IsDerivedFrom<NetworkView>() ? 1 : 0;
        return true;
    });
    return count;
}

// Accepts what CloneObjectAt may return, a game object or a component, and finds the transform of
// the game object behind it. Other objects, and null, give null, and the callers then skip the
// walk.
Transform* RootTransformOf(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (GameObject* gameObject = dynamic_cast<GameObject*>(object))
        return gameObject->QueryComponent<Transform>();
    if (Component* component = dynamic_cast<Component*>(object))
        if (GameObject* gameObject = component->GetGameObjectPtr())
            return gameObject->QueryComponent<Transform>();
    return nullptr;
}
}

// Handles a received instantiation. The group is the first value of the payload, so it can be
// checked before anything is created; an unknown sender or a disabled group stops here.
void NetworkManager::RPCNetworkInstantiate(RPCParameters* parameters)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr || parameters == nullptr)
        return;
    BitStream in;
    if (parameters->input != nullptr && parameters->numberOfBitsOfData > 0)
        in.WriteBits(parameters->input, parameters->numberOfBitsOfData, false);
    int32_t group = 0;
    const PlayerRecord* sender = manager->GetPlayerEntry(parameters->sender);
    if (!ReadInt(in, group) || sender == nullptr || (sender->receiveGroups & GroupBit(group)) == 0)
    {
        manager->NetInfoLog(0, "Network.Instantiate was ignored since the group of the network view is disabled.");
        return;
    }
    // Reading the group has moved the stream on, and InstantiateFromPayload reads it again, so the
    // stream goes back to the start. The same is needed after it, before the payload is relayed.
    in.SetReadOffset(0);
    // Only an instantiation that was made is passed on or kept.
    if (manager->InstantiateFromPayload(in, sender->playerIndex, parameters->remoteTimestamp) == nullptr)
        return;
    in.SetReadOffset(0);
    // Mode 6 is 2 with 4 added: the call goes to everyone but its sender and is also buffered, so
    // that players who join later create the object too.
    manager->RelayRPC("__RPCNetworkInstantiate", 6, NetworkViewID(), group, parameters->remoteTimestamp,
                      parameters->sender, in);
}

// Creates the object on this peer from a payload, whether it came from the network or was just
// written by NetworkInstantiate. Returns null, with nothing created, if the payload is cut short
// or names no usable prefab. The fields are read in the order in which NetworkInstantiate writes
// them.
Object* NetworkManager::InstantiateFromPayload(BitStream& payload, NetworkPlayer sender, Time timestamp)
{
    NetworkStatePacker packer(&payload, true);
    int32_t group = 0;
    NetworkAssetGUID guid;
    uint8_t componentIndex = kWholeGameObject;
    Vector3f position(0, 0, 0);
    Quaternionf rotation(0, 0, 0, 1);
    int32_t count = 0;
    packer.Serialize(group);
    for (uint32_t& word : guid.data)
    {
        int32_t value = 0;
        packer.Serialize(value);
        word = static_cast<uint32_t>(value);
    }
    packer.Serialize(componentIndex);
    packer.Serialize(position, 0.0f);
    packer.Serialize(rotation, 0.0f);
    packer.Serialize(count);
    // The count comes from the peer and sizes the array: it must be a number
    // of identifiers the rest of the payload can hold.
    if (!packer.IsReadComplete() || count < 0 ||
        static_cast<uint64_t>(count) > payload.GetNumberOfUnreadBits() / kMinViewIDBits)
    {
        NetErrorLog(0, "Network.Instantiate received non-matching number of view id's as contained in prefab");
        return nullptr;
    }
    // Up to 165 identifiers use the stack array, and larger counts go to the heap. The count has
    // been limited by the unread bits beforehand, at 16 bits each, so 160 unread bits allow at
    // most 10 and a large number alone cannot cause a large allocation.
    NetworkViewID onStack[kStackViewIDs];
    std::vector<NetworkViewID> onHeap;
    NetworkViewID* ids = onStack;
    if (count > kStackViewIDs)
    {
        onHeap.resize(static_cast<size_t>(count));
        ids = onHeap.data();
    }
    for (int32_t i = 0; i < count; ++i)
        packer.Serialize(ids[i]);
    // Checked again because 16 bits is merely the least an identifier takes. Longer ones can
    // exhaust the payload even though the count passed the first test.
    if (!packer.IsReadComplete())
    {
        NetErrorLog(0, "Network.Instantiate received non-matching number of view id's as contained in prefab");
        return nullptr;
    }

    const auto asset = m_AssetToPrefab.find(guid);
    if (asset == m_AssetToPrefab.end())
    {
        NetErrorLog(0, "Network.Instantiate on the receiving client failed because the asset couldn't be found in the "
                       "project");
        return nullptr;
    }
    GameObject* prefab = asset->second;
    if (prefab == nullptr)
    {
        NetErrorLog(0, "Network.Instantiate sent component but found asset is not a prefab.");
        return nullptr;
    }
    Object* source = prefab;
    // A component is fetched by its index in the prefab. The index comes from the sender, so it is
    // compared with this peer's own component count before use.
    if (componentIndex != kWholeGameObject)
    {
        if (componentIndex >= prefab->GetComponentCount())
        {
            NetErrorLog(0, "Network.Instantiate component index is out of bounds.");
            return nullptr;
        }
        source = prefab->GetComponentPtrAtIndex(componentIndex);
    }

    // The order from here is fixed: clone, give out the view IDs, activate, then call the scripts.
    // Activating before the identifiers are set would bring the views to life with the wrong ones.
    TempRemapTable table;
    Object* clone = CloneObjectAt(source, position, rotation, table);
    Transform* root = RootTransformOf(clone);
    if (root != nullptr)
    {
        int32_t next = 0;
        int32_t left = count;
        WalkHierarchy(*root, [&](GameObject&, Component& component) {
            NetworkView* view = dynamic_cast<NetworkView*>(&component);
            if (view == nullptr)
                return true;
            // Reached when there are more views than identifiers. Setting -1 tells this from a
            // perfect match, which ends at 0: with 2 identifiers and 3 views, the third view finds
            // 0 left and stops the walk.
            if (left <= 0)
            {
                left = -1;
                return false;
            }
            view->SetViewID(ids[next++]);
            --left;
            return true;
        });
        // A positive rest means more identifiers than views, and -1 the reverse. The mismatch is
        // logged and the object still created, since the views reached before have their
        // identifiers.
        if (left != 0)
            NetErrorLog(0, "Network.Instantiate received non-matching number of view id's as contained in prefab");
    }
    AwakeAndActivateClonedObjects(table);
    if (root != nullptr)
    {
        NetworkMessageInfo info;
        // Milliseconds become seconds, so 2500 gives 2.5. A time stamp of 0 means there was none
        // and is passed on as -1, as in OnStateUpdate.
        info.timestamp = timestamp != 0 ? static_cast<double>(timestamp) / 1000.0 : -1.0;
        info.sender = sender;
        // A second walk, after activation, so that scripts receive the callback when the whole
        // hierarchy is awake and has its view IDs. A missing script is logged and the walk goes
        // on.
        WalkHierarchy(*root, [&](GameObject& object, Component& component) {
            MonoBehaviour* script = dynamic_cast<MonoBehaviour*>(&component);
            if (script == nullptr)
                return true;
            if (script->GetScriptCache() == nullptr || script->GetClass() == nullptr)
                LogMessageFormat(kLogModeError, "", __LINE__, object.GetInstanceID(),
                                 "Network instantiated object, %s, has a missing script component attached",
                                 object.GetName());
            else if (script->GetMethod(kScriptMethodNetworkInstantiate) != nullptr)
                InvokeScriptCallback(*script, "OnNetworkInstantiate", info);
            return true;
        });
    }
    return clone;
}

// Creates a networked object here and on the other peers. It finds the prefab's GUID, takes one
// view ID for each view, writes a payload, runs that payload locally and then sends it. Null means
// nothing was sent, though identifiers may already have been used up.
Object* NetworkManager::NetworkInstantiate(Object* prefab, const Vector3f& position, const Quaternionf& rotation,
                                           int group)
{
    if (!IsServer() && !IsClient())
    {
        NetErrorLog(0, "Network.Instantiate failed because this peer is not connected");
        return nullptr;
    }
    // The table knows game objects; a component travels as its index.
    GameObject* prefabObject = dynamic_cast<GameObject*>(prefab);
    uint8_t componentIndex = kWholeGameObject;
    if (prefabObject == nullptr)
        if (Component* component = dynamic_cast<Component*>(prefab))
        {
            prefabObject = component->GetGameObjectPtr();
            const int index = prefabObject != nullptr ? prefabObject->GetComponentIndex(component) : -1;
            // An index of 255 would read as a whole game object at the receiver, so 254 is the
            // highest that can travel. Clearing prefabObject makes the table lookup below fail and
            // report the problem.
            if (index < 0 || index >= kWholeGameObject)
                prefabObject = nullptr;
            componentIndex = static_cast<uint8_t>(index);
        }
    const auto asset = prefabObject != nullptr ? m_PrefabToAsset.find(prefabObject->GetInstanceID())
                                               : m_PrefabToAsset.end();
    if (asset == m_PrefabToAsset.end())
    {
        NetErrorLog(0, "Network.Instantiate failed because the prefab is not in the network manager's asset table");
        return nullptr;
    }
    Transform* root = prefabObject->QueryComponent<Transform>();
    const int32_t count = root != nullptr ? CountNetworkViews(*root) : 0;
    // A server can make identifiers for itself, so it adds batches until there are enough. The
    // test of the batch size keeps the loop from running forever when batches are empty.
    if (IsServer())
        while (m_ViewIDAllocator.m_BatchSize > 0 && m_ViewIDAllocator.GetFreeCount() < count)
            m_ViewIDAllocator.AddServerBatch();
    // A client has to ask the server and cannot wait for the answer here, so this call fails and a
    // later one may succeed once the batch has arrived.
    if (m_ViewIDAllocator.GetFreeCount() < count)
    {
        NetErrorLog(0, "Network.Instantiate failed because %d view identifiers are needed and fewer are free", count);
        RequestViewIDBatch();
        return nullptr;
    }

    BitStream payload;
    {
        NetworkStatePacker packer(&payload, false);
        int32_t value = group;
        packer.Serialize(value);
        for (uint32_t word : asset->second.data)
        {
            value = static_cast<int32_t>(word);
            packer.Serialize(value);
        }
        packer.Serialize(componentIndex);
        Vector3f at = position;
        Quaternionf turn = rotation;
        packer.Serialize(at, 0.0f);
        packer.Serialize(turn, 0.0f);
        value = count;
        packer.Serialize(value);
        for (int32_t i = 0; i < count; ++i)
        {
            // The free count has been checked against the number of views, so there is an
            // identifier for each turn of the loop. They are written in walk order, as the
            // receiver hands them out.
            NetworkViewID id = m_ViewIDAllocator.TakeViewID();
            packer.Serialize(id);
        }
    }
    // Keep the minimum free: ask for the next batch before running out.
    if (IsClient() && m_ViewIDAllocator.GetFreeCount() +
                              static_cast<int64_t>(m_ViewIDAllocator.m_OutstandingRequests) * m_ViewIDAllocator.m_BatchSize <
                          m_ViewIDAllocator.m_MinimumFree)
        RequestViewIDBatch();

    const Time now = GetTime();
    // The caller's object is made by the same code, and from the same bytes, as on the other
    // peers. If that fails here nothing is sent, so the others are not told of an object its
    // creator does not have.
    Object* clone = InstantiateFromPayload(payload, m_PlayerID, now);
    if (clone == nullptr)
        return nullptr;
    // A server relays and buffers the call itself. A client sends it to the server alone, where
    // RPCNetworkInstantiate creates the object and passes it on to the others.
    if (IsServer())
        RelayRPC("__RPCNetworkInstantiate", 6, NetworkViewID(), group, now, GetPlayerAddress(), payload);
    else if (!m_Peer->RPC("__RPCNetworkInstantiate", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress,
                          false, &now))
        NetErrorLog(0, "Couldn't send RPC function '%s'\n", "__RPCNetworkInstantiate");
    return clone;
}

void NetworkManager::RegisterRPC(const char* name, RPCFunction handler)
{
    m_Peer->RegisterAsRemoteProcedureCall(name, handler);
}

// ---- lookups

NetworkPlayer NetworkManager::GetIndexFromSystemAddress(const SystemAddress& address) const
{
    // On a client the list holds just the server, and on a server just its clients, so a peer's
    // own address is not found and gives -1. Proxied players are found by their own address, not
    // by the proxy's.
    for (const PlayerRecord& record : m_Players)
        if (record.address == address)
            return record.playerIndex;
    return -1;
}

// The pointer leads into m_Players and is good only until a player is added or removed. Code that
// calls scripts in between has to look the record up again, as RemovePlayer does.
PlayerRecord* NetworkManager::GetPlayerEntry(const SystemAddress& address)
{
    for (PlayerRecord& record : m_Players)
        if (record.address == address)
            return &record;
    return nullptr;
}

PlayerRecord* NetworkManager::GetPlayerEntry(NetworkPlayer player)
{
    for (PlayerRecord& record : m_Players)
        if (record.playerIndex == player)
            return &record;
    return nullptr;
}

SystemAddress NetworkManager::GetSystemAddressFromIndex(NetworkPlayer player) const
{
    for (const PlayerRecord& record : m_Players)
        if (record.playerIndex == player)
            return record.address;
    return SystemAddress();
}

bool NetworkManager::GetReceivingEnabled(const SystemAddress& address, int group) const
{
    for (const PlayerRecord& record : m_Players)
        if (record.address == address)
            return (record.receiveGroups & GroupBit(group)) != 0;
    // An address that is not a player counts as disabled, and OnStateUpdate relies on this to drop
    // state from systems that were not admitted.
    return false;
}

bool NetworkManager::GetSendingEnabled(const SystemAddress& address, int group) const
{
    for (const PlayerRecord& record : m_Players)
        if (record.address == address)
            return (record.sendGroups & GroupBit(group)) != 0;
    // The cast is there for the logging call alone, as NetInfoLog is not const. Nothing else is
    // changed through it.
    const_cast<NetworkManager*>(this)->NetInfoLog(
        0, "NetworkPlayer instance not found for address %s, probably not connected", AddressText(address).c_str());
    return false;
}

SystemAddress NetworkManager::GetPlayerAddress() const
{
    return m_Peer->GetInternalID();
}

int NetworkManager::GetPort() const
{
    return m_Peer->IsActive() ? m_Peer->GetInternalID().port : 0;
}

bool NetworkManager::IsPasswordProtected() const
{
    int length = 0;
    // With a null buffer just the length is asked for, so the password itself is not copied.
    m_Peer->GetIncomingPassword(nullptr, &length);
    return length > 0;
}

bool NetworkManager::WasViewIdAllocatedByMe(const NetworkViewID& id) const
{
    // Ownership follows the batch an identifier came from, not who created the object.
    // SendViewsState uses this on a client to pick the views whose state it sends.
    return m_ViewIDAllocator.FindOwner(id) == m_PlayerID;
}

NetworkPlayer NetworkManager::GetNetworkViewIDOwner(const NetworkViewID& id) const
{
    return m_ViewIDAllocator.FindOwner(id);
}

namespace
{
// Atomic, so the clock can be swapped while another thread reads the time. It starts with the real
// clock, so NetworkServicesTime works before anyone sets one.
std::atomic<double (*)()> g_ServicesClock{&GetTimeSinceStartup};
}

double NetworkServicesTime()
{
    return g_ServicesClock.load()();
}

void SetNetworkServicesClock(double (*clock)())
{
    // Null restores the real clock, so the stored pointer can be called without a test.
    g_ServicesClock.store(clock != nullptr ? clock : &GetTimeSinceStartup);
}

bool NetworkQuitRequested()
{
    // Before RegisterNetworkingClasses has supplied a callback the answer is false, and
    // NetworkOnApplicationQuit then leaves the session alone.
    return g_QuitRequested != nullptr && g_QuitRequested();
}

NetworkManager* GetNetworkManagerPtr()
{
    // The cast is unchecked, so the context entry must hold a NetworkManager or null. The static
    // RPC handlers test for null before using it.
    return static_cast<NetworkManager*>(GetManagerFromContext(kNetworkManager));
}

void RegisterClass_NetworkView();
void RegisterClass_MasterServerInterface();

// Connects this library to the rest of the program: it stores the player's quit callback, puts the
// real classes in place of their placeholders and lets script call names reach the game peer.
// Passing null for the callback means that a quit is never seen as requested.
void RegisterNetworkingClasses(bool (*quitRequested)())
{
    g_QuitRequested = quitRequested;
    ReplacePlaceholderClass(NetworkManager::kClassID, &RegisterClass_NetworkManager);
    ReplacePlaceholderClass(NetworkView::kClassID, &RegisterClass_NetworkView);
    ReplacePlaceholderClass(MasterServerInterface::kClassID, &RegisterClass_MasterServerInterface);
    // Script call names the scripting layer registers reach the game peer.
    SetScriptRPCRegistrationHook(&NetworkView::RegisterScriptRPC);
}

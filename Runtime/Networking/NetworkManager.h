#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Networking/ViewIDAllocator.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Threads/Thread.h"

namespace orvex::raknet
{
class NatPunchthroughClient;
class RakPeerInterface;
}
class ConnectionTester;
class GameObject;
class PingTime;
struct MessageIdentifier;
struct Quaternionf;
struct Vector3f;

// A NetworkPlayer: the index a server gives each peer (the server is 0).
typedef int32_t NetworkPlayer;

// One connected player, in order of arrival.
struct PlayerRecord
{
    NetworkPlayer playerIndex = -1;
    // Its slot in every view's scope and initial-state bits.
    int32_t scopeSlot = 0;
    orvex::raknet::SystemAddress address;
    // Bit g: accept state, instantiations and calls of group g from it.
    uint32_t receiveGroups = ~0u;
    // Bit g: send calls of group g to it.
    uint32_t sendGroups = ~0u;
    bool disconnected = false;
    bool relayed = false;
    std::string guidText;
};

// An asset's identifier as stored in the prefab table: four 32-bit words.
struct NetworkAssetGUID
{
    DECLARE_SERIALIZE(GUID)
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 16;
    uint32_t data[4] = {};
    friend bool operator<(const NetworkAssetGUID& a, const NetworkAssetGUID& b)
    {
        for (int i = 0; i < 4; ++i)
            if (a.data[i] != b.data[i])
                return a.data[i] < b.data[i];
        return false;
    }
    friend bool operator==(const NetworkAssetGUID& a, const NetworkAssetGUID& b)
    {
        return !(a < b) && !(b < a);
    }
};

// A call kept for players that join later: its arguments exactly as
// received (the view identifier and mode first).
struct BufferedRPC
{
    std::string name;
    NetworkViewID viewID;
    NetworkPlayer sender = -1;
    int32_t group = 0;
    std::vector<uint8_t> data;
    uint64_t bitCount = 0;
};

// The legacy multiplayer layer's manager (context entry 13): owns the game's
// peer, knows whether this process is disconnected, a server or a client,
// keeps the connected players, dispatches every packet that arrives on the
// peer once per frame and tells scripts of connection events by
// broadcasting engine messages to every game object.
//
// Everything here runs on the main thread; the peer's own network thread
// only queues packets. Every packet is the peer's word, not ours: it is read
// with checked reads (a read past its end leaves defaults) and its sender
// is looked up before it is believed.
class NetworkManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NetworkManager, GlobalGameManager, 149)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum PeerType
    {
        kDisconnected = 0,
        kServer = 1,
        kClient = 2,
    };
    // Identifiers of the layer's own messages.
    enum : uint8_t
    {
        kStateUpdate = 127,
        kStateInitial = 128,
        kServerInitReply = 129,
        kRemoveRPCs = 130,
        kClientInit = 131,
        // A client behind the proxy asks it for its server.
        kProxyClientInit = 132,
        // A client's message to its server through the relay proxy.
        kProxiedMessage = 133,
        // A server's message for one client the proxy relays.
        kRelayEnvelope = 134,
        // A client's message the proxy hands on to its server.
        kRelayedMessage = 135,
        // A server asks the proxy for a relay port; the proxy's answer.
        kProxyInit = 136,
    };
    static constexpr uint16_t kDefaultProxyPort = 10746;
    static constexpr uint16_t kDefaultTesterPort = 10737;
    static constexpr int32_t kProtocolVersion = 1;
    static constexpr uint16_t kDefaultFacilitatorPort = 50005;

    NetworkManager(MemLabelId label, ObjectCreationMode mode);
    ~NetworkManager() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // The unused-asset sweep does not follow the manager's prefab table.
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    void FrameUpdate() override { NetworkUpdate(); }
    void OnPlayerQuit() override { NetworkOnApplicationQuit(); }

    // One frame: every queued packet dispatched (unless the queue is stopped),
    // then the views' state sent when the send interval has passed.
    void NetworkUpdate();
    // Queues a ping (the queue takes a reference of its own); NetworkUpdate
    // starts one at a time on the ping thread.
    void QueuePing(PingTime* record);
    size_t GetQueuedPingCount() const { return m_PingQueue.size(); }
    bool IsPingThreadRunning() const { return m_PingThread.IsRunning(); }
    // Dispatches one received packet as NetworkUpdate does (the packet stays
    // the caller's).
    void ProcessPacket(orvex::raknet::Packet* packet);
    // Only when a quit was requested: disconnects and resets the settings.
    void NetworkOnApplicationQuit();

    // Starts a server: connections, listen port, bind address (null or empty:
    // every address). 0, or -1 when the peer cannot start.
    int InitializeServer(int connections, int listenPort, const char* bindAddress = nullptr);
    // 0 when the connect request left; -3 when the peer refused it.
    int ConnectToServer(const char* host, int port, const std::string& password);
    void Disconnect(int timeoutMs, bool resetSecurity);
    void SetSendingEnabled(int group, bool enabled);
    void SetSendingEnabled(NetworkPlayer player, int group, bool enabled);
    void SetReceivingEnabled(NetworkPlayer player, int group, bool enabled);
    void SetLevelPrefix(int prefix) { m_LevelPrefix = prefix; }
    int GetLevelPrefix() const { return m_LevelPrefix; }
    void SetMessageQueueRunning(bool running) { m_MessageQueueRunning = running; }
    bool GetMessageQueueRunning() const { return m_MessageQueueRunning; }
    void SetIncomingPassword(const std::string& password);
    void SetSendRate(float rate) { m_Sendrate = rate; }
    float GetSendRate() const { return m_Sendrate; }
    void SetDebugLevel(int level) { m_DebugLevel = level; }
    int GetDebugLevel() const { return m_DebugLevel; }
    void SetMinimumAllocatableViewIDs(int count) { m_MinimumAllocatableViewIDs = count; }

    bool IsServer() const { return m_PeerType == kServer; }
    bool IsClient() const { return m_PeerType == kClient; }
    int GetPeerType() const { return m_PeerType; }
    NetworkPlayer GetPlayerID() const { return m_PlayerID; }
    NetworkPlayer GetLastAssignedPlayer() const { return m_HighestPlayerID; }

    // -1 when no player has the address.
    NetworkPlayer GetIndexFromSystemAddress(const orvex::raknet::SystemAddress& address) const;
    PlayerRecord* GetPlayerEntry(const orvex::raknet::SystemAddress& address);
    PlayerRecord* GetPlayerEntry(NetworkPlayer player);
    // Unassigned for an unknown player.
    orvex::raknet::SystemAddress GetSystemAddressFromIndex(NetworkPlayer player) const;
    bool GetReceivingEnabled(const orvex::raknet::SystemAddress& address, int group) const;
    bool GetSendingEnabled(const orvex::raknet::SystemAddress& address, int group) const;
    std::vector<PlayerRecord> GetPlayerList() const { return m_Players; }
    // The list itself: no send changes it.
    const std::vector<PlayerRecord>& GetPlayers() const { return m_Players; }
    int GetConnectionCount() const { return static_cast<int>(m_Players.size()); }
    orvex::raknet::SystemAddress GetPlayerAddress() const;
    int GetPort() const;
    bool GetUseNat() const { return m_UseNat; }
    bool IsPasswordProtected() const;
    int GetMaxConnections() const { return m_MaxConnections; }
    bool WasViewIdAllocatedByMe(const NetworkViewID& id) const;
    NetworkPlayer GetNetworkViewIDOwner(const NetworkViewID& id) const;
    const ViewIDAllocator& GetViewIDAllocator() const { return m_ViewIDAllocator; }
    // The player-slot bits: one per scope slot in use.
    const std::vector<bool>& GetPlayerSlots() const { return m_PlayerSlots; }
    orvex::raknet::RakPeerInterface& GetPeer() { return *m_Peer; }
    void RegisterRPC(const char* name, orvex::raknet::RPCFunction handler);

    // The relay proxy: its address, and whether this client reaches its
    // server through it. None until a connect through the proxy sets them.
    void SetProxy(const orvex::raknet::SystemAddress& proxy, bool clientUsesProxy);
    const orvex::raknet::SystemAddress& GetProxyAddress() const { return m_ProxyAddress; }
    bool GetUseProxy() const { return m_UseProxy; }
    void SetUseProxy(bool use) { m_UseProxy = use; }
    // Its IPv4 0 resolves the default proxy host when a client connects.
    void SetProxyAddress(const orvex::raknet::SystemAddress& proxy) { m_ProxyAddress = proxy; }
    void SetProxyPassword(const std::string& password) { m_ProxyPassword = password; }
    const std::string& GetProxyPassword() const { return m_ProxyPassword; }
    // The port the proxy reserved for this server; 0 until it answered with one.
    uint16_t GetRelayPort() const { return m_RelayPort; }
    const std::string& GetServerPassword() const { return m_ServerPassword; }
    // The host name a proxy address of IPv4 0 resolves to: a setting, empty
    // by default (so resolution fails until one is set).
    static void SetDefaultProxyHost(const std::string& host);
    static std::string GetDefaultProxyHost();
    // 134, the target's IPv4 address complemented (in the order the address
    // is held) and its port: what precedes a message the proxy relays to it.
    // NAT punch-through: the plug-in on the game peer while enabled.
    void SetUseNat(bool enabled);
    void SetFacilitatorAddress(const orvex::raknet::SystemAddress& facilitator) { m_FacilitatorAddress = facilitator; }
    // A client reaches a host behind NAT: punch-through on, the target and
    // password kept, the game peer connected to the facilitator (the
    // punch-through starts when it accepts). 0, or -3 when the request
    // could not leave.
    int ConnectThroughNat(orvex::raknet::RakNetGUID target, const std::string& password);
    // Pings a host's internal addresses; the first to answer is connected to,
    // none within 5 seconds is "OnFailedToConnect" -5.
    void PingInternalTargets(const std::vector<std::string>& addresses, int port, const std::string& password);
    bool IsWaitingForInternalTargets() const { return m_WaitingForInternalTargets; }
    // The connection tester: a test of the given mode (1: NAT type, other
    // positive values: the public address) against the tester address; its
    // status, updated every frame, stays readable after the test ended.
    int TestConnection(int testMode);
    int GetConnectionTesterStatus() const { return m_TesterStatus; }
    void SetConnectionTesterAddress(const orvex::raknet::SystemAddress& tester) { m_TesterAddress = tester; }
    ConnectionTester* GetConnectionTester() { return m_ConnectionTester.get(); }
    // Closes the connection to the facilitator and reconnects to the new one
    // when this peer was connected to the old.
    void ChangeFacilitator(const orvex::raknet::SystemAddress& facilitator);
    const orvex::raknet::SystemAddress& GetFacilitatorAddress() const { return m_FacilitatorAddress; }
    void SetPreviousMasterServerAddress(const orvex::raknet::SystemAddress& address)
    {
        m_PreviousMasterServerAddress = address;
    }
    static void WriteRelayEnvelope(orvex::raknet::BitStream& stream, const orvex::raknet::SystemAddress& target);
    // A server relays a call from sender to the other players (modes 1, 2,
    // 5 and 6) and keeps it for later players (mode bit 4).
    void RelayRPC(const char* name, int mode, const NetworkViewID& viewID, int group,
                  orvex::raknet::Time timestamp, const orvex::raknet::SystemAddress& sender,
                  const orvex::raknet::BitStream& parameters);
    void SendRPCToAllButOne(const char* name, const orvex::raknet::BitStream& parameters,
                            orvex::raknet::PacketPriority priority, const orvex::raknet::SystemAddress& except,
                            const orvex::raknet::Time* timestamp, int group);
    void SendRPCToPlayer(const char* name, const orvex::raknet::BitStream& parameters, NetworkPlayer player);
    void SendRPCBuffer(const PlayerRecord& player);
    // Player -1: every player's; viewID unassigned: every view's; groups by bit.
    void RemoveRPCs(NetworkPlayer player, const NetworkViewID& viewID, uint32_t groupMask);
    // A client asks its server for one more batch of identifiers.
    void RequestViewIDBatch();
    // Destroys the view's game object here and on every peer.
    void NetworkDestroy(const NetworkViewID& viewID);
    // Clones prefab (a game object of the asset table, or one of its
    // components) here and on every peer, its views numbered from this
    // peer's free identifiers; null when it cannot.
    Object* NetworkInstantiate(Object* prefab, const Vector3f& position, const Quaternionf& rotation, int group);
    // Makes the clone an instantiation payload describes, as sender's;
    // null when the payload is refused.
    Object* InstantiateFromPayload(orvex::raknet::BitStream& payload, NetworkPlayer sender,
                                   orvex::raknet::Time timestamp);
    // The internal calls' handlers, as the peer runs them by name.
    static void RPCRequestViewIDBatch(orvex::raknet::RPCParameters* parameters);
    static void RPCReceiveViewIDBatch(orvex::raknet::RPCParameters* parameters);
    static void RPCNetworkDestroy(orvex::raknet::RPCParameters* parameters);
    static void RPCNetworkInstantiate(orvex::raknet::RPCParameters* parameters);
    const std::vector<BufferedRPC>& GetRPCBuffer() const { return m_RPCBuffer; }
    const orvex::raknet::SystemAddress& GetServerAddress() const { return m_ServerAddress; }

    // The views: every loaded one, and the enabled ones by whether they
    // synchronise state.
    void AddAllNetworkView(NetworkView& view) { m_AllNetworkViews.push_back(view.GetAllViewsNode()); }
    void AddNetworkView(NetworkView& view);
    // An enabled view with the identifier, or null.
    NetworkView* FindView(const NetworkViewID& id);
    // A scene identifier above every scene identifier in use.
    NetworkViewID AllocateSceneViewID();
    // Gives view a fresh scene identifier when another view has its one.
    void ValidateSceneViewID(NetworkView& view);
    NetworkViewList& GetSynchronizedViews() { return m_Sources; }
    NetworkViewList& GetUnsynchronizedViews() { return m_NonSyncSources; }

    void BroadcastNetworkMessage(const MessageIdentifier& message);
    void BroadcastNetworkMessage(const MessageIdentifier& message, int32_t argument);

    // Log lines by level: errors from 0, informational from 1, full from 2.
    void NetErrorLog(int contextInstanceID, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void NetInfoLog(int contextInstanceID, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void NetFullLog(int contextInstanceID, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::map<NetworkAssetGUID, PPtr<GameObject>> m_AssetToPrefab;

private:
    void Dispatch(orvex::raknet::Packet* packet, uint8_t identifier);
    void OnConnectionAccepted(orvex::raknet::Packet* packet);
    // relayed: the client's own address when the proxy relays it.
    void OnNewClient(orvex::raknet::Packet* packet, orvex::raknet::BitStream& in,
                     const orvex::raknet::SystemAddress* relayed);
    void OnRelayedMessage(orvex::raknet::Packet* packet);
    void OnProxyInitReply(orvex::raknet::Packet* packet);
    void StartRelayService();
    bool IsFromProxy(const orvex::raknet::Packet& packet) const;
    void StartPunchthrough(orvex::raknet::Packet* packet);
    void OnPunchthroughResult(orvex::raknet::Packet* packet, uint8_t identifier);
    void OnPong(orvex::raknet::Packet* packet);
    int ConnectThroughProxy(const char* host, int port, const std::string& password);
    // Starts the game peer for a client when it is not running.
    bool StartClientPeer();
    void OnInitializationReply(orvex::raknet::Packet* packet);
    void OnDisconnection(orvex::raknet::Packet* packet, uint8_t identifier);
    void OnStateUpdate(orvex::raknet::Packet* packet);
    void RemovePlayer(const orvex::raknet::SystemAddress& address);
    void FailedToConnect(int error, const char* format, const char* senderText);
    int TakeScopeSlot();
    void ReleaseScopeSlot(int slot);
    void ResetDisconnectedState();
    // NAT and facilitator settings back to their defaults (construction, quit).
    void ResetServiceSettings();
    void SendViewsState();
    void OnRemoveRPCs(orvex::raknet::Packet* packet);
    // A call to one player: through the proxy when the proxy relays it.
    bool SendRPCToRecord(const char* name, const orvex::raknet::BitStream& parameters,
                         orvex::raknet::PacketPriority priority, const PlayerRecord& player,
                         const orvex::raknet::Time* timestamp);

    bool m_MessageQueueRunning = true;
    float m_Sendrate = 15.0f;
    double m_LastSendTime = -1.0;
    int32_t m_PeerType = kDisconnected;
    NetworkPlayer m_PlayerID = -1;
    NetworkPlayer m_HighestPlayerID = 0;
    int32_t m_MinimumAllocatableViewIDs = 100;
    std::unique_ptr<orvex::raknet::RakPeerInterface> m_Peer;
    // Main thread only; each record's reference passes to the ping thread.
    std::deque<PingTime*> m_PingQueue;
    Thread m_PingThread;
    orvex::raknet::Packet* m_Packet = nullptr;
    int32_t m_LevelPrefix = 0;
    orvex::raknet::BitStream m_BitStream;
    orvex::raknet::SystemAddress m_ServerAddress;
    std::string m_ServerPassword;
    std::vector<PlayerRecord> m_Players;
    int32_t m_DebugLevel = 0;
    ViewIDAllocator m_ViewIDAllocator;
    uint32_t m_SendingEnabled = 0;
    std::vector<bool> m_PlayerSlots;
    int32_t m_MaxConnections = 0;
    // The prefabs' identifiers, rebuilt from m_AssetToPrefab after load.
    std::map<int32_t, NetworkAssetGUID> m_PrefabToAsset;
    std::vector<BufferedRPC> m_RPCBuffer;
    orvex::raknet::SystemAddress m_ProxyAddress;
    bool m_UseProxy = false;
    std::string m_ProxyPassword;
    uint16_t m_RelayPort = 0;
    bool m_UseNat = false;
    std::unique_ptr<orvex::raknet::NatPunchthroughClient> m_NatPunchthrough;
    orvex::raknet::RakNetGUID m_NatTargetGUID;
    bool m_WaitingForInternalTargets = false;
    double m_InternalPingTime = 0.0;
    std::unique_ptr<ConnectionTester> m_ConnectionTester;
    int32_t m_TesterStatus = -1;
    orvex::raknet::SystemAddress m_TesterAddress;
    orvex::raknet::SystemAddress m_FacilitatorAddress;
    orvex::raknet::SystemAddress m_PreviousFacilitatorAddress;
    orvex::raknet::SystemAddress m_PreviousMasterServerAddress;
    NetworkViewList m_Sources;
    NetworkViewList m_NonSyncSources;
    // FindView's last answers: {prefix, id, type} to the view's instance ID.
    typedef std::tuple<uint32_t, uint32_t, uint32_t> ViewKey;
    std::map<ViewKey, int32_t> m_ViewIndex;
    NetworkViewList m_AllNetworkViews;
};

// The manager-context entry 13, or null.
NetworkManager* GetNetworkManagerPtr();
// The wall clock of the services' time-outs and repeats (master-server
// updates, the query peer's idle shutdown, internal NAT targets, the
// connection tester), in seconds: GetTimeSinceStartup by default; tests put
// their own in (null restores it).
double NetworkServicesTime();
void SetNetworkServicesClock(double (*clock)());
// Whether the player's quit was requested (the networking managers act on
// the quit sequence only then).
bool NetworkQuitRequested();

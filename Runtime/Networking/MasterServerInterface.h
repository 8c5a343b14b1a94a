#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Networking/HostData.h"

namespace orvex::raknet
{
class RakPeerInterface;
}

// The master server's client (context entry 14): a game server registers
// itself in its game type's table over the network manager's own peer (so
// the master server sees the server's public address) and refreshes the
// entry; any peer asks for the hosts of a game type over a second peer of
// this manager's own. Everything here runs on the main thread; every reply
// is the master server's word, read with checked reads.
class MasterServerInterface : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(MasterServerInterface, GlobalGameManager, 155)
public:
    enum : uint8_t
    {
        kRowIdentifier = 200,
        kRedirect = 201,
        kTextMessage = 202,
    };
    static constexpr uint16_t kDefaultPort = 23466;
    static constexpr int kDefaultUpdateRate = 10;
    // The registration columns, in the order they are sent.
    static constexpr size_t kCellCount = 8;

    MasterServerInterface(MemLabelId label, ObjectCreationMode mode);
    ~MasterServerInterface() override;

    void CleanupBeforeDelete() override;
    void FrameUpdate() override { NetworkUpdate(); }
    void OnPlayerQuit() override { NetworkOnApplicationQuit(); }

    void RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment);
    void SendHostUpdate();
    void UnregisterHost();
    // Shuts the query peer down (200 ms) and detaches its database client.
    void ShutdownQueryPeer();
    void QueryHostList(const std::string& gameType);
    const std::vector<HostData>& GetHostList() const { return m_HostList; }
    void ClearHostList() { m_HostList.clear(); }
    // A packet from the master server, from the query peer or the game peer.
    void HandlePacket(orvex::raknet::Packet* packet);
    // One frame: a due host update, the query peer's idle shutdown and its packets.
    void NetworkUpdate();
    // Only when a quit was requested: the query peer down, the defaults back.
    void NetworkOnApplicationQuit();

    const orvex::raknet::SystemAddress& GetMasterServerAddress() const { return m_MasterServerAddress; }
    // IPv4 0 resolves the default host name when next used.
    void SetMasterServerAddress(const orvex::raknet::SystemAddress& address) { m_MasterServerAddress = address; }
    void SetUpdateRate(int seconds) { m_UpdateRate = seconds; }
    int GetUpdateRate() const { return m_UpdateRate; }
    void SetDedicatedServer(bool dedicated) { m_DedicatedServer = dedicated; }
    bool GetDedicatedServer() const { return m_DedicatedServer; }
    int GetRowIdentifier() const { return m_RowIdentifier; }
    bool IsRegistered() const { return m_Registered; }
    bool IsRegistrationWaiting() const { return m_RegistrationWaiting; }
    bool IsQueryWaiting() const { return m_QueryWaiting; }
    const orvex::raknet::DatabaseCellUpdate* GetCells() const { return m_Cells; }
    orvex::raknet::RakPeerInterface& GetQueryPeer() { return *m_QueryPeer; }

    // The host name the address resolves to while its IPv4 is 0: a setting,
    // empty by default (so resolution fails until one is set).
    static void SetDefaultMasterServerHost(const std::string& host);
    static std::string GetDefaultMasterServerHost();

private:
    void ResolveAddress();
    bool EnsureGamePeerConnection();
    // True when any of the eight columns changed (or one was unset).
    bool RefreshCells();
    void OnHostList(orvex::raknet::BitStream& in);
    void OnRedirect(orvex::raknet::BitStream& in);
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Full(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::unique_ptr<orvex::raknet::RakPeerInterface> m_QueryPeer;
    orvex::raknet::LightweightDatabaseClient m_QueryDatabase;
    std::unique_ptr<orvex::raknet::LightweightDatabaseClient> m_RegistrationDatabase;
    bool m_RegistrationWaiting = false;
    bool m_QueryWaiting = false;
    std::string m_GameType;
    std::string m_GameName;
    std::string m_Comment;
    std::vector<HostData> m_HostList;
    int32_t m_RowIdentifier = -1;
    bool m_Registered = false;
    double m_LastUpdateTime = -1e9;
    orvex::raknet::SystemAddress m_MasterServerAddress;
    uint8_t m_Version[3] = {2, 0, 0};
    int32_t m_UpdateRate = kDefaultUpdateRate;
    orvex::raknet::DatabaseCellUpdate m_Cells[kCellCount];
    bool m_DedicatedServer = false;
    double m_LastQueryTime = 0.0;
};

// The manager-context entry 14, or null.
MasterServerInterface* GetMasterServerInterfacePtr();

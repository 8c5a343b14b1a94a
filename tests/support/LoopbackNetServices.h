#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/RakNetTypes.h"

namespace orvex::raknet
{
class RakPeerInterface;
}

// Outside services of the multiplayer layer, our own, on the kit's peer at
// 127.0.0.1: each runs a thread of its own that answers what arrives and
// stops by itself after its lifetime (or when destroyed).
namespace orvex::test
{
class LoopbackService
{
public:
    explicit LoopbackService(std::chrono::milliseconds lifetime);
    virtual ~LoopbackService();
    uint16_t GetPort() const { return m_Port; }
    raknet::SystemAddress GetAddress() const;

protected:
    // Starts the peer and the thread; called by the derived constructor.
    void Start();
    // Stops the thread: called first by the derived destructor.
    void Stop();
    virtual void OnPacket(raknet::Packet& packet) = 0;
    raknet::RakPeerInterface& Peer() { return *m_Peer; }
    // Reliable ordered, channel 0.
    void Answer(const raknet::SystemAddress& to, const std::vector<uint8_t>& bytes);
    // Guards the service's state between its thread and the test. Held
    // around OnPacket, which sends: this lock first, then the peer's own.
    std::mutex m_Lock;

private:
    void Run();
    std::unique_ptr<raknet::RakPeerInterface> m_Peer;
    std::chrono::milliseconds m_Lifetime;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    uint16_t m_Port = 0;
};

// A master server: a table per game type (the eight registration columns
// and the ninth, the registering peer's GUID), row identifiers from 1,
// 200 for each new row, 78 for a query (79 for an unknown type). Tests
// script what else it says: rows of their own, a redirect for the next
// request, a text message.
class LoopbackMasterServer : public LoopbackService
{
public:
    explicit LoopbackMasterServer(std::chrono::milliseconds lifetime = std::chrono::seconds(20));
    ~LoopbackMasterServer() override;

    // Rows appended to every answer for the type, as given (columns by name).
    void AddScriptedRow(const std::string& gameType, const raknet::DatabaseRow& row);
    // The next request is answered with 201 to these instead.
    void RedirectNext(const raknet::SystemAddress& masterServer, const raknet::SystemAddress& facilitator);
    // Sent after the next answer: 202 with this declared length and text.
    void SendTextNext(int32_t declaredLength, const std::string& text);
    // Appended to the next 78 answer's bytes as they are (a malformed reply).
    void ReplaceNextAnswer(std::vector<uint8_t> bytes);

    int GetUpdateCount() const;
    int GetQueryCount() const;
    int GetRemoveCount() const;
    // The latest update's cells, by column name.
    std::map<std::string, raknet::DatabaseCell> GetLastUpdate() const;
    bool GetLastUpdateHadRowId() const;

    static std::vector<raknet::DatabaseColumn> Columns();

protected:
    void OnPacket(raknet::Packet& packet) override;

private:
    bool TakeRedirect(const raknet::SystemAddress& to);
    void SendPendingText(const raknet::SystemAddress& to);

    std::map<std::string, raknet::DatabaseTable> m_Tables;
    std::map<std::string, std::vector<raknet::DatabaseRow>> m_Scripted;
    uint32_t m_NextRowId = 1;
    bool m_Redirect = false;
    raknet::SystemAddress m_RedirectMaster, m_RedirectFacilitator;
    bool m_Text = false;
    int32_t m_TextLength = 0;
    std::string m_TextBody;
    bool m_ReplaceAnswer = false;
    std::vector<uint8_t> m_Replacement;
    int m_Updates = 0, m_Queries = 0, m_Removes = 0;
    std::map<std::string, raknet::DatabaseCell> m_LastUpdate;
    bool m_LastHadRowId = false;
};

// A relay proxy: a server asks it for a relay (136, answered with the relay
// port, 0 when scripted so); a client names its server (132) and from then
// on what it sends reaches the server as 135 with the client's address,
// its initialization as 131; what the server sends behind 134 reaches the
// client without the envelope; a client that leaves is 135 with 19.
class LoopbackRelayProxy : public LoopbackService
{
public:
    explicit LoopbackRelayProxy(std::chrono::milliseconds lifetime = std::chrono::seconds(20),
                                uint16_t relayPort = 30000);
    ~LoopbackRelayProxy() override;
    int GetRelayedCount() const;
    // The password the latest 132 carried, and whether it carried one.
    std::string GetLastServerPassword() const;

protected:
    void OnPacket(raknet::Packet& packet) override;

private:
    void ToServer(const raknet::SystemAddress& client, const uint8_t* bytes, size_t length);
    uint16_t m_RelayPort;
    std::vector<raknet::SystemAddress> m_Servers;
    std::map<std::pair<uint32_t, uint16_t>, raknet::SystemAddress> m_ClientServer;
    int m_Relayed = 0;
    std::string m_LastPassword;
};

// A NAT facilitator: tells both sides of a punch-through each other's
// address (67), or the asker 69 when the target's GUID is not connected.
class LoopbackFacilitator : public LoopbackService
{
public:
    explicit LoopbackFacilitator(std::chrono::milliseconds lifetime = std::chrono::seconds(20));
    ~LoopbackFacilitator() override;

protected:
    void OnPacket(raknet::Packet& packet) override;

private:
    std::map<uint64_t, raknet::SystemAddress> m_Peers;
};

// A connection tester: answers a NAT-type request with 108 and its scripted
// class, and a public-address request (253 and a port) by connecting back
// to the port, or with 254 when scripted so.
class LoopbackConnectionTester : public LoopbackService
{
public:
    LoopbackConnectionTester(uint8_t natClass, bool connectBack,
                             std::chrono::milliseconds lifetime = std::chrono::seconds(20));
    ~LoopbackConnectionTester() override;

protected:
    void OnPacket(raknet::Packet& packet) override;

private:
    uint8_t m_NatClass;
    bool m_ConnectBack;
};
}

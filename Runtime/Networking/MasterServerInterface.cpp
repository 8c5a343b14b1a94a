/*
 * Publishes this game on a master server and fetches lists of other games, over two separate
 * connections. Registration goes through the network manager's game peer, queries through
 * m_QueryPeer. Either request may find no connection yet: it then starts one, sets its waiting
 * flag and returns, and HandlePacket repeats the request when the connection is accepted.
 * NetworkUpdate resends changed host data and drains the query peer. Both paths share
 * m_MasterServerAddress and m_GameType, and OnRedirect moves them to another server.
 */
#include "Runtime/Networking/MasterServerInterface.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Networking/LocalAddresses.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Utilities/Word.h"

using namespace orvex::raknet;

IMPLEMENT_REGISTER_CLASS(MasterServerInterface, nullptr, nullptr, nullptr)

namespace
{
// The default host is a setting of the application; guarded because a
// setting may be changed from any thread.
std::mutex g_DefaultHostLock;
std::string g_DefaultHost;

double Now()
{
    return NetworkServicesTime();
}

// The order must match kColumnNames, since one index picks both the name and the cell. These are
// columns 0 to 7, which is why ReadHostList looks for the GUID in cell 8.
enum Column
{
    kNat,
    kGameName,
    kConnectedPlayers,
    kPlayerLimit,
    kPasswordProtected,
    kIPAddress,
    kPort,
    kComment,
};

constexpr const char* kColumnNames[MasterServerInterface::kCellCount] = {
    "NAT", "Game name", "Connected players", "Player limit", "Password protected", "IP address", "Port", "Comment"};

bool SameCell(const DatabaseCell& a, const DatabaseCell& b)
{
    // An empty cell equals nothing, not even another empty cell, so RefreshCells treats it as a
    // change.
    if (a.isEmpty || b.isEmpty || a.type != b.type)
        return false;
    switch (a.type)
    {
        case kDatabaseNumeric: return a.number == b.number;
        case kDatabaseString: return a.text == b.text;
        case kDatabaseBinary: return a.binary == b.binary;
    }
    return false;
}
}

void MasterServerInterface::SetDefaultMasterServerHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(g_DefaultHostLock);
    g_DefaultHost = host;
}

std::string MasterServerInterface::GetDefaultMasterServerHost()
{
    // The copy is made while the lock is held, so the caller's string stays valid when another
    // thread sets a new host.
    std::lock_guard<std::mutex> lock(g_DefaultHostLock);
    return g_DefaultHost;
}

MasterServerInterface::MasterServerInterface(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_QueryPeer(std::make_unique<RakPeerInterface>()),
      m_RegistrationDatabase(std::make_unique<LightweightDatabaseClient>())
{
    // Address 0 means not yet resolved; ResolveAddress does the lookup at first use.
    m_MasterServerAddress.binaryAddress = 0;
    m_MasterServerAddress.port = kDefaultPort;
    for (size_t i = 0; i < kCellCount; ++i)
    {
        m_Cells[i].columnName = kColumnNames[i];
        m_Cells[i].cell.Clear();
    }
    m_LastQueryTime = Now();
}

MasterServerInterface::~MasterServerInterface()
{
    // The registration client may still sit on the game peer.
    if (RakPeerInterface* peer = m_RegistrationDatabase->GetPeer())
        peer->DetachPlugin(m_RegistrationDatabase.get());
}

void MasterServerInterface::CleanupBeforeDelete()
{
    // Detaching comes first because the game peer belongs to the network manager and would
    // otherwise keep a pointer to a plugin that is about to go.
    if (RakPeerInterface* peer = m_RegistrationDatabase->GetPeer())
        peer->DetachPlugin(m_RegistrationDatabase.get());
    if (m_QueryPeer)
    {
        m_QueryPeer->DetachPlugin(&m_QueryDatabase);
        m_QueryPeer->Shutdown(0);
    }
    // The null pointer also tells NetworkUpdate that there is nothing left to run.
    m_QueryPeer.reset();
    Super::CleanupBeforeDelete();
}

// ---- logging: through the network manager's level when there is one

namespace
{
// Errors always; the rest at the network manager's level (none without it).
void LogAtLevel(int needed, int mode, const char* format, va_list args)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    // Level 0 passes even without a manager. With a debug level of 1, Info is shown and Full,
    // which needs 2, is not.
    if (needed > 0 && (manager == nullptr || manager->GetDebugLevel() < needed))
        return;
    const std::string text = FormatV(format, args);
    LogMessage(text.c_str(), 0, "", 0, mode, 0);
}
}

void MasterServerInterface::Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevel(0, kLogModeError, format, args);
    va_end(args);
}

void MasterServerInterface::Info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevel(1, kLogModeLog, format, args);
    va_end(args);
}

void MasterServerInterface::Full(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogAtLevel(2, kLogModeLog, format, args);
    va_end(args);
}

namespace
{
// Scripts learn results through these numbers. For kMessageOnMasterServerEvent, 0 is an empty game
// type, 1 an empty game name, 2 a host that is not running, 3 a row identifier received and 4 a
// new host list. Connection failures carry either a negative number for a local error or the
// identifier of the peer's message. Without a network manager the message is dropped.
void Broadcast(const MessageIdentifier& message, int32_t value)
{
    if (NetworkManager* manager = GetNetworkManagerPtr())
        manager->BroadcastNetworkMessage(message, value);
}
}

// ---- registration

void MasterServerInterface::ResolveAddress()
{
    // A resolved address is kept, so a new default host takes effect only after the address has
    // been zeroed, as NetworkOnApplicationQuit does. A redirected address stays in force for the
    // same reason.
    if (m_MasterServerAddress.binaryAddress != 0)
        return;
    const std::string host = GetDefaultMasterServerHost();
    if (!ResolveHostName(host.c_str(), m_MasterServerAddress.binaryAddress))
        Error("Cannot resolve master server address, you must be connected to the internet before using it or set "
              "the address to something accessible to you.");
}

// Answers true only when the connection already stands. False covers both a failure and an attempt
// just begun, so callers must simply return; in the second case m_RegistrationWaiting makes
// HandlePacket carry on once the server accepts.
bool MasterServerInterface::EnsureGamePeerConnection()
{
    ResolveAddress();
    NetworkManager* manager = GetNetworkManagerPtr();
    if (manager == nullptr)
        return false;
    RakPeerInterface& peer = manager->GetPeer();
    if (peer.IsActive() && peer.IsConnected(m_MasterServerAddress))
        return true;
    // An address that did not resolve would only reach this machine.
    const std::string host = m_MasterServerAddress.ToString(false);
    if (m_MasterServerAddress.binaryAddress == 0 ||
        !peer.Connect(host.c_str(), m_MasterServerAddress.port, nullptr, 0, 0, 12, 500))
    {
        // No answer comes for a request that never left: nothing waits for one.
        Error("Internal error while attempting to connect to master server\n");
        Broadcast(kMessageOnFailedToConnectToMasterServer, -5);
        return false;
    }
    Info("Attempting to connect to master server at %s:%d", host.c_str(), m_MasterServerAddress.port);
    // Set only after Connect has taken the request, because the flag blocks RegisterHost and the
    // periodic update until a reply clears it.
    m_RegistrationWaiting = true;
    return false;
}

// Gathers the current values and compares them with those last stored; true means that something
// changed and m_Cells now holds the new values. SendHostUpdate uses the answer to avoid sending an
// identical row.
bool MasterServerInterface::RefreshCells()
{
    NetworkManager* manager = GetNetworkManagerPtr();
    uint8_t slots[kLocalAddressSlots][kLocalAddressSlotBytes];
    const int addressCount = GetLocalAddresses(slots);
    if (addressCount == 0)
        Error("Could not retrieve internal IP address. Host registration failed.");
    // A host that also plays counts itself in both numbers: with three connections and a maximum
    // of seven it publishes 4 of 8, a dedicated server 3 of 7.
    const int self = m_DedicatedServer ? 0 : 1;
    DatabaseCell values[kCellCount];
    values[kNat].SetNumber(manager != nullptr && manager->GetUseNat() ? 1 : 0);
    values[kGameName].SetText(m_GameName);
    values[kConnectedPlayers].SetNumber((manager != nullptr ? manager->GetConnectionCount() : 0) + self);
    values[kPlayerLimit].SetNumber((manager != nullptr ? manager->GetMaxConnections() : 0) + self);
    values[kPasswordProtected].SetNumber(manager != nullptr && manager->IsPasswordProtected() ? 1 : 0);
    // Only the filled slots are sent: two addresses make 32 bytes, which ReadHostList cuts at
    // every sixteenth byte.
    values[kIPAddress].SetBinary(&slots[0][0], size_t(addressCount) * kLocalAddressSlotBytes);
    values[kPort].SetNumber(manager != nullptr ? manager->GetPort() : 0);
    values[kComment].SetText(m_Comment);
    bool unchanged = true;
    for (size_t i = 0; i < kCellCount; ++i)
        unchanged = unchanged && SameCell(m_Cells[i].cell, values[i]);
    if (unchanged)
        return false;
    for (size_t i = 0; i < kCellCount; ++i)
        m_Cells[i].cell = values[i];
    return true;
}

void MasterServerInterface::RegisterHost(const std::string& gameType, const std::string& gameName,
                                         const std::string& comment)
{
    // A repeat within two seconds of the last send is silently ignored. After a send at 100.0, a
    // call at 101.5 returns here, while one at 102.0 goes through.
    if (m_RegistrationWaiting || Now() - 2.0 < m_LastUpdateTime)
        return;
    NetworkManager* manager = GetNetworkManagerPtr();
    if (gameType.empty())
    {
        Error("Empty game type given during host registration, aborting");
        Broadcast(kMessageOnMasterServerEvent, 0);
        return;
    }
    if (gameName.empty())
    {
        Error("Empty game name given during host registration, aborting");
        Broadcast(kMessageOnMasterServerEvent, 1);
        return;
    }
    if (manager == nullptr || manager->GetPort() == 0)
    {
        Error("It's not possible to register a host until it is running.");
        Broadcast(kMessageOnMasterServerEvent, 2);
        return;
    }
    // Stored before the connection is checked, because HandlePacket repeats the call from these
    // members when the connection has to be made first.
    m_GameType = gameType;
    m_GameName = gameName;
    m_Comment = comment;
    // The database client sends through the peer it is attached to, so it must be in place before
    // UpdateRow.
    manager->GetPeer().AttachPlugin(m_RegistrationDatabase.get());
    if (!EnsureGamePeerConnection())
        return;
    // The answer is ignored on purpose of a full registration: the row is sent even if no cell
    // changed, since a server reached by redirection or reconnection needs it all the same.
    RefreshCells();
    m_LastUpdateTime = Now();
    m_RegistrationDatabase->UpdateRow(m_Version, m_GameType, kDatabaseUpdateOrAdd, false, 0, m_Cells, kCellCount,
                                      m_MasterServerAddress);
    Full("Sent host registration to master server, registering a %sNAT assisted game as\n \"%s\", %d, %d, %s, \"%s\"",
         manager->GetUseNat() ? "" : "non-", m_GameName.c_str(), int(m_Cells[kConnectedPlayers].cell.number),
         int(m_Cells[kPlayerLimit].cell.number),
         m_Cells[kPasswordProtected].cell.number != 0 ? "password protected" : "not password protected",
         m_Comment.c_str());
    m_Registered = true;
}

void MasterServerInterface::SendHostUpdate()
{
    // When nothing changed, m_LastUpdateTime stays as it was, so the next NetworkUpdate looks
    // again instead of waiting a whole interval. The connection is tested first, so cells are not
    // marked as sent while no server can take them.
    if (!EnsureGamePeerConnection() || !RefreshCells())
        return;
    m_LastUpdateTime = Now();
    // A row identifier from the server lets the existing row be updated; -1 means none has
    // arrived, and the row is sent without one.
    if (m_RowIdentifier != -1)
    {
        m_RegistrationDatabase->UpdateRow(m_Version, m_GameType, kDatabaseUpdateOrAdd, true,
                                          static_cast<uint32_t>(m_RowIdentifier), m_Cells, kCellCount,
                                          m_MasterServerAddress);
        Info("Sent host update to master server with identifier %d", m_RowIdentifier);
    }
    else
    {
        m_RegistrationDatabase->UpdateRow(m_Version, m_GameType, kDatabaseUpdateOrAdd, false, 0, m_Cells, kCellCount,
                                          m_MasterServerAddress);
        Info("Sent new host update to master server");
    }
    m_Registered = true;
}

void MasterServerInterface::UnregisterHost()
{
    if (NetworkManager* manager = GetNetworkManagerPtr())
    {
        // The removal must come before the detach, which takes away the client's peer, and before
        // the resets below, which wipe the type and identifier it names.
        if (manager->GetPeer().IsConnected(m_MasterServerAddress))
            m_RegistrationDatabase->RemoveRow(m_GameType, static_cast<uint32_t>(m_RowIdentifier),
                                              m_MasterServerAddress);
        if (manager->IsServer())
            manager->GetPeer().DetachPlugin(m_RegistrationDatabase.get());
    }
    m_RowIdentifier = -1;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_Registered = false;
}

// ---- host list queries

void MasterServerInterface::ShutdownQueryPeer()
{
    // The peer is shut down while the plugin is still attached; QueryHostList starts the peer and
    // attaches the plugin again when next needed.
    m_QueryPeer->Shutdown(200);
    m_QueryPeer->DetachPlugin(&m_QueryDatabase);
}

void MasterServerInterface::QueryHostList(const std::string& gameType)
{
    // Refreshed even when the call returns early, which puts off the idle shutdown in
    // NetworkUpdate.
    m_LastQueryTime = Now();
    if (m_QueryWaiting)
        return;
    if (gameType.empty())
    {
        Error("Empty game type given in QueryHostList(), aborting query.");
        return;
    }
    m_GameType = gameType;
    ResolveAddress();
    // This is also where a delayed query ends up: HandlePacket calls the method again after the
    // connection is accepted, and the table request goes out.
    if (m_QueryPeer->IsActive() && m_QueryPeer->IsConnected(m_MasterServerAddress))
    {
        m_QueryDatabase.QueryTable(m_Version, m_GameType, m_MasterServerAddress);
        return;
    }
    if (!m_QueryPeer->IsActive())
    {
        SocketDescriptor socket(0, nullptr);
        if (!m_QueryPeer->Startup(1, 30, &socket, 1))
            Broadcast(kMessageOnFailedToConnectToMasterServer, -2);
    }
    m_QueryPeer->AttachPlugin(&m_QueryDatabase);
    const std::string host = m_MasterServerAddress.ToString(false);
    if (m_MasterServerAddress.binaryAddress == 0 ||
        !m_QueryPeer->Connect(host.c_str(), m_MasterServerAddress.port, nullptr, 0, 0, 12, 500))
    {
        // Nothing waits for an answer to a request that never left.
        if (m_QueryPeer->NumberOfConnections() >= m_QueryPeer->GetMaximumNumberOfPeers() &&
            m_QueryPeer->IsActive())
            Error("Internal error while connecting to master server. Too many connected peers.");
        else
        {
            Error("Internal error while attempting to connect to master server.");
            Broadcast(kMessageOnFailedToConnectToMasterServer, -3);
        }
        return;
    }
    // Nothing has been asked for yet, only a connection; the flag makes HandlePacket send the
    // query on acceptance and holds back further calls until then.
    m_QueryWaiting = true;
}

// ---- replies

void MasterServerInterface::OnHostList(BitStream& in)
{
    Info("Incoming host list query response from master server.");
    DatabaseTable table;
    DeserializeDatabaseTable(in, table);
    // The hosts are labelled with the game type currently stored, and the old list is replaced
    // before the event goes out, so a script reacting to event 4 reads the new one.
    ReadHostList(table, m_GameType, m_HostList);
    Broadcast(kMessageOnMasterServerEvent, 4);
}

void MasterServerInterface::OnRedirect(BitStream& in)
{
    SystemAddress masterServer, facilitator;
    // Both addresses are read before any state changes, so a truncated message leaves the present
    // server and facilitator in use.
    if (!ReadWireAddress(in, masterServer) || !ReadWireAddress(in, facilitator))
    {
        Error("Received malformed redirection from the master server");
        return;
    }
    NetworkManager* manager = GetNetworkManagerPtr();
    // Kept because the member is overwritten below, while the old connection still has to be
    // closed by its address.
    const SystemAddress previous = m_MasterServerAddress;
    if (manager != nullptr)
    {
        manager->ChangeFacilitator(facilitator);
        manager->SetPreviousMasterServerAddress(previous);
    }
    m_MasterServerAddress = masterServer;
    m_RegistrationWaiting = false;
    m_Registered = false;
    // The registration is repeated when the new connection is accepted, at
    // once: the two-second guard is against a script's repeats, not this.
    m_LastUpdateTime = -1e9;
    if (manager != nullptr && manager->IsServer())
    {
        manager->GetPeer().CloseConnection(previous, true, 0, LOW_PRIORITY);
        Info("Redirecting master server host updates to %s", masterServer.ToString().c_str());
        Info("Changing facilitator location to %s", facilitator.ToString().c_str());
        // The game peer has no connection to the new server yet, so this normally just starts one
        // and sets m_RegistrationWaiting again; the row follows from HandlePacket.
        SendHostUpdate();
        return;
    }
    Info("Redirecting master server host list queries to %s", masterServer.ToString().c_str());
    Info("Changing facilitator location to %s", facilitator.ToString().c_str());
    ShutdownQueryPeer();
    // A query still waiting on the old server would make QueryHostList return at once, so the flag
    // is cleared before asking again.
    m_QueryWaiting = false;
    QueryHostList(m_GameType);
}

void MasterServerInterface::HandlePacket(Packet* packet)
{
    if (packet == nullptr || packet->data == nullptr || packet->length == 0)
        return;
    BitStream in(packet->data, packet->length);
    // The offset is in bits: this steps over the identifier byte, so the handlers read from the
    // payload.
    in.SetReadOffset(8);
    const uint8_t identifier = packet->data[0];
    const std::string sender = packet->systemAddress.ToString();
    NetworkManager* manager = GetNetworkManagerPtr();
    switch (identifier)
    {
        case ID_CONNECTION_REQUEST_ACCEPTED:
            Info("Connected to master server at %s", sender.c_str());
            if (m_RegistrationWaiting)
            {
                // Cleared before the call, since RegisterHost returns at once while it is set. The
                // arguments are copies, so they do not alias the members that RegisterHost
                // assigns.
                m_RegistrationWaiting = false;
                const std::string type = m_GameType, name = m_GameName, comment = m_Comment;
                RegisterHost(type, name, comment);
            }
            if (m_QueryWaiting)
            {
                m_QueryWaiting = false;
                const std::string type = m_GameType;
                QueryHostList(type);
            }
            return;
        case ID_CONNECTION_ATTEMPT_FAILED:
            Error("Failed to connect to master server at %s", sender.c_str());
            Broadcast(kMessageOnFailedToConnectToMasterServer, ID_CONNECTION_ATTEMPT_FAILED);
            // Lets a later RegisterHost try again, and stops periodic updates for a row that was
            // not delivered.
            m_RegistrationWaiting = false;
            m_Registered = false;
            // A query waiting for this connection would wait for ever.
            m_QueryWaiting = false;
            return;
        case ID_ALREADY_CONNECTED:
            Error("Already connected to the master server, the server probably hasn't cleaned up because of an "
                  "abrupt disconnection.");
            Broadcast(kMessageOnFailedToConnectToMasterServer, ID_ALREADY_CONNECTED);
            m_QueryWaiting = false;
            return;
        case ID_DISCONNECTION_NOTIFICATION:
            Info("Disconnected from master server");
            Broadcast(kMessageOnDisconnectedFromMasterServer, ID_DISCONNECTION_NOTIFICATION);
            m_QueryWaiting = false;
            return;
        case ID_CONNECTION_LOST:
            if (manager != nullptr && manager->IsServer())
            {
                Info("Lost connection to master server, reconnecting and resending host info");
                m_RegistrationWaiting = false;
                m_Registered = false;
                // Takes the two-second guard out of the way, so the RegisterHost call that follows
                // a quick reconnection is not ignored.
                m_LastUpdateTime = -1e9;
                SendHostUpdate();
                return;
            }
            Error("Connection with master server lost");
            Broadcast(kMessageOnDisconnectedFromMasterServer, ID_CONNECTION_LOST);
            m_QueryWaiting = false;
            return;
        case ID_CONNECTION_BANNED:
            Error("Temporarily banned from the master server");
            Broadcast(kMessageOnFailedToConnectToMasterServer, ID_CONNECTION_BANNED);
            return;
        case ID_DATABASE_QUERY_REPLY: return OnHostList(in);
        case ID_DATABASE_UNKNOWN_TABLE: Error("Unkown game type"); return;
        case ID_DATABASE_INCORRECT_PASSWORD: Error("Incorrect master server password"); return;
        case kRowIdentifier:
        {
            uint32_t row = 0;
            if (!in.ReadNetworkOrder(row))
                return;
            Info("Received identifier %u from master server", row);
            Broadcast(kMessageOnMasterServerEvent, 3);
            // SendHostUpdate uses this number to update the same row from now on; UnregisterHost
            // uses it to remove the row.
            m_RowIdentifier = static_cast<int32_t>(row);
            return;
        }
        case kRedirect: return OnRedirect(in);
        case kTextMessage:
        {
            // The length is the master server's word: a text longer than the
            // bytes left is not shown.
            uint32_t length = 0;
            // The signed test rejects 0 and lengths from 2147483648 up. The product is taken in 64
            // bits because 0x20000000 times 8 would wrap to 0 in 32 bits and pass; a text of 5
            // bytes needs 40 unread bits.
            if (!in.ReadNetworkOrder(length) || static_cast<int32_t>(length) < 1 ||
                uint64_t(length) * 8 > in.GetNumberOfUnreadBits())
                return;
            std::string text(length, '\0');
            in.ReadBytes(text.data(), length);
            LogMessageFormat(kLogModeLog, "", 0, 0, "Message from master server: %s", text.c_str());
            return;
        }
        default:
            Error("Unknown message from master server (%s) %d", sender.c_str(), identifier);
            return;
    }
}

// ---- the frame and quit

void MasterServerInterface::NetworkUpdate()
{
    if (!m_QueryPeer)
        return;
    const double now = Now();
    // An update rate of 0 or less switches the periodic update off. While a connection is pending
    // no update is started, as the acceptance will send the row anyway.
    if (m_UpdateRate > 0 && m_Registered && now - m_LastUpdateTime > m_UpdateRate && m_GameName.size() >= 2 &&
        !m_RegistrationWaiting)
        SendHostUpdate();
    if (!m_QueryPeer->IsActive())
        return;
    // An idle query peer is closed 20 seconds after the last query, provided no registration is
    // active or pending; the next QueryHostList starts it again.
    if (!m_Registered && !m_RegistrationWaiting && now - m_LastQueryTime > 20.0)
        m_QueryPeer->Shutdown(50);
    while (Packet* packet = m_QueryPeer->Receive())
    {
        // The packet is given back only after handling, because the stream in HandlePacket reads
        // from its data.
        HandlePacket(packet);
        m_QueryPeer->DeallocatePacket(packet);
    }
}

void MasterServerInterface::NetworkOnApplicationQuit()
{
    if (!NetworkQuitRequested())
        return;
    m_QueryPeer->Shutdown(100);
    m_HostList.clear();
    // Forgets any redirection as well, so the next use resolves the default host afresh.
    m_MasterServerAddress.binaryAddress = 0;
    m_MasterServerAddress.port = kDefaultPort;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_RegistrationWaiting = false;
    m_QueryWaiting = false;
    m_Registered = false;
    m_RowIdentifier = -1;
    m_UpdateRate = kDefaultUpdateRate;
    m_DedicatedServer = false;
}

MasterServerInterface* GetMasterServerInterfacePtr()
{
    // The cast is unchecked and relies on the kMasterServerInterface slot holding this type; an
    // empty slot gives null.
    return static_cast<MasterServerInterface*>(GetManagerFromContext(kMasterServerInterface));
}

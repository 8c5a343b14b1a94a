#include "tests/support/LoopbackNetServices.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace orvex::test
{
using namespace raknet;

LoopbackService::LoopbackService(std::chrono::milliseconds lifetime)
    : m_Peer(std::make_unique<RakPeerInterface>()), m_Lifetime(lifetime)
{
}

// Derived destructors call Stop first, because the thread must not call OnPacket once the derived
// part is gone. This second call then finds no thread left to join.
LoopbackService::~LoopbackService()
{
    Stop();
}

SystemAddress LoopbackService::GetAddress() const
{
    SystemAddress address;
    address.SetBinaryAddress("127.0.0.1");
    address.port = m_Port;
    return address;
}

void LoopbackService::Start()
{
    // Port 0 lets the system pick a free port, so several services can run side by side. The
    // chosen port is read back before the thread starts; if Startup fails, there is no thread and
    // m_Port is left as it was.
    SocketDescriptor socket(0, "127.0.0.1");
    if (!m_Peer->Startup(16, 1, &socket, 1))
        return;
    m_Peer->SetMaximumIncomingConnections(16);
    m_Port = m_Peer->GetInternalID().port;
    m_Thread = std::thread([this] { Run(); });
}

void LoopbackService::Stop()
{
    // The flag goes up before the join: Run tests it on every pass, so the join waits for the
    // current packet or a short sleep and not for the rest of the lifetime.
    m_Stop.store(true);
    if (m_Thread.joinable())
        m_Thread.join();
    m_Peer->Shutdown(0);
}

void LoopbackService::Run()
{
    const auto end = std::chrono::steady_clock::now() + m_Lifetime;
    while (!m_Stop.load() && std::chrono::steady_clock::now() < end)
    {
        Packet* packet = m_Peer->ReceiveIgnoreRPC();
        if (packet == nullptr)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        {
            // The lock covers the handler alone, not the receive or the sleep, so other threads
            // wait for one packet at most. std::mutex is not recursive: an OnPacket must read the
            // members directly and not through the locking getters.
            std::lock_guard<std::mutex> lock(m_Lock);
            OnPacket(*packet);
        }
        m_Peer->DeallocatePacket(packet);
    }
    m_Peer->Shutdown(0);
}

// ---- the master server

LoopbackMasterServer::LoopbackMasterServer(std::chrono::milliseconds lifetime) : LoopbackService(lifetime)
{
    Start();
}

LoopbackMasterServer::~LoopbackMasterServer()
{
    Stop();
}

std::vector<DatabaseColumn> LoopbackMasterServer::Columns()
{
    // The order matters: a row's cells are matched to these columns by index, and the update
    // handler writes the sender's GUID straight into cell 8, the last of the nine.
    return {{"NAT", kDatabaseNumeric},
            {"Game name", kDatabaseString},
            {"Connected players", kDatabaseNumeric},
            {"Player limit", kDatabaseNumeric},
            {"Password protected", kDatabaseNumeric},
            {"IP address", kDatabaseBinary},
            {"Port", kDatabaseNumeric},
            {"Comment", kDatabaseString},
            {"GUID", kDatabaseString}};
}

// Scripted rows stay apart from registered ones: a query returns them after the table's own rows,
// and update or remove requests do not touch them. A game type that has only scripted rows still
// counts as a known table.
void LoopbackMasterServer::AddScriptedRow(const std::string& gameType, const DatabaseRow& row)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Scripted[gameType].push_back(row);
}

// Applies once, to the next readable query or update, whichever comes first. A second call before
// then replaces both addresses.
void LoopbackMasterServer::RedirectNext(const SystemAddress& masterServer, const SystemAddress& facilitator)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Redirect = true;
    m_RedirectMaster = masterServer;
    m_RedirectFacilitator = facilitator;
}

// The declared length and the text are independent, so a message can declare 100 bytes and carry
// 5. A length of -1 goes out as 0xFFFFFFFF.
void LoopbackMasterServer::SendTextNext(int32_t declaredLength, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Text = true;
    m_TextLength = declaredLength;
    m_TextBody = text;
}

// Replaces only the body of the next query reply; the message id is still written in front. A
// query that is redirected or names an unknown table leaves the replacement waiting.
void LoopbackMasterServer::ReplaceNextAnswer(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ReplaceAnswer = true;
    m_Replacement = std::move(bytes);
}

int LoopbackMasterServer::GetUpdateCount() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_Updates;
}

int LoopbackMasterServer::GetQueryCount() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_Queries;
}

int LoopbackMasterServer::GetRemoveCount() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_Removes;
}

std::map<std::string, DatabaseCell> LoopbackMasterServer::GetLastUpdate() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_LastUpdate;
}

bool LoopbackMasterServer::GetLastUpdateHadRowId() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_LastHadRowId;
}

void LoopbackService::Answer(const SystemAddress& to, const std::vector<uint8_t>& bytes)
{
    // Every reply uses ordered channel 0, so a peer gets its replies in the order they were sent.
    // The final false addresses that one peer and does not broadcast.
    Peer().Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
                RELIABLE_ORDERED, 0, to, false);
}

namespace
{
std::vector<uint8_t> Bytes(const BitStream& stream)
{
    // RakNet counts a partly filled last byte as used, so the single flag bit that ends the
    // facilitator's message still goes out, in a byte of its own.
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

}

// True means the redirect was the whole answer, so the callers return without reading or changing
// a table.
bool LoopbackMasterServer::TakeRedirect(const SystemAddress& to)
{
    if (!m_Redirect)
        return false;
    m_Redirect = false;
    BitStream out;
    out.WriteNetworkOrder<uint8_t>(201);
    WriteWireAddress(out, m_RedirectMaster);
    WriteWireAddress(out, m_RedirectFacilitator);
    Answer(to, Bytes(out));
    return true;
}

// Called after the regular answer, so that the text arrives behind it. A redirect or an unknown
// table returns earlier and leaves the text pending.
void LoopbackMasterServer::SendPendingText(const SystemAddress& to)
{
    if (!m_Text)
        return;
    m_Text = false;
    BitStream out;
    out.WriteNetworkOrder<uint8_t>(202);
    out.WriteNetworkOrder(static_cast<uint32_t>(m_TextLength));
    out.WriteBytes(m_TextBody.data(), m_TextBody.size());
    Answer(to, Bytes(out));
}

void LoopbackMasterServer::OnPacket(Packet& packet)
{
    if (packet.length == 0)
        return;
    BitStream in(packet.data, packet.length);
    // The offset is in bits: 8 skips the message id, which the switch takes from data[0].
    in.SetReadOffset(8);
    DatabaseRequest request;
    switch (packet.data[0])
    {
        case ID_DATABASE_QUERY_REQUEST:
        {
            if (!ReadDatabaseQuery(in, request))
                return;
            // Counted after parsing but before the redirect, so a redirected query counts and an
            // unreadable one does not.
            ++m_Queries;
            if (TakeRedirect(packet.systemAddress))
                return;
            const auto table = m_Tables.find(request.tableName);
            const auto scripted = m_Scripted.find(request.tableName);
            if (table == m_Tables.end() && scripted == m_Scripted.end())
            {
                Answer(packet.systemAddress, {ID_DATABASE_UNKNOWN_TABLE});
                return;
            }
            DatabaseTable answer;
            answer.columns = Columns();
            if (table != m_Tables.end())
                answer.rows = table->second.rows;
            if (scripted != m_Scripted.end())
                answer.rows.insert(answer.rows.end(), scripted->second.begin(), scripted->second.end());
            BitStream out;
            out.WriteNetworkOrder<uint8_t>(ID_DATABASE_QUERY_REPLY);
            if (m_ReplaceAnswer)
            {
                m_ReplaceAnswer = false;
                out.WriteBytes(m_Replacement.data(), m_Replacement.size());
            }
            else
                SerializeDatabaseTable(answer, out);
            Answer(packet.systemAddress, Bytes(out));
            SendPendingText(packet.systemAddress);
            return;
        }
        case ID_DATABASE_UPDATE_ROW:
        {
            if (!ReadDatabaseUpdateRow(in, request))
                return;
            ++m_Updates;
            // Recorded before the redirect and before cells are filtered, so GetLastUpdate also
            // shows cells that never reach a table. If a column is named twice, the last one wins.
            m_LastHadRowId = request.hasRowId;
            m_LastUpdate.clear();
            for (const DatabaseCellUpdate& cell : request.cells)
                m_LastUpdate[cell.columnName] = cell.cell;
            if (TakeRedirect(packet.systemAddress))
                return;
            DatabaseTable& table = m_Tables[request.tableName];
            table.columns = Columns();
            DatabaseRow* row = nullptr;
            if (request.hasRowId)
                for (DatabaseRow& existing : table.rows)
                    if (existing.rowId == request.rowId)
                        row = &existing;
            // An id that matches no row is treated like a missing id: the row is added under the
            // next number, and message 200 tells the sender which. An update that finds its row
            // sends no 200.
            const bool added = row == nullptr;
            if (added)
            {
                table.rows.emplace_back();
                row = &table.rows.back();
                row->rowId = m_NextRowId++;
                row->cells.resize(table.columns.size());
            }
            for (const DatabaseCellUpdate& cell : request.cells)
            {
                const int index = table.ColumnIndex(cell.columnName);
                // A cell with an unknown column or the wrong type is dropped, and the row keeps
                // what it had there.
                if (index >= 0 && cell.cell.type == table.columns[index].type)
                    row->cells[index] = cell.cell;
            }
            // Written after the sent cells, so the packet's own guid replaces any GUID cell the
            // sender supplied.
            row->cells[8].SetText(packet.guid.ToString());
            if (added)
            {
                BitStream out;
                out.WriteNetworkOrder<uint8_t>(200);
                out.WriteNetworkOrder(row->rowId);
                Answer(packet.systemAddress, Bytes(out));
            }
            SendPendingText(packet.systemAddress);
            return;
        }
        case ID_DATABASE_REMOVE_ROW:
        {
            if (!ReadDatabaseRemoveRow(in, request))
                return;
            ++m_Removes;
            auto table = m_Tables.find(request.tableName);
            if (table == m_Tables.end())
                return;
            auto& rows = table->second.rows;
            for (auto it = rows.begin(); it != rows.end(); ++it)
                if (it->rowId == request.rowId)
                {
                    // Erasing invalidates the iterator, so the loop has to end here.
                    rows.erase(it);
                    break;
                }
            return;
        }
        default: return;
    }
}

// ---- the relay proxy

LoopbackRelayProxy::LoopbackRelayProxy(std::chrono::milliseconds lifetime, uint16_t relayPort)
    : LoopbackService(lifetime), m_RelayPort(relayPort)
{
    Start();
}

LoopbackRelayProxy::~LoopbackRelayProxy()
{
    Stop();
}

int LoopbackRelayProxy::GetRelayedCount() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_Relayed;
}

std::string LoopbackRelayProxy::GetLastServerPassword() const
{
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Lock));
    return m_LastPassword;
}

// Wraps the bytes as 135, the client's address, then the payload, which lets one server tell its
// clients apart. A client with no linked server is dropped and not counted.
void LoopbackRelayProxy::ToServer(const SystemAddress& client, const uint8_t* bytes, size_t length)
{
    const auto server = m_ClientServer.find({client.binaryAddress, client.port});
    if (server == m_ClientServer.end())
        return;
    BitStream out;
    out.WriteNetworkOrder<uint8_t>(135);
    WriteWireAddress(out, client);
    out.WriteBytes(bytes, length);
    ++m_Relayed;
    Answer(server->second, Bytes(out));
}

void LoopbackRelayProxy::OnPacket(Packet& packet)
{
    if (packet.length == 0)
        return;
    BitStream in(packet.data, packet.length);
    in.SetReadOffset(8);
    const SystemAddress from = packet.systemAddress;
    switch (packet.data[0])
    {
        case 136:
        {
            m_Servers.push_back(from);
            BitStream out;
            out.WriteNetworkOrder<uint8_t>(136);
            out.WriteNetworkOrder<uint32_t>(1);
            out.WriteNetworkOrder(m_RelayPort);
            Answer(from, Bytes(out));
            return;
        }
        case 132:
        {
            uint32_t version = 0;
            SystemAddress server;
            uint8_t hasPassword = 0;
            if (!in.ReadNetworkOrder(version) || !ReadWireAddress(in, server) || !in.ReadBits(&hasPassword, 1, true))
                return;
            m_LastPassword.clear();
            if (hasPassword != 0)
            {
                uint64_t length = 0;
                // The 255 limit is tested first, so length * 8 is at most 2040 and cannot
                // overflow. A rejected length leaves the password empty and links no server.
                if (!in.ReadNetworkOrder(length) || length > 255 || length * 8 > in.GetNumberOfUnreadBits())
                    return;
                m_LastPassword.resize(length);
                in.ReadBytes(m_LastPassword.data(), length);
            }
            for (const SystemAddress& known : m_Servers)
                if (known == server)
                {
                    // The link must be stored before ToServer, which looks it up. The opening
                    // message counts as relayed too.
                    m_ClientServer[{from.binaryAddress, from.port}] = known;
                    const uint8_t init[5] = {131, 0, 0, 0, 1};
                    ToServer(from, init, sizeof init);
                }
            return;
        }
        case 134:
        {
            SystemAddress client;
            // The payload starts after one id byte and six address bytes: a ten-byte packet passes
            // on its last three, and one of seven or fewer has nothing to pass on.
            if (!ReadWireAddress(in, client) || packet.length <= 7)
                return;
            ++m_Relayed;
            Answer(client, std::vector<uint8_t>(packet.data + 7, packet.data + packet.length));
            return;
        }
        // Here the id byte is only an envelope and is removed; the default case forwards the
        // packet whole, id included.
        case 133: return ToServer(from, packet.data + 1, packet.length - 1);
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
        {
            const uint8_t left[1] = {ID_DISCONNECTION_NOTIFICATION};
            // The server is told before the link is erased, since ToServer needs the link to find
            // it.
            ToServer(from, left, 1);
            m_ClientServer.erase({from.binaryAddress, from.port});
            return;
        }
        case ID_NEW_INCOMING_CONNECTION: return;
        default: return ToServer(from, packet.data, packet.length);
    }
}

// ---- the facilitator

LoopbackFacilitator::LoopbackFacilitator(std::chrono::milliseconds lifetime) : LoopbackService(lifetime)
{
    Start();
}

LoopbackFacilitator::~LoopbackFacilitator()
{
    Stop();
}

void LoopbackFacilitator::OnPacket(Packet& packet)
{
    if (packet.length == 0)
        return;
    // Any non-empty packet registers its sender, so a peer can be found before it makes a request,
    // and a later packet updates its address.
    m_Peers[packet.guid.g] = packet.systemAddress;
    if (packet.data[0] != 66)
        return;
    BitStream in(packet.data, packet.length);
    in.SetReadOffset(8);
    uint64_t target = 0;
    if (!in.ReadNetworkOrder(target))
        return;
    const auto found = m_Peers.find(target);
    // A target that never sent a packet and one that has since disconnected get the same answer:
    // 69 with the requested guid.
    if (found == m_Peers.end() || !Peer().IsConnected(found->second))
    {
        BitStream out;
        out.WriteNetworkOrder<uint8_t>(69);
        out.WriteNetworkOrder(target);
        Answer(packet.systemAddress, Bytes(out));
        return;
    }
    const auto tell = [&](const SystemAddress& to, const SystemAddress& other, uint64_t guid, bool initiator) {
        BitStream out;
        out.WriteNetworkOrder<uint8_t>(67);
        WriteWireAddress(out, other);
        out.WriteNetworkOrder(guid);
        if (initiator)
            out.Write1();
        else
            out.Write0();
        Answer(to, Bytes(out));
    };
    // Each side receives the other's address and guid. The target is told first, with flag 0; the
    // requester follows with flag 1.
    tell(found->second, packet.systemAddress, packet.guid.g, false);
    tell(packet.systemAddress, found->second, target, true);
}

// ---- the connection tester

LoopbackConnectionTester::LoopbackConnectionTester(uint8_t natClass, bool connectBack,
                                                   std::chrono::milliseconds lifetime)
    : LoopbackService(lifetime), m_NatClass(natClass), m_ConnectBack(connectBack)
{
    Start();
}

LoopbackConnectionTester::~LoopbackConnectionTester()
{
    Stop();
}

void LoopbackConnectionTester::OnPacket(Packet& packet)
{
    if (packet.length == 0)
        return;
    if (packet.data[0] == 107)
    {
        Answer(packet.systemAddress, {108, m_NatClass});
        return;
    }
    if (packet.data[0] != 253)
        return;
    BitStream in(packet.data, packet.length);
    in.SetReadOffset(8);
    uint32_t port = 0;
    // The port travels as 32 bits but is narrowed to 16 below; without the upper bound 65536 would
    // become port 0.
    if (!in.ReadNetworkOrder(port) || port == 0 || port > 0xFFFF)
        return;
    if (m_ConnectBack)
        Peer().Connect("127.0.0.1", static_cast<unsigned short>(port), nullptr, 0, 0, 12, 500);
    else
        Answer(packet.systemAddress, {254});
}
}

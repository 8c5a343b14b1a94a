#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "fuzz/FuzzEngine.h"

// Packets from peers through a server's and a client's dispatch, then a
// frame of each (the send pass). Input: a sequence of packets, each a flags
// byte (bit 0: to the client, else the server; bit 1: from the known peer
// (the server's first player, the client's server), else a stranger; bit 2:
// behind the time-stamp prefix), a length byte and that many bytes; a
// packet's first byte is its identifier, so every identifier is reached.
namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

using orvex::raknet::BitStream;
using orvex::raknet::Packet;
using orvex::raknet::SystemAddress;

SystemAddress Address(uint16_t port)
{
    SystemAddress address;
    address.SetBinaryAddress("127.0.0.1");
    address.port = port;
    return address;
}

void Feed(NetworkManager& manager, const SystemAddress& sender, std::vector<uint8_t> bytes)
{
    Packet packet;
    packet.systemAddress = sender;
    packet.guid.g = sender.port;
    packet.data = bytes.data();
    packet.length = static_cast<uint32_t>(bytes.size());
    packet.bitSize = packet.length * 8ull;
    manager.ProcessPacket(&packet);
}

std::vector<uint8_t> Ints(uint8_t identifier, std::initializer_list<uint32_t> values)
{
    BitStream stream;
    stream.WriteNetworkOrder(identifier);
    for (uint32_t value : values)
        stream.WriteNetworkOrder(value);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

struct Managers
{
    NetworkManager* server = nullptr;
    NetworkManager* client = nullptr;
};

Managers& GetManagers()
{
    static Managers managers;
    if (managers.server == nullptr)
    {
        EnsureFuzzObjectModel(NetworkManager::kClassID);
        managers.server = static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        managers.client = static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (managers.server == nullptr || managers.client == nullptr)
            __builtin_trap();
        managers.server->SetDebugLevel(-1);
        managers.client->SetDebugLevel(-1);
    }
    return managers;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Managers& managers = GetManagers();
    NetworkManager& server = *managers.server;
    NetworkManager& client = *managers.client;
    const SystemAddress player = Address(40001);
    const SystemAddress serverAddress = Address(40002);
    const SystemAddress stranger = Address(40003);

    // A fresh server with one player, and a client of a server.
    server.Disconnect(0, true);
    if (server.InitializeServer(4, 0, "127.0.0.1") != 0)
        return 0;
    Feed(server, player, Ints(NetworkManager::kClientInit, {1}));
    client.Disconnect(0, true);
    Feed(client, serverAddress, {orvex::raknet::ID_CONNECTION_REQUEST_ACCEPTED});
    Feed(client, serverAddress, Ints(NetworkManager::kServerInitReply, {1, 0, 1, 50, 2, 0, 1}));

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (length == 0 || at + length > size)
            break;
        std::vector<uint8_t> bytes;
        if (flags & 4)
        {
            bytes.push_back(orvex::raknet::ID_TIMESTAMP);
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<uint8_t>(i));
        }
        bytes.insert(bytes.end(), data + at, data + at + length);
        at += length;
        const bool toClient = (flags & 1) != 0;
        const bool known = (flags & 2) != 0;
        Feed(toClient ? client : server, known ? (toClient ? serverAddress : player) : stranger, bytes);
    }
    server.NetworkUpdate();
    client.NetworkUpdate();
    return 0;
}

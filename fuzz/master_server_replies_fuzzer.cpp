#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Networking/MasterServerInterface.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/NetworkFuzzing.h"

// The master server's replies through its client, in the registration state
// (a host waiting for the game peer's connection: the replies come through
// the network manager's dispatch) and the query state (a query waiting: the
// replies go to the handler as the query peer's). Input: a state byte (bit 0
// registration, bit 1 query), then packets, each a flags byte (bit 0:
// through the network manager, else the handler), a 16-bit length (most
// significant byte first) and that many bytes; with flag bit 1 the first byte is mapped onto the replies 78
// to 80 and 200 to 202, else it is any identifier. Each packet is followed
// by a frame of both managers, and the host list is walked. A redirection's
// addresses are put to a silent loopback port: the harness reaches nothing
// off this machine.
namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

using orvex::raknet::SystemAddress;

double g_Clock = 0.0;
double FuzzClock()
{
    return g_Clock;
}

struct Managers
{
    NetworkManager* host = nullptr;
    MasterServerInterface* master = nullptr;
    SystemAddress silent;
};

Managers& GetManagers()
{
    static Managers managers;
    if (managers.host == nullptr)
    {
        EnsureFuzzObjectModel(NetworkManager::kClassID);
        managers.host = static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        managers.master = static_cast<MasterServerInterface*>(
            Object::Produce(MasterServerInterface::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (managers.host == nullptr || managers.master == nullptr)
            __builtin_trap();
        managers.host->SetDebugLevel(-1);
        SetManagerInContext(kNetworkManager, managers.host);
        SetManagerInContext(kMasterServerInterface, managers.master);
        SetNetworkServicesClock(&FuzzClock);
        // A bound UDP port nothing answers on, held for the process.
        const int socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof bound;
        if (socketHandle < 0 || bind(socketHandle, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            getsockname(socketHandle, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            __builtin_trap();
        managers.silent = orvex::fuzz::LoopbackAddress(ntohs(bound.sin_port));
        if (managers.host->InitializeServer(4, 0, "127.0.0.1") != 0)
            __builtin_trap();
    }
    return managers;
}

void PutSilentAddresses(std::vector<uint8_t>& bytes, const SystemAddress& silent)
{
    for (size_t offset : {size_t(1), size_t(7)})
    {
        if (bytes.size() < offset + 6)
            return;
        const uint32_t complement = ~silent.binaryAddress;
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&complement);
        for (size_t i = 0; i < 4; ++i)
            bytes[offset + i] = raw[i];
        bytes[offset + 4] = static_cast<uint8_t>(silent.port >> 8);
        bytes[offset + 5] = static_cast<uint8_t>(silent.port);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Managers& managers = GetManagers();
    NetworkManager& host = *managers.host;
    MasterServerInterface& master = *managers.master;
    SetManagerInContext(kNetworkManager, &host);
    SetManagerInContext(kMasterServerInterface, &master);

    // A fresh start: nothing registered or waiting, the silent master server.
    const uint8_t failed[] = {orvex::raknet::ID_CONNECTION_ATTEMPT_FAILED};
    orvex::raknet::Packet reset;
    reset.systemAddress = master.GetMasterServerAddress();
    reset.data = const_cast<uint8_t*>(failed);
    reset.length = 1;
    reset.bitSize = 8;
    master.HandlePacket(&reset);
    master.UnregisterHost();
    master.ClearHostList();
    master.SetMasterServerAddress(managers.silent);
    g_Clock += 100.0;
    if (data[0] & 1)
        master.RegisterHost("Toys", "Toy room", "fuzz");
    if (data[0] & 2)
        master.QueryHostList("Toys");

    static const uint8_t kReplies[] = {78, 79, 80, 200, 201, 202};
    size_t at = 1;
    while (at + 3 <= size)
    {
        const uint8_t flags = data[at];
        const size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length == 0 || at + length > size)
            break;
        std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        if (flags & 2)
            bytes[0] = kReplies[bytes[0] % sizeof kReplies];
        if (bytes[0] == MasterServerInterface::kRedirect)
            PutSilentAddresses(bytes, managers.silent);
        if (flags & 1)
            orvex::fuzz::FeedPacket(host, master.GetMasterServerAddress(), std::move(bytes));
        else
        {
            orvex::raknet::Packet packet;
            packet.systemAddress = master.GetMasterServerAddress();
            packet.data = bytes.data();
            packet.length = static_cast<uint32_t>(bytes.size());
            packet.bitSize = packet.length * 8ull;
            master.HandlePacket(&packet);
        }
        g_Clock += 3.0;
        host.NetworkUpdate();
        master.NetworkUpdate();
        size_t addresses = 0;
        for (const HostData& entry : master.GetHostList())
            addresses += entry.IP.size() + entry.gameName.size() + entry.comment.size() + entry.guid.size();
        if (addresses > size * 8 + 64)
            __builtin_trap();
    }
    return 0;
}

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/NetworkFuzzing.h"

// Packets from peers through a server's and a client's dispatch, then a
// frame of each (the send pass). Input: a sequence of packets, each a flags
// byte (bit 0: to the client, else the server; bit 1: from the known peer
// (the server's first player, the client's server), else a stranger; bit 2:
// behind the time-stamp prefix), a length byte and that many bytes; a
// packet's first byte is its identifier, so every identifier is reached.
// Each manager has views that state messages can name: scene identifier 1
// on both, and on the client allocated identifier 1 of its first batch,
// which its send pass sends.
namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

using orvex::raknet::BitStream;
using orvex::raknet::Packet;
using orvex::raknet::SystemAddress;

using orvex::fuzz::FeedPacket;
using orvex::fuzz::LoopbackAddress;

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
    // Held for the life of the process.
    NetworkView* views[3] = {};
};

void Feed(NetworkManager& manager, const SystemAddress& sender, std::vector<uint8_t> bytes)
{
    SetManagerInContext(kNetworkManager, &manager);
    FeedPacket(manager, sender, std::move(bytes));
}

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
        // Views reach their manager through the context.
        const auto addView = [](NetworkManager& manager, const NetworkViewID& id) {
            SetManagerInContext(kNetworkManager, &manager);
            GameObject* object = CreateGameObjectWithComponents("view", "Transform", "NetworkView", nullptr);
            NetworkView* view = object != nullptr ? object->QueryComponent<NetworkView>() : nullptr;
            if (view == nullptr)
                __builtin_trap();
            view->SetObserved(object->GetTransformComponent());
            view->SetViewIDOnly(id);
            return view;
        };
        managers.views[0] = addView(*managers.server, NetworkViewID::MakeSceneID(1));
        managers.views[1] = addView(*managers.client, NetworkViewID::MakeSceneID(1));
        managers.views[2] = addView(*managers.client, NetworkViewID{0, 1, 0});
    }
    return managers;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Managers& managers = GetManagers();
    NetworkManager& server = *managers.server;
    NetworkManager& client = *managers.client;
    const SystemAddress player = LoopbackAddress(40001);
    const SystemAddress serverAddress = LoopbackAddress(40002);
    const SystemAddress stranger = LoopbackAddress(40003);

    // A fresh server with one player, and a client of a server.
    SetManagerInContext(kNetworkManager, &server);
    server.Disconnect(0, true);
    if (server.InitializeServer(4, 0, "127.0.0.1") != 0)
        return 0;
    Feed(server, player, Ints(NetworkManager::kClientInit, {1}));
    SetManagerInContext(kNetworkManager, &client);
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
    SetManagerInContext(kNetworkManager, &server);
    server.NetworkUpdate();
    SetManagerInContext(kNetworkManager, &client);
    client.NetworkUpdate();
    return 0;
}

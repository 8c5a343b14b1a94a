#include <cstddef>
#include <cstdint>
#include <vector>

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

// What the relay proxy hands a server behind it: relayed messages (135) and
// the proxy's reply (136), through the server's dispatch, then a frame (the
// send pass reaches relayed players through the proxy). The server starts
// each input with one relayed player and a view of scene identifier 1.
// Input: packets, each a flags byte (bit 0: from a stranger, else the
// proxy; bit 1: 136, else 135; bit 2: for 135, a time-stamp prefix after the
// client's address), a length byte and that many bytes, which follow the
// identifier (for 135: the client's address, then the inner message).
namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

using orvex::raknet::SystemAddress;
using orvex::fuzz::FeedPacket;
using orvex::fuzz::LoopbackAddress;

NetworkManager& GetServer()
{
    static NetworkManager* server = nullptr;
    if (server == nullptr)
    {
        EnsureFuzzObjectModel(NetworkManager::kClassID);
        server = static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (server == nullptr)
            __builtin_trap();
        server->SetDebugLevel(-1);
        SetManagerInContext(kNetworkManager, server);
        GameObject* object = CreateGameObjectWithComponents("view", "Transform", "NetworkView", nullptr);
        NetworkView* view = object != nullptr ? object->QueryComponent<NetworkView>() : nullptr;
        if (view == nullptr)
            __builtin_trap();
        view->SetObserved(object->GetTransformComponent());
        view->SetViewIDOnly(NetworkViewID::MakeSceneID(1));
    }
    return *server;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NetworkManager& server = GetServer();
    SetManagerInContext(kNetworkManager, &server);
    const SystemAddress proxy = LoopbackAddress(40000);
    const SystemAddress stranger = LoopbackAddress(40003);
    server.Disconnect(0, true);
    server.SetUseProxy(true);
    server.SetProxyAddress(proxy);
    if (server.InitializeServer(4, 0, "127.0.0.1") != 0)
        return 0;
    // A client at 127.0.0.1:40001 joins through the proxy.
    FeedPacket(server, proxy, {135, 0x80, 0xFF, 0xFF, 0xFE, 0x9C, 0x41, 131, 0, 0, 0, 1});

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (at + length > size)
            break;
        std::vector<uint8_t> bytes;
        bytes.push_back((flags & 2) != 0 ? NetworkManager::kProxyInit : NetworkManager::kRelayedMessage);
        const size_t address = (flags & 2) == 0 && (flags & 4) != 0 ? std::min<size_t>(6, length) : 0;
        bytes.insert(bytes.end(), data + at, data + at + address);
        if (address == 6)
        {
            bytes.push_back(orvex::raknet::ID_TIMESTAMP);
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<uint8_t>(i));
        }
        bytes.insert(bytes.end(), data + at + address, data + at + length);
        at += length;
        FeedPacket(server, (flags & 1) != 0 ? stranger : proxy, std::move(bytes));
    }
    server.NetworkUpdate();
    return 0;
}

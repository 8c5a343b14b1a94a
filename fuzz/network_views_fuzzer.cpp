#include <cstddef>
#include <cstdint>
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

// State messages and script calls from a server's player to a view that
// observes a Transform. Input: a sequence of records, each a kind byte
// (bits 0-1: 0 a state message, 1 a script call, 2 the view's
// synchronisation mode from the next byte; bit 2: an initial state rather
// than an update), a length byte and that many bytes: a state message's
// bytes follow its identifier and the view's identifier; a call's are its
// whole parameter bits.
namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

using orvex::raknet::BitStream;
using orvex::raknet::Packet;
using orvex::raknet::SystemAddress;

using orvex::fuzz::FeedPacket;
using orvex::fuzz::LoopbackAddress;

struct Fixture
{
    NetworkManager* server = nullptr;
    NetworkView* view = nullptr;
};

Fixture& GetFixture()
{
    static Fixture fixture;
    if (fixture.server == nullptr)
    {
        EnsureFuzzObjectModel(NetworkManager::kClassID);
        fixture.server = static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (fixture.server == nullptr)
            __builtin_trap();
        SetManagerInContext(kNetworkManager, fixture.server);
        fixture.server->SetDebugLevel(-1);
        GameObject* object = CreateGameObjectWithComponents("observed", "Transform", "NetworkView", nullptr);
        if (object == nullptr)
            __builtin_trap();
        fixture.view = object->QueryComponent<NetworkView>();
        if (fixture.view == nullptr)
            __builtin_trap();
        fixture.view->SetObserved(object->GetTransformComponent());
        fixture.view->SetViewIDOnly(NetworkViewID::MakeSceneID(1));
        NetworkView::RegisterScriptRPC("Call");
    }
    return fixture;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& fixture = GetFixture();
    NetworkManager& server = *fixture.server;
    NetworkView& view = *fixture.view;
    const SystemAddress player = LoopbackAddress(40001);

    // A fresh server with one player; the view reliable, with no state yet.
    server.Disconnect(0, true);
    if (server.InitializeServer(4, 0, "127.0.0.1") != 0)
        return 0;
    BitStream init;
    init.WriteNetworkOrder<uint8_t>(NetworkManager::kClientInit);
    init.WriteNetworkOrder<uint32_t>(1);
    FeedPacket(server, player, std::vector<uint8_t>(init.GetData(), init.GetData() + init.GetNumberOfBytesUsed()));
    view.SetStateSynchronization(1);
    BitStream reset;
    NetworkMessageInfo info;
    view.ReceiveState(reset, info, NetworkManager::kStateInitial);

    size_t at = 0;
    while (at + 2 <= size)
    {
        const uint8_t kind = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (at + length > size)
            break;
        const uint8_t* bytes = data + at;
        at += length;
        switch (kind & 3)
        {
            case 0:
            {
                BitStream message;
                message.WriteNetworkOrder<uint8_t>(orvex::raknet::ID_TIMESTAMP);
                message.WriteNetworkOrder<uint64_t>(1000);
                message.WriteNetworkOrder<uint8_t>((kind & 4) ? NetworkManager::kStateInitial
                                                              : NetworkManager::kStateUpdate);
                view.GetViewID().Write(message);
                message.WriteBytes(bytes, length);
                FeedPacket(server, player,
                     std::vector<uint8_t>(message.GetData(), message.GetData() + message.GetNumberOfBytesUsed()));
                break;
            }
            case 1:
            {
                orvex::raknet::RPCParameters parameters;
                parameters.input = bytes;
                parameters.numberOfBitsOfData = length * 8ull;
                parameters.sender = player;
                parameters.functionName = "Call";
                NetworkView::ScriptRPCHandler(&parameters);
                break;
            }
            case 2: view.SetStateSynchronization(length > 0 ? bytes[0] % 3 : 0); break;
            default: break;
        }
    }
    // Whatever was buffered goes back out in the send pass.
    server.NetworkUpdate();
    server.RemoveRPCs(-1, NetworkViewID(), ~0u);
    return 0;
}

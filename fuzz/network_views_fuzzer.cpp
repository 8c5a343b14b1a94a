#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/NetworkFuzzing.h"

// State messages, script calls, instantiations and destructions from a
// server's player. Input: a sequence of records, each a kind byte, a length
// byte and that many bytes. Kind bits 0-1: 0 a state message (bit 2: an
// initial state rather than an update), its bytes after the identifier and
// the view's identifier; 1 a script call, its whole parameter bits; 2 the
// view's set-up from the first byte (bits 0-1 synchronisation mode, bits 2-3
// what it observes: the Transform, a Rigidbody, an Animation, or a component
// no view synchronises); 3 an instantiation payload (bit 2: a destruction
// payload). The prefab in the asset table has GUID {1, 2, 3, 4} and two
// views; instantiated clones are destroyed after each input.
namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), RegisterLegacyAnimationClass(), true);

using orvex::raknet::BitStream;
using orvex::raknet::Packet;
using orvex::raknet::SystemAddress;

using orvex::fuzz::FeedPacket;
using orvex::fuzz::LoopbackAddress;

// One body state, kept as the module would.
class FuzzPhysics : public IPhysics
{
public:
    void SetCapsuleHeight(Component&, float) override {}
    void SetRigidbodyState(Component&, const RigidbodyState& state) override { m_State = state; }
    void GetRigidbodyState(Component&, RigidbodyState& state) override { state = m_State; }

private:
    RigidbodyState m_State;
};

// Three states whatever the animation has.
class FuzzAnimations : public IAnimationStateNetworkProvider
{
public:
    int GetNetworkedStateCount(Animation&) override { return 3; }
    void GetNetworkedStates(Animation&, NetworkedAnimationState* records, int count) override
    {
        for (int i = 0; i < count && i < 3; ++i)
            records[i] = m_States[i];
    }
    void SetNetworkedStates(Animation&, const NetworkedAnimationState* records, int count) override
    {
        for (int i = 0; i < count && i < 3; ++i)
            m_States[i] = records[i];
    }

private:
    NetworkedAnimationState m_States[3];
};

struct Fixture
{
    NetworkManager* server = nullptr;
    NetworkView* view = nullptr;
    Component* observed[4] = {};
    InstanceID viewObject = 0;
    // Held for the life of the process, as the asset it stands for.
    GameObject* prefab = nullptr;
    Transform* prefabPart = nullptr;
    FuzzPhysics physics;
    FuzzAnimations animations;
};

void MakeObservedView(Fixture& fixture)
{
    GameObject* object = CreateGameObjectWithComponents("observed", "Transform", "NetworkView", "Rigidbody", "Animation",
                                                        "BoxCollider", nullptr);
    if (object == nullptr)
        __builtin_trap();
    fixture.viewObject = object->GetInstanceID();
    fixture.view = object->QueryComponent<NetworkView>();
    fixture.observed[0] = object->GetTransformComponent();
    fixture.observed[1] = object->QueryComponentByClassID(ClassNameToID("Rigidbody"));
    fixture.observed[2] = object->QueryComponentByClassID(ClassNameToID("Animation"));
    fixture.observed[3] = object->QueryComponentByClassID(ClassNameToID("BoxCollider"));
    if (fixture.view == nullptr)
        __builtin_trap();
    fixture.view->SetObserved(fixture.observed[0]);
    fixture.view->SetViewIDOnly(NetworkViewID::MakeSceneID(1));
}

Fixture& GetFixture()
{
    static Fixture fixture;
    if (fixture.server == nullptr)
    {
        EnsureFuzzObjectModel(NetworkManager::kClassID);
        if (GetManagerFromContext(kDelayedCallManager) == nullptr)
            SetManagerInContext(kDelayedCallManager,
                                Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        fixture.server = static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (fixture.server == nullptr)
            __builtin_trap();
        fixture.server->SetDebugLevel(-1);

        // The prefab, made outside any manager's lists as an asset would be.
        SetManagerInContext(kNetworkManager, nullptr);
        GameObject* prefab = CreateGameObjectWithComponents("prefab", "Transform", "NetworkView", nullptr);
        GameObject* child = CreateGameObjectWithComponents("part", "Transform", "NetworkView", nullptr);
        if (prefab == nullptr || child == nullptr)
            __builtin_trap();
        child->GetComponentTransform().SetParent(&prefab->GetComponentTransform(), Transform::kNoOptions);
        fixture.prefab = prefab;
        fixture.prefabPart = &child->GetComponentTransform();
        NetworkAssetGUID guid;
        guid.data[0] = 1;
        guid.data[1] = 2;
        guid.data[2] = 3;
        guid.data[3] = 4;
        fixture.server->m_AssetToPrefab[guid] = PPtr<GameObject>(prefab);
        fixture.server->OnAfterLoad(0);

        SetManagerInContext(kNetworkManager, fixture.server);
        MakeObservedView(fixture);
        NetworkView::RegisterScriptRPC("Call");
    }
    return fixture;
}

// Clones that an input made, and the view's own object if a destruction
// reached it: gone before the next input.
void ClearMadeObjects(Fixture& fixture)
{
    GetDelayedCallManager().Update(DelayedCallManager::kRunDynamicFrameRate);
    std::set<InstanceID> roots;
    for (NetworkViewList* list : {&fixture.server->GetSynchronizedViews(), &fixture.server->GetUnsynchronizedViews()})
        for (ListNode<NetworkView>& node : *list)
        {
            GameObject* object = node.GetData()->GetGameObjectPtr();
            if (object == nullptr || object->GetInstanceID() == fixture.viewObject)
                continue;
            Transform* root = &object->GetComponentTransform();
            while (root->GetParent() != nullptr)
                root = root->GetParent();
            roots.insert(root->GetGameObject().GetInstanceID());
        }
    for (InstanceID id : roots)
        if (GameObject* object = dynamic_cast<GameObject*>(FindLoadedObject(id)))
            DestroyGameObjectHierarchy(*object);
    if (FindLoadedObject(fixture.viewObject) == nullptr)
        MakeObservedView(fixture);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& fixture = GetFixture();
    NetworkManager& server = *fixture.server;
    const SystemAddress player = LoopbackAddress(40001);
    IPhysics* const physics = GetIPhysics();
    IAnimationStateNetworkProvider* const animations = GetIAnimationStateNetworkProvider();
    SetIPhysics(&fixture.physics);
    SetIAnimationStateNetworkProvider(&fixture.animations);

    // A fresh server with one player; the view reliable, observing its
    // transform, with no state yet.
    server.Disconnect(0, true);
    if (server.InitializeServer(4, 0, "127.0.0.1") != 0)
        return 0;
    BitStream init;
    init.WriteNetworkOrder<uint8_t>(NetworkManager::kClientInit);
    init.WriteNetworkOrder<uint32_t>(1);
    FeedPacket(server, player, std::vector<uint8_t>(init.GetData(), init.GetData() + init.GetNumberOfBytesUsed()));
    fixture.view->SetStateSynchronization(1);
    fixture.view->SetObserved(fixture.observed[0]);
    BitStream reset;
    NetworkMessageInfo info;
    fixture.view->ReceiveState(reset, info, NetworkManager::kStateInitial);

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
        NetworkView& view = *fixture.view;
        orvex::raknet::RPCParameters parameters;
        parameters.input = bytes;
        parameters.numberOfBitsOfData = length * 8ull;
        parameters.sender = player;
        parameters.remoteTimestamp = 1000;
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
                parameters.functionName = "Call";
                NetworkView::ScriptRPCHandler(&parameters);
                break;
            case 2:
                view.SetStateSynchronization(length > 0 ? bytes[0] % 3 : 0);
                view.SetObserved(fixture.observed[length > 0 ? (bytes[0] >> 2) & 3 : 0]);
                break;
            default:
                if (kind & 4)
                {
                    parameters.functionName = "__RPCNetworkDestroy";
                    NetworkManager::RPCNetworkDestroy(&parameters);
                }
                else
                {
                    parameters.functionName = "__RPCNetworkInstantiate";
                    NetworkManager::RPCNetworkInstantiate(&parameters);
                }
                break;
        }
    }
    // Whatever was buffered goes back out in the send pass.
    server.NetworkUpdate();
    server.RemoveRPCs(-1, NetworkViewID(), ~0u);
    ClearMadeObjects(fixture);
    SetIPhysics(physics);
    SetIAnimationStateNetworkProvider(animations);
    return 0;
}

#pragma once
#include <cstdint>
#include <vector>

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Networking/NetworkViewID.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace orvex::raknet
{
class BitStream;
}
class NetworkStatePacker;
typedef int32_t NetworkPlayerIndex;

// What scripts are told of a message: when it was sent (seconds, -1 when
// not known), who sent it (-1 when not known) and the view it is for.
struct NetworkMessageInfo
{
    double timestamp = -1.0;
    int32_t sender = -1;
    NetworkViewID viewID;
};

class NetworkView;
class GameObject;
struct PlayerRecord;
class MonoBehaviour;

// What a received script call hands to its local invocation.
struct RPCInvocation
{
    GameObject* gameObject = nullptr;
    const char* name = nullptr;
    // Positioned at the call's arguments.
    orvex::raknet::BitStream* parameters = nullptr;
    orvex::raknet::SystemAddress sender;
    NetworkViewID viewID;
    orvex::raknet::Time timestamp = 0;
    NetworkView* view = nullptr;
    // For a script callback (parameters null): the script offered the call
    // and what it is told of the message.
    MonoBehaviour* script = nullptr;
    const NetworkMessageInfo* info = nullptr;
};
// The local invocation of a received script call; answers 0. The engine
// invokes no script method: the default does nothing; tests record here.
typedef int (*RPCInvocationHook)(const RPCInvocation& call);
void SetRPCInvocationHook(RPCInvocationHook hook);
// Offers a script a network callback ("OnNetworkInstantiate") through the
// same local invocation.
int InvokeScriptCallback(MonoBehaviour& script, const char* name, const NetworkMessageInfo& info);

// Makes a game object take part in a multiplayer game: carries the object's
// view identifier, observes one component of the object whose state the
// view's owner keeps in step on the other peers, and decides per connected
// player (by the player's scope slot) whether the player is in scope.
//
// Lives on the main thread; everything it reads from a stream came from a
// peer and is read with checked reads.
class NetworkView : public Behaviour
{
    REGISTER_DERIVED_CLASS(NetworkView, Behaviour, 148)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum Synchronization
    {
        kNoSynchronization = 0,
        kReliableDeltaCompressed = 1,
        kUnreliable = 2,
    };

    NetworkView(MemLabelId label, ObjectCreationMode mode);
    ~NetworkView() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    const NetworkViewID& GetViewID() const { return m_ViewID; }
    // Stores id, with the owner it names and a scope bit for every player slot.
    void SetViewID(const NetworkViewID& id);
    // Only the identifier; for the scene set-up and the manager's repairs.
    void SetViewIDOnly(const NetworkViewID& id) { m_ViewID = id; }
    const orvex::raknet::SystemAddress& GetOwnerAddress() const { return m_OwnerAddress; }
    int GetGroup() const { return m_Group; }
    void SetGroup(int group) { m_Group = group; }
    int GetStateSynchronization() const { return m_StateSynchronization; }
    void SetStateSynchronization(int mode);
    Component* GetObserved() const { return m_Observed; }
    void SetObserved(Component* observed) { m_Observed = observed; }

    void SetScope(int slot, bool inScope);
    // A slot beyond the set is put in scope and answers true.
    bool CheckScope(int slot);
    void SetInitialStateSent(int slot, bool sent);
    bool GetInitialStateSent(int slot) const;
    // What the manager does to every view when it disconnects.
    void ForgetPeers();

    // Sends the observed component's state: with broadcast, to every player
    // but target; without, to target only (a client's server).
    void SendState(const orvex::raknet::SystemAddress& target, bool broadcast);
    void SendToAllButOwner() { SendState(m_OwnerAddress, true); }
    // Applies a state message (127 update or 128 initial) whose stream is
    // positioned after the view identifier.
    void ReceiveState(orvex::raknet::BitStream& stream, const NetworkMessageInfo& info, uint8_t identifier);

    // A script call by name: mode 0 the server, 1 the others, 2 all, 5 and
    // 6 the same buffered for later players; arguments may be null.
    void SendRPC(const char* name, int mode, const orvex::raknet::BitStream* arguments);
    // A script call for one player (through the server from a client).
    void SendRPCToPlayer(const char* name, NetworkPlayerIndex player, const orvex::raknet::BitStream* arguments);
    // The peer's handler of every script call name.
    static void ScriptRPCHandler(orvex::raknet::RPCParameters* parameters);
    // Registers name as a script call with the manager's peer.
    static void RegisterScriptRPC(const char* name);

    ListNode<NetworkView>& GetSyncNode() { return m_SyncNode; }
    ListNode<NetworkView>& GetAllViewsNode() { return m_AllViewsNode; }

private:
    enum PackResult
    {
        kPacked,
        kNothingToPack,
        kUnsupported,
    };
    // The observed component's values into or out of the packer.
    PackResult Pack(NetworkStatePacker& packer, const NetworkMessageInfo& info);
    // A script's own packing: its "OnSerializeNetworkView" with a managed
    // BitStream over the packer for the call.
    void SerializeScriptState(MonoBehaviour& script, NetworkStatePacker& packer, const NetworkMessageInfo& info);
    void SendStateMessage(const std::vector<const PlayerRecord*>& targets, uint8_t identifier, bool reliable);
    void SetupSceneViewID();
    // The call's header: identifier and mode, then for mode 3 the target bit.
    void WriteRPCHeader(orvex::raknet::BitStream& stream, int mode) const;
    void InvokeLocally(const char* name, orvex::raknet::BitStream& parameters, const orvex::raknet::SystemAddress& sender,
                       orvex::raknet::Time timestamp);

    NetworkViewID m_ViewID;
    PPtr<Component> m_Observed;
    orvex::raknet::SystemAddress m_OwnerAddress{0, 0xFFFF, 0xFFFF};
    int32_t m_Group = 0;
    int32_t m_StateSynchronization = kReliableDeltaCompressed;
    dynamic_array<uint8_t> m_LastSentState;
    dynamic_array<uint8_t> m_LastReceivedState;
    std::vector<bool> m_InitialStateSent;
    std::vector<bool> m_Scope;
    ListNode<NetworkView> m_SyncNode;
    ListNode<NetworkView> m_AllViewsNode;
    bool m_InitialStateReceived = false;
};

typedef List<ListNode<NetworkView>> NetworkViewList;

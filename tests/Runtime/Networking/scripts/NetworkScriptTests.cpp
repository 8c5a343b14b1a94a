#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/LogCapture.h"

namespace network_script_tests
{
using namespace component_tests;

namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

// What the scripts saw: the value each packed or unpacked, and who sent it.
struct Seen
{
    bool reading;
    int32_t value;
    int32_t sender;
    double timestamp;
};
std::vector<Seen> g_Seen;
int32_t g_Sent = 7;
std::vector<int32_t> g_Instantiated;

// OnSerializeNetworkView(BitStream, NetworkMessageInfo): one integer
// through the packer the stream points at.
ScriptingObjectPtr SerializeState(MonoBehaviour*, const ScriptingArguments& arguments)
{
    NetworkStatePacker** packer = ScriptingRecordField<NetworkStatePacker>(arguments.GetObject(0));
    const NetworkMessageInfo* info = static_cast<const NetworkMessageInfo*>(arguments.GetPointer(1));
    if (packer == nullptr || *packer == nullptr || info == nullptr)
        return nullptr;
    int32_t value = (*packer)->IsReading() ? 0 : g_Sent;
    (*packer)->Serialize(value);
    g_Seen.push_back({(*packer)->IsReading(), value, info->sender, info->timestamp});
    return nullptr;
}

int RecordInstantiation(const RPCInvocation& call)
{
    if (call.info != nullptr && call.script != nullptr && std::string(call.name) == "OnNetworkInstantiate")
        g_Instantiated.push_back(call.info->sender);
    return 0;
}
}

class NetworkScriptTest : public ScriptComponentTest
{
protected:
    void TearDown() override
    {
        SetRPCInvocationHook(nullptr);
        SetManagerInContext(kNetworkManager, nullptr);
        ScriptComponentTest::TearDown();
    }

    static NetworkManager& MakeManager()
    {
        return *static_cast<NetworkManager*>(
            Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    }
    static void Use(NetworkManager& manager) { SetManagerInContext(kNetworkManager, &manager); }

    bool Pump(NetworkManager& server, NetworkManager& client, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            for (NetworkManager* manager : {&server, &client})
            {
                Use(*manager);
                manager->NetworkUpdate();
            }
            if (done())
                return true;
            // The send interval runs on real time, which these tests set:
            // each round is a twentieth of a second.
            SetManualTimeSinceStartupForTests(m_Clock += 0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool Connect(NetworkManager& server, NetworkManager& client)
    {
        return server.InitializeServer(2, 0, "127.0.0.1") == 0 &&
               client.ConnectToServer("127.0.0.1", server.GetPort(), "") == 0 &&
               Pump(server, client, [&] { return client.IsClient(); });
    }

    double m_Clock = 10.0;

    static ScriptingClassPtr SyncScript()
    {
        static const ScriptingClassPtr klass = Script(
            "NetworkSync",
            {MethodSpec{"OnSerializeNetworkView", &SerializeState,
                        {EngineClass("BitStream"), GetStandIns().networkMessageInfo}},
             MethodSpec{"OnNetworkInstantiate", nullptr, {GetStandIns().networkMessageInfo}}});
        return klass;
    }

    // A view on a new game object observing a NetworkSync script.
    NetworkView& ScriptView(NetworkManager& manager, const NetworkViewID& id)
    {
        Use(manager);
        GameObject& object = orvex::test::MakeGameObject("synced");
        MonoBehaviour& script = AddScript(object, SyncScript());
        NetworkView& view = *static_cast<NetworkView*>(AddComponent(object, NetworkView::kClassID));
        view.SetObserved(&script);
        view.SetViewID(id);
        return view;
    }
};

// A script packs its own state: the server's script writes through the
// managed stream, the client's reads the same value with the message's
// sender and time; a changed value is sent again, an unchanged one not.
TEST_F(NetworkScriptTest, ScriptsPackTheirOwnState)
{
    g_Seen.clear();
    g_Sent = 7;
    NetworkManager& server = MakeManager();
    NetworkManager& client = MakeManager();
    ASSERT_TRUE(Connect(server, client));
    ScriptView(server, NetworkViewID::MakeSceneID(1));
    ScriptView(client, NetworkViewID::MakeSceneID(1));
    auto received = [](int32_t value) {
        for (const Seen& seen : g_Seen)
            if (seen.reading && seen.value == value)
                return &seen;
        return static_cast<const Seen*>(nullptr);
    };
    ASSERT_TRUE(Pump(server, client, [&] { return received(7) != nullptr; }));
    EXPECT_EQ(0, received(7)->sender) << "from the server";
    EXPECT_GT(received(7)->timestamp, 0.0);
    const Seen& written = g_Seen.front();
    EXPECT_FALSE(written.reading);
    EXPECT_EQ(-1, written.sender) << "a sending script is told of no sender";

    g_Sent = 8;
    ASSERT_TRUE(Pump(server, client, [&] { return received(8) != nullptr; }));
    size_t reads = 0;
    auto countReads = [&] {
        reads = 0;
        for (const Seen& seen : g_Seen)
            reads += seen.reading ? 1 : 0;
        return reads;
    };
    const size_t before = countReads();
    Pump(server, client, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(before, countReads()) << "an unchanged value is not sent";
}

// An instantiated clone's scripts are offered "OnNetworkInstantiate" with
// the sender; a script component without a script is reported.
TEST_F(NetworkScriptTest, InstantiatedScriptsAreOffered)
{
    g_Instantiated.clear();
    SetRPCInvocationHook(&RecordInstantiation);
    NetworkManager& server = MakeManager();
    NetworkManager& client = MakeManager();
    SetManagerInContext(kNetworkManager, nullptr);
    GameObject& prefab = orvex::test::MakeGameObject("ship");
    AddScript(prefab, SyncScript());
    AddComponent(prefab, NetworkView::kClassID);
    AddComponent(prefab, ClassNameToID("MonoBehaviour"));
    NetworkAssetGUID guid;
    guid.data[0] = 9;
    for (NetworkManager* manager : {&server, &client})
    {
        manager->m_AssetToPrefab[guid] = PPtr<GameObject>(&prefab);
        manager->OnAfterLoad(0);
    }
    ASSERT_TRUE(Connect(server, client));
    orvex::test::LogCapture log;
    Use(server);
    ASSERT_NE(nullptr, server.NetworkInstantiate(&prefab, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), 0));
    ASSERT_TRUE(Pump(server, client, [&] { return g_Instantiated.size() == 2; }));
    EXPECT_EQ(0, g_Instantiated[0]) << "the server's own";
    EXPECT_EQ(0, g_Instantiated[1]) << "the client's clone, sent by the server";
    EXPECT_EQ(2u, log.CountContaining("Network instantiated object, ship(Clone), has a missing script component "
                                      "attached"));
}
}

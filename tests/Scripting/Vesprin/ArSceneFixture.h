#pragma once
// An AR scene made by code: a game object with the application's AR camera
// (a test subclass of the kit's AR camera behaviour from the test scripts'
// image), the scripted wrapper in VRIXWrapper.Instance, a test platform
// player in OrvexPlayer, and frames through the engine's PlayerLoop. The
// player's calls and the callbacks the scene registers go into the scripted
// wrapper's call log, so one log shows the order of everything.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ARCameraScript.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/TestImage.h"

namespace vesprin_tests
{
inline orvex::test::FakeVrixWrapper* g_SceneKit = nullptr;
inline Vesprin::InitError g_PlayerStartAnswer = Vesprin::InitError::INIT_SUCCESS;

inline void RecordInKit(const std::string& call)
{
    if (g_SceneKit != nullptr)
        g_SceneKit->Record(call);
}

// The platform player of the scene: records each call; Start answers
// g_PlayerStartAnswer.
struct ScenePlayer : Vesprin::IOrvexPlayer
{
    static const mrt::ClassDef kClassDef;
};
inline const Vesprin::IOrvexPlayer::Slots kScenePlayerSlots = {
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.LoadNativeLibraries"); },
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.InitializePlatform"); },
    [](Vesprin::IOrvexPlayer*) {
        RecordInKit("Player.Start");
        return g_PlayerStartAnswer;
    },
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.Update"); },
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.OnPause"); },
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.OnResume"); },
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.OnDestroy"); },
    [](Vesprin::IOrvexPlayer*) { RecordInKit("Player.Dispose"); },
};
inline const mrt::DispatchTable kScenePlayerTables[] = {{&Vesprin::IOrvexPlayer::kClassDef, &kScenePlayerSlots},
                                                        {nullptr, nullptr}};
inline const mrt::ClassDef* const kScenePlayerInterfaces[] = {&Vesprin::IOrvexPlayer::kClassDef, nullptr};
inline const mrt::ClassDef ScenePlayer::kClassDef = {.nameSpace = "Game",
                                                     .name = "ScenePlayer",
                                                     .parent = &mrt::kObjectClass,
                                                     .elementType = mrt::kTypeClass,
                                                     .instanceSize = sizeof(ScenePlayer),
                                                     .interfaces = kScenePlayerInterfaces,
                                                     .dispatchTables = kScenePlayerTables};

class ArSceneTest : public VesprinTest
{
protected:
    using Operation = Vesprin::VRIXOperation;
    using B = Vesprin::VRIXAbstractBehaviour;

    void SetUp() override
    {
        VesprinTest::SetUp();
        g_SceneKit = fake.get();
        g_PlayerStartAnswer = Vesprin::InitError::INIT_SUCCESS;
        UseDiffuseShaderMap();
        // A kit that agrees to everything the start asks.
        for (Operation operation :
             {Operation::TrackerManagerInitTracker, Operation::TrackerManagerDeinitTracker,
              Operation::CameraDeviceInitCamera, Operation::CameraDeviceSelectVideoMode,
              Operation::CameraDeviceStartCamera, Operation::CameraDeviceStopCamera,
              Operation::CameraDeviceDeinitCamera, Operation::MarkerTrackerStart, Operation::ObjectTrackerStart,
              Operation::TextTrackerStart, Operation::SmartTerrainTrackerStart,
              Operation::SmartTerrainTrackerInitBuilder, Operation::SmartTerrainTrackerDeinitBuilder,
              Operation::VrixSetHint})
            fake->SetAnswer(operation, 1);
    }
    void TearDown() override
    {
        ClearScene();
        g_SceneKit = nullptr;
        StopUsingDiffuseShaderMap();
        VesprinTest::TearDown();
    }

    // The AR camera on a new game object, with the scene's player installed
    // as the concrete behaviour's Awake does. Its Start runs in the next frame.
    B* MakeARCamera()
    {
        GameObject& gameObject = orvex::test::MakeGameObject("ARCamera");
        MonoBehaviour& component = AddScript(gameObject, ARCameraScriptClass());
        arCamera = &component;
        auto* behaviour = static_cast<B*>(component.GetInstance());
        B::SetOrvexPlayerImplementation(behaviour, mrt::ObjectNew(&ScenePlayer::kClassDef));
        return behaviour;
    }
    B* Managed() const { return static_cast<B*>(arCamera->GetInstance()); }

    void SendPause(bool paused)
    {
        MessageData data;
        data.SetData(paused, MessageIdentifier::kParameterBool);
        arCamera->GetGameObject().SendMessageToComponents(kMessageOnApplicationPause, data);
    }

    // The kit's log from now on.
    void ClearKitLog() { fake->ClearCalls(); }
    // The log's entries that begin with one of the prefixes.
    std::vector<std::string> KitLog(const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> calls;
        for (const std::string& call : fake->Calls())
            for (const std::string& prefix : prefixes)
                if (call.rfind(prefix, 0) == 0)
                {
                    calls.push_back(call);
                    break;
                }
        return calls;
    }

    MonoBehaviour* arCamera = nullptr;
};
}

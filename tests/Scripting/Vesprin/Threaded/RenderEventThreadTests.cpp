#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/SceneBuilder.h"

// The begin and end events of the camera image's drawing, issued by the
// video background around the AR camera's rendering, reach a rendering
// plug-in on the threaded device's worker, in frame order: begin before the
// camera draws, end after it, once each per frame.
namespace vesprin_tests
{
namespace
{
// What the worker ran, in order: the plug-in's events and the device's
// clears (the camera's draw starts with one), each with its thread's name.
std::mutex g_SeenLock;
std::vector<std::string> g_Seen;

void See(const std::string& what)
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(g_SeenLock);
    g_Seen.push_back(what + "@" + name);
}
std::vector<std::string> TakeSeen()
{
    std::lock_guard<std::mutex> lock(g_SeenLock);
    return std::exchange(g_Seen, {});
}

void RecordRenderEvent(int32_t eventId)
{
    See(std::to_string(eventId));
}

class ClearSeeingDevice : public GfxDeviceNull
{
public:
    static GfxDevice* Make(GfxDeviceRenderer) { return ORVEX_NEW(ClearSeeingDevice, kMemGfxDevice)(); }
    void Clear(uint32_t flags, const ColorRGBAf& color, float depth, int stencil) override
    {
        GfxDeviceNull::Clear(flags, color, depth, stencil);
        See("clear");
    }
};

ScriptingClassPtr ThreadedVideoBackgroundClass()
{
    static const ScriptingClassPtr klass = orvex::test::AddTestClass(
        script_tests::kScripts, "Game", "ThreadedVideoBackground", &Vesprin::VideoBackgroundAbstractBehaviour::kClassDef, 0);
    return klass;
}

class VesprinRenderThread : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        // The engine's own GL natives, not the recording ones of the kit's
        // other tests: the events go to the device.
        std::vector<InternalCallEntry> gl;
        CollectGLBindings(gl);
        for (const InternalCallEntry& entry : gl)
            AddInternalCall(entry.key, entry.function);
        plugins = GetRenderingPluginCount();
        RegisterRenderingPlugin(nullptr, &RecordRenderEvent);
        GfxDeviceWorker::SetDeviceFactory(&ClearSeeingDevice::Make);
        client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(true, false);
        started = client->StartWorker(kGfxRendererNull, true, false);
        GfxDeviceWorker::SetDeviceFactory(nullptr);
        if (started)
            SetGfxDevice(client);
        TakeSeen();
    }
    void TearDown() override
    {
        ClearScene();
        if (started)
            client->FinishRendering();
        SetGfxDevice(&nullDevice);
        ORVEX_DELETE(client, kMemGfxDevice);
        RenderingPluginRegistry::TruncateForTests(plugins);
        ArSceneTest::TearDown();
    }
    // One frame, then everything the worker ran for it.
    std::vector<std::string> RenderedFrame()
    {
        Frame();
        client->FinishRendering();
        return TakeSeen();
    }

    GfxDeviceClient* client = nullptr;
    bool started = false;
    int plugins = 0;
};

TEST_F(VesprinRenderThread, TheEventsBracketTheCamerasDrawOnTheWorkerOncePerFrame)
{
    ASSERT_TRUE(started);
    B* behaviour = MakeARCamera();
    ::Camera& video = orvex::test::MakeCamera("VideoCamera");
    video.GetGameObject().QueryComponent<::Transform>()->SetParent(arCamera->GetGameObject().QueryComponent<::Transform>());
    auto* background = static_cast<Vesprin::VideoBackgroundAbstractBehaviour*>(
        AddScript(video.GetGameObject(), ThreadedVideoBackgroundClass()).GetInstance());
    ASSERT_EQ(background->mVRIXAbstractBehaviour, behaviour);

    // The first frame starts the kit; the events begin once it has started.
    RenderedFrame();
    ASSERT_TRUE(behaviour->mHasStarted);
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        const std::vector<std::string> seen = RenderedFrame();
        std::vector<std::string> events;
        size_t begin = seen.size(), end = seen.size(), firstClear = seen.size();
        for (size_t i = 0; i < seen.size(); ++i)
        {
            const std::string what = seen[i].substr(0, seen[i].find('@'));
            // The system keeps 15 characters of a thread's name.
            EXPECT_EQ(seen[i].substr(seen[i].find('@') + 1), std::string("OrvexGfxDeviceWorker").substr(0, 15))
                << seen[i];
            if (what == "clear")
                firstClear = std::min(firstClear, i);
            else
            {
                events.push_back(what);
                (what == "104" ? end : begin) = i;
            }
        }
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0] == "102" || events[0] == "103") << events[0];
        EXPECT_EQ(events[1], "104");
        EXPECT_LT(begin, firstClear);  // issued by the update, before the camera's draw
        EXPECT_LT(firstClear, end);
    }
}
}
}

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/CloudWebServices/CloudServiceHandler.h"
#include "Runtime/CloudWebServices/CloudWebServicesManager.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ChildProcess.h"
#include "Platform/Reachability.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestImage.h"

using namespace OrvexEngine::CloudWebService;
using orvex::test::HttpRoute;
using orvex::test::LoopbackHttpServer;
using orvex::test::ReadTestFile;
using orvex::test::TestPath;

namespace
{
const bool g_CloudClassesRegistered = (RegisterCloudWebServicesClasses(), true);

struct ScriptCallRecord
{
    ScriptingObjectPtr target;
    std::string first, second;
    bool result;
    int32_t status;
};
std::vector<ScriptCallRecord> g_Calls;

// The script's "OnFetched(string, string, bool, int)".
ScriptingObjectPtr RecordFetched(const ScriptingArguments& arguments, ScriptingObjectPtr target, void*)
{
    g_Calls.push_back({target, ScriptingStringToUTF8(arguments.GetObject(0)),
                       ScriptingStringToUTF8(arguments.GetObject(1)), arguments.GetInt(2) != 0, arguments.GetInt(3)});
    return nullptr;
}

// What the script's "Fetch(string url, string etag)" and "Fetch" of the
// wrong-shaped method need: the handler it asks.
CloudServiceHandlerBehaviour* g_ScriptsHandler = nullptr;

// The script's "Fetch": asks its handler for the document, to be told
// through its own "OnFetched" (or the method its user data names).
ScriptingObjectPtr FetchFromScript(const ScriptingArguments& arguments, ScriptingObjectPtr self, void* method)
{
    const bool queued = g_ScriptsHandler->QueueRequest(ScriptingStringToUTF8(arguments.GetObject(0)), "config.json",
                                                       "config", ScriptingStringToUTF8(arguments.GetObject(1)), self,
                                                       static_cast<const char*>(method));
    return mrt::Box(&mrt::kBooleanClass, &queued);
}

// A script class of the test's assembly: "Fetch(string, string)" queues the
// request, "OnFetched" records what it hears, "FetchWrongShape" names
// "OnWrongShape(int)", which must not be called.
struct FetcherScript
{
    ScriptingClassPtr klass;
    ScriptingMethodPtr fetch, fetchWrongShape;
};

const FetcherScript& GetFetcherScript()
{
    static const FetcherScript script = [] {
        using namespace orvex::test;
        FetcherScript made;
        made.klass = AddTestClass("CloudTestScripts.dll", "", "DocumentFetcher");
        const mrt::TypeRef text{&mrt::kStringClass, 0};
        const mrt::TypeRef flag{&mrt::kBooleanClass, 0};
        const mrt::TypeRef number{&mrt::kInt32Class, 0};
        const mrt::TypeRef none{&mrt::kVoidClass, 0};
        AddTestMethodOfShape(made.klass, "OnFetched", {text, text, flag, number}, none, &RecordFetched);
        AddTestMethodOfShape(made.klass, "OnWrongShape", {number}, none, &RecordFetched);
        made.fetch = AddTestMethodOfShape(made.klass, "Fetch", {text, text}, flag, &FetchFromScript,
                                          const_cast<char*>("OnFetched"));
        made.fetchWrongShape = AddTestMethodOfShape(made.klass, "FetchWrongShape", {text, text}, flag,
                                                    &FetchFromScript, const_cast<char*>("OnWrongShape"));
        return made;
    }();
    return script;
}

// Calls one of the script's fetch methods as the engine calls scripts.
bool ScriptFetches(ScriptingMethodPtr method, ScriptingObjectPtr script, const std::string& url,
                   const std::string& etag)
{
    ScriptingInvocation call(method);
    call.SetObject(script);
    call.AddString(url);
    call.AddString(etag);
    return call.InvokeBool();
}

std::string Fresh(const char* name)
{
    const std::string folder = TestPath(name);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    CreateDirectoryWithReport(folder);
    return folder;
}

// A handler's settings: its key, the service's "/events", fresh folders
// named after the test.
CloudServiceHandlerBehaviour::Settings MakeSettings(int32_t key, const LoopbackHttpServer& server,
                                                    const std::string& name, uint32_t eventsPerPost)
{
    CloudServiceHandlerBehaviour::Settings settings;
    settings.key = key;
    settings.postURL = server.URL("/events");
    settings.archiveFolder = Fresh((name + "-blocks").c_str());
    settings.cacheFolder = Fresh((name + "-cache").c_str());
    settings.eventsPerPost = eventsPerPost;
    return settings;
}

template<class T>
T& Produce()
{
    Object* made = Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault);
    EXPECT_NE(nullptr, made);
    return *static_cast<T*>(made);
}
}

// A handler a script starts: its events go out in posts of ten to the
// service; a fetched document is written under the cache folder and the
// script's method hears its name, text, true and 200; fetched again with
// the same entity tag it is not written and the method hears false and 200;
// released, it leaves the manager's frame, and a second release does nothing.
TEST(CloudServiceHandler, PostsEventsAndFetchesDocuments)
{
    orvex::platform::SetReachabilityOverride(true, orvex::platform::kReachabilityReachable);
    InitializeScriptingRuntime();
    const FetcherScript& fetcher = GetFetcherScript();
    ScriptingObjectPtr script = ScriptingObjectNew(fetcher.klass);
    g_Calls.clear();
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/events", HttpRoute::Text("{}"));
    HttpRoute document = HttpRoute::Text("{\"level\":3}");
    document.headers = {{"ETag", "\"v1\""}};
    server.SetRoute("/config", document);

    CloudWebServicesManager& manager = Produce<CloudWebServicesManager>();
    SetManagerInContext(kCloudWebServicesManager, &manager);
    CloudServiceHandlerBehaviour& handler = Produce<CloudServiceHandlerBehaviour>();
    CloudServiceHandlerBehaviour::Settings settings = MakeSettings(7, server, "handler", 10);
    settings.header = "{\"app\":\"toy\"}";
    // A block an earlier run left on disk goes out first, and its folder goes.
    EventBlock left;
    left.m_RootFolder = settings.archiveFolder;
    left.m_Header = "{\"run\":1}";
    left.AddEvent(CloudEvent::Create("{\"left\":1}", 0));
    ASSERT_TRUE(left.Save());
    const std::string leftFolder = settings.archiveFolder + "/" + left.m_Name;
    ASSERT_TRUE(handler.Initialize(settings));
    EXPECT_FALSE(handler.Initialize(settings));
    EXPECT_EQ(1u, manager.GetHandlerCount());
    EXPECT_EQ(1u, manager.GetUpdateListSize());

    for (int i = 1; i <= 25; ++i)
        ASSERT_TRUE(handler.AddEvent("{\"n\":" + std::to_string(i) + "}", 0));
    g_ScriptsHandler = &handler;
    ASSERT_TRUE(ScriptFetches(fetcher.fetch, script, server.URL("/config"), ""));
    const auto pump = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            manager.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    const auto posts = [&] {
        size_t count = 0;
        for (const auto& request : server.Requests())
            count += request.method == "POST" ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(pump([&] { return posts() == 4 && g_Calls.size() == 1 && handler.GetDispatcher().IsIdle(); }));
    // The left block was the first post.
    std::vector<std::string> bodies;
    for (const auto& request : server.Requests())
        if (request.method == "POST")
            bodies.push_back(request.body);
    ASSERT_EQ(4u, bodies.size());
    EXPECT_EQ("{\"header\":{\"run\":1},\"events\":[{\"left\":1}]}", bodies[0]);
    EXPECT_FALSE(std::filesystem::exists(leftFolder));
    EXPECT_EQ(script, g_Calls[0].target);
    EXPECT_EQ("config.json", g_Calls[0].first);
    EXPECT_EQ("config", g_Calls[0].second);
    EXPECT_TRUE(g_Calls[0].result);
    EXPECT_EQ(200, g_Calls[0].status);
    EXPECT_EQ("{\"level\":3}", ReadTestFile(settings.cacheFolder + "/config.json"));
    for (const auto& request : server.Requests())
        if (request.method == "POST" && request.body.find("left") == std::string::npos)
        {
            EXPECT_EQ(0u, request.body.rfind("{\"header\":{\"app\":\"toy\"},\"events\":[", 0)) << request.body;
            EXPECT_EQ(32u, request.Header("data_block_id").size());
        }

    std::filesystem::remove(settings.cacheFolder + "/config.json");
    ASSERT_TRUE(ScriptFetches(fetcher.fetch, script, server.URL("/config"), "\"v1\""));
    ASSERT_TRUE(pump([&] { return g_Calls.size() == 2; }));
    EXPECT_FALSE(g_Calls[1].result);
    EXPECT_EQ(200, g_Calls[1].status);
    EXPECT_FALSE(std::filesystem::exists(settings.cacheFolder + "/config.json"));
    // A method of another shape is not called (its slots would be read as
    // other types); the request still completes and its file is written.
    ASSERT_TRUE(ScriptFetches(fetcher.fetchWrongShape, script, server.URL("/config"), ""));
    ASSERT_TRUE(pump([&] { return handler.GetPendingCount() == 0; }));
    EXPECT_EQ(2u, g_Calls.size());
    EXPECT_TRUE(std::filesystem::exists(settings.cacheFolder + "/config.json"));

    EXPECT_TRUE(handler.Release());
    EXPECT_FALSE(handler.Release());
    EXPECT_EQ(0u, manager.GetUpdateListSize());
    EXPECT_FALSE(handler.AddEvent("1", 0));
    DestroySingleObject(&handler);
    EXPECT_EQ(0u, manager.GetHandlerCount());
    SetManagerInContext(kCloudWebServicesManager, nullptr);
    DestroySingleObject(&manager);
    g_ScriptsHandler = nullptr;
    orvex::platform::ClearReachabilityOverride();
}

// Released while a post is on the wire (the service holds its answer): the
// release stops the workers and returns; no job runs after it, and what was
// not accepted stays on disk for the next run.
TEST(CloudServiceHandler, ReleaseDuringAPost)
{
    orvex::platform::SetReachabilityOverride(true, orvex::platform::kReachabilityReachable);
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    HttpRoute held = HttpRoute::Text(std::string(1000, ' ') + "{}");
    held.pieceSize = 100;
    held.holdAfter = 100;
    server.SetRoute("/events", held);
    CloudWebServicesManager& manager = Produce<CloudWebServicesManager>();
    SetManagerInContext(kCloudWebServicesManager, &manager);
    CloudServiceHandlerBehaviour& handler = Produce<CloudServiceHandlerBehaviour>();
    const CloudServiceHandlerBehaviour::Settings settings = MakeSettings(8, server, "handler-release", 2);
    ASSERT_TRUE(handler.Initialize(settings));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(handler.AddEvent(std::to_string(i), 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.RequestCount() == 0 && std::chrono::steady_clock::now() < end)
    {
        manager.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(1u, server.RequestCount());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(handler.Release());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    server.ReleaseHeldBodies();
    size_t folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(settings.archiveFolder))
        folders += IsEventBlockName(entry.path().filename().string()) ? 1 : 0;
    EXPECT_EQ(1u, folders) << "the block waits on disk";
    DestroySingleObject(&handler);
    SetManagerInContext(kCloudWebServicesManager, nullptr);
    DestroySingleObject(&manager);
    orvex::platform::ClearReachabilityOverride();
}

// A run whose process ended while a post was on the wire leaves its block
// on disk; the next run sends it and deletes its folder.
TEST(CloudServiceHandler, ABlockLeftByAnEndedRunIsSentByTheNext)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot run a forked child that starts threads.
    GTEST_SKIP() << "a forked run under ThreadSanitizer";
#endif
    orvex::platform::SetReachabilityOverride(true, orvex::platform::kReachabilityReachable);
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    HttpRoute held = HttpRoute::Text(std::string(1000, ' ') + "{}");
    held.pieceSize = 100;
    held.holdAfter = 100;
    server.SetRoute("/held", held);
    server.SetRoute("/events", HttpRoute::Text("{}"));
    CloudServiceHandlerBehaviour::Settings settings = MakeSettings(9, server, "handler-ended", 10);
    settings.header = "{\"run\":\"first\"}";

    ASSERT_TRUE(RunInChildProcess([&] {
        CloudWebServicesManager& manager = Produce<CloudWebServicesManager>();
        SetManagerInContext(kCloudWebServicesManager, &manager);
        CloudServiceHandlerBehaviour& handler = Produce<CloudServiceHandlerBehaviour>();
        CloudServiceHandlerBehaviour::Settings first = settings;
        first.postURL = server.URL("/held");
        if (!handler.Initialize(first))
            return false;
        for (int i = 1; i <= 3; ++i)
            handler.AddEvent(std::to_string(i), 0);
        // The server's records are the parent's: here the dispatcher's being
        // busy says the post left; its answer is held.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handler.GetDispatcher().IsIdle() && std::chrono::steady_clock::now() < end)
        {
            manager.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The process ends here, its post unanswered.
        return !handler.GetDispatcher().IsIdle();
    }));
    EXPECT_EQ(1u, server.RequestCount()) << "the ended run's post reached the service";
    server.ReleaseHeldBodies();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(settings.archiveFolder))
        left.push_back(entry.path().filename().string());
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE(IsEventBlockName(left[0]));

    CloudWebServicesManager& manager = Produce<CloudWebServicesManager>();
    SetManagerInContext(kCloudWebServicesManager, &manager);
    CloudServiceHandlerBehaviour& handler = Produce<CloudServiceHandlerBehaviour>();
    ASSERT_TRUE(handler.Initialize(settings));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto sent = [&] {
        for (const auto& request : server.Requests())
            if (request.target == "/events")
                return true;
        return false;
    };
    while ((!sent() || !handler.GetDispatcher().IsIdle()) && std::chrono::steady_clock::now() < end)
    {
        manager.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(sent());
    for (const auto& request : server.Requests())
    {
        if (request.target == "/events")
        {
            EXPECT_EQ("{\"header\":{\"run\":\"first\"},\"events\":[1,2,3]}", request.body);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(settings.archiveFolder + "/" + left[0]));
    handler.Release();
    DestroySingleObject(&handler);
    SetManagerInContext(kCloudWebServicesManager, nullptr);
    DestroySingleObject(&manager);
    orvex::platform::ClearReachabilityOverride();
}

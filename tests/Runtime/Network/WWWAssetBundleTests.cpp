#include <gtest/gtest.h>

#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Network/WWW.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tools/BundleBuilder/BundleBuilder.h"

using namespace orvex::test;

namespace www_bundle_tests
{
const bool g_BundleClassesRegistered = (RegisterAssetBundleClasses(), true);

class BundleDownload : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        OrvexRegisterWebRequestFunctions();
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override
    {
        orvex::net::ShutdownNetworking();
        server.Stop();
        ClearManagedClasses();
        SceneTest::TearDown();
    }
    bool RunUntil(const std::function<bool()>& done)
    {
        return orvex::net::RunMainLoopUntil(
            [&] {
                UpdateAllWebStreams();
                return done();
            },
            30);
    }
    LoopbackHttpServer server;
};

// A bundle downloaded from the server: no bundle while the request runs, the
// same bundle on every read once it is done, its assets by name; the managed
// property answers the bundle's wrapper.
TEST_F(BundleDownload, TheRequestGivesTheSameBundleOnceDone)
{
    orvex::tools::BundleBuilder builder("CAB-download");
    builder.bundleName = "download";
    TestAsset& asset = MakeTestAsset("Rocket", 5);
    builder.Add(asset);
    builder.AddAsset("assets/rocket.asset", asset, {&asset});
    builder.extraFiles.push_back({"CAB-download.resource", orvex::tools::MakePatternData(300000, 3, false)});
    const orvex::tools::WebStreamContainer container = builder.BuildContainer();
    HttpRoute route = HttpRoute::Bytes(container.bytes);
    route.pieceSize = 16 * 1024;
    route.pieceDelayMilliseconds = 5;
    server.SetRoute("/rocket.orvex3d", route);

    const std::string url = server.URL("/rocket.orvex3d");
    WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
    ASSERT_TRUE(RunUntil([&] { return request->GetWebStream() != nullptr; }));
    EXPECT_EQ(nullptr, WWW::GetAssetBundle(request)) << "still running";
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request) && request->IsDownloadFinished(); }));
    request->CompleteWebStream();
    AssetBundle* bundle = WWW::GetAssetBundle(request);
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(bundle, WWW::GetAssetBundle(request));
    Object* rocket = bundle->LoadAsset("rocket", GetEngineScriptingClass(TestAsset::kClassID));
    ASSERT_NE(nullptr, rocket);
    EXPECT_EQ(5, static_cast<TestAsset*>(rocket)->value);

    RegisterWWWInternalCalls();
    GetEngineScriptingClass(AssetBundle::kClassID);
    ScriptingClassPtr handleClass =
        RegisterManagedClass("OrvexEngine", "OrvexEngine", "WWW", GetCommonScriptingClasses().object, sizeof(WWW*));
    ScriptingObjectPtr handle = ScriptingObjectNewWithData(handleClass, &request, sizeof(request));
    ScriptingObjectPtr wrapper = WWW_Get_AssetBundle(handle);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(bundle, wrapper->m_CachedPtr);

    UnloadBundle(*bundle, true);
    WWW::Release(request);
}
}

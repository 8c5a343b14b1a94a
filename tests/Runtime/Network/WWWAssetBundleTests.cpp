#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/TestImage.h"
#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Serialize/PersistentManager.h"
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
        orvex::test::ClearTestImages();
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
    // A package of one asset: its bundle file in the first level and a
    // resource file of 1 MiB in the second; the stream is usable after the
    // first level.
    orvex::tools::WebStreamContainer TwoLevelRocket(const char* name)
    {
        orvex::tools::BundleBuilder builder(std::string("CAB-") + name);
        builder.bundleName = name;
        TestAsset& asset = MakeTestAsset("Rocket", 5);
        builder.Add(asset);
        builder.AddAsset("assets/rocket.asset", asset, {&asset});
        builder.extraFiles.push_back(
            {std::string("CAB-") + name + ".resource", orvex::tools::MakePatternData(1 << 20, 3, false)});
        orvex::tools::WebStreamWriterOptions options;
        options.levelFileCounts = {1, 2};
        options.levelsBeforeStreaming = 1;
        return builder.BuildContainer(options);
    }
    // Served in 16 KiB pieces every 5 ms; held after holdAfter bytes until
    // the server releases it.
    std::string Serve(const char* path, const std::vector<uint8_t>& bytes, size_t holdAfter = SIZE_MAX)
    {
        HttpRoute route = HttpRoute::Bytes(bytes);
        route.pieceSize = 16 * 1024;
        route.pieceDelayMilliseconds = 5;
        route.holdAfter = holdAfter;
        server.SetRoute(path, route);
        return server.URL(path);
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
    AssetBundle* bundle = WWW::GetAssetBundle(request);
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(bundle, WWW::GetAssetBundle(request));
    Object* rocket = bundle->LoadAsset("rocket", GetScriptingClassForClassID(TestAsset::kClassID));
    ASSERT_NE(nullptr, rocket);
    EXPECT_EQ(5, static_cast<TestAsset*>(rocket)->value);

    RegisterWWWInternalCalls();
    ScriptingClassPtr handleClass =
        orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "WWW", GetCommonScriptingClasses().object, sizeof(WWW*));
    ScriptingObjectPtr handle = ScriptingObjectNewWithData(handleClass, &request, sizeof(request));
    ScriptingObjectPtr wrapper = WWW_Get_AssetBundle(handle);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(bundle, ScriptingObjectGetCachedPtr(wrapper));
    // A disposed managed request (its m_Ptr cleared) says so.
    WWW* disposed = nullptr;
    ScriptingObjectPtr disposedHandle = ScriptingObjectNewWithData(handleClass, &disposed, sizeof(disposed));
    try
    {
        WWW_Get_AssetBundle(disposedHandle);
        ADD_FAILURE() << "no exception";
    }
    catch (const ScriptingException& exception)
    {
        EXPECT_EQ("System.NullReferenceException", ScriptingExceptionGetClassName(exception.Get()));
        EXPECT_EQ("WWW class has already been disposed.", ScriptingExceptionGetMessage(exception.Get()));
    }

    UnloadBundle(*bundle, true);
    WWW::Release(request);
}

// Read as soon as the first level of two is complete, while the second is
// still arriving, the request has no bundle yet and mounts nothing; once the
// transfer ends, the stream finishes first and every file is mounted where
// it was extracted.
TEST_F(BundleDownload, ABundleReadWhileItsLastLevelArrivesOpensOnlyWhenWhole)
{
    // Held halfway, inside the second level's data.
    const std::vector<uint8_t> bytes = TwoLevelRocket("streamed").bytes;
    const std::string url = Serve("/streamed.orvex3d", bytes, bytes.size() / 2);
    WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request); }));
    ASSERT_FALSE(request->IsDownloadFinished());
    EXPECT_EQ(nullptr, WWW::GetAssetBundle(request));
    EXPECT_EQ(0u, GetAssetBundleFileSystem().GetRedirectCount());
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindByName("streamed"));

    server.ReleaseHeldBodies();
    ASSERT_TRUE(RunUntil([&] { return request->IsDownloadFinished(); }));
    AssetBundle* bundle = WWW::GetAssetBundle(request);
    ASSERT_NE(nullptr, bundle);
    std::string resource;
    ASSERT_TRUE(GetAssetBundleFileSystem().FindRedirect("archive:/CAB-streamed/CAB-streamed.resource", resource));
    EXPECT_TRUE(FileExists(resource)) << resource;
    EXPECT_NE(nullptr, bundle->LoadAsset("rocket", GetScriptingClassForClassID(TestAsset::kClassID)));
    UnloadBundle(*bundle, true);
    WWW::Release(request);
}

// A download whose files do not match the requested CRC opens no bundle,
// and the request says why.
TEST_F(BundleDownload, ACRCMismatchRefusesTheBundleWithTheStreamsError)
{
    const orvex::tools::WebStreamContainer container = TwoLevelRocket("checked");
    const std::string url = Serve("/checked.orvex3d", container.bytes);
    WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders(), false, 0, 0, container.crc ^ 0x5A);
    ASSERT_TRUE(RunUntil([&] { return WWW::IsDone(request) && request->IsDownloadFinished(); }));
    EXPECT_EQ(nullptr, WWW::GetAssetBundle(request));
    const char* error = request->GetErrorText();
    ASSERT_NE(nullptr, error);
    char expected[160];
    std::snprintf(expected, sizeof(expected),
                  "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle URL: ",
                  container.crc ^ 0x5A, container.crc);
    EXPECT_EQ(std::string(expected) + url, error);
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindByName("checked"));
    EXPECT_EQ(0u, GetAssetBundleFileSystem().GetRedirectCount());
    EXPECT_FALSE(GetPersistentManager().IsFileOpen("archive:/CAB-checked/CAB-checked"));
    WWW::Release(request);
}
}

// The calls of WWW (over the loopback server and the shell's URL
// connections), AsyncOperation and AssetBundleCreateRequest. The bundle and
// resource loads are the bundle and resource tests'.
#include <cstring>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleCreateRequest.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/WebRequestLoop.h"

namespace binding_tests
{
namespace
{
// The bundle class in place of its placeholder, before the classes register.
const bool g_AssetBundleClassRegistered = (RegisterAssetBundleClasses(), true);

typedef ScriptingObjectPtr (*Getter)(ScriptingObjectPtr);

class WebCallsTest : public BindingsTest, protected orvex::test::WebRequestLoop
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        ASSERT_TRUE(StartWebRequests());
    }
    void TearDown() override
    {
        StopWebRequests();
        BindingsTest::TearDown();
    }

    void (*const initWWW)(ScriptingObjectPtr, ScriptingObjectPtr, ScriptingArrayPtr, ScriptingArrayPtr) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr, ScriptingArrayPtr, ScriptingArrayPtr)>(
            "OrvexEngine.WWW::InitWWW(System.String,System.Byte[],System.String[])");
    void (*const destroyWWW)(ScriptingObjectPtr, int32_t) =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.WWW::DestroyWWW(System.Boolean)");
    int32_t (*const isDone)(ScriptingObjectPtr) =
        Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.WWW::get_isDone()");
    Getter const getBytes = Bound<Getter>("OrvexEngine.WWW::get_bytes()");
    Getter const getError = Bound<Getter>("OrvexEngine.WWW::get_error()");
    Getter const getHeaders = Bound<Getter>("OrvexEngine.WWW::get_responseHeadersString()");
    Getter const getBundle = Bound<Getter>("OrvexEngine.WWW::get_assetBundle()");
};

// Headers go as pairs (a trailing unpaired one is dropped, a repeated key
// takes the later value); the bytes are an empty array while the transfer
// runs and the data once done; disposing twice is harmless, and afterwards
// every accessor says the request is disposed.
TEST_F(WebCallsTest, ARequestFromStartToDisposal)
{
    const std::vector<uint8_t> body(64 * 1024, 0x5A);
    orvex::test::HttpRoute route = orvex::test::HttpRoute::Bytes(body);
    route.pieceSize = 8 * 1024;
    route.holdAfter = body.size() / 2;
    route.headers = {{"X-Answer", "42"}};
    server.SetRoute("/data.bin", route);

    ScriptingObjectPtr self = RecordHolder("WWW", nullptr);
    initWWW(self, ScriptingStringNew(server.URL("/data.bin").c_str()), nullptr,
            StringArray({"A", "1", "C", "2", "A", "3", "B"}));
    ASSERT_TRUE(RunUntil([&] { return server.BytesSent() >= body.size() / 2; }));
    EXPECT_EQ(0, isDone(self));
    ScriptingArrayPtr early = getBytes(self);
    ASSERT_NE(nullptr, early);
    EXPECT_EQ(0u, ScriptingArrayLength(early));
    EXPECT_EQ(nullptr, getBundle(self));

    server.ReleaseHeldBodies();
    ASSERT_TRUE(RunUntil([&] { return isDone(self) != 0; }));
    EXPECT_EQ(nullptr, getError(self));
    ScriptingArrayPtr bytes = getBytes(self);
    ASSERT_EQ(body.size(), ScriptingArrayLength(bytes));
    EXPECT_EQ(0, std::memcmp(body.data(), ScriptingArrayElementAddress(bytes, 0, 1), body.size()));
    EXPECT_NE(std::string::npos, Text(getHeaders(self)).find("X-Answer: 42\n"));
    const std::vector<orvex::test::HttpRecordedRequest> seen = server.Requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("GET", seen[0].method);
    EXPECT_EQ("3", seen[0].Header("A"));
    EXPECT_EQ("2", seen[0].Header("C"));
    EXPECT_FALSE(seen[0].HasHeader("B"));

    destroyWWW(self, 1);
    destroyWWW(self, 1);
    destroyWWW(nullptr, 0);
    const char* const disposed = "System.NullReferenceException: WWW class has already been disposed.";
    for (Getter getter : {getBytes, getError, getHeaders, getBundle})
        EXPECT_EQ(disposed, Raised([&] { getter(self); }));
    EXPECT_EQ(disposed, Raised([&] { isDone(self); }));
}

// A failed request has its error and the bytes that came, never more than
// it holds.
TEST_F(WebCallsTest, AFailedRequestReportsItsError)
{
    server.SetRoute("/missing", orvex::test::HttpRoute::Text("gone", 404));
    ScriptingObjectPtr self = RecordHolder("WWW", nullptr);
    initWWW(self, ScriptingStringNew(server.URL("/missing").c_str()), nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return isDone(self) != 0; }));
    EXPECT_NE("<null>", Text(getError(self)));
    EXPECT_LE(ScriptingArrayLength(getBytes(self)), 4u);
    destroyWWW(self, 0);
}

class OperationCallsTest : public BindingsTest
{
};

// An operation object gives its reference back once; with no operation it
// raises "GetRef". A bundle-creation request answers the bundle it made and
// lets scripts turn its compatibility check off.
TEST_F(OperationCallsTest, OperationsAndBundleCreationRequests)
{
    const auto internalDestroy = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.AsyncOperation::InternalDestroy()");
    const auto getBundle = Bound<Getter>("OrvexEngine.AssetBundleCreateRequest::get_assetBundle()");
    const auto disableChecks =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.AssetBundleCreateRequest::DisableCompatibilityChecks()");

    AssetBundleCreateRequest* request = new AssetBundleCreateRequest();
    request->Retain();  // the test's own
    ScriptingObjectPtr self = RecordHolder("AssetBundleCreateRequest", request);
    EXPECT_EQ(nullptr, getBundle(self));
    EXPECT_TRUE(request->GetEnableCompatibilityChecks());
    disableChecks(self);
    EXPECT_FALSE(request->GetEnableCompatibilityChecks());

    Object* bundle = Object::Produce(AssetBundle::kClassID, 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, bundle);
    request->Complete(static_cast<AssetBundle*>(bundle));
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(WrapperOf(bundle), getBundle(self));
    DestroySingleObject(bundle);
    EXPECT_EQ(nullptr, getBundle(self));

    const int references = request->GetRefCount();
    internalDestroy(self);
    EXPECT_EQ(references - 1, request->GetRefCount());
    // The reference went with m_Ptr: asking again finds none.
    EXPECT_EQ("System.NullReferenceException: GetRef", Raised([&] { internalDestroy(self); }));
    EXPECT_EQ(nullptr, getBundle(self));
    EXPECT_EQ("System.NullReferenceException: GetRef", Raised([&] { disableChecks(self); }));
    EXPECT_EQ(references - 1, request->GetRefCount());
    request->Release();
}
}
}

// The matchmaking client against the loopback server, as a script uses it:
// the posted form field by field, the reply read into the typed response
// handed to the callback, and the service's hostile or failing replies.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/Networking/Networking.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestImage.h"
#include "tests/support/WebRequestLoop.h"

namespace matchmaking_tests
{
// Drives the match client as a script would and compares both ends of the exchange: what the
// loopback server received and what the script's callback was handed. A typical test sets a route
// on the server, calls a request method on a matcher, then runs player-loop frames until
// OnResponse has counted a call in g_Heard. The hand-built class and image below exist so that a
// native function can serve as the managed callback. g_Heard and g_Keep are shared by all the
// tests, so the fixture resets them, and a test that sends twice must clear g_Heard in between.
extern const mrt::ImageDef kCallbackImage;
namespace oe = OrvexEngine;
namespace nm = OrvexEngine::Networking::Match;
namespace nt = OrvexEngine::Networking::Types;
using binding_tests::Raised;

// What the callback has recorded since the last reset. The count is kept apart from the response
// because a call with null is a valid outcome, which differs from no call at all.
struct Heard
{
    int calls = 0;
    mrt::Object* response = nullptr;  // kept alive by g_Keep
};
Heard g_Heard;
// Handle that roots the last response against collection, since the raw pointer in g_Heard does
// not. Zero means that no handle is held.
uint32_t g_Keep = 0;

// Runs as the managed callback, inside a player-loop frame. It holds one handle at a time: the
// previous one is freed before the next is taken, and a null response leaves g_Keep at 0 so that
// nothing is freed twice.
void OnResponse(mrt::Object* response)
{
    ++g_Heard.calls;
    g_Heard.response = response;
    if (g_Keep != 0)
        mrt::HandleFree(g_Keep);
    g_Keep = response != nullptr ? mrt::HandleNew(response) : 0;
}
const mrt::MethodDef kCallbackMethods[] = {mrt::StaticMethod<&OnResponse>("OnResponse")};
// Smallest class that can own the callback method. It has no fields of its own, so an instance is
// as large as a plain object, and methodCount must agree with the table above.
const mrt::ClassDef kCallbackClass = {.nameSpace = "",
                                      .name = "MatchCallbacks",
                                      .parent = &mrt::kObjectClass,
                                      .flags = mrt::kTypeAttrPublic,
                                      .elementType = mrt::kTypeClass,
                                      .instanceSize = sizeof(mrt::Object),
                                      .methods = kCallbackMethods,
                                      .methodCount = 1,
                                      .image = &kCallbackImage};
const mrt::ClassDef* const kCallbackClasses[] = {&kCallbackClass};
// Class and image point at each other, which is why the image is declared ahead of the class. That
// declaration also gives this const object external linkage; at namespace scope it would otherwise
// be internal.
const mrt::ImageDef kCallbackImage = {"MatchCallbacks.dll", kCallbackClasses, 1};

const char* const kDeviceID = "device-7";
// Stands in for the native device ID. A fixed value makes the source ID computable in
// SourceIDText.
mrt::String* DeviceID()
{
    return mrt::StringNew(kDeviceID);
}

// A null string gets a visible text, so a failed comparison tells it apart from an empty one.
std::string Utf8(mrt::String* s)
{
    return s != nullptr ? mrt::StringToUtf8(s) : "<null>";
}

// The form body's fields, in order, with their values decoded.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // The comparison includes the end, so an empty last field still counts: "a=1&" gives a, then a
    // field with an empty name. An empty body gives one such field.
    while (start <= body.size())
    {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        std::string pair = body.substr(start, end - start);
        size_t equals = pair.find('=');
        // Only the first equals sign splits, so "a=b=c" has the value "b=c". Without one, npos
        // makes the whole text the name. Names are compared as sent, undecoded.
        std::string name = pair.substr(0, equals), value = equals == std::string::npos ? "" : pair.substr(equals + 1);
        std::string decoded;
        for (size_t i = 0; i < value.size(); ++i)
        {
            // Both hex digits must lie inside the value; a cut-off "%2" is copied as it stands.
            // For example "room+%26+co" decodes to "room & co".
            if (value[i] == '%' && i + 2 < value.size())
            {
                decoded += char(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                // Skips the two digits; the loop's own increment passes the percent sign.
                i += 2;
            }
            else
                decoded += value[i] == '+' ? ' ' : value[i];
        }
        fields.emplace_back(name, decoded);
        // After the last field this is one past the body's size, which ends the loop.
        start = end + 1;
    }
    return fields;
}

// Joins the bindings fixture, which supplies the runtime and script objects, with the web request
// loop, which supplies the server and RunUntil. Both need explicit starting and stopping, in the
// order SetUp and TearDown keep.
class MatchmakingTest : public binding_tests::BindingsTest, protected orvex::test::WebRequestLoop
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        mrt::RegisterImage(&kCallbackImage);
        RegisterWWWCoroutineSupport();
        // Replaces the native behind the device identifier, so the sourceId field does not depend
        // on the machine.
        mrt::AddInternalCall("OrvexEngine.SystemInfo::get_deviceUniqueIdentifier()",
                             reinterpret_cast<const void*>(&DeviceID));
        // Without a stored ID a new matcher logs its warning and sends "Invalid" as appId. A key
        // left by another test would change both.
        PlayerPrefs::DeleteKey(nm::NetworkMatch::kMultiplayerNetworkingIdKey);
        // An earlier test's matcher may have set the ID from its stored key.
        binding_tests::ResetClassStatics(OrvexEngine::Networking::Utility::kClassDef);
        ASSERT_TRUE(StartWebRequests());
        // Must follow the server's start, which decides the URL. The extra path and query are
        // deliberate: the first test expects them to be replaced by the request's own path.
        oe::Networking::MatchmakingSettings::DefaultBaseAddress() = server.URL("/base/path?q=1");
        g_Heard = Heard{};
    }
    // Undoes SetUp from the inside out: the response handle goes first, then the web requests, and
    // the base fixture last, because the steps before it still use what it set up.
    void TearDown() override
    {
        if (g_Keep != 0)
            mrt::HandleFree(g_Keep);
        // Cleared so that the next test's first callback does not free this handle again.
        g_Keep = 0;
        StopWebRequests();
        // The master event the frames' GUI pass made current goes with the test.
        oe::Event::GetStatics() = oe::Event::Statics{};
        orvex::test::ClearTestImages();
        BindingsTest::TearDown();
    }

    // Makes a new game object with the match component and returns the managed wrapper. The stored
    // ID is taken up on creation, as the first test's warning shows, so a test that needs one must
    // write it to PlayerPrefs before calling this.
    nm::NetworkMatch* Matcher()
    {
        MonoBehaviour& component = AddScript(orvex::test::MakeGameObject("matcher"), &nm::NetworkMatch::kClassDef);
        return reinterpret_cast<nm::NetworkMatch*>(WrapperOf(component));
    }
    // A new delegate over the static method, hence the null target.
    static nm::ResponseDelegate* Callback()
    {
        return reinterpret_cast<nm::ResponseDelegate*>(
            mrt::DelegateNew(&nm::ResponseDelegate::kClassDef, &kCallbackMethods[0], nullptr));
    }
    // Frames until the callback ran (or the coroutine ended by raising:
    // then the wait runs out quickly, the server long answered).
    bool WaitForCallback(double seconds = 10)
    {
        // Returns true as soon as any call has been counted, including one from an earlier
        // request. Unless g_Heard was reset first, a second wait ends after a single frame and
        // proves nothing.
        return RunUntil(
            [] {
                PlayerLoop(false, true, nullptr);
                return g_Heard.calls != 0;
            },
            seconds);
    }
    // Expected sourceId text, computed apart from the client. The 32-bit hash is widened as signed
    // before it becomes unsigned, so a hash of -2 reads 18446744073709551614, not 4294967294.
    std::string SourceIDText()
    {
        std::string text = std::string(kDeviceID) + "0";
        int32_t hash = mrt::StringGetHashCode(mrt::StringNew(text.c_str()));
        return nt::IDText(uint64_t(int64_t(hash)));
    }
};

TEST_F(MatchmakingTest, CreatePostsTheFieldsInOrderAndHandsTheParsedReply)
{
    orvex::test::LogCapture log;
    // The numbers sit near limits. 9223372036854775806 is 2^63 - 2, which a double cannot hold
    // exactly, so the ID must be read as an integer; 65535 is the largest 16-bit node ID.
    server.SetRoute("/json/reply/CreateMatchRequest",
                    orvex::test::HttpRoute::Text(R"({"success":true,"extendedInfo":"","address":"10.1.2.3","port":7777,
                       "networkId":9223372036854775806,"accessTokenString":"tok","nodeId":65535,"usingRelay":true})"));
    nm::NetworkMatch* matcher = Matcher();
    EXPECT_TRUE(log.Contains("Failed to read the ID for the match maker, please set the Cloud Project ID string in "
                             "the Player Settings ("));
    // The ampersand in the name would split the form if it were sent unescaped, and the empty
    // password must still be posted as a field.
    nm::NetworkMatch::CreateMatch(matcher, mrt::StringNew("room & co"), 4, true, mrt::StringNew(""), Callback());
    ASSERT_TRUE(WaitForCallback());

    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/json/reply/CreateMatchRequest", requests[0].target) << "the base's path and query are replaced";
    EXPECT_EQ("application/json", requests[0].Header("Accept"));
    EXPECT_EQ("application/x-www-form-urlencoded", requests[0].Header("Content-Type"));
    // A vector of pairs rather than a map, because the order of the fields is part of what is
    // compared. Booleans are sent as "True", with a capital.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"sourceId", SourceIDText()}, {"appId", "Invalid"}, {"accessTokenString", "0"}, {"domain", "0"},
        {"name", "room & co"},        {"size", "4"},        {"advertise", "True"},      {"password", ""}};
    EXPECT_EQ(expected, Fields(requests[0].body));
    EXPECT_TRUE(log.Contains("MatchMakingClient Create :" + server.URL("/json/reply/CreateMatchRequest")));

    ASSERT_NE(nullptr, g_Heard.response);
    // The class is compared before the cast below, which does no check of its own.
    ASSERT_EQ(&nm::CreateMatchResponse::kClassDef, g_Heard.response->klass);
    auto* reply = static_cast<nm::CreateMatchResponse*>(g_Heard.response);
    EXPECT_TRUE(reply->success);
    EXPECT_EQ("10.1.2.3", Utf8(reply->address));
    EXPECT_EQ(7777, reply->port);
    EXPECT_EQ(9223372036854775806u, reply->networkId);
    EXPECT_EQ("tok", Utf8(reply->accessTokenString));
    EXPECT_EQ(65535, reply->nodeId);
    EXPECT_TRUE(reply->usingRelay);
    // The same IDs appear here in hexadecimal, padded to 16 digits for the network and 4 for the
    // node: 2^63 - 2 is 0x7FFFFFFFFFFFFFFE.
    EXPECT_TRUE(log.Contains(
        "JSON Response: [[OrvexEngine.Networking.Match.CreateMatchResponse]-success:True-extendedInfo:]-address:"
        "10.1.2.3,port:7777,networkId:0x7FFFFFFFFFFFFFFE,nodeId:0xFFFF,usingRelay:True"));
}

TEST_F(MatchmakingTest, TheStoredAppIDIsSentAndTokensOfUnknownMatchesAreZero)
{
    // Written before the matcher exists, and with spaces around it: the number arrives at the
    // server without them.
    PlayerPrefs::SetString(nm::NetworkMatch::kMultiplayerNetworkingIdKey, " 123456789012 ");
    server.SetRoute("/json/reply/DestroyMatchRequest", orvex::test::HttpRoute::Text(R"({"success":true,"extendedInfo":"ok"})"));
    server.SetRoute("/json/reply/DropConnectionRequest", orvex::test::HttpRoute::Text(R"({"success":true,"extendedInfo":"ok"})"));
    nm::NetworkMatch* matcher = Matcher();
    nm::NetworkMatch::DestroyMatch(matcher, 42, Callback());
    ASSERT_TRUE(WaitForCallback());
    ASSERT_NE(nullptr, g_Heard.response);
    EXPECT_EQ(&nm::BasicResponse::kClassDef, g_Heard.response->klass);
    // Lets the next wait see only the second request's callback. The handle in g_Keep stays until
    // that callback replaces it.
    g_Heard = Heard{};
    nm::NetworkMatch::DropConnection(matcher, 42, 0, Callback());
    ASSERT_TRUE(WaitForCallback());

    const auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    // Base64 of 64 zero bytes: 63 of them make 84 characters, and the last one adds two more and
    // the padding, 88 in all.
    const std::string zeroToken = std::string(86, 'A') + "==";
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"sourceId", SourceIDText()},
                                                                 {"appId", "123456789012"},
                                                                 {"accessTokenString", zeroToken},
                                                                 {"domain", "0"},
                                                                 {"networkId", "42"}}),
              Fields(requests[0].body));
    // Node 0 is posted as the word "Invalid", while network 42 goes out as a plain number.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"sourceId", SourceIDText()},
                                                                 {"appId", "123456789012"},
                                                                 {"accessTokenString", zeroToken},
                                                                 {"domain", "0"},
                                                                 {"networkId", "42"},
                                                                 {"nodeId", "Invalid"}}),
              Fields(requests[1].body));
}

TEST_F(MatchmakingTest, HostileAndFailingRepliesReachTheCallbackAsSpecified)
{
    // A hundred arrays inside one another, all properly closed, so depth is the only reason to
    // refuse the text.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Two kinds of failure are told apart. Text that cannot be parsed, or an error status, calls
    // back with null; a parsed object that reports failure or lacks a field still hands over a
    // response and logs the exception. The out-of-range number is 2^64, one more than an unsigned
    // 64-bit integer holds, so the whole text is refused.
    const struct
    {
        const char* name;
        std::string body;
        int status;
        bool list;      // a list request, else a create request
        bool response;  // the callback gets a response object
        const char* logged;
    } cases[] = {
        {"failure", R"({"success":false,"extendedInfo":"x"})", 200, false, true,
         "System.FormatException: FAILURE Returned from server: x"},
        {"empty matches", R"({"success":true,"extendedInfo":"","matches":[]})", 200, true, true,
         "JSON Response: [[OrvexEngine.Networking.Match.ListMatchResponse]-success:True-extendedInfo:]-matches.Count:0"},
        {"missing matches", R"({"success":true,"extendedInfo":""})", 200, true, true,
         "System.FormatException: matches not found in JSON dictionary"},
        {"not an object", "[1,2]", 200, false, false, "Could not parse: [1,2]"},
        {"trailing comma", R"({"success":true,})", 200, false, false, "Could not parse: {\"success\":true,}"},
        {"nested past the limit", "{\"a\":" + deep + "}", 200, false, false, "Could not parse: {\"a\":[[["},
        {"out of range integer", R"({"success":true,"port":18446744073709551616})", 200, false, false,
         "Could not parse: "},
        // The engine's web request keeps no body for an error status.
        {"transport error", "gone", 500, false, false, "Raw response: "},
    };
    nm::NetworkMatch* matcher = Matcher();
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
        orvex::test::LogCapture log;
        // Needed in each round, or the wait would end on the previous row's call.
        g_Heard = Heard{};
        const char* path = row.list ? "/json/reply/ListMatchRequest" : "/json/reply/CreateMatchRequest";
        // Sets the path's route anew, since most rows share the create path.
        server.SetRoute(path, orvex::test::HttpRoute::Text(row.body, row.status));
        if (row.list)
            nm::NetworkMatch::ListMatches(matcher, 0, 10, mrt::StringNew("f"), Callback());
        else
            nm::NetworkMatch::CreateMatch(matcher, mrt::StringNew("m"), 2, false, mrt::StringNew("p"), Callback());
        ASSERT_TRUE(WaitForCallback());
        EXPECT_EQ(row.response, g_Heard.response != nullptr);
        EXPECT_TRUE(log.Contains(row.logged)) << log.AllText();
        // A failed transfer logs the request error as well as the empty raw response.
        if (row.status != 200)
        {
            EXPECT_TRUE(log.Contains("Request error: ")) << log.AllText();
        }
    }
}

TEST_F(MatchmakingTest, AFailureReplyKeepsTheLaterFieldsAtTheirDefaults)
{
    // Address and port are present in the reply on purpose, so that finding defaults below proves
    // they were not read.
    server.SetRoute("/json/reply/CreateMatchRequest",
                    orvex::test::HttpRoute::Text(R"({"success":false,"extendedInfo":"x","address":"a","port":1})"));
    nm::NetworkMatch::CreateMatch(Matcher(), mrt::StringNew("m"), 2, false, mrt::StringNew("pw"), Callback());
    ASSERT_TRUE(WaitForCallback());
    auto* reply = static_cast<nm::CreateMatchResponse*>(g_Heard.response);
    // The cast above is harmless on null; the assertion has to come before the first member is
    // read.
    ASSERT_NE(nullptr, reply);
    EXPECT_FALSE(reply->success);
    EXPECT_EQ("x", Utf8(reply->extendedInfo));
    // Reading stops once success is false and extendedInfo has been taken, which leaves address
    // null and port 0 although the reply holds "a" and 1.
    EXPECT_EQ(nullptr, reply->address);
    EXPECT_EQ(0, reply->port);
}

TEST_F(MatchmakingTest, AnOverflowingNumberEndsTheCoroutineWithoutTheCallback)
{
    orvex::test::LogCapture log;
    // The port is 2^32. That fits 64 bits, so the text parses, and the failure comes only when the
    // value is converted to a 32-bit integer. This is why the outcome differs from the 2^64 row
    // above, where the callback runs with null.
    server.SetRoute("/json/reply/CreateMatchRequest",
                    orvex::test::HttpRoute::Text(R"({"success":true,"extendedInfo":"","address":"a","port":4294967296,
                       "networkId":1,"accessTokenString":"t","nodeId":1,"usingRelay":false})"));
    nm::NetworkMatch::CreateMatch(Matcher(), mrt::StringNew("m"), 2, false, mrt::StringNew(""), Callback());
    // The coroutine ends where it reads the port, logging the conversion's
    // exception: waited for, then one more frame that could resume it.
    const char* overflow = "Value was either too large or too small for an Int32.";
    // An unexpected callback ends the wait too, so a wrong outcome fails at once on the count
    // below and not after ten seconds.
    EXPECT_TRUE(RunUntil(
        [&] {
            PlayerLoop(false, true, nullptr);
            return log.Contains(overflow) || g_Heard.calls != 0;
        },
        10))
        << log.AllText();
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(0, g_Heard.calls);
    EXPECT_TRUE(log.Contains(overflow)) << log.AllText();
}

TEST_F(MatchmakingTest, ANullRequestRaisesAndSendsNothing)
{
    nm::NetworkMatch* matcher = Matcher();
    // The cast picks the overload that takes a request object; a bare nullptr would not name its
    // type. The exception is raised in the call itself, before any coroutine runs, so no frames
    // are needed.
    EXPECT_EQ(binding_tests::kNullReference + std::string("Object reference not set to an instance of an object"),
              Raised([&] { nm::NetworkMatch::JoinMatch(matcher, static_cast<nm::JoinMatchRequest*>(nullptr), Callback()); }));
    EXPECT_EQ(binding_tests::kNullReference + std::string("Object reference not set to an instance of an object"),
              Raised([&] { nm::NetworkMatch::DestroyMatch(matcher, static_cast<nm::DestroyMatchRequest*>(nullptr), Callback()); }));
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(MatchmakingTest, TextFormsShowIdentifiersAndPasswordsAsSpecified)
{
    nm::CreateMatchRequest* create = nm::CreateMatchRequest::New();
    // The invalid ID has all 64 bits set and is printed as sixteen F digits.
    create->appId = nt::kInvalidID;
    create->sourceId = 0x12ab;
    create->name = mrt::StringNew("n");
    create->size = 3;
    // An empty password reads HasPassword:NO. The join request below leaves its password as New
    // made it and reads YES.
    create->password = mrt::StringNew("");
    nm::JoinMatchRequest* join = nm::JoinMatchRequest::New();
    join->networkId = 255;
    nm::DropConnectionRequest* drop = nm::DropConnectionRequest::New();
    drop->networkId = 1;
    drop->nodeId = 10;
    nm::ListMatchRequest* list = nm::ListMatchRequest::New();
    list->pageSize = 5;
    // Its node ID is left unset and prints as "Invalid", unlike the drop request's 10, which
    // prints as 0x000A.
    nm::MatchDirectConnectInfo* info = nm::MatchDirectConnectInfo::New();
    info->publicAddress = mrt::StringNew("p");
    nm::MatchDesc* desc = nm::MatchDesc::New();
    const struct
    {
        mrt::Object* object;
        const char* text;
    } cases[] = {
        {create, "[[OrvexEngine.Networking.Match.CreateMatchRequest]-SourceID:0x00000000000012AB,AppID:0x"
                 "FFFFFFFFFFFFFFFF,domain:0]-name:n,size:3,advertise:False,HasPassword:NO,matchAttributes.Count:0"},
        {join, "[[OrvexEngine.Networking.Match.JoinMatchRequest]-SourceID:0x0000000000000000,AppID:0x"
               "0000000000000000,domain:0]-networkId:0x00000000000000FF,HasPassword:YES"},
        {drop, "[[OrvexEngine.Networking.Match.DropConnectionRequest]-SourceID:0x0000000000000000,AppID:0x"
               "0000000000000000,domain:0]-networkId:0x0000000000000001,nodeId:0x000A"},
        {list, "[[OrvexEngine.Networking.Match.ListMatchRequest]-SourceID:0x0000000000000000,AppID:0x"
               "0000000000000000,domain:0]-pageSize:5,pageNum:0,nameFilter:,matchAttributeFilterLessThan.Count:0, "
               "matchAttributeFilterGreaterThan.Count:0"},
        {info, "[OrvexEngine.Networking.Match.MatchDirectConnectInfo]-nodeId:Invalid,publicAddress:p,privateAddress:"},
        {desc, "[OrvexEngine.Networking.Match.MatchDesc]-networkId:0x0000000000000000,name:,averageEloScore:0,"
               "maxSize:0,currentSize:0,isPrivate:False,matchAttributes.Count:0,directConnectInfos.Count:0"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.text, Utf8(oe::ObjectToString(row.object)));
    // No token was stored for network 9, so the lookup gives the zero token and does not fail.
    EXPECT_EQ(std::string(86, 'A') + "==",
              Utf8(nt::NetworkAccessToken::GetByteString(oe::Networking::Utility::GetAccessTokenForNetwork(9))));
}

TEST_F(MatchmakingTest, SourceIDSignExtendsTheHashAndIsStable)
{
    // The same text as in SourceIDText, but compared as a number here.
    std::string text = std::string(kDeviceID) + "0";
    int32_t hash = mrt::StringGetHashCode(mrt::StringNew(text.c_str()));
    uint64_t id = oe::Networking::Utility::GetSourceID();
    EXPECT_EQ(uint64_t(int64_t(hash)), id);
    EXPECT_EQ(id, oe::Networking::Utility::GetSourceID());
    // A hash of -1 widens to 64 set bits, which is the invalid ID, so it has no decimal form.
    EXPECT_EQ("Invalid", nt::IDText(uint64_t(int64_t(-1))));
    // 2^64 - 2^31. Widening without the sign would give 2147483648.
    EXPECT_EQ("18446744071562067968", nt::IDText(uint64_t(int64_t(INT32_MIN))));
}
}

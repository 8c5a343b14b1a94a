#include <gtest/gtest.h>

#include <stdexcept>

#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Network/WWW.h"

namespace
{
struct AssertionThrown : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
void ThrowingAssertion(const char* text)
{
    throw AssertionThrown(text);
}

// A provider that keeps what it was asked for.
std::vector<std::pair<std::string, orvex::net::HeaderFields>> g_Asked;
orvex::net::URLRequest* RecordingProvider(const std::string& method, const std::string& url,
                                          const orvex::net::HeaderFields& headers)
{
    g_Asked.emplace_back(method + " " + url, headers);
    orvex::net::URLRequest* request = new orvex::net::URLRequest();
    request->url = url;
    request->method = method;
    request->headers = headers;
    return request;
}

struct CountingDelegate : OrvexWWWConnectionDelegate
{
    static int made;
};
int CountingDelegate::made = 0;
OrvexWWWConnectionDelegate* AllocateCounting()
{
    ++CountingDelegate::made;
    return new CountingDelegate();
}
}

class ConnectionDelegate : public testing::Test
{
protected:
    void SetUp() override
    {
        OrvexRegisterWebRequestFunctions();
        OrvexSetAssertionHandler(&ThrowingAssertion);
        OrvexRegisterWWWRequestProviderClass({"RecordingProvider", true, &RecordingProvider});
        g_OrvexWWWRequestProviderClassName = "RecordingProvider";
        g_Asked.clear();
        CountingDelegate::made = 0;
    }
    void TearDown() override
    {
        g_OrvexWWWRequestProviderClassName = "OrvexWWWRequestDefaultProvider";
        g_OrvexWWWDelegateClassName = "OrvexWWWConnectionDelegate";
        OrvexSetAssertionHandler(nullptr);
        orvex::net::ShutdownNetworking();
    }
};

// The version header goes with http and https addresses only, compared on
// the first four characters exactly.
TEST_F(ConnectionDelegate, VersionHeaderOnlyForHttpAddresses)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:9/a", true}, {"https://127.0.0.1:9/a", true}, {"HTTP://127.0.0.1:9/a", false},
        {"ftp://127.0.0.1:9/a", false}, {"file:///tmp/a", false},        {"htt", false},
    };
    for (const auto& c : cases)
    {
        g_Asked.clear();
        WWW* request = WWW::Create(c.first, nullptr, -1, {{"X-Orvex-Version", "old"}, {"A", "b"}});
        ASSERT_EQ(1u, g_Asked.size()) << c.first;
        const std::string* version = g_Asked[0].second.Find("X-Orvex-Version");
        ASSERT_NE(nullptr, version);
        EXPECT_EQ(c.second ? "5.1.1f1" : "old", *version) << c.first;
        EXPECT_EQ("b", *g_Asked[0].second.Find("A"));
        WWW::Release(request);
    }
}

TEST_F(ConnectionDelegate, CredentialsLeaveTheAddress)
{
    OrvexWWWConnectionDelegate* delegate =
        OrvexWWWConnectionDelegate::NewDelegateWithCStringURL("http://me:secret@host.test:81/p/q?r#s", nullptr);
    ASSERT_NE(nullptr, delegate);
    EXPECT_EQ("http://host.test:81/p/q?r#s", delegate->GetURL());
    EXPECT_EQ("me", delegate->GetUser());
    EXPECT_EQ("secret", delegate->GetPassword());
    EXPECT_EQ(0, delegate->GetRetryCount());
    OrvexWebRequestDestroy(delegate);

    orvex::net::AuthenticationChallenge challenge;
    challenge.method = orvex::net::kAuthenticationMethodHTTPBasic;
    delegate = OrvexWWWConnectionDelegate::NewDelegateWithCStringURL("http://me:secret@host.test/", nullptr);
    orvex::net::URLRequest nothing;
    orvex::net::URLConnection* connection = orvex::net::URLConnection::Start(nothing, nullptr);
    EXPECT_EQ(orvex::net::ChallengeAnswer::kUseCredential,
              delegate->WillSendRequestForAuthenticationChallenge(*connection, challenge).disposition);
    EXPECT_EQ(orvex::net::ChallengeAnswer::kCancel,
              delegate->WillSendRequestForAuthenticationChallenge(*connection, challenge).disposition);
    challenge.method = orvex::net::kAuthenticationMethodServerTrust;
    EXPECT_EQ(orvex::net::ChallengeAnswer::kPerformDefaultHandling,
              delegate->WillSendRequestForAuthenticationChallenge(*connection, challenge).disposition);
    connection->Cancel();
    connection->Release();
    OrvexWebRequestDestroy(delegate);
}

TEST_F(ConnectionDelegate, ClassesAreLookedUpByName)
{
    OrvexRegisterWWWDelegateClass({"CountingDelegate", "OrvexWWWConnectionDelegate", &AllocateCounting});
    OrvexRegisterWWWDelegateClass({"Stranger", nullptr, &AllocateCounting});
    g_OrvexWWWDelegateClassName = "CountingDelegate";
    WWW* request = WWW::Create("http://127.0.0.1:9/", nullptr, -1, WWWHeaders());
    EXPECT_EQ(1, CountingDelegate::made);
    WWW::Release(request);

    g_OrvexWWWDelegateClassName = "Stranger";
    EXPECT_THROW(
        {
            try
            {
                OrvexWWWConnectionDelegate::NewDelegateWithCStringURL("http://127.0.0.1:9/", nullptr);
            }
            catch (const AssertionThrown& thrown)
            {
                EXPECT_STREQ("You MUST subclass OrvexWWWConnectionDelegate", thrown.what());
                throw;
            }
        },
        AssertionThrown);
    g_OrvexWWWDelegateClassName = "OrvexWWWConnectionDelegate";
    OrvexRegisterWWWRequestProviderClass({"Unconforming", false, &RecordingProvider});
    g_OrvexWWWRequestProviderClassName = "Unconforming";
    try
    {
        OrvexWWWConnectionDelegate::NewRequestForHTTPMethod("GET", "http://x/", orvex::net::HeaderFields());
        ADD_FAILURE() << "no assertion";
    }
    catch (const AssertionThrown& thrown)
    {
        EXPECT_STREQ("You MUST implement OrvexWWWRequestProvider protocol", thrown.what());
    }
}

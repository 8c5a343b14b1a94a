#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/ServiceResult.h"
#include "Tracking/Services/UsageEvents.h"

using namespace VRIX;

namespace
{
std::string Text(const SmartPtr<KitMemoryBuffer>& buffer)
{
    return buffer ? std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size()) : "<none>";
}

SmartPtr<KitMemoryBuffer> Buffer(const std::string& text)
{
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(text.size(), 16));
    if (!text.empty())
        std::memcpy(buffer->data(), text.data(), text.size());
    return buffer;
}
}

TEST(ServiceResult, AnswersGiveTheirCodeAndDataText)
{
    struct Case
    {
        std::string text;
        bool parsed;
        int32_t code;
        std::string data;  // "<kept>": the caller's buffer stays
    };
    const Case cases[] = {
        {R"({"result_code":2})", true, 2, "<kept>"},
        {R"({"result_code":0,"data":"a\u00e9\"b"})", true, 0, "a\xc3\xa9\"b"},
        {R"({"data":"first","result_code":-7})", true, -7, "first"},
        {R"({"result_code":4,"data":{"text":"x"}})", true, 4, "<kept>"},  // data not a text
        {R"({"result_code":1,"data":""})", true, 1, ""},
        {R"({"result_code":3,"result_code":9,"data":"a","data":"b"})", true, 3, "a"},  // the first of each
        {R"({"result_code":2147483647})", true, 2147483647, "<kept>"},
        {R"({"result_code":-2147483648})", true, INT32_MIN, "<kept>"},
        // Refused: a code beyond 32 bits (never cut down), not an integer, missing.
        {R"({"result_code":2147483648})", false, 0, ""},
        {R"({"result_code":-2147483649})", false, 0, ""},
        {R"({"result_code":4294967298})", false, 0, ""},
        {R"({"result_code":99999999999999999999})", false, 0, ""},
        {R"({"result_code":"2"})", false, 0, ""},
        {R"({"result_code":2.0})", false, 0, ""},
        {R"({"result_code":true})", false, 0, ""},
        {R"({"result_code":null})", false, 0, ""},
        {R"({"data":"x"})", false, 0, ""},
        {R"({"nested":{"result_code":2}})", false, 0, ""},
        // Not an object, not JSON.
        {R"([{"result_code":2}])", false, 0, ""},
        {R"(2)", false, 0, ""},
        {R"({"result_code":2)", false, 0, ""},
        {"", false, 0, ""},
        {"garbage", false, 0, ""},
    };
    ServiceResultParser parser;
    EXPECT_EQ(parser.lastResult(), -1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        parser.parse("{\"result_code\":5}", 17, nullptr, nullptr);  // a null out refuses
        int32_t code = 12345;
        SmartPtr<KitMemoryBuffer> data = Buffer("before");
        const SmartPtr<KitMemoryBuffer> before = data;
        ASSERT_EQ(parser.parse(c.text.data(), c.text.size(), &code, &data), c.parsed);
        if (!c.parsed)
        {
            EXPECT_EQ(code, 12345);
            EXPECT_EQ(data.get(), before.get());
            EXPECT_EQ(parser.lastResult(), -1);
            continue;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(parser.lastResult(), c.code);
        if (c.data == "<kept>")
            EXPECT_EQ(data.get(), before.get());
        else
            EXPECT_EQ(Text(data), c.data);
        // Without a data buffer only the code comes back.
        code = 0;
        ASSERT_TRUE(parser.parse(c.text.data(), c.text.size(), &code, nullptr));
        EXPECT_EQ(code, c.code);
    }
}

TEST(ServiceResult, OnlyTheGivenLengthIsReadAndResponsesParseTheSame)
{
    ServiceResultParser parser;
    const char text[] = R"({"result_code":1}{"result_code":2})";
    int32_t code = 0;
    ASSERT_TRUE(parser.parse(text, 17, &code, nullptr));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(parser.parse(text, 16, &code, nullptr));  // cut before its brace

    // A finished response's body, and the HTTP client's form of the call.
    SmartPtr<KitMemoryBuffer> data;
    EXPECT_TRUE(parser.parseResponse(Buffer(R"({"result_code":4,"data":"why"})").get(), &code, &data));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(Text(data), "why");
    EXPECT_FALSE(parser.parseResponse(nullptr, &code, &data));
    EXPECT_EQ(parser.lastResult(), -1);
    ServiceResponseParser& asClient = parser;
    const std::string body = R"({"result_code":1,"data":"later"})";
    int32_t parsed = 0;
    ASSERT_TRUE(asClient.parse(reinterpret_cast<const uint8_t*>(body.data()), body.size(), data, parsed));
    EXPECT_EQ(parsed, 1);
    EXPECT_EQ(Text(data), "later");
    EXPECT_EQ(asClient.statusFor(parsed), 450);
}

TEST(ServiceResult, EachCodeExpectsItsHttpStatus)
{
    ServiceResultParser parser;
    const int32_t expected[][2] = {{0, 200}, {1, 450}, {2, 200}, {3, 500}, {4, 400},
                                   {5, 500}, {-1, 500}, {INT32_MAX, 500}};
    for (const auto& [code, status] : expected)
        EXPECT_EQ(parser.statusFor(code), status) << code;
}

TEST(ServiceResult, TheSendersHttpClientForwardsToThePlatformsRequests)
{
    UsageEventSender sender;
    HttpConnectionProvider* client = sender.httpClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->create("http://127.0.0.1:9/", 3, 1000, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    EXPECT_EQ(client->create(nullptr, kPLHttpPostBody, 1000, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    ARHttpRequest_t* request = client->create("http://127.0.0.1:9/", kPLHttpPostBody, 1000, 0, nullptr, nullptr);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(client->addHeader(request, "Content-Type", "application/json"), 0);
    EXPECT_EQ(client->addHeader(request, nullptr, "x"), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(client->destroy(request), 0);
    EXPECT_EQ(client->destroy(nullptr), -1);

    // A client handed in is the one used (and stays its owner's).
    HttpConnectionProvider own;
    UsageEventSender given(&own);
    EXPECT_EQ(given.httpClient(), &own);
}

// The usage-event sender: its filter, body and completion driven directly on
// a sender that does not run, and the running sender against the loopback
// server as the usage service, which checks each request's signature with
// OpenSSL's HMAC (an independent computation) and parses bodies with
// json-parser.
#include <gtest/gtest.h>

#include <json-parser/json.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Platform/Http/PlatformHttp.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/ServiceSettings.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/UsageServiceChecks.h"

namespace
{
using namespace VRIX;
using orvex::test::HttpRoute;

SmartPtr<UsageEvent> Event(int32_t kind, double milliseconds, const char* name, const char* type = nullptr)
{
    SmartPtr<UsageEvent> event(
        new UsageEvent(kind, KitTimestamp::fromNanoseconds(static_cast<int64_t>(milliseconds * 1000000.0))));
    if (name != nullptr)
        event->setField("ti", KitString(name));
    if (type != nullptr)
        event->setField("tt", KitString(type));
    return event;
}

KitVector<SmartPtr<UsageEvent>> List(std::initializer_list<SmartPtr<UsageEvent>> events)
{
    KitVector<SmartPtr<UsageEvent>> list;
    for (const SmartPtr<UsageEvent>& event : events)
        list.pushBack(event);
    return list;
}

// A parsed JSON document, freed with the holder.
struct Json
{
    explicit Json(const std::string& text) : root(json_parse(text.data(), text.size())) {}
    ~Json() { json_value_free(root); }
    const json_value* member(const json_value* object, const char* name) const
    {
        if (object == nullptr || object->type != json_object)
            return nullptr;
        for (unsigned int i = 0; i < object->u.object.length; ++i)
            if (std::strcmp(object->u.object.values[i].name, name) == 0)
                return object->u.object.values[i].value;
        return nullptr;
    }
    json_value* root;
};

std::string Text(const json_value* value)
{
    return value != nullptr && value->type == json_string ? std::string(value->u.string.ptr, value->u.string.length)
                                                          : std::string("(none)");
}

TEST(UsageEventFilter, RepeatsWithinFiveSecondsOfADetectionOrLossAreThinnedOut)
{
    UsageEventSender sender;
    const struct
    {
        int32_t kind;
        double at;
        const char* name;
        const char* type;
        uint64_t pendingAfter;
    } cases[] = {
        {1, 0, "card", "2", 1},        // first detection
        {4, 3000, "card", nullptr, 1}, // a loss: never sent
        {1, 7000, "card", "2", 1},     // 7000 - 3000 is not above 5000
        {1, 11999, "card", "2", 1},    // 4999 after the last detection
        {1, 17000, "card", "2", 2},    // above 5000 after both
        {5, 0, "other", nullptr, 2},   // tracked again, never detected: dropped
        {1, 100, "other", "7", 2},     // type codes 7 and 255 are never reported
        {1, 100, "other", "255", 2},
        {1, 100, "other", "1", 3},
        {5, 5101, "other", nullptr, 4},  // known, past 5000: sent as a detection
        {3, 0, nullptr, nullptr, 5},     // camera starts always go
    };
    for (const auto& c : cases)
    {
        SmartPtr<UsageEvent> event = Event(c.kind, c.at, c.name, c.type);
        sender.filter(List({event}));
        EXPECT_EQ(sender.pendingCount(), c.pendingAfter) << c.kind << " " << c.at << " " << (c.name ? c.name : "");
    }
    // The spec's own sequence: 0, loss at 3000, 7000, then 12,001.
    UsageEventSender second;
    second.filter(List({Event(1, 0, "t", "2"), Event(4, 3000, "t"), Event(1, 7000, "t", "2"), Event(1, 12001, "t", "2")}));
    EXPECT_EQ(second.pendingCount(), 2u);
    const std::string body = second.buildBody().c_str();
    Json parsed(body);
    ASSERT_NE(parsed.root, nullptr) << body;
    const json_value* list = parsed.member(parsed.member(parsed.root, "EventList"), "e");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->u.array.length, 2u);
    EXPECT_EQ(parsed.member(list->u.array.values[1], "n")->u.integer, 12001000000LL);
}

TEST(UsageEventFilter, ThePendingListKeepsTheNewest4096)
{
    UsageEventSender sender;
    KitVector<SmartPtr<UsageEvent>> many;
    for (int i = 0; i < 5000; ++i)
        many.pushBack(Event(1, 0, ("t" + std::to_string(i)).c_str(), "1"));
    sender.filter(many);
    EXPECT_EQ(sender.pendingCount(), UsageEventSender::kMaxPending);
    // Bodies take at most 512 events.
    const std::string body = sender.buildBody().c_str();
    EXPECT_EQ(sender.sentCount(), 512u);
    Json parsed(body);
    const json_value* list = parsed.member(parsed.member(parsed.root, "EventList"), "e");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->u.array.length, 512u);
    EXPECT_EQ(Text(parsed.member(list->u.array.values[0], "ti")), "t904");  // the oldest 904 went
}

TEST(UsageEventBody, NamesAreEscapedAndTheFiveNumericKeysAreNumbers)
{
    UsageEventSender sender;
    sender.setIncludeEnvironmentDetails(true);
    const std::string name = std::string("a\"b\\c\nd\x01") + "e";
    SmartPtr<UsageEvent> camera(new UsageEvent(3, KitTimestamp::fromNanoseconds(7)));
    camera->setField("cd", KitString("1"));
    camera->setField("cw", KitString("640"));
    camera->setField("ch", KitString("480"));
    camera->setField("cm", KitString("7"));
    sender.filter(List({Event(1, 0, name.c_str(), "8"), camera}));
    const std::string body = sender.buildBody().c_str();
    Json parsed(body);
    ASSERT_NE(parsed.root, nullptr) << body;
    for (const char* key : {"sv", "ai", "av", "i", "dm", "ot", "ov", "et1", "ev1", "et2", "ev2"})
        EXPECT_NE(parsed.member(parsed.root, key), nullptr) << key;
    EXPECT_EQ(parsed.member(parsed.root, "ei"), nullptr);  // no eyewear identity
    const json_value* list = parsed.member(parsed.member(parsed.root, "EventList"), "e");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->u.array.length, 2u);
    const json_value* detection = list->u.array.values[0];
    EXPECT_EQ(Text(parsed.member(detection, "ti")), name);
    EXPECT_EQ(parsed.member(detection, "tt")->type, json_integer);
    EXPECT_EQ(parsed.member(detection, "et")->u.integer, 1);
    const json_value* start = list->u.array.values[1];
    for (const char* key : {"cd", "cw", "ch", "cm"})
        EXPECT_EQ(parsed.member(start, key)->type, json_integer) << key;
    EXPECT_EQ(parsed.member(start, "cw")->u.integer, 640);
    EXPECT_EQ(parsed.member(start, "n")->u.integer, 7);
}

TEST(UsageEventCompletion, EachAnswerRetriesDisablesOrConfirms)
{
    const struct
    {
        const char* name;
        int32_t status;
        const char* contentType;
        const char* body;
        int32_t error;
        bool retry, disabled;
        uint64_t pendingAfter;  // of 600, 512 sent
    } cases[] = {
        {"confirmed", 200, "application/json", "{\"result_code\":0}", 0, true, false, 88},
        {"200 without JSON", 200, "text/plain", "ok", 0, true, false, 600},
        {"JSON that does not parse", 200, "application/json", "{", 0, true, false, 600},
        {"no result code", 200, "application/json", "{\"x\":1}", 0, true, false, 600},
        {"code 1", 200, "application/json; charset=utf-8", "{\"result_code\":1}", 0, true, false, 600},
        {"code 5", 200, "application/json", "{\"result_code\":5}", 0, true, false, 600},
        {"code 2", 200, "application/json", "{\"result_code\":2}", 0, false, true, 600},
        {"code 4", 200, "application/json", "{\"result_code\":4}", 0, false, true, 600},
        {"code 3: nothing more", 200, "application/json", "{\"result_code\":3}", 0, false, false, 600},
        {"code -1 and 404", 404, "application/json", "{\"result_code\":-1}", 0, false, true, 600},
        {"code -1 and 503", 503, "application/json", "{\"result_code\":-1}", 0, true, false, 600},
        {"400", 400, "text/html", "bad", 0, false, true, 600},
        {"500", 500, nullptr, "", 0, true, false, 600},
        {"a transport failure", 0, nullptr, "", -1, false, true, 600},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UsageEventSender sender;
        KitVector<SmartPtr<UsageEvent>> events;
        for (int i = 0; i < 600; ++i)
            events.pushBack(Event(1, 0, ("t" + std::to_string(i)).c_str(), "1"));
        sender.filter(events);
        sender.buildBody();
        ASSERT_EQ(sender.sentCount(), 512u);
        sender.complete(c.status, reinterpret_cast<const uint8_t*>(c.body), std::strlen(c.body), c.contentType,
                        c.error);
        EXPECT_EQ(sender.retryPending(), c.retry);
        EXPECT_EQ(sender.sendingDisabled(), c.disabled);
        EXPECT_EQ(sender.pendingCount(), c.pendingAfter);
        if (!c.retry)
            continue;
        EXPECT_EQ(sender.failureCount(), c.pendingAfter == 88 ? 0 : 1);
    }
    // Ten retries at most.
    UsageEventSender sender;
    sender.filter(List({Event(1, 0, "t", "1")}));
    for (int i = 0; i < 10; ++i)
    {
        sender.complete(500, nullptr, 0, nullptr, 0);
        EXPECT_TRUE(sender.retryPending()) << i;
    }
    sender.complete(500, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(sender.retryPending());
    EXPECT_EQ(sender.pendingCount(), 1u);  // kept for the next batch
}

TEST(UsageEventSenderStart, TheEndpointNeedsASchemeAndAPath)
{
    const struct
    {
        const char* url;
        bool starts;
        const char* path;
    } cases[] = {
        {"http://127.0.0.1:9/usage/events", true, "/usage/events"},
        {"HTTPS://127.0.0.1:9/u", true, "/u"},
        {"http://127.0.0.1:9", false, ""},
        {"ftp://127.0.0.1:9/u", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        UsageEventSender sender;
        sender.setEndpoint(c.url);
        EXPECT_EQ(sender.start(), c.starts) << c.url;
        if (c.starts)
        {
            EXPECT_STREQ(sender.requestPath().c_str(), c.path);
        }
        sender.stop();
        EXPECT_FALSE(sender.isRunning());
    }
}

class UsageEventDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        ASSERT_TRUE(server.Start());
        ServiceSettings settings;
        settings.accessKey = "access-key";
        settings.secretKey = "secret-key";
        settings.usageServerUrl = server.URL("/usage").c_str();
        SetServiceSettings(&settings);
    }
    void TearDown() override
    {
        SetServiceSettings(nullptr);
        for (int i = 0; i < 1000 && PLHttpRunningConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool WaitForRequests(size_t count)
    {
        for (int i = 0; i < 2000 && server.RequestCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server.RequestCount() >= count;
    }
    orvex::test::LoopbackHttpServer server;
};

TEST_F(UsageEventDelivery, EventsGoOutSignedAndConfirmedEventsGo)
{
    HttpRoute confirmed = HttpRoute::Text("{\"result_code\":0}");
    confirmed.headers.push_back({"Content-Type", "application/json"});
    server.SetRoute("/usage", confirmed);
    UsageEventSender sender;
    ASSERT_TRUE(sender.start());
    sender.eventSource()->recordCameraStart(0, 640, 480, 7);
    sender.eventSource()->recordDetection(KitString("card"), 2, KitTimestamp::now());
    // The two events in one request or two.
    size_t events = 0;
    for (int round = 0; round < 2000 && events < 2; ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        events = 0;
        for (const orvex::test::HttpRecordedRequest& request : server.Requests())
        {
            Json parsed(request.body);
            const json_value* list = parsed.member(parsed.member(parsed.root, "EventList"), "e");
            events += list != nullptr ? list->u.array.length : 0;
        }
    }
    // A moment for a wrongly repeated delivery to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sender.stop();
    events = 0;
    for (const orvex::test::HttpRecordedRequest& request : server.Requests())
    {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/usage");
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        const std::string date = request.Header("Date");
        EXPECT_FALSE(date.empty());
        EXPECT_EQ(request.Header("Authorization"),
                  "ZWS access-key:" + orvex::test::UsageSignature("secret-key", date, "/usage", request.body));
        Json parsed(request.body);
        ASSERT_NE(parsed.root, nullptr) << request.body;
        const json_value* list = parsed.member(parsed.member(parsed.root, "EventList"), "e");
        ASSERT_NE(list, nullptr);
        events += list->u.array.length;
    }
    EXPECT_EQ(events, 2u);  // each sent once: the answers confirmed them
}

// Three producers while the service holds its answers: a stop during a
// request returns, and a completion racing the stop changes nothing it
// should not (the ThreadSanitizer build runs this).
TEST_F(UsageEventDelivery, AStopDuringARequestAndProducersOnThreeThreads)
{
    HttpRoute held = HttpRoute::Text(std::string(4096, ' ') + "{\"result_code\":0}");
    held.headers.push_back({"Content-Type", "application/json"});
    held.pieceSize = 512;
    held.holdAfter = 1024;
    server.SetRoute("/usage", held);
    UsageEventSender sender;
    ASSERT_TRUE(sender.start());
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&sender, p] {
            for (int i = 0; i < 200; ++i)
                sender.eventSource()->recordDetection(KitString(("p" + std::to_string(p) + "-" + std::to_string(i)).c_str()),
                                                      2, KitTimestamp::now());
        });
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_TRUE(WaitForRequests(1));
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.ReleaseHeldBodies();
    });
    sender.stop();
    release.join();
    EXPECT_FALSE(sender.isRunning());
    // Started again it runs; nothing left from before is sent again.
    server.SetRoute("/usage", HttpRoute::Text("{\"result_code\":0}"));
    ASSERT_TRUE(sender.start());
    sender.stop();
}
}

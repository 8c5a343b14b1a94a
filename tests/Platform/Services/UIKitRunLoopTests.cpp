/*
 * Checks the run loop, the application's start and end, assertion reports, the bundle's property
 * list and the view transforms through their public calls. Tests that turn the loop make a
 * FixedStepRunLoop first, then put links, timers or blocks on the main loop and turn it by hand or
 * through Run, while the callbacks write into counters and lists that are compared afterwards. The
 * main loop, the monotonic offset, the assertion handler and the bundle path are shared by the
 * whole process, so what one test leaves there meets the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/PlatformTime.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Timer.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/FixedStepRunLoop.h"

using namespace orvex;

namespace
{
TEST(UIKitRunLoop, DisplayLinkFiresEveryIntervalthRefreshAndNotWhilePaused)
{
    // Declared before the link, so it is destroyed after it and the link lives wholly within the
    // fixed-step setting.
    orvex::test::FixedStepRunLoop fixed;
    ui::RunLoop& loop = ui::RunLoop::Main();
    std::vector<double> stamps;
    ui::DisplayLink link([&](ui::DisplayLink& l) { stamps.push_back(l.GetTimestamp()); });
    link.SetFrameInterval(2);
    link.AddToRunLoop(loop);
    // The fixed step advances to each refresh without waiting; every second one fires.
    for (int turn = 0; turn < 100 && stamps.size() < 5; ++turn)
        loop.RunOnce();
    // The turn limit of 100 keeps a link that never fires from hanging the test; this check then
    // stops it.
    ASSERT_EQ(5u, stamps.size());
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_NEAR(2.0 / 60.0, stamps[i] - stamps[i - 1], 1e-9);

    const size_t before = stamps.size();
    link.SetPaused(true);
    for (int turn = 0; turn < 6; ++turn)
        loop.RunOnce();
    EXPECT_EQ(before, stamps.size());
    // Resumed before it is invalidated, so the silence in the next turns comes from the
    // invalidation and not from the pause.
    link.SetPaused(false);
    link.Invalidate();
    for (int turn = 0; turn < 6; ++turn)
        loop.RunOnce();
    EXPECT_EQ(before, stamps.size());
    // An interval below one refresh has no meaning: 0 reads back as 1, even on an invalidated
    // link.
    link.SetFrameInterval(0);
    EXPECT_EQ(1, link.GetFrameInterval());
}

TEST(UIKitRunLoop, TimersAndMainQueueRunInOrderAndTickLimitStopsAfterQueuedWork)
{
    orvex::test::FixedStepRunLoop fixed;
    ui::RunLoop& loop = ui::RunLoop::Main();
    std::vector<std::string> order;
    // Scheduled first but due last: 0.05 s is three refreshes of 1/60 s. The two blocks without
    // delay keep the order they were scheduled in, and the queued block, though posted last, runs
    // ahead of both.
    loop.PerformAfterDelay(0.05, [&] { order.push_back("late"); });
    loop.PerformAfterDelay(0, [&] { order.push_back("first"); });
    loop.PerformAfterDelay(0, [&] { order.push_back("second"); });
    ui::RunLoop::DispatchAsyncMain([&] { order.push_back("queued"); });
    for (int turn = 0; turn < 6; ++turn)
        loop.RunOnce();
    EXPECT_EQ((std::vector<std::string>{"queued", "first", "second", "late"}), order);

    // The link's target queues a block, as the frame driver does: the block
    // of the last tick still runs before Run returns.
    int ticks = 0, blocks = 0;
    ui::DisplayLink link([&](ui::DisplayLink&) {
        ++ticks;
        ui::RunLoop::DispatchAsyncMain([&] { ++blocks; });
    });
    link.AddToRunLoop(loop);
    // Nothing here calls Stop, so this limit is what makes Run return.
    loop.SetDisplayLinkTickLimit(5);
    loop.Run();
    EXPECT_EQ(5, ticks);
    EXPECT_EQ(5, blocks);
    EXPECT_EQ(5u, loop.GetDisplayLinkTickCount());
}

// A fixed-step run turns alike however long the machine has been up (the
// monotonic clock counts from start-up): its clock starts at the same
// reading, so a repeating timer (a recorder's 12 a second) falls on the same
// refreshes. Sums of 1/12 s and 1/60 s round differently at other
// magnitudes: from about 18 hours up a tick came a refresh apart.
TEST(UIKitRunLoop, AFixedStepRunTurnsAlikeHoweverLongTheMachineHasBeenUp)
{
    // One list per pretended uptime; the first is the pattern the others must match exactly.
    std::vector<std::vector<uint64_t>> runs;
    for (const double upSeconds : {10.0, 40000.0, 70000.0, 140000.0})
    {
        // The offset is cleared first so that the next line reads the real clock. The new offset
        // is the wanted reading less the real one: with 3,000 s real and 10 s wanted it is -2,990
        // s, in nanoseconds.
        platform::SetMonotonicOffsetForTests(0);
        const int64_t real = static_cast<int64_t>(platform::GetMonotonicTicks());
        platform::SetMonotonicOffsetForTests(static_cast<int64_t>(upSeconds * 1e9) - real);
        // Made after the offset is set, so a start taken from the shifted clock would show in the
        // next check.
        orvex::test::FixedStepRunLoop fixed;
        ui::RunLoop& loop = ui::RunLoop::Main();
        EXPECT_EQ(loop.Now(), ui::RunLoop::kFixedStepOrigin) << upSeconds;
        uint64_t refreshes = 0;
        ui::DisplayLink link([&](ui::DisplayLink&) { ++refreshes; });
        link.AddToRunLoop(loop);
        loop.RunOnce();
        std::vector<uint64_t> seen;  // the refreshes before each tick
        // First due at once, then every 1/12 s, which is five refreshes of 1/60 s. Each tick notes
        // how many refreshes came before it, so a tick that slips by one refresh changes the list.
        const std::shared_ptr<ui::Timer> timer = ui::Timer::ScheduledIn(
            loop, loop.Now(), 1.0 / 12, true, [&](ui::Timer&) { seen.push_back(refreshes); });
        orvex::test::FixedStepRunLoop::RunFor(5);
        // The block refers to locals of this pass, and the run loop keeps a pending timer, so it
        // must be stopped before they go.
        timer->Invalidate();
        runs.push_back(seen);
    }
    platform::SetMonotonicOffsetForTests(0);
    // Five seconds at 12 a second give about 60 ticks; 59 leaves room for one at the edge, and
    // keeps the comparison below from passing on empty lists.
    ASSERT_GE(runs[0].size(), 59u);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[0], runs[i]) << i;
}

TEST(UIKitApplication, DelegateClassesByNameAndLifeCycleNotifications)
{
    orvex::test::FixedStepRunLoop fixed;
    struct Recorder : ui::ApplicationDelegate
    {
        std::vector<std::string>* events = nullptr;
        bool DidFinishLaunchingWithOptions(const foundation::ValuePtr&) override
        {
            events->push_back("launch");
            // Stops the loop at its first turn.
            ui::RunLoop::Main().PerformAfterDelay(0, [] { ui::RunLoop::Main().Stop(); });
            return true;
        }
        void ApplicationDidBecomeActive() override { events->push_back("active"); }
        void ApplicationWillTerminate() override { events->push_back("terminate"); }
    };
    // Static because the registered maker captures nothing and stays registered after the test;
    // cleared next, since a repeated run in the same process would find the old entries.
    static std::vector<std::string> events;
    events.clear();
    ui::RegisterApplicationDelegateClass("Recorder", [] {
        auto recorder = std::make_shared<Recorder>();
        recorder->events = &events;
        return recorder;
    });
    int notified = 0;
    // The counter's address serves as the observer's key. The same key removes it below, before
    // the counter that the block refers to goes out of scope.
    foundation::NotificationCenter::Default().AddObserver(&notified, ui::kApplicationWillTerminateNotification,
                                                          [&](const foundation::Notification&) { ++notified; });
    EXPECT_EQ(0, ui::ApplicationMain(0, nullptr, nullptr, "Recorder"));
    EXPECT_EQ((std::vector<std::string>{"launch", "active", "terminate"}), events);
    EXPECT_EQ(1, notified);
    foundation::NotificationCenter::Default().RemoveObserver(&notified);

    testing::internal::CaptureStderr();
    // A class name that was never registered ends the start with 1 and a message, and no delegate
    // is run.
    EXPECT_EQ(1, ui::ApplicationMain(0, nullptr, nullptr, "NoSuchController"));
    EXPECT_EQ("Unable to instantiate the application delegate of class NoSuchController\n",
              testing::internal::GetCapturedStderr());
    ui::application::ResetForTests();
}

TEST(UIKitAssertions, HandlerReportsAndThrowsInTests)
{
    // With no handler set here, the report is written to stderr and the call returns.
    testing::internal::CaptureStderr();
    ui::ReportAssertion("f", "text");
    EXPECT_EQ("*** Assertion failure in f: text\n", testing::internal::GetCapturedStderr());
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
    try
    {
        ui::ReportAssertion("g", "broken");
        // Reached only if the handler returned instead of throwing.
        FAIL();
    }
    catch (const ui::AssertionFailure& failure)
    {
        EXPECT_EQ("g", failure.function);
        EXPECT_EQ("broken", failure.text);
    }
    ui::SetAssertionHandler(nullptr);
}

TEST(UIKitBundle, PropertyListParsesAndRefusesMalformedText)
{
    foundation::ValuePtr plist = ui::ParsePropertyList(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>UIStatusBarHidden</key><false/><key>UIStatusBarStyle</key><string>UIStatusBarStyleBlackOpaque</string>"
        "<key>Orvex_LoadingActivityIndicatorStyle</key><integer>2</integer>"
        "<key>List</key><array><real>1.5</real><true/></array></dict></plist>");
    ASSERT_NE(nullptr, plist);
    EXPECT_FALSE(plist->Find("UIStatusBarHidden")->BoolValue());
    EXPECT_EQ("UIStatusBarStyleBlackOpaque", plist->Find("UIStatusBarStyle")->StringValue());
    EXPECT_EQ(2, plist->Find("Orvex_LoadingActivityIndicatorStyle")->IntegerValue());
    EXPECT_EQ(2u, plist->Find("List")->ArrayValue().size());
    // In turn: empty text, a key without a value, text cut off inside an element, a value without
    // a key, and an element type the parser does not take.
    const char* const bad[] = {"", "<plist><dict><key>a</key></dict></plist>", "<plist><dict><key>a</key><string>x",
                               "<plist><dict><string>x</string></dict></plist>", "<plist><date>1</date></plist>"};
    for (const char* text : bad)
        EXPECT_EQ(nullptr, ui::ParsePropertyList(text)) << text;
    // A bundle without the file reads as an empty dictionary.
    ui::SetMainBundlePath("/nonexistent-bundle");
    // Callers get an empty dictionary and not null, so they can look up keys without a check.
    EXPECT_TRUE(ui::MainBundleInfoDictionary()->IsDictionary());
    EXPECT_EQ(nullptr, ui::MainBundleInfoValue("UIStatusBarHidden"));
}

// The player reads the bundle's list at start-up: one nested tens of
// thousands of elements deep overflowed the stack inside TinyXML (40,000
// deep crashed it, 200,000 deep even without the sanitizers). Each such file
// is refused with its reason, and the list reads as empty.
TEST(UIKitBundle, AnInfoPlistBeyondTheLimitsIsRefusedWithItsReason)
{
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char folder[] = "/tmp/orvex-bundle-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string path = std::string(folder) + "/Info.plist";
    // Puts the given number of arrays inside one another under a single key: a depth of 2 gives
    // two opening tags, then two closing ones.
    const auto nested = [](int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Deep</key>";
        for (int i = 0; i < depth; ++i)
            text += "<array>";
        for (int i = 0; i < depth; ++i)
            text += "</array>";
        return text + "</dict></plist>";
    };
    // Two limits are met here. A depth of 100 makes 102 elements with the plist and dict, under
    // 256, so it is the limit of 64 on nested values that refuses it.
    const struct
    {
        std::string text;
        const char* reason;
    } cases[] = {
        {nested(40000), "nests elements deeper than 256"},
        {nested(200000), "nests elements deeper than 256"},
        {nested(100), "nested deeper than 64"},
        {"<plist><array><string>a</string></array></plist>", "its root is not a dictionary"},
        {"<plist><dict><key>a</key>", "not well-formed XML"},
    };
    for (const auto& c : cases)
    {
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the list is read.
        std::ofstream(path, std::ios::binary) << c.text;
        ui::SetMainBundlePath(folder);
        testing::internal::CaptureStderr();
        const foundation::ValuePtr info = ui::MainBundleInfoDictionary();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, info);
        EXPECT_TRUE(info->IsDictionary());
        EXPECT_TRUE(info->DictionaryEntries().empty());
        EXPECT_NE(std::string::npos, said.find(path + " is not the bundle's property list")) << said;
        EXPECT_NE(std::string::npos, said.find(c.reason)) << said;
    }
    // Within the limits it reads; a folder in its place reads as no list.
    std::ofstream(path, std::ios::binary) << nested(60);
    ui::SetMainBundlePath(folder);
    EXPECT_NE(nullptr, ui::MainBundleInfoValue("Deep"));
    // The file must go first, since mkdir fails while the name is taken.
    std::remove(path.c_str());
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    ui::SetMainBundlePath(folder);
    EXPECT_TRUE(ui::MainBundleInfoDictionary()->DictionaryEntries().empty());
    // The inner folder goes before the outer one, because rmdir removes only empty folders.
    rmdir(path.c_str());
    rmdir(folder);
    ui::SetMainBundlePath("");
}

TEST(UIKitTransforms, InverseConcatAndWindowRoot)
{
    const ui::AffineTransform quarter = ui::AffineTransform::Rotation(M_PI_2);
    // A turn followed by its inverse is the identity, up to rounding, as the cosine of the quarter
    // turn is not exactly 0.
    const ui::AffineTransform back = quarter.Concat(quarter.Inverted());
    EXPECT_NEAR(1, back.a, 1e-12);
    EXPECT_NEAR(0, back.b, 1e-12);
    EXPECT_NEAR(1, back.d, 1e-12);
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
    auto first = std::make_shared<ui::ViewController>();
    auto second = std::make_shared<ui::ViewController>();
    window->SetRootViewController(first);
    EXPECT_EQ(window, first->GetView()->GetSuperview());
    // A new root controller takes the old one's view out of the window.
    window->SetRootViewController(second);
    EXPECT_EQ(nullptr, first->GetView()->GetSuperview());
    window->MakeKeyAndVisible();
    EXPECT_EQ(second, ui::application::RootViewController());
    ui::application::ResetForTests();
}
}

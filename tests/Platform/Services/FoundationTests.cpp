#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/GameKit.h"
#include "Platform/Services/UIKit.h"

using namespace orvex;
using foundation::Value;

namespace
{
TEST(FoundationValue, ConversionsAndOrder)
{
    struct Case
    {
        foundation::ValuePtr value;
        bool asBool;
        int64_t asInteger;
        std::string text;
    };
    // Truth and number are read separately: "YES" is true yet converts to 0, and NaN is true yet
    // also 0. In " 0012" the leading blank and zeros are passed over to give 12, while the text
    // comes back unchanged.
    const Case cases[] = {
        {Value::String("YES"), true, 0, "YES"},     {Value::String(" 0012"), true, 12, " 0012"},
        {Value::String("no"), false, 0, "no"},      {Value::String("000"), false, 0, "000"},
        {Value::Integer(-4), true, -4, "-4"},       {Value::Bool(false), false, 0, "0"},
        {Value::Double(2.5), true, 2, "2.5"},       {Value::Array({}), false, 0, ""},
        // Doubles past the integers saturate, and NaN is 0, as the phone's
        // conversion gives them (a stored badge of 1e300 converted undefined).
        {Value::Double(1e300), true, INT64_MAX, "1.0000000000000001e+300"},
        {Value::Double(-1e300), true, INT64_MIN, "-1.0000000000000001e+300"},
        {Value::Double(std::nan("")), true, 0, "nan"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.asBool, c.value->BoolValue()) << c.text;
        EXPECT_EQ(c.asInteger, c.value->IntegerValue()) << c.text;
        EXPECT_EQ(c.text, c.value->Description());
    }
    // Keys keep their first place; a repeated key takes the last value.
    auto dictionary = Value::Dictionary({{"b", Value::Integer(1)}, {"a", Value::Integer(2)}, {"b", Value::Integer(3)}});
    // Three pairs went in and two remain: "b" stays at index 0 but now holds 3, with "a" after it.
    ASSERT_EQ(2u, dictionary->DictionaryEntries().size());
    EXPECT_EQ("b", dictionary->DictionaryEntries()[0].first);
    EXPECT_EQ(3, dictionary->Find("b")->IntegerValue());
    EXPECT_EQ(nullptr, dictionary->Find("c"));
    // Looking up a key in a value that is no dictionary gives null, the same answer as a missing
    // key.
    EXPECT_EQ(nullptr, Value::String("x")->Find("b"));
}

// A dictionary from outside data (a property list, a payload) may hold many
// keys: repeats are found without comparing each key with every other.
TEST(FoundationValue, ALargeDictionaryKeepsItsKeysInOrder)
{
    constexpr int kKeys = 200000;
    Value::Entries entries;
    for (int i = 0; i < kKeys; ++i)
        entries.emplace_back("key" + std::to_string(i), Value::Integer(i));
    // This repeat replaces the value at index 7 and adds no entry, while the empty string counts
    // as a key of its own. The size is therefore 200,000 + 1, and "key199999" keeps index 199,999.
    entries.emplace_back("key7", Value::Integer(-7));
    entries.emplace_back("", Value::Integer(-1));
    auto dictionary = Value::Dictionary(std::move(entries));
    ASSERT_EQ(size_t(kKeys) + 1, dictionary->DictionaryEntries().size());
    EXPECT_EQ("key199999", dictionary->DictionaryEntries()[kKeys - 1].first);
    EXPECT_EQ(-7, dictionary->Find("key7")->IntegerValue());
    EXPECT_EQ("", dictionary->DictionaryEntries().back().first);
}

TEST(FoundationValue, VersionsCompareNumerically)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // Parts compare as numbers, so "4.10" is above "4.9" because 10 > 9, and "4.01" equals "4.1".
    // When one version runs out of parts first, as "4.0" does against "4.0.1", it is the lower
    // one.
    const Case cases[] = {{"4.1", "4.1", 0},   {"4.10", "4.9", 1}, {"4.0", "4.0.1", -1}, {"5", "4.3", 1},
                          {"10.0", "9.3", 1}, {"4.01", "4.1", 0}, {"", "1", -1}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.order, foundation::CompareVersionNumeric(c.a, c.b)) << c.a << " vs " << c.b;
        // Swapping the arguments has to flip the sign exactly, so the result must be -1, 0 or 1
        // and not just any negative or positive number.
        EXPECT_EQ(-c.order, foundation::CompareVersionNumeric(c.b, c.a)) << c.b << " vs " << c.a;
    }
    foundation::SetSystemVersion("5.1");
    EXPECT_TRUE(foundation::IsSystemVersionAtLeast("5.0"));
    EXPECT_TRUE(foundation::IsSystemVersionAtLeast("5.1"));
    EXPECT_FALSE(foundation::IsSystemVersionAtLeast("5.1.1"));
    // The version is global, so 8.4 goes back for later tests. The checks above are EXPECT, not
    // ASSERT, so this line is reached even when one fails.
    foundation::SetSystemVersion("8.4");
}

TEST(FoundationValue, ObserversMayLeaveWhilePosting)
{
    foundation::NotificationCenter center;
    std::vector<std::string> heard;
    int first = 0, second = 0;
    center.AddObserver(&first, "n", [&](const foundation::Notification&) {
        heard.push_back("first");
        center.RemoveObserver(&second);
    });
    center.AddObserver(&second, "n", [&](const foundation::Notification&) { heard.push_back("second"); });
    center.Post("n");
    // The first handler removes the second while the post is still under way. Delivery must notice
    // that and skip it, rather than walk a list copied at the start and call it anyway.
    EXPECT_EQ((std::vector<std::string>{"first"}), heard);
    EXPECT_EQ(1u, center.ObserverCount("n"));
}

TEST(PlatformViews, FramesAndSubviews)
{
    auto parent = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 50});
    auto child = std::make_shared<ui::View>(ui::Rect{10, 20, 30, 40});
    // The centre is the origin plus half the size: 10 + 30 / 2 = 25 and 20 + 40 / 2 = 40.
    EXPECT_EQ(25, child->GetCenter().x);
    EXPECT_EQ(40, child->GetCenter().y);
    parent->AddSubview(child);
    auto other = std::make_shared<ui::View>();
    // A view has one parent at a time, so adding it here also takes it out of the first parent's
    // list.
    other->AddSubview(child);
    EXPECT_TRUE(parent->GetSubviews().empty());
    EXPECT_EQ(other, child->GetSuperview());
    child->RemoveFromSuperview();
    EXPECT_EQ(nullptr, child->GetSuperview());
    EXPECT_TRUE(other->GetSubviews().empty());

    // HTML loads at once.
    struct Delegate : ui::WebViewDelegate
    {
        int finished = 0;
        void WebViewDidFinishLoad(ui::WebView&) override { ++finished; }
    } delegate;
    // The web view is given a plain pointer to the delegate. Declaring the delegate first means it
    // is destroyed after the web view.
    ui::WebView web(ui::Rect{0, 0, 10, 10});
    web.SetDelegate(&delegate);
    web.LoadHTMLString("<p>x</p>", "");
    EXPECT_EQ("<p>x</p>", web.GetLoadedHTML());
    EXPECT_EQ(1, delegate.finished);
}

TEST(FakeGameCenter, AbsentUntilInstalled)
{
    // Holds only while no earlier test has left the fake installed.
    EXPECT_FALSE(gamekit::LoadFrameworkBundle(gamekit::kGameKitFrameworkPath));
    gamekit::FakeGameCenter::Get().Install();
    EXPECT_TRUE(gamekit::LoadFrameworkBundle(gamekit::kGameKitFrameworkPath));
    EXPECT_FALSE(gamekit::LoadFrameworkBundle("/System/Library/Frameworks/Other.framework"));
    EXPECT_TRUE(gamekit::ClassExists("GKLocalPlayer"));
    gamekit::FakeGameCenter::Get().missingClasses.insert("GKLocalPlayer");
    EXPECT_FALSE(gamekit::ClassExists("GKLocalPlayer"));
    EXPECT_FALSE(gamekit::ClassExists("GKNothing"));
    gamekit::FakeGameCenter::Get().Uninstall();
    // Asks for a class that was not put among the missing ones above, so the answer comes from
    // uninstalling.
    EXPECT_FALSE(gamekit::ClassExists("GKScore"));
}
}

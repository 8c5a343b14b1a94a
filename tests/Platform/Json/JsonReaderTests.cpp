#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Json/JsonReader.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "tests/support/HashFlooding.h"

namespace
{
using orvex::json::ReadError;

class JsonReader : public ::testing::Test
{
protected:
    void SetUp() override { mrt::Initialize("Test Root Domain"); }
};

// A canonical text of a read value with its kinds: I for Int64, D for
// Double, B for Boolean, S for strings.
std::string Describe(mrt::Object* value)
{
    if (value == nullptr)
        return "null";
    if (value->klass == &mrt::kInt64Class)
        return "I" + std::to_string(*static_cast<int64_t*>(mrt::Unbox(value)));
    if (value->klass == &mrt::kDoubleClass)
    {
        char text[64];
        snprintf(text, sizeof(text), "D%g", *static_cast<double*>(mrt::Unbox(value)));
        return text;
    }
    if (value->klass == &mrt::kBooleanClass)
        return *static_cast<bool*>(mrt::Unbox(value)) ? "Btrue" : "Bfalse";
    if (value->klass == &mrt::kStringClass)
        return "S'" + mrt::StringToUtf8(static_cast<mrt::String*>(value)) + "'";
    if (value->klass == &mrt::kDictionaryClass)
    {
        std::string text = "{";
        mrt::DictionaryEnumerator entries(static_cast<mrt::DictionaryObject*>(value));
        bool first = true;
        while (entries.MoveNext())
        {
            text += (first ? "" : ",") + mrt::StringToUtf8(static_cast<mrt::String*>(entries.Key())) + ":" +
                    Describe(entries.Value());
            first = false;
        }
        return text + "}";
    }
    auto* list = static_cast<mrt::ListObject*>(value);
    std::string text = "[";
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        text += (i ? "," : "") + Describe(mrt::ListGet(list, i));
    return text + "]";
}

std::string Read(const std::string& text, ReadError* error, const orvex::json::ReadLimits& limits = {})
{
    mrt::Object* value = reinterpret_cast<mrt::Object*>(1);
    bool ok = orvex::json::TryRead(text.data(), text.size(), &value, error, limits);
    EXPECT_EQ(ok, *error == ReadError::kNone) << text;
    if (!ok)
    {
        EXPECT_EQ(value, nullptr) << text;
        return "";
    }
    return Describe(value);
}

TEST_F(JsonReader, ValuesAndRefusals)
{
    struct Case
    {
        const char* text;
        ReadError error;
        const char* value;
    };
    const Case cases[] = {
        {R"({"a":1,"b":[true,false,null],"c":"x"})", ReadError::kNone, "{a:I1,b:[Btrue,Bfalse,null],c:S'x'}"},
        {R"( [ 1.5 , 1e3, -0, 2E-1 ] )", ReadError::kNone, "[D1.5,D1000,I0,D0.2]"},
        {"9223372036854775807", ReadError::kNone, "I9223372036854775807"},
        // json-parser gives a double for the smallest integer: it stays one.
        {"[-9223372036854775808]", ReadError::kNone, "[I-9223372036854775808]"},
        {"[9223372036854775808]", ReadError::kIntegerOutOfRange, ""},
        {"[-9223372036854775809]", ReadError::kIntegerOutOfRange, ""},
        {"[1234567890123456789.5]", ReadError::kNone, "[D1.23457e+18]"},
        {"[-]", ReadError::kMalformed, ""},
        // A repeated key keeps its first place and its last value.
        {R"({"a":1,"b":2,"a":3})", ReadError::kNone, "{a:I3,b:I2}"},
        // Brackets, commas, quotes and digits inside strings are text.
        {R"({"k,]":"a,]\"1}","n":"12345678901234567890"})", ReadError::kNone,
         "{k,]:S'a,]\"1}',n:S'12345678901234567890'}"},
        {R"(["\u00e9\u0041"])", ReadError::kNone, "[S'\xc3\xa9" "A']"},
        {R"({"":""})", ReadError::kNone, "{:S''}"},
        {"{}", ReadError::kNone, "{}"},
        {"[[],{}]", ReadError::kNone, "[[],{}]"},
        // json-parser lets trailing commas through; replies with them are refused.
        {R"({"a":1,})", ReadError::kMalformed, ""},
        {"[1, ]", ReadError::kMalformed, ""},
        {"", ReadError::kMalformed, ""},
        {"{", ReadError::kMalformed, ""},
        {R"({"a" 1})", ReadError::kMalformed, ""},
        {"[1] x", ReadError::kMalformed, ""},
        {"[\"\xff\"]", ReadError::kMalformed, ""},
        {"{\"\xc3\":1}", ReadError::kMalformed, ""},
        {"[\"\xed\xa0\x80\"]", ReadError::kMalformed, ""},
    };
    for (const Case& c : cases)
    {
        ReadError error = ReadError::kNone;
        EXPECT_EQ(Read(c.text, &error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(JsonReader, LimitsRefuseBeforeBuilding)
{
    orvex::json::ReadLimits limits;
    limits.maxDepth = 4;
    limits.maxBytes = 64;
    ReadError error;
    EXPECT_EQ(Read("[[{\"a\":[1]}]]", &error, limits), "[[{a:[I1]}]]");
    EXPECT_EQ(error, ReadError::kNone);
    Read("[[{\"a\":[[1]]}]]", &error, limits);
    EXPECT_EQ(error, ReadError::kTooDeep);
    Read(std::string(65, ' ') + "1", &error, limits);
    EXPECT_EQ(error, ReadError::kTooLarge);

    // Far past the default depth, and far past what a recursive walk of
    // the native stack could take, even when every bracket closes.
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    Read(deep, &error);
    EXPECT_EQ(error, ReadError::kTooDeep);

    // At the default depth the build walks every level.
    std::string atLimit = std::string(64, '[') + "7" + std::string(64, ']');
    EXPECT_EQ(Read(atLimit, &error), std::string(64, '[') + "I7" + std::string(64, ']'));
}

// A reply whose names all share the plain string hash is read into a
// dictionary whose chains stay short: its hash is keyed per process.
TEST_F(JsonReader, NamesSharingTheStringHashStillSpreadOverTheBuckets)
{
    const bool stress = std::getenv("ORVEX_GC_STRESS") != nullptr;
    const std::vector<std::string> names = orvex::test::CollidingNames(stress ? 2000 : 50000);
    std::string text = "{";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i != 0 ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
    text += "}";
    mrt::Object* value = nullptr;
    ASSERT_TRUE(orvex::json::TryRead(text.data(), text.size(), &value));
    ASSERT_NE(nullptr, value);
    ASSERT_EQ(&mrt::kDictionaryClass, value->klass);
    auto* dictionary = static_cast<mrt::DictionaryObject*>(value);
    EXPECT_EQ(int32_t(names.size()), mrt::DictionaryCount(dictionary));
    EXPECT_LE(orvex::test::LongestDictionaryChain(dictionary), 32u);
}

TEST_F(JsonReader, ManagedTextIsReadAsUtf8)
{
    mrt::Object* value = nullptr;
    ReadError error;
    EXPECT_TRUE(orvex::json::TryRead(mrt::StringNew("{\"\xc3\xa9\":\"\xe2\x82\xac\"}"), &value, &error));
    EXPECT_EQ(Describe(value), "{\xc3\xa9:S'\xe2\x82\xac'}");
    EXPECT_FALSE(orvex::json::TryRead(static_cast<mrt::String*>(nullptr), &value, &error));
    EXPECT_EQ(error, ReadError::kMalformed);
}
}

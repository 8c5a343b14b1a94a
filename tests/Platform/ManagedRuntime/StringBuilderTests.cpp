#include <gtest/gtest.h>

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The base library's string hash and string builder.
namespace
{
class ManagedStrings : public ::testing::Test
{
protected:
    void SetUp() override { mrt::Initialize("Test Root Domain"); }
};

// The class name of what the call raised, or "" when it raised nothing.
template<class F>
std::string RaisedClass(F&& call)
{
    try
    {
        call();
    }
    catch (const mrt::ManagedException& thrown)
    {
        return thrown.Get()->klass->name;
    }
    return "";
}

TEST_F(ManagedStrings, TheStringHashIsFixedForEveryText)
{
    // Values worked out apart from this code: the same in every process.
    const struct
    {
        const char* text;
        int32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"Hello", 69609650},
        {"The quick brown fox", -1739336029},  // wraps to a negative hash
        {"ab\xc3\xa9", 96488},                 // é is one unit
        {"x\xf0\x9f\x98\x80", 1888219},        // beyond the basic plane: two surrogate units
        {"00000000-0000-0000-0000-0000000000000", 1348319216},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, mrt::StringGetHashCode(mrt::StringNew(c.text))) << c.text;
    EXPECT_EQ("NullReferenceException", RaisedClass([] { mrt::StringGetHashCode(nullptr); }));

    // The same through the string's own method, as a call by name finds it.
    const mrt::MethodDef* method = mrt::ClassFindMethod(&mrt::kStringClass, "GetHashCode", 0, 0);
    ASSERT_NE(nullptr, method);
    mrt::Object* boxed = mrt::Invoke(method, mrt::StringNew("Hello"), nullptr, nullptr);
    ASSERT_NE(nullptr, boxed);
    EXPECT_EQ(69609650, *static_cast<const int32_t*>(mrt::Unbox(boxed)));
}

TEST_F(ManagedStrings, TheBuilderAppendsEveryForm)
{
    mrt::StringBuilder builder;
    builder.Append("id=")
        .Append(int32_t{-42})
        .Append(u',')
        .Append(int64_t{1} << 40)
        .Append(u' ', 2)
        .Append(true)
        .Append(static_cast<const mrt::String*>(nullptr))
        .Append(static_cast<const char*>(nullptr))
        .Append(1.5f)
        .Append(u'|')
        .Append(0.1)
        .AppendLine(mrt::StringNew("\xe4\xb8\xad\xf0\x9f\x98\x80"))
        .AppendFormat("{0:F1}-{{{1}}}", 2.75f, "x");
    const std::string expected = "id=-42,1099511627776  True1.5|0.1\xe4\xb8\xad\xf0\x9f\x98\x80\n2.8-{x}";
    EXPECT_EQ(expected, mrt::StringToUtf8(builder.ToString()));
    EXPECT_EQ(builder.Length(), builder.ToString()->length) << "length in UTF-16 units";

    builder.SetLength(3);
    builder.SetLength(5);
    EXPECT_EQ(std::u16string(u"id=\0\0", 5), builder.View());
    builder.Clear();
    EXPECT_EQ(0, builder.ToString()->length);

    EXPECT_EQ("ArgumentException", RaisedClass([&] { builder.Append("bad \xff"); }));
    EXPECT_EQ("ArgumentOutOfRangeException", RaisedClass([&] { builder.Append(u'x', -1); }));
    EXPECT_EQ("ArgumentOutOfRangeException", RaisedClass([&] { builder.SetLength(-1); }));
    EXPECT_EQ("ArgumentOutOfRangeException", RaisedClass([] { mrt::StringBuilder negative(-1); }));
    EXPECT_EQ(0, builder.Length()) << "a refused append leaves the text";
}

TEST_F(ManagedStrings, TheCapacityAtLeastDoublesAndStopsAtTheLongestString)
{
    mrt::StringBuilder builder;
    EXPECT_EQ(16, builder.Capacity());
    builder.Append(u'a', 16);
    EXPECT_EQ(16, builder.Capacity()) << "filled exactly, not grown";
    builder.Append(u'b');
    EXPECT_EQ(32, builder.Capacity());
    builder.Append(u'c', 100);
    EXPECT_EQ(117, builder.Capacity()) << "grown to what is needed when that is more than double";
    // Appended in place: GCC 12 misreads a chain of temporaries as out-of-bounds.
    std::u16string expected(16, u'a');
    expected.append(1, u'b').append(100, u'c');
    EXPECT_EQ(expected, builder.View());

    mrt::StringBuilder empty(0);
    EXPECT_EQ(0, empty.Capacity());
    EXPECT_EQ(0, empty.ToString()->length);
    empty.Append(u'x');
    EXPECT_EQ(1, empty.Capacity());

    // Past the longest string: refused before anything is allocated or written.
    builder.Clear();
    builder.Append("kept");
    EXPECT_EQ("ArgumentOutOfRangeException",
              RaisedClass([&] { builder.Append(u'x', mrt::StringBuilder::kMaxCapacity); }));
    EXPECT_EQ("ArgumentOutOfRangeException",
              RaisedClass([&] { builder.EnsureCapacity(mrt::StringBuilder::kMaxCapacity + 1); }));
    EXPECT_EQ(u"kept", builder.View());
}
}

/*
 * Checks conversions of boxed values to integers and Booleans, Base64 text, address resolution and
 * dates against tables of expected results. Small helpers box the inputs, and RaisedBy turns a
 * managed exception into text, so a row can expect either a value or an error. The last test
 * counts seconds from the 1970 epoch and compares the printed dates, the limits of the range and
 * the current time.
 */
#include <cmath>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtConvert.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"

// The base library's conversions from an arbitrary value, Base64 and the
// resolution of an absolute path against a base address.
namespace
{
class ManagedConvert : public ::testing::Test
{
protected:
    void SetUp() override { mrt::Initialize("Test Root Domain"); }
};

// Gives "Name: message" for a managed exception and an empty string when the call returns
// normally, so an empty expectation in a table means success.
std::string RaisedBy(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const mrt::ManagedException& thrown)
    {
        return std::string(thrown.Get()->klass->name) + ": " + mrt::ExceptionGetMessage(thrown.Get());
    }
    return "";
}

mrt::Object* I64(int64_t v)
{
    return mrt::Box(&mrt::kInt64Class, &v);
}
mrt::Object* F64(double v)
{
    return mrt::Box(&mrt::kDoubleClass, &v);
}
mrt::Object* B(bool v)
{
    return mrt::Box(&mrt::kBooleanClass, &v);
}
mrt::Object* S(const char* v)
{
    return mrt::StringNew(v);
}

TEST_F(ManagedConvert, ValuesConvertOrRaiseTheBaseLibrarysErrors)
{
    const std::string kInt32Overflow = "OverflowException: Value was either too large or too small for an Int32.";
    const std::string kUInt16Overflow = "OverflowException: Value was either too large or too small for a UInt16.";
    const std::string kUInt64Overflow = "OverflowException: Value was either too large or too small for a UInt64.";
    const std::string kFormat = "FormatException: Input string was not in a correct format.";
    // Each row holds one input and its outcome for both target types. A number is compared only
    // when the raised text beside it is empty, so the 0 next to an error is just a filler.
    const struct
    {
        const char* name;
        mrt::Object* value;
        int64_t int32;  // expected when the raised text is empty
        std::string int32Raised;
        uint64_t uint64;
        std::string uint64Raised;
    } cases[] = {
        {"null", nullptr, 0, "", 0, ""},
        {"int", I64(42), 42, "", 42, ""},
        {"int32 max+1", I64(2147483648LL), 0, kInt32Overflow, 2147483648ULL, ""},
        {"negative", I64(-1), -1, "", 0, kUInt64Overflow},
        {"smallest int64", I64(INT64_MIN), 0, kInt32Overflow, 0, kUInt64Overflow},
        {"half to even", F64(2.5), 2, "", 2, ""},
        {"odd half", F64(3.5), 4, "", 4, ""},
        {"large double", F64(1e20), 0, kInt32Overflow, 0, kUInt64Overflow},
        {"2^64 double", F64(18446744073709551616.0), 0, kInt32Overflow, 0, kUInt64Overflow},
        {"NaN", F64(NAN), 0, kInt32Overflow, 0, kUInt64Overflow},
        {"true", B(true), 1, "", 1, ""},
        {"digits", S(" -17 "), -17, "", 0, kUInt64Overflow},
        {"uint64 max text", S("18446744073709551615"), 0, kInt32Overflow, UINT64_MAX, ""},
        {"past uint64 text", S("18446744073709551616"), 0, kInt32Overflow, 0, kUInt64Overflow},
        {"not digits", S("12a"), 0, kFormat, 0, kFormat},
        {"empty", S(""), 0, kFormat, 0, kFormat},
        {"object", mrt::ObjectNew(&mrt::kObjectClass), 0, "InvalidCastException: Specified cast is not valid.", 0,
         "InvalidCastException: Specified cast is not valid."},
    };
    // The same value can pass one conversion and fail the other: 2147483648 is one past the Int32
    // maximum but fits UInt64, while -1 does the reverse. Halves go to the even neighbour, so 2.5
    // gives 2 and 3.5 gives 4. The double 2^64 is the first one past the UInt64 range, since
    // UINT64_MAX has no exact double.
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        int32_t i = 0;
        EXPECT_EQ(row.int32Raised, RaisedBy([&] { i = mrt::ConvertToInt32(row.value); }));
        if (row.int32Raised.empty())
        {
            EXPECT_EQ(row.int32, i);
        }
        uint64_t u = 0;
        EXPECT_EQ(row.uint64Raised, RaisedBy([&] { u = mrt::ConvertToUInt64(row.value); }));
        if (row.uint64Raised.empty())
        {
            EXPECT_EQ(row.uint64, u);
        }
    }
    // 65536 is one past the largest UInt16, and 65535 on the next line is the last value that
    // fits.
    EXPECT_EQ(kUInt16Overflow, RaisedBy([] { mrt::ConvertToUInt16(I64(65536)); }));
    EXPECT_EQ(65535, mrt::ConvertToUInt16(I64(65535)));
    // Boolean text is matched without regard to case or surrounding spaces, and a number is true
    // when it is not zero.
    EXPECT_TRUE(mrt::ConvertToBoolean(S(" TRUE ")));
    EXPECT_FALSE(mrt::ConvertToBoolean(F64(0.0)));
    EXPECT_TRUE(mrt::ConvertToBoolean(I64(-3)));
    EXPECT_EQ("FormatException: String was not recognized as a valid Boolean.",
              RaisedBy([] { mrt::ConvertToBoolean(S("yes")); }));
}

TEST_F(ManagedConvert, Base64AndAddressResolution)
{
    // One, two and three input bytes cover the endings with two, one and no padding signs; the
    // empty row covers a zero-length array.
    const struct
    {
        const char* bytes;
        const char* text;
    } base64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\x00\x01", "//4AAQ=="}};
    for (const auto& row : base64)
    {
        // strlen stops at the zero byte inside the last row and counts 2 of its 4 bytes. That row
        // is the only one whose text starts with a slash, so the missing 2 are added for it alone.
        size_t length = std::strlen(row.bytes) + (row.text[0] == '/' ? 2 : 0);
        mrt::Array* bytes = mrt::ArrayNew(&mrt::kByteClass, int64_t(length));
        std::memcpy(mrt::ArrayData(bytes), row.bytes, length);
        EXPECT_EQ(row.text, mrt::StringToUtf8(mrt::ConvertToBase64String(bytes)));
    }

    const struct
    {
        const char* base;
        const char* resolved;
    } uris[] = {
        {"https://mm.example.com", "https://mm.example.com/json/reply/X"},
        {"https://mm.example.com:8443/old/path?q=1#f", "https://mm.example.com:8443/json/reply/X"},
        {"http://h?x", "http://h/json/reply/X"},
    };
    // An absolute path replaces the base's path, query and fragment but keeps scheme, host and
    // port, so the second row keeps 8443 and loses /old/path?q=1#f. In the third row the host ends
    // at the question mark, as there is no path.
    for (const auto& row : uris)
        EXPECT_EQ(row.resolved, mrt::StringToUtf8(mrt::UriGetAbsoluteUri(
                                    mrt::UriNew(mrt::UriNew(mrt::StringNew(row.base)), mrt::StringNew("/json/reply/X")))));
    // Without a scheme the text is not an absolute address, so the constructor raises.
    EXPECT_EQ("UriFormatException: Invalid URI: The format of the URI could not be determined.",
              RaisedBy([] { mrt::UriNew(mrt::StringNew("mm.example.com/x")); }));
}

// Dates from seconds since 1970 as the game centre gives them, their default
// text across leap days and centuries, the bounds, and the local clock.
TEST_F(ManagedConvert, DatesCountSecondsFromTheEpochAndPrintInTheInvariantForm)
{
    const mrt::DateTime epoch = mrt::DateTime::FromTicks(mrt::DateTime::kUnixEpochTicks);
    struct Case
    {
        int64_t seconds;
        const char* text;
    };
    // 2000 is a leap year because 400 divides it, so 29 February exists. 2100 is not, so 59 days
    // after 1 January comes 1 March. The two values around 2^31 are the ends of the signed 32-bit
    // range.
    const Case cases[] = {
        {0, "01/01/1970 00:00:00"},
        {-1, "12/31/1969 23:59:59"},
        {951782400, "02/29/2000 00:00:00"},
        {2147483647, "01/19/2038 03:14:07"},
        {-2147483648LL, "12/13/1901 20:45:52"},
        {4107542400LL, "03/01/2100 00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, epoch.AddSeconds(c.seconds).ToString()) << c.seconds;
    EXPECT_EQ("01/01/0001 00:00:00", mrt::DateTime::MinValue().ToString());
    EXPECT_EQ("12/31/9999 23:59:59", mrt::DateTime::FromTicks(mrt::DateTime::kMaxTicks).ToString());
    // A find result of 0 means the text begins with the exception's name, which leaves the message
    // open. If nothing were raised, the empty text would give npos and the check would fail.
    EXPECT_EQ(0u, RaisedBy([] { mrt::DateTime::MinValue().AddSeconds(-1); }).find("ArgumentOutOfRangeException"));
    // This many seconds cannot be expressed in 64-bit ticks, so the addition has to raise and not
    // wrap round to a valid date.
    EXPECT_EQ(0u, RaisedBy([&] { epoch.AddSeconds(INT64_MAX); }).find("ArgumentOutOfRangeException"));
    EXPECT_EQ(mrt::DateTime::kLocal, mrt::DateTime::Now().GetKind());
    // Now is after this code was written and before the last representable year.
    EXPECT_GT(mrt::DateTime::Now().Ticks(), epoch.AddSeconds(1700000000).Ticks());
}
}

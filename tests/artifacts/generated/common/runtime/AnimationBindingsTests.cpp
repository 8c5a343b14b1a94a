// The calls of AnimationCurve (the native curve behind m_Ptr, its keys
// sorted by time) and Animator's name keys.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/FloatMath.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
class AnimationCallsTest : public BindingsTest
{
protected:
    static AnimationCurve* CurveOf(ScriptingObjectPtr wrapper)
    {
        return *ScriptingRecordField<AnimationCurve>(wrapper);
    }
    static ScriptingArrayPtr Keys(const std::vector<Keyframe>& keys)
    {
        ScriptingArrayPtr array = ScriptingArrayNew(EngineClass("Keyframe"), sizeof(Keyframe), keys.size());
        if (!keys.empty())
            std::memcpy(ScriptingArrayElementAddress(array, 0, sizeof(Keyframe)), keys.data(), keys.size() * sizeof(Keyframe));
        return array;
    }
    static std::vector<float> Times(const AnimationCurve& curve)
    {
        std::vector<float> times;
        for (const Keyframe& key : curve.GetKeys())
            times.push_back(key.time);
        return times;
    }

    void (*const init)(ScriptingObjectPtr, ScriptingArrayPtr) = Bound<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>(
        "OrvexEngine.AnimationCurve::Init(OrvexEngine.Keyframe[])");
    void (*const cleanup)(ScriptingObjectPtr) =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.AnimationCurve::Cleanup()");
};

Keyframe Key(float time, float value, float in = 0.0f, float out = 0.0f)
{
    Keyframe key(time, value);
    key.inSlope = in;
    key.outSlope = out;
    return key;
}

// A new curve clamps at both ends with its caches invalid; the keys given
// are stored whole and sorted by time, equal times kept side by side.
TEST_F(AnimationCallsTest, CurvesAreMadeWithTheirKeysSortedByTime)
{
    ScriptingObjectPtr empty = RecordHolder("AnimationCurve", nullptr);
    init(empty, nullptr);
    const AnimationCurve* made = CurveOf(empty);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0, made->GetKeyCount());
    EXPECT_EQ(kInternalWrapModeClamp, made->GetPreInfinity());
    EXPECT_EQ(kInternalWrapModeClamp, made->GetPostInfinity());
    EXPECT_EQ(0, made->GetCache().index);
    EXPECT_EQ(kInfinity, made->GetCache().time);
    EXPECT_EQ(kInfinity, made->GetClampCache().time);
    EXPECT_EQ(kMemDynamicArray, made->GetKeys().get_memory_label());

    ScriptingObjectPtr sorted = RecordHolder("AnimationCurve", nullptr);
    init(sorted, Keys({Key(2, 20, 1, 2), Key(0, 0), Key(1, 10, -1, 3), Key(1, 11)}));
    const AnimationCurve& curve = *CurveOf(sorted);
    EXPECT_EQ((std::vector<float>{0, 1, 1, 2}), Times(curve));
    EXPECT_EQ(20.0f, curve.GetKey(3).value);
    EXPECT_EQ(1.0f, curve.GetKey(3).inSlope);
    EXPECT_EQ(2.0f, curve.GetKey(3).outSlope) << "each key moves whole";
    EXPECT_FLOAT_EQ(20.0f, curve.Evaluate(5.0f)) << "clamped after the last key";
    EXPECT_FLOAT_EQ(0.0f, curve.Evaluate(-5.0f));

    // A wrapper that has its curve keeps it: the keys go to that one.
    AnimationCurve* kept = CurveOf(sorted);
    init(sorted, Keys({Key(7, 1)}));
    EXPECT_EQ(kept, CurveOf(sorted));
    EXPECT_EQ((std::vector<float>{7}), Times(*kept));
    init(sorted, Keys({}));
    EXPECT_EQ(0, kept->GetKeyCount());
    cleanup(sorted);
    cleanup(empty);
}

// Cleanup frees once and never raises; keys for a wrapper without a curve
// raise "GetRef".
TEST_F(AnimationCallsTest, CleanupIsNullSafeAndKeysNeedACurve)
{
    ScriptingObjectPtr wrapper = RecordHolder("AnimationCurve", nullptr);
    init(wrapper, Keys({Key(1, 1)}));
    ASSERT_NE(nullptr, CurveOf(wrapper));
    cleanup(wrapper);
    EXPECT_EQ(nullptr, CurveOf(wrapper));
    EXPECT_EQ("", Raised([&] { cleanup(wrapper); })) << "a finaliser after an explicit release";
    EXPECT_EQ("", Raised([&] { cleanup(nullptr); }));
    EXPECT_EQ("", Raised([&] { init(nullptr, nullptr); }));
    EXPECT_EQ("System.NullReferenceException: GetRef", Raised([&] { init(nullptr, Keys({Key(0, 0)})); }));
}

// The standard CRC-32 (zlib's) of the name's UTF-8 bytes up to the first
// zero, as a signed int; 0 for null and for the empty name.
TEST_F(AnimationCallsTest, NamesHashToTheStandardCrc32OfTheirBytes)
{
    const auto hash = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Animator::StringToHash(System.String)");
    EXPECT_EQ(0, hash(nullptr));
    EXPECT_EQ(0, hash(ScriptingStringNew("")));
    EXPECT_EQ(static_cast<int32_t>(0xCBF43926u), hash(ScriptingStringNew("123456789"))) << "the check value";
    EXPECT_EQ(0x352441C2, hash(ScriptingStringNew("abc")));
    for (const std::string& name : {std::string("Base Layer.Run"), std::string("Sprung \xC3\xBC" "ber \xE2\x82\xAC"),
                                    std::string(1000, 'x')})
    {
        const uint32_t expected = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
        EXPECT_EQ(static_cast<int32_t>(expected), hash(ScriptingStringNew(name.c_str()))) << name;
    }
    const char16_t withZero[] = {u'a', u'b', 0, u'c'};
    EXPECT_EQ(hash(ScriptingStringNew("ab")), hash(mrt::StringNewUtf16(withZero, 4))) << "up to the first zero";
}
}
}

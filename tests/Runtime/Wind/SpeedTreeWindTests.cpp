/*
 * Checks the wind simulation at three levels: the stored bytes and type tree of a wind, assets
 * read back by the different readers, and the blends, phases and shader table that a wind
 * computes. The simulation tests drive a bare wind by hand: a first Advance sets its clock,
 * SetDirectionAndStrength gives the targets, and later Advance calls move the blends and rewrite
 * the table. Tests that make an asset use the WindTest fixture. The stored-data tests share one
 * layout of 1376 bytes, so a new, moved or resized field means changing their offsets and counts
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Runtime/Wind/SpeedTreeLocalWind.h"
#include "Runtime/Wind/SpeedTreeWind.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "tests/Runtime/Wind/WindFixtures.h"

using namespace orvex::test;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Treats the parameters as one flat array of 333 floats starting at the first member. This holds
// as long as m_fStrengthResponse stays first and the block contains nothing but floats without
// padding.
float* ParamFloats(SpeedTreeWind& wind)
{
    return &wind.m_sParams.m_fStrengthResponse;
}

// A wind at time 0 that has reached strength s along (1, 0, 0).
void SettleAtStrength(SpeedTreeWind& wind, float s)
{
    // The first advance only sets the clock, so the blend starts at time 0. With the default
    // strength response of 5 s it is long over at time 100, which leaves the strength at exactly
    // s.
    wind.Advance(true, 0.0);
    wind.SetDirectionAndStrength(Vector4f(1, 0, 0, s));
    wind.Advance(true, 100.0);
}

float ReadFloatAt(const dynamic_array<uint8_t>& bytes, size_t offset)
{
    // Copied byte by byte, so no float pointer into the byte array is needed and its alignment
    // does not matter.
    float v;
    std::memcpy(&v, bytes.data() + offset, sizeof(v));
    return v;
}
}

TEST(SpeedTreeWindData, TheStoredWindIs1376BytesAtFixedOffsets)
{
    // Each marker is a different value, most of them at the start of a group of fields, so a field
    // inserted, dropped or resized earlier in the layout moves the later markers off their
    // offsets.
    SpeedTreeWind wind;
    wind.m_sParams.m_fAnchorDistanceScale = 11.0f;
    wind.m_sParams.m_afOscillation[3][7] = 12.0f;
    wind.m_sParams.m_fGlobalHeight = 13.0f;
    wind.m_sParams.m_afGlobalDistance[0] = 14.0f;
    wind.m_sParams.m_afGlobalDirectionAdherence[0] = 15.0f;
    wind.m_sParams.m_sBranch[0].m_afDistance[0] = 16.0f;
    wind.m_sParams.m_sBranch[1].m_afDistance[0] = 17.0f;
    wind.m_sParams.m_sLeaf[0].m_afRippleDistance[0] = 18.0f;
    wind.m_sParams.m_sLeaf[1].m_afRippleDistance[0] = 19.0f;
    wind.m_sParams.m_afFrondRippleDistance[0] = 20.0f;
    wind.m_sParams.m_fFrondRippleTile = 21.0f;
    wind.m_sParams.m_fRollingNoiseSize = 22.0f;
    wind.m_sParams.m_fGustFallScalar = 23.0f;
    wind.m_fBranchWindAnchor[0] = 24.0f;
    wind.m_fMaxBranchLevel1Length = 25.0f;
    wind.m_abOptions[kRolling] = true;
    const dynamic_array<uint8_t> bytes = WriteValueBytes(wind);
    // The 333 parameter floats take 1332 bytes, the three anchor floats 12 and the maximum length
    // 4, which makes 1348. The options follow with one byte each, from 1348 to 1375.
    ASSERT_EQ(1376u, bytes.size());
    const struct
    {
        // Four single floats take 16 bytes, then each oscillation curve has ten points, or 40
        // bytes. Point 7 of curve 3 is therefore at 16 + 120 + 28 = 164, and the ten curves end at
        // 416.
        size_t offset;
        float value;
    } kOffsets[] = {{12, 11}, {16 + 40 * 3 + 4 * 7, 12}, {416, 13}, {424, 14}, {464, 15}, {504, 16}, {636, 17},
                    {768, 18}, {992, 19}, {1216, 20}, {1256, 21}, {1264, 22}, {1328, 23}, {1332, 24}, {1344, 25}};
    for (const auto& at : kOffsets)
        EXPECT_EQ(at.value, ReadFloatAt(bytes, at.offset)) << "offset " << at.offset;
    // kRolling is the last option, so its byte is the last of all; the first option's byte stays 0
    // because it was not set.
    EXPECT_EQ(1, bytes[1375]);
    EXPECT_EQ(0, bytes[1348]);

    // The field at that offset is "Oscillation3_7", the 42nd member of the parameters.
    const TypeTree tree = ValueTypeTree(wind);
    TypeTreeIterator params = tree.Root().FirstChild();
    EXPECT_STREQ("m_sParams", params.GetFieldName());
    EXPECT_STREQ("SParams", params.GetTypeName());
    TypeTreeIterator field = params.FirstChild();
    // Every curve point is a sibling field of its own. Past the four leading floats, point 7 of
    // curve 3 is 3 * 10 + 7 = 37 further on, so 41 steps reach it.
    for (int i = 0; i < 4 + 37; ++i)
        field = field.NextSibling();
    EXPECT_STREQ("Oscillation3_7", field.GetFieldName());
    EXPECT_STREQ("float", field.GetTypeName());
    // The sum is 159 direct children. The 4 in the middle stands for the two branch and two leaf
    // groups, which are one child each; the other 155 are floats. The groups hold 2 * 33 + 2 * 56
    // = 178 floats more, which gives the 333.
    EXPECT_EQ(4u + 100 + 2 + 20 + 4 + 10 + 2 + 17, params.ChildCount());
    EXPECT_STREQ("ROLLING", tree.Root().LastChild().GetFieldName());
    EXPECT_STREQ("bool", tree.Root().LastChild().GetTypeName());
}

TEST_F(WindTest, AssetsRoundTripThroughEveryReader)
{
    ScopedObject<SpeedTreeWindAsset> defaults;
    const SParams fresh;
    // An asset that nothing was loaded into has the same parameters as a fresh SParams. The values
    // spot-checked below are part of what a load leaves in place when the stored data lacks a
    // field.
    EXPECT_EQ(0, std::memcmp(&fresh, &defaults->m_Wind.m_sParams, sizeof(SParams)));
    EXPECT_EQ(5.0f, fresh.m_fStrengthResponse);
    EXPECT_EQ(-0.5f, fresh.m_fRollingBranchVerticalOffset);
    EXPECT_EQ(0.3f, fresh.m_sBranch[1].m_fTwitchFreqScale);
    EXPECT_EQ(20.0f, fresh.m_sLeaf[1].m_fTwitchSharpness);

    // Every stored float distinct, so a field out of order shows.
    ScopedObject<SpeedTreeWindAsset> source;
    source->SetName("tree wind");
    float* params = ParamFloats(source->m_Wind);
    // Halves of this size are exact in a float, so the comparison by memcmp further down can
    // demand identical bits.
    for (int i = 0; i < 333; ++i)
        params[i] = 0.5f + static_cast<float>(i);
    source->m_Wind.m_fBranchWindAnchor[2] = -3.0f;
    source->m_Wind.m_fMaxBranchLevel1Length = 6.5f;
    // Setting every third option makes a shift by one or two places visible, which setting all of
    // them would hide.
    for (int i = 0; i < kWindOptionCount; i += 3)
        source->m_Wind.m_abOptions[i] = true;
    // One type tree serves both assets: it describes the fields and their types, and these do not
    // depend on the values.
    const TypeTree tree = ObjectTypeTree(*source);
    for (const SpeedTreeWindAsset* written : {defaults.object, source.object})
    {
        const dynamic_array<uint8_t> bytes = WriteObjectBytes(*const_cast<SpeedTreeWindAsset*>(written));
        for (Reader reader : kAllReaders)
        {
            SCOPED_TRACE(ReaderName(reader));
            // A new asset for each reader, so that no value left by the previous reader can make a
            // failed read look right.
            ScopedObject<SpeedTreeWindAsset> read;
            ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
            EXPECT_STREQ(written->GetName(), read->GetName());
            EXPECT_EQ(0, std::memcmp(&written->m_Wind.m_sParams, &read->m_Wind.m_sParams, sizeof(SParams)));
            EXPECT_EQ(written->m_Wind.m_fBranchWindAnchor[2], read->m_Wind.m_fBranchWindAnchor[2]);
            EXPECT_EQ(written->m_Wind.m_fMaxBranchLevel1Length, read->m_Wind.m_fMaxBranchLevel1Length);
            EXPECT_EQ(0, std::memcmp(written->m_Wind.m_abOptions, read->m_Wind.m_abOptions, kWindOptionCount));
        }
    }
}

namespace
{
// An older stored layout: two parameters (one of them an int) and no anchor,
// length or options.
struct OldParams
{
    // The member names here are free; what is stored is the name passed to Transfer. Those names
    // match the current fields, and the macro likewise gets the current type's name, so the data
    // differs from today's in its int and its missing fields.
    int32_t strengthResponse = 2;
    float globalHeight = 7.0f;
    DECLARE_SERIALIZE(SParams)
};
template<class TransferFunction>
void OldParams::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(strengthResponse, "m_fStrengthResponse");
    transfer.Transfer(globalHeight, "m_fGlobalHeight");
}
struct OldWind
{
    OldParams params;
    DECLARE_SERIALIZE(SpeedTreeWind)
};
template<class TransferFunction>
void OldWind::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(params, "m_sParams");
}
struct OldAsset
{
    std::string name = "old";
    OldWind wind;
    DECLARE_SERIALIZE(SpeedTreeWindAsset)
};
template<class TransferFunction>
void OldAsset::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "m_Name");
    transfer.Transfer(wind, "m_Wind");
}
}

TEST_F(WindTest, MissingStoredFieldsKeepTheirDefaultsAndOtherTypesConvert)
{
    OldAsset old;
    const TypeTree tree = ValueTypeTree(old);
    ScopedObject<SpeedTreeWindAsset> read;
    // Set before reading and differing from false, so the check at the end shows that a field
    // absent from the data leaves the object's present value alone instead of clearing it.
    read->m_Wind.m_abOptions[kBranchDirectional2] = true;
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(old), tree, Reader::Converting));
    EXPECT_STREQ("old", read->GetName());
    EXPECT_EQ(2.0f, read->m_Wind.m_sParams.m_fStrengthResponse);
    EXPECT_EQ(7.0f, read->m_Wind.m_sParams.m_fGlobalHeight);
    // Neither this field nor the next is in the old data, so both still have the value the
    // constructor gave them.
    EXPECT_EQ(2.5f, read->m_Wind.m_sParams.m_fDirectionResponse);
    EXPECT_EQ(32.0f, read->m_Wind.m_sParams.m_fRollingNoiseTurbulence);
    EXPECT_TRUE(read->m_Wind.m_abOptions[kBranchDirectional2]);
}

TEST_F(WindTest, HostileStoredFloatsReadAsZeroAndNeverReachTheTable)
{
    struct Case
    {
        const char* what;
        size_t offset;  // in the wind's stored data
        float value;
    };
    // The offsets are those of the fixed layout. For instance 16 + 40 * 5 + 4 * 9 = 252 is the
    // last point of oscillation curve 5, 424 + 36 the last point of the first global curve, and
    // 1336 the second anchor component.
    const Case cases[] = {
        {"strength response NaN", 0, kNaN},
        {"direction response -inf", 4, -kInf},
        {"oscillation point +inf", 16 + 40 * 5 + 4 * 9, kInf},
        {"global height NaN", 416, kNaN},
        {"curve point NaN", 424 + 36, kNaN},
        {"branch level scalar inf", 504 + 120, kInf},
        {"leaf group sharpness NaN", 768 + 200, kNaN},
        {"anchor NaN", 1336, kNaN},
        {"maximum length -inf", 1344, -kInf},
    };
    ScopedObject<SpeedTreeWindAsset> source;
    const TypeTree tree = ObjectTypeTree(*source);
    const dynamic_array<uint8_t> clean = WriteObjectBytes(*source);
    // The wind is the last thing an asset stores, so counting back from the end finds its start
    // whatever the name before it takes up.
    const size_t windStart = clean.size() - 1376;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        dynamic_array<uint8_t> bytes = clean;
        std::memcpy(bytes.data() + windStart + c.offset, &c.value, sizeof(float));
        for (Reader reader : kAllReaders)
        {
            SCOPED_TRACE(ReaderName(reader));
            ScopedObject<SpeedTreeWindAsset> read;
            ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
            float stored;
            const uint8_t* data = reinterpret_cast<const uint8_t*>(&read->m_Wind.m_sParams);
            // Up to 1332 the stored offset is also the offset inside SParams, as both are plain
            // runs of floats. The anchor and the length lie outside that struct and are read by
            // member: 1336 gives index (1336 - 1332) / 4 = 1.
            if (c.offset < 1332)
                std::memcpy(&stored, data + c.offset, sizeof(float));
            else
                stored = c.offset == 1344 ? read->m_Wind.m_fMaxBranchLevel1Length
                                          : read->m_Wind.m_fBranchWindAnchor[(c.offset - 1332) / 4];
            // The replacement is 0, not the field's default: a NaN strength response reads as 0
            // and not as 5.
            EXPECT_EQ(0.0f, stored);
        }
    }

    // Finite values that overflow, negative responses and hostile inputs:
    // every table value stays finite.
    SpeedTreeWind wind;
    wind.m_sParams.m_fStrengthResponse = -4.0f;
    wind.m_sParams.m_fDirectionResponse = -4.0f;
    // 3e38 is just below the largest float, about 3.4e38, so each value is finite by itself but
    // multiplying or adding two of them overflows.
    wind.m_fMaxBranchLevel1Length = 3e38f;
    wind.m_sParams.m_fAnchorDistanceScale = 3e38f;
    wind.m_abOptions[kBranchDirectional1] = true;
    for (float& v : wind.m_sParams.m_sBranch[0].m_afDirectionAdherence)
        v = 3e38f;
    for (float& v : wind.m_sParams.m_afOscillation[0])
        v = 3e38f;
    wind.Advance(true, 0.0);
    wind.SetDirectionAndStrength(Vector4f(kNaN, 0, 1, kInf));
    // Negative responses count as no length: the targets are taken at once.
    wind.Advance(true, 1e30);
    // The NaN direction and infinite strength given above must not become the state: the strength
    // is still 0 after the advance.
    EXPECT_EQ(0.0f, wind.GetCurrentStrength());
    wind.SetDirectionAndStrength(Vector4f(0, 0, 1, 1));
    // A NaN time must not stick in the clock, or the next advance could not measure elapsed time.
    // The advance to 2e30 still brings the strength to its target of 1.
    wind.Advance(true, kNaN);
    wind.Advance(true, 2e30);
    EXPECT_EQ(1.0f, wind.GetCurrentStrength());
    for (const Vector4f& v : wind.GetShaderTable().vectors)
        for (float f : {v.x, v.y, v.z, v.w})
            EXPECT_TRUE(std::isfinite(f));
    // Only the first phase starts near the float limit and the others start at 0; adding the last
    // step must leave all of them finite.
    float phases[kWindOscillations] = {3e38f};
    wind.AddPhaseDeltas(phases);
    for (float p : phases)
        EXPECT_TRUE(std::isfinite(p));
}

TEST_F(WindTest, LoadingAnAssetTwiceRegistersItsWindOnce)
{
    SpeedTreeLocalWind& manager = *GetSpeedTreeLocalWind();
    // Taken as a baseline, so the test does not depend on how many winds are registered already.
    const size_t before = manager.GetRegisteredWindCount();
    {
        ScopedObject<SpeedTreeWindAsset> asset;
        asset->OnAfterLoad(0);
        asset->OnAfterLoad(0);
        EXPECT_EQ(before + 1, manager.GetRegisteredWindCount());
        // Registering advanced it once, disabled: the still table.
        ExpectVector(Vector4f(1, 0, 0, 0), asset->m_Wind.GetShaderTable().vectors[0]);
        ExpectVector(Vector4f(0, 0, 1, 1), asset->m_Wind.GetShaderTable().vectors[1]);
        asset->CleanupBeforeDelete();
        EXPECT_EQ(before, manager.GetRegisteredWindCount());
        // Registers the wind again after the clean-up, so it is on the manager's list when the
        // scope ends and destroying the asset has to take it off.
        asset->OnAfterLoad(0);
    }
    // Gone without its clean-up: the manager keeps nothing of it.
    EXPECT_EQ(before, manager.GetRegisteredWindCount());
}

TEST(SpeedTreeWindSimulation, CurvesAreSampledAtTheCurrentStrength)
{
    struct Case
    {
        float strength;
        float expected;  // curve point k is k * k
    };
    // The strength times 9 is the position on the ten-point curve. Strength 0.5 gives 4.5, halfway
    // between points 4 and 5: 0.5 * 16 + 0.5 * 25 = 20.5. Strength 1/9 hits point 1 exactly, and 2
    // is clamped to 1, the last point, 9 * 9 = 81.
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f * 16 + 0.5f * 25}, {1.0f, 81.0f}, {1.0f / 9.0f, 1.0f}, {2.0f, 81.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.strength);
        SpeedTreeWind wind;
        for (int k = 0; k < kWindCurvePoints; ++k)
        {
            wind.m_sParams.m_afGlobalDistance[k] = static_cast<float>(k * k);
            wind.m_sParams.m_sLeaf[1].m_afTwitchThrow[k] = static_cast<float>(k * k);
        }
        SettleAtStrength(wind, c.strength);
        const WindShaderTable& table = wind.GetShaderTable();
        EXPECT_NEAR(c.expected, table.vectors[1].y, 1e-4f);
        EXPECT_NEAR(c.expected, table.vectors[13].x, 1e-4f);
        EXPECT_EQ(std::min(c.strength, 1.0f), table.vectors[0].w);
    }
}

TEST(SpeedTreeWindSimulation, BlendsTakeLongerForLargerChanges)
{
    struct Case
    {
        const char* what;
        Vector4f target;
        // A full change, a half turn or a strength step of 1, takes the whole response time. Half
        // of that change takes three quarters of it, not half: 2.5 * 0.75 = 1.875 and 5 * 0.75 =
        // 3.75.
        double directionLength;
        double strengthLength;
    };
    // From direction (1, 0, 0) and strength 0 at time 10, default responses 2.5 and 5.
    const Case cases[] = {
        {"opposite direction", Vector4f(-1, 0, 0, 0), 2.5, 0.0},
        {"quarter turn", Vector4f(0, 0, 1, 0), 1.875, 0.0},
        {"strength 0 to 1", Vector4f(1, 0, 0, 1), 0.0, 5.0},
        {"strength 0 to 0.5", Vector4f(1, 0, 0, 0.5f), 0.0, 3.75},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SpeedTreeWind wind;
        wind.Advance(true, 10.0);
        wind.SetDirectionAndStrength(c.target);
        // Each case changes either the direction or the strength, so one of the two lengths is 0
        // and the larger is the blend under test.
        const double length = std::max(c.directionLength, c.strengthLength);
        if (c.directionLength > 0)
        {
            EXPECT_DOUBLE_EQ(10.0 + c.directionLength, wind.GetDirectionBlendEnd());
        }
        if (c.strengthLength > 0)
        {
            EXPECT_DOUBLE_EQ(10.0 + c.strengthLength, wind.GetStrengthBlendEnd());
        }
        // Halfway through the time a strength blend is halfway.
        wind.Advance(true, 10.0 + length / 2);
        if (c.strengthLength > 0)
        {
            EXPECT_FLOAT_EQ(c.target.w * 0.5f, wind.GetCurrentStrength());
        }
        // Just before the end a blend still counts as changing; the quarter turn is then at 10 +
        // 1.875 * 0.999, a little short of its end at 11.875.
        wind.Advance(true, 10.0 + length * 0.999);
        // Past its middle an opposite turn is already exactly the target direction.
        EXPECT_EQ(c.target.x != -1.0f, wind.IsChanging());
        wind.Advance(true, 10.0 + length);
        EXPECT_FALSE(wind.IsChanging());
        ExpectVector(c.target, Vector4f(wind.GetCurrentDirection(), wind.GetCurrentStrength()));
        // The same targets again start nothing.
        wind.SetDirectionAndStrength(c.target);
        EXPECT_FALSE(wind.IsChanging());
        // The end time is kept after the blend is over, 12.5 for the opposite turn, and is still 0
        // where no direction blend ever began.
        EXPECT_DOUBLE_EQ(length > 0 && c.directionLength > 0 ? 10.0 + length : 0.0, wind.GetDirectionBlendEnd());
    }
}

TEST(SpeedTreeWindSimulation, AnOppositeTurnPassesThroughNoDirectionAtItsMiddle)
{
    SpeedTreeWind wind;
    wind.Advance(true, 0.0);
    wind.SetDirectionAndStrength(Vector4f(-1, 0, 0, 0));
    // The turn takes 2.5 s. The blended vector is brought back to unit length, so before the
    // middle it is exactly the start direction and after it exactly the target. At 1.25 s the two
    // cancel out, and the zero vector must stay zero rather than be divided by its length.
    wind.Advance(true, 1.0);
    ExpectVector(Vector4f(1, 0, 0, 0), Vector4f(wind.GetCurrentDirection(), 0));
    wind.Advance(true, 1.25);  // h = 0.5, so l = 0.5 exactly
    ExpectVector(Vector4f(0, 0, 0, 0), Vector4f(wind.GetCurrentDirection(), 0));
    wind.Advance(true, 1.5);
    ExpectVector(Vector4f(-1, 0, 0, 0), Vector4f(wind.GetCurrentDirection(), 0));
}

TEST(SpeedTreeWindSimulation, AStrengthBlendOfNoLengthTakesItsTargetAtOnce)
{
    SpeedTreeWind wind;
    wind.m_sParams.m_fStrengthResponse = 0.0f;
    wind.Advance(true, 3.0);
    wind.SetDirectionAndStrength(Vector4f(1, 0, 0, 0.75f));
    // The same time as before, so both the elapsed time and the blend's length are 0. The blend
    // has to count as finished without dividing one by the other.
    wind.Advance(true, 3.0);
    EXPECT_EQ(0.75f, wind.GetCurrentStrength());
    EXPECT_FALSE(wind.IsChanging());
}

TEST(SpeedTreeWindSimulation, PhasesStepByTheElapsedTimeAndFillTheirComponents)
{
    SpeedTreeWind wind;
    // All points of a curve are equal, so the speed of oscillation c is c + 1 at any strength,
    // including the 0 this wind stays at.
    for (int c = 0; c < kWindOscillations; ++c)
        for (float& v : wind.m_sParams.m_afOscillation[c])
            v = static_cast<float>(c + 1);
    wind.Advance(true, 5.0);  // the first advance steps nothing
    EXPECT_EQ(0.0f, wind.GetPhases()[9]);
    wind.Advance(true, 7.0);
    wind.SetTime(20.0);  // not advanced meanwhile: no jump
    wind.Advance(true, 20.5);
    // The advances count 2 s from 5 to 7 and 0.5 s from 20 to 20.5, while the jump made by SetTime
    // counts nothing. Phase c is therefore 2.5 * (c + 1).
    const float expected[kWindOscillations] = {2.5f, 5.0f, 7.5f, 10.0f, 12.5f, 15.0f, 17.5f, 20.0f, 22.5f, 25.0f};
    for (int c = 0; c < kWindOscillations; ++c)
    {
        EXPECT_FLOAT_EQ(expected[c], wind.GetPhases()[c]);
        // The steps hold only the last advance of 0.5 s, not the sum of both.
        EXPECT_FLOAT_EQ(0.5f * static_cast<float>(c + 1), wind.GetPhaseSteps()[c]);
    }
    const Vector4f* v = wind.GetShaderTable().vectors;
    const float placed[kWindOscillations] = {v[1].x, v[2].x, v[2].z, v[8].x, v[9].x, v[10].z, v[11].x, v[12].x, v[13].z, v[14].x};
    for (int c = 0; c < kWindOscillations; ++c)
        EXPECT_FLOAT_EQ(expected[c], placed[c]) << "phase " << c;
    // Twitch sharpness: (1 / oscillation) x sharpness x 10.
    EXPECT_FLOAT_EQ(20.0f * 10.0f / 6.0f, v[10].y);
    // The second leaf group divides by oscillation 8, whose speed is 9, giving about 22.2; the
    // first divides by oscillation 5 with speed 6, giving about 33.3.
    EXPECT_FLOAT_EQ(20.0f * 10.0f / 9.0f, v[13].y);
    float mine[kWindOscillations] = {1.0f};
    // Adds the last step to phases the caller owns, so they run on from their own start: 1 + 0.5 =
    // 1.5 for the first, and 0 + 5 for the last.
    wind.AddPhaseDeltas(mine);
    EXPECT_FLOAT_EQ(1.5f, mine[0]);
    EXPECT_FLOAT_EQ(5.0f, mine[9]);
}

TEST(SpeedTreeWindSimulation, TheTableCarriesTheParametersAndTheStillTableKeepsTheAnchorLength)
{
    SpeedTreeWind wind;
    wind.m_sParams.m_fGlobalHeight = 0.0f;  // reciprocal guarded: 1
    wind.m_sParams.m_fAnchorOffset = 1.0f;
    wind.m_sParams.m_fAnchorDistanceScale = 2.0f;
    wind.m_fMaxBranchLevel1Length = 1.5f;
    wind.m_fBranchWindAnchor[1] = 1.0f;
    wind.m_abOptions[kBranchDirectional2] = true;
    for (int k = 0; k < kWindCurvePoints; ++k)
    {
        // Both branch groups get the same adherence but only kBranchDirectional2 is set, so the
        // table has 0 for the first group and 2 for the second in v[6].
        wind.m_sParams.m_sBranch[0].m_afDirectionAdherence[k] = 2.0f;
        wind.m_sParams.m_sBranch[1].m_afDirectionAdherence[k] = 2.0f;
    }
    // Oscillation 5 is 0: the first group's twitch sharpness is 0, not infinite.
    SettleAtStrength(wind, 0.0f);
    const Vector4f* v = wind.GetShaderTable().vectors;
    EXPECT_EQ(1.0f, v[1].z);
    EXPECT_EQ(2.0f, v[1].w);
    EXPECT_EQ(0.0f, v[10].y);
    // Direction (1, 0, 0) raised by 1: n = (1, 1, 0) / sqrt 2; anchor (0, 1, 0) + n x 3.
    const float n = 3.0f / std::sqrt(2.0f);
    // The table stores the anchor as a unit vector with its length in w. Here n is about 2.121,
    // the point is (2.121, 3.121, 0) and its length about 3.774, so v[5] is about (0.562, 0.827,
    // 0, 3.774).
    const float length = std::sqrt(n * n + (1 + n) * (1 + n));
    ExpectVector(Vector4f(n / length, (1 + n) / length, 0, length), v[5], 1e-5f);
    ExpectVector(Vector4f(0, 2.0f, 2.0f * 1.5f, 0), v[6]);
    ExpectVector(Vector4f(0.75f, 0.3f, 0.75f, 0.3f), v[3]);
    ExpectVector(Vector4f(0.3f, 0.3f, 0, 0), v[7]);
    ExpectVector(Vector4f(0, 0, 10.0f, 1.0f), v[14]);

    const float phase = wind.GetPhases()[0];
    // A disabled advance writes the still table. v points into the wind's own table, so the loop
    // below sees the new content without fetching it again; the anchor length in v[5].w is the one
    // computed before.
    wind.Advance(false, 200.0);
    const Vector4f still[kWindShaderVectors] = {
        {1, 0, 0, 0}, {0, 0, 1, 1}, {}, {}, {}, {0, 0, 0, length}, {}, {}, {0, 0, 1, 0}, {}, {}, {0, 0, 1, 0}, {}, {}, {0, 0, 0, 1}};
    for (int i = 0; i < kWindShaderVectors; ++i)
    {
        SCOPED_TRACE(i);
        ExpectVector(still[i], v[i], 1e-5f);
    }
    EXPECT_EQ(phase, wind.GetPhases()[0]);
    // The clock moves on although the phases hold, so the time spent disabled is not left over for
    // a later step.
    EXPECT_EQ(200.0, wind.GetLastTime());
}

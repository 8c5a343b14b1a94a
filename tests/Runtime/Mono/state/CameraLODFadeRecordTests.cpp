#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Mono/CameraLODFadeRecord.h"
#include "Runtime/Utilities/PlatformUtilities.h"

namespace lod_record_tests
{
const Camera* const kCamera = reinterpret_cast<const Camera*>(0x1000);

class CameraLODFadeRecordTest : public ::testing::Test
{
protected:
    void SetUp() override { SetManualTimeSinceStartupForTests(0.0); }
    void TearDown() override { ClearManualTimeSinceStartupForTests(); }
};

// The advance threshold is 0.001 in single precision, compared in double
// precision: exactly that long is not enough, a little longer is; the view
// is filled either way.
TEST_F(CameraLODFadeRecordTest, AnUpdateAdvancesOnlyAfterMoreThanAMillisecond)
{
    CameraLODFadeRecord record(kCamera, 1, kMemDefault);
    EXPECT_EQ(kCamera, record.GetCamera());
    EXPECT_EQ(0, record.GetMasks()[0]);
    EXPECT_EQ(0.0f, record.GetFades()[0]);

    const double threshold = static_cast<double>(0.001f);
    struct Step
    {
        double now;
        bool advances;
        double lastAdvance;
    };
    const Step steps[] = {
        {threshold, false, 0.0},
        {std::nextafter(threshold, 1.0), true, std::nextafter(threshold, 1.0)},
        {std::nextafter(threshold, 1.0) + 0.0005, false, std::nextafter(threshold, 1.0)},
        {10.0, true, 10.0},
        {10.0, false, 10.0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.now);
        SetManualTimeSinceStartupForTests(step.now);
        CameraLODFadeView view{nullptr, nullptr, 99};
        EXPECT_EQ(step.advances, record.PrepareUpdate(&view));
        EXPECT_EQ(step.lastAdvance, record.GetLastAdvanceTime());
        EXPECT_EQ(record.GetMasks().data(), view.masks);
        EXPECT_EQ(record.GetFades().data(), view.fades);
        EXPECT_EQ(1u, view.slotCount);
    }
}

// Strictly older than the duration, measured as a 32-bit float.
TEST_F(CameraLODFadeRecordTest, ARecordIsOlderOnlyOnceMoreThanTheDurationPassed)
{
    CameraLODFadeRecord record(kCamera, 1, kMemDefault);
    SetManualTimeSinceStartupForTests(100.0);
    CameraLODFadeView view;
    ASSERT_TRUE(record.PrepareUpdate(&view));
    const struct
    {
        double now;
        float seconds;
        bool older;
    } cases[] = {
        {100.0, 0.5f, false},          {100.5, 0.5f, false}, {100.5001, 0.5f, true},
        {100.25, 0.0f, true},          {100.0, 0.0f, false}, {100.5001, NAN, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.now);
        SetManualTimeSinceStartupForTests(c.now);
        EXPECT_EQ(c.older, record.IsOlderThan(c.seconds));
    }
}

// The slots follow the manager's table: appended at the end (a full array
// doubles), the last moved into a removed one, cut back to the placeholder
// with values and capacity kept.
TEST_F(CameraLODFadeRecordTest, SlotsFollowTheManagersTable)
{
    CameraLODFadeRecord record(kCamera, 4, kMemDefault);
    EXPECT_EQ(4u, record.GetMasks().capacity());
    EXPECT_EQ(4u, record.GetFades().capacity());
    for (int i = 0; i < 4; ++i)
    {
        record.GetMasks()[i] = static_cast<uint8_t>(1 << i);
        record.GetFades()[i] = 0.25f * i;
    }
    record.AppendSlot();
    EXPECT_EQ(8u, record.GetMasks().capacity());
    EXPECT_EQ(8u, record.GetFades().capacity());
    EXPECT_EQ(0, record.GetMasks()[4]);
    EXPECT_EQ(0.0f, record.GetFades()[4]);
    record.GetMasks()[4] = 0x30;
    record.GetFades()[4] = 0.9f;

    record.RemoveSlot(1);  // slot 4 moves into slot 1
    EXPECT_EQ((std::vector<uint8_t>{1, 0x30, 4, 8}),
              std::vector<uint8_t>(record.GetMasks().begin(), record.GetMasks().end()));
    EXPECT_EQ((std::vector<float>{0.0f, 0.9f, 0.5f, 0.75f}),
              std::vector<float>(record.GetFades().begin(), record.GetFades().end()));
    record.RemoveSlot(3);  // the last: only shrinks
    EXPECT_EQ((std::vector<uint8_t>{1, 0x30, 4}),
              std::vector<uint8_t>(record.GetMasks().begin(), record.GetMasks().end()));
    EXPECT_EQ(3u, record.GetFades().size());

    record.ReserveSlots(20);
    EXPECT_EQ(20u, record.GetMasks().capacity());
    EXPECT_EQ(3u, record.GetMasks().size());
    record.ResetToPlaceholder();
    EXPECT_EQ(1u, record.GetMasks().size());
    EXPECT_EQ(1u, record.GetFades().size());
    EXPECT_EQ(1, record.GetMasks()[0]);
    EXPECT_EQ(0.0f, record.GetFades()[0]);
    const uint8_t* storage = record.GetMasks().data();
    record.AppendSlot();
    EXPECT_EQ(storage, record.GetMasks().data());
    EXPECT_EQ(20u, record.GetMasks().capacity());

    // A record of no slots at all gets its placeholder on a reset.
    CameraLODFadeRecord empty(kCamera, 0, kMemDefault);
    empty.ResetToPlaceholder();
    EXPECT_EQ(1u, empty.GetMasks().size());
    EXPECT_EQ(0, empty.GetMasks()[0]);
    EXPECT_EQ(0.0f, empty.GetFades()[0]);
}
}

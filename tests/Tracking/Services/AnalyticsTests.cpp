#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Services/Diagnostics.h"

using namespace VRIX;

namespace
{
double g_Now = 1.0e9;
int32_t g_Offset = 0;
double Clock()
{
    return g_Now;
}
int32_t Offset()
{
    return g_Offset;
}

// One decoded event of the byte stream.
struct Event
{
    int32_t number;
    uint32_t length;
    uint32_t relative;
    std::vector<uint8_t> payload;  // between the time and the end byte
};

std::vector<Event> Decode(const std::vector<uint8_t>& bytes)
{
    std::vector<Event> events;
    for (size_t at = 0; at + 6 <= bytes.size();)
    {
        const uint32_t header = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        Event event{static_cast<int32_t>(header >> 12), header & 0xFFF,
                    static_cast<uint32_t>((bytes[at + 3] << 8) | bytes[at + 4]), {}};
        if (event.length < 6 || at + event.length > bytes.size())
        {
            ADD_FAILURE() << "bad event at " << at;
            break;
        }
        EXPECT_EQ(bytes[at + event.length - 1], 0xFF);
        event.payload.assign(bytes.begin() + at + 5, bytes.begin() + at + event.length - 1);
        events.push_back(event);
        at += event.length;
    }
    return events;
}

void Collect(const uint8_t* bytes, uint64_t length, void* user)
{
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), bytes, bytes + length);
}
}

class Analytics : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDiagClockForTesting(&Clock, &Offset);
        g_Now = 1.0e9;
        g_Offset = 0;
        DiagRecorder& recorder = GetDiagRecorder();
        recorder.setSink(&Collect, &m_Sink);
        recorder.setActive(true);
        // A new file: the time mark back to 0.
        ASSERT_TRUE(DiagEventCatalogue::instance().prepareFile());
        recorder.flush();
        m_Sink.clear();
    }
    void TearDown() override
    {
        DiagRecorder& recorder = GetDiagRecorder();
        recorder.setActive(false);
        recorder.setSink(nullptr, nullptr);
        recorder.setThreshold(64 * 1024);
        recorder.clearRecords();
        recorder.flush();
        SetDiagClockForTesting(nullptr, nullptr);
    }
    std::vector<Event> Flushed()
    {
        GetDiagRecorder().flush();
        std::vector<Event> events = Decode(m_Sink);
        m_Sink.clear();
        return events;
    }
    std::vector<uint8_t> m_Sink;
};

TEST_F(Analytics, TimeMarksAnchorTheRelativeTimes)
{
    DiagParameter id{kDiagUInt16};
    id.value = 0x1234;
    g_Offset = 5 * 3600 + 30 * 60;
    ASSERT_TRUE(recordDiagEvent1(11, &id));  // first after start: a mark first
    g_Now += 10;
    ASSERT_TRUE(recordDiagEvent1(12, &id));  // 10 s on: 100 tenths, no mark
    g_Now += 3266.7;                          // 3276.7 s after the mark
    ASSERT_TRUE(recordDiagEvent0(20));
    std::vector<Event> events = Flushed();
    ASSERT_EQ(events.size(), 5u);  // the mark, three events, the flush event
    EXPECT_EQ(events[0].number, 0);
    const std::vector<uint8_t> mark = {0x3B, 0x9A, 0xCA, 0x00, 22};  // 1e9 s, +5:30 in quarter hours
    EXPECT_EQ(events[0].payload, mark);
    EXPECT_EQ(events[1].number, 11);
    EXPECT_EQ(events[1].relative, 0u);
    EXPECT_EQ(events[1].payload, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(events[1].length, 8u);
    EXPECT_EQ(events[2].relative, 100u);
    EXPECT_LE(events[3].relative, 32767u);
    EXPECT_EQ(events[4].number, 4095);

    // 3276.8 s or more after the mark, or a clock set back: a new mark first.
    g_Offset = -(3 * 3600 + 30 * 60);
    g_Now += 0.2;
    ASSERT_TRUE(recordDiagEvent0(20));
    g_Now -= 100;
    ASSERT_TRUE(recordDiagEvent0(20));
    events = Flushed();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].number, 0);
    EXPECT_EQ(events[0].payload.back(), 0xF2);  // -14
    EXPECT_EQ(events[2].number, 0);
    EXPECT_EQ(events[3].relative, 0u);
}

TEST_F(Analytics, UndeclaredOrMistypedEventsRecordNothing)
{
    DiagParameter a{kDiagUInt16}, b{kDiagUInt16};
    EXPECT_FALSE(recordDiagEvent2(11, &a, &b));  // declared with one parameter
    EXPECT_FALSE(recordDiagEvent0(999));
    DiagParameter text{kDiagString};
    EXPECT_FALSE(recordDiagEvent1(11, &text));
    EXPECT_TRUE(Flushed().empty());  // not even a time mark
    EXPECT_TRUE(GetDiagRecorder().records().empty());

    // Declared by a call, with every kind of value.
    const int32_t types[] = {kDiagInt8, kDiagFloat, kDiagDouble, kDiagString, kDiagRaw};
    ASSERT_TRUE(DiagEventCatalogue::instance().declare(300, types, 5));
    DiagParameter values[5] = {{kDiagInt8}, {kDiagFloat}, {kDiagDouble}, {kDiagString}, {kDiagRaw}};
    values[0].value = static_cast<uint32_t>(-2);
    const float f = 1.5f;
    std::memcpy(&values[1].value, &f, 4);
    values[2].number = 2.0;
    values[3].text = "a\tb";
    const uint8_t raw[2] = {7, 8};
    values[4].bytes = raw;
    values[4].byteCount = 2;
    KitVector<uint8_t> encoded;
    const DiagParameter* list[] = {&values[0], &values[1], &values[2], &values[3], &values[4]};
    ASSERT_TRUE(encodeDiagEvent(nullptr, encoded, 300, list, 5));
    const std::vector<Event> events = Decode(std::vector<uint8_t>(encoded.begin(), encoded.end()));
    ASSERT_EQ(events.size(), 1u);
    const std::vector<uint8_t> payload = {0xFE, 0x3F, 0xC0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 3, 'a', '?', 'b', 7, 8};
    EXPECT_EQ(events[0].payload, payload);
    EXPECT_TRUE(Flushed().empty());  // encoding records nothing
}

TEST_F(Analytics, WriterLimitsAndTheRecorderBuffer)
{
    DiagRecordWriter writer;
    EXPECT_FALSE(writer.begin(4096));
    ASSERT_TRUE(writer.begin(4095));
    std::vector<uint8_t> big(4088, 1);
    DiagParameter raw{kDiagRaw};
    raw.bytes = big.data();
    raw.byteCount = 4089 - 5;  // 5 + 4084 + end = 4090
    writer.appendParameter(raw);
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(writer.length(), 4090u);
    ASSERT_TRUE(writer.begin(1));
    raw.byteCount = 4090;  // 5 + 4090 + end = 4096: too long
    writer.appendParameter(raw);
    EXPECT_FALSE(writer.finish());

    // A full buffer goes to the sink, the flush event last; a recorder not
    // recording drops the bytes (the call still succeeds).
    DiagRecorder& recorder = GetDiagRecorder();
    recorder.setThreshold(64);
    DiagParameter id{kDiagUInt16};
    for (int i = 0; i < 20 && m_Sink.empty(); ++i)
        ASSERT_TRUE(recordDiagEvent1(26, &id));
    ASSERT_FALSE(m_Sink.empty());
    const std::vector<Event> events = Decode(m_Sink);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().number, 4095);
    m_Sink.clear();
    recorder.setActive(false);
    EXPECT_TRUE(recordDiagEvent1(26, &id));
    EXPECT_EQ(recorder.bufferedLength(), 0u);
    EXPECT_FALSE(DiagEventCatalogue::instance().prepareFile());
}

TEST_F(Analytics, AStartedFileBeginsWithAMarkThenTheStartEvent)
{
    g_Now = 5000;
    ASSERT_TRUE(recordDiagStartEvent());
    const std::vector<Event> events = Flushed();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].number, 0);
    EXPECT_EQ(events[1].number, 4094);
    EXPECT_EQ(DiagTimeMark(), 5000);
}

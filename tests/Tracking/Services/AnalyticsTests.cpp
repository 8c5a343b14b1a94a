// The diagnostics catalogue and records: documents loaded into a catalogue,
// the built-in catalogue against the kit's events, and the records as the
// log files hold them (read back with the tests' own reader).
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/KitXml.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/DiagCatalogueText.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/DiagnosticsTesting.h"
#include "tests/support/DiagLogReader.h"
#include "tests/support/DiagSession.h"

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

bool Load(DiagEventCatalogue& catalogue, const std::string& xml)
{
    TiXmlDocument* document = ParseXmlText(xml.data(), xml.size());
    if (document == nullptr)
        return false;
    const bool loaded = catalogue.load(*document);
    DeleteXmlDocument(&document);
    return loaded;
}
}

TEST(DiagCatalogue, DocumentsLoadOnceAndStopAtTheFirstBadEvent)
{
    struct Case
    {
        const char* events;
        bool loaded;
        uint64_t kept;
    };
    const Case cases[] = {
        // Types ignore case; an unknown type or a nameless parameter is skipped.
        {R"(<Event name="a" id="7"><Parameter name="p" type="int8"/><Parameter name="q" type="BYTE"/>
            <Parameter type="UINT16"/><Parameter name="r" type="raw"/></Event>)",
         true, 1},
        {R"(<Event name="a" id="4095"/><Event name="b" id="4096"/>)", false, 1},
        {R"(<Event name="a" id="-1"/>)", false, 0},
        {R"(<Event name="a" id="3"/><Event name="b" id="3"/><Event name="c" id="4"/>)", false, 1},
        {R"(<Event id="3"/>)", false, 0},
        {R"(<Event name="a" id=""/>)", false, 0},
    };
    for (const Case& c : cases)
    {
        DiagEventCatalogue catalogue;
        EXPECT_EQ(Load(catalogue, std::string("<VRIX-Analytics>") + c.events + "</VRIX-Analytics>"), c.loaded)
            << c.events;
        EXPECT_EQ(catalogue.size(), c.kept) << c.events;
    }
    DiagEventCatalogue catalogue;
    EXPECT_FALSE(Load(catalogue, "<Other><Event name=\"a\" id=\"1\"/></Other>"));
    // The root may sit below another element; the first one counts.
    ASSERT_TRUE(Load(catalogue, R"(<Wrap><VRIX-Analytics><Event name="a" id="7">
        <Parameter name="p" type="int8"/><Parameter name="q" type="BYTE"/><Parameter name="r" type="Raw"/>
        </Event></VRIX-Analytics></Wrap>)"));
    KitVector<uint8_t> types;
    ASSERT_TRUE(catalogue.parameterTypes(7, types));
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], kDiagInt8);
    EXPECT_EQ(types[1], kDiagRaw);
    // A loaded catalogue stays as it is.
    EXPECT_TRUE(Load(catalogue, R"(<VRIX-Analytics><Event name="b" id="8"/></VRIX-Analytics>)"));
    EXPECT_EQ(catalogue.size(), 1u);
    DiagParameter small{kDiagInt8}, raw{kDiagRaw};
    const DiagParameter* good[] = {&small, &raw};
    const DiagParameter* swapped[] = {&raw, &small};
    EXPECT_TRUE(catalogue.validate(7, good, 2));
    EXPECT_FALSE(catalogue.validate(7, swapped, 2));
    EXPECT_FALSE(catalogue.validate(7, good, 1));
    EXPECT_FALSE(catalogue.validate(8, nullptr, 0));
}

TEST(DiagCatalogue, TheBuiltInCatalogueDeclaresEveryKitEventWithItsTypes)
{
    // The program holds no plain text of it.
    const char* plain = "VRIX-Analytics";
    EXPECT_EQ(std::search(kDiagCatalogueText, kDiagCatalogueText + kDiagCatalogueTextLength, plain,
                          plain + std::strlen(plain)),
              kDiagCatalogueText + kDiagCatalogueTextLength);
    DiagEventCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadBuiltIn(kDiagCatalogueText, kDiagCatalogueTextLength));
    const char kCodes[] = {'\0', 'B', '\0', 'W', '\0', 'I'};
    uint64_t declared = 0;
    for (int32_t id = 1; id < 4096; ++id)
    {
        const char* expected = orvex::test::DiagKitEventTypes(id);
        KitVector<uint8_t> types;
        ASSERT_EQ(catalogue.parameterTypes(id, types), expected != nullptr) << id;
        if (expected == nullptr)
            continue;
        ++declared;
        std::string got;
        for (uint8_t type : types)
            got += type == kDiagString ? 'S' : type < 6 ? kCodes[type] : '?';
        EXPECT_EQ(got, expected) << id;
    }
    EXPECT_EQ(declared, catalogue.size());
    uint8_t damaged[64];
    std::memcpy(damaged, kDiagCatalogueText, sizeof damaged);
    EXPECT_FALSE(DiagEventCatalogue().loadBuiltIn(damaged, sizeof damaged));  // cut: not well-formed
}

TEST(DiagRecords, WriterLimits)
{
    DiagRecordWriter writer;
    EXPECT_FALSE(writer.begin(4096));
    ASSERT_TRUE(writer.begin(4095));
    std::vector<uint8_t> big(4095, 1);
    DiagParameter raw{kDiagRaw};
    raw.bytes = big.data();
    raw.byteCount = 4094 - 5;  // n = 4094 before the end marker: length 4095
    writer.appendParameter(raw);
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(writer.length(), 4095u);
    EXPECT_EQ((writer.bytes()[0] << 16 | writer.bytes()[1] << 8 | writer.bytes()[2]), (4095 << 12) | 4095);
    ASSERT_TRUE(writer.begin(1));
    raw.byteCount = 4095 - 5;  // n = 4095: refused
    writer.appendParameter(raw);
    EXPECT_FALSE(writer.finish());
}

class DiagRecordsInFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDiagClockForTesting(&Clock, &Offset);
        g_Now = 1.0e9;
        g_Offset = 5 * 3600 + 30 * 60;
        const uint8_t key[] = "test document key";
        PLSetPublicKey(0, key, sizeof key);
        m_Session = std::make_unique<orvex::test::DiagSession>();
        ASSERT_TRUE(m_Session->started());
    }
    void TearDown() override
    {
        m_Session.reset();
        PLSetPublicKey(0, nullptr, 0);
        SetDiagClockForTesting(nullptr, nullptr);
    }
    // Every record of the session's files, after a pause wrote the block.
    std::vector<orvex::test::DiagLogRecord> Written()
    {
        GetDiagRecorder().pause();
        std::vector<orvex::test::DiagLogRecord> records;
        for (const std::string& path : orvex::test::DiagLogFiles(m_Session->dataFolder()))
        {
            const orvex::test::DiagLogFile file = orvex::test::ReadDiagLog(path);
            EXPECT_TRUE(file.parsed) << path;
            records.insert(records.end(), file.records.begin(), file.records.end());
        }
        return records;
    }
    std::unique_ptr<orvex::test::DiagSession> m_Session;
};

TEST_F(DiagRecordsInFiles, TimeBasesAnchorTheRelativeTimes)
{
    DiagParameter id{kDiagUInt16};
    id.value = 0x1234;
    ASSERT_TRUE(recordDiagEvent1(11, &id));  // the first of the run: a time base first
    g_Now = 1.0e9 + 10;
    ASSERT_TRUE(recordDiagEvent1(12, &id));  // 100 tenths later, no time base
    g_Now = 1.0e9 + 3276.75;                  // still within 32767 tenths
    ASSERT_TRUE(recordDiagEvent0(20));
    g_Now = 1.0e9 + 3276.85;  // past 32768 tenths: a new time base first
    g_Offset = -(3 * 3600 + 30 * 60);
    ASSERT_TRUE(recordDiagEvent0(20));
    g_Now -= 100;  // a clock set back before that time base: a new one too
    ASSERT_TRUE(recordDiagEvent0(20));
    const std::vector<orvex::test::DiagLogRecord> records = Written();
    std::vector<int32_t> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    ASSERT_EQ(ids, (std::vector<int32_t>{0, 11, 12, 20, 0, 20, 0, 20, 4095}));
    EXPECT_EQ(records[0].relative, 0u);
    EXPECT_EQ(records[0].numbers, (std::vector<int64_t>{1000000000, 22}));  // +5:30 in quarter hours
    EXPECT_EQ(records[1].bytes, (std::vector<uint8_t>{0x00, 0xB0, 0x08, 0, 0, 0x12, 0x34, 0xFF}));
    EXPECT_EQ(records[2].relative, 100u);
    EXPECT_EQ(records[3].relative, 32767u);
    EXPECT_EQ(records[4].numbers[1], -14);
    EXPECT_EQ(records[5].relative, 0u);
    EXPECT_EQ(records[7].relative, 0u);
}

TEST_F(DiagRecordsInFiles, TextsAreCutAndControlBytesReplaced)
{
    const std::string longName(300, 'n');
    EXPECT_TRUE(DiagEvents::onCloudAnswer(3, 1, ("a\tb" + longName).c_str()));
    EXPECT_TRUE(DiagEvents::onCloudAnswer(3, 1, nullptr));
    // A trackable name keeps its first 32 characters.
    EXPECT_TRUE(DiagEvents::onTrackableAdded("", 1, 9, std::string(40, 'x').c_str()));
    const std::vector<orvex::test::DiagLogRecord> records = Written();
    ASSERT_EQ(records.size(), 5u);
    ASSERT_EQ(records[1].texts.size(), 1u);
    EXPECT_EQ(records[1].texts[0], "a?b" + longName.substr(0, 252));
    EXPECT_EQ(records[2].texts[0], "");
    EXPECT_EQ(records[3].texts[1], std::string(32, 'x'));
}

TEST_F(DiagRecordsInFiles, EncodingChecksWithoutRecording)
{
    DiagParameter tag{kDiagUInt16};
    tag.value = 0xBEEF;
    const DiagParameter* list[] = {&tag};
    KitVector<uint8_t> bytes;
    ASSERT_TRUE(encodeDiagEvent(nullptr, bytes, 4095, list, 1));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<uint8_t>{0xFF, 0xF0, 0x08, 0xFF, 0xFF, 0xBE, 0xEF, 0xFF}));  // no time base: 65535
    tag.type = kDiagInt16;
    EXPECT_FALSE(encodeDiagEvent(nullptr, bytes, 4095, list, 1));
    EXPECT_TRUE(Written().empty());  // no time base either
}

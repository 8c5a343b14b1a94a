/*
 * Runs recognition configuration documents through the message handlers and checks the parameter
 * sets that come out. A document can arrive as XML text, as a binary container or as a received
 * text that needs keys; small helpers wrap each form, and ProcessRecoDocument returns the one
 * configuration or null when the document is refused. The defaults take their address from a
 * process-wide setting at the moment they are made, so a test sets it before reading and clears it
 * afterwards. The keys for received documents are likewise in place only while an
 * InstalledRecoKeys object lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <vector>

#include "tests/support/ConfigDocumentFixtures.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/BinaryXml.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceHandlers.h"

using namespace VRIX;

namespace
{
// The document through the handler the factory makes for its stage: the
// first configuration, or null when the document is refused.
SmartPtr<CloudRecoConfig> ProcessRecoDocument(const ConfigDocument& document)
{
    // Done on each call, before the factory is used, so each test can run alone and in any order.
    InstallServiceMessageHandlers();
    ServiceMessageFactory factory;
    ConfigRecords records;
    if (!ProcessConfigDocument(factory, document, records))
        return nullptr;
    // This only records a failure and goes on, because gtest's ASSERT macros cannot be used in a
    // function that returns a value. The next line therefore has to guard against an empty list
    // itself.
    EXPECT_EQ(records.recognition.size(), 1u);
    return records.recognition.empty() ? nullptr : records.recognition[0];
}

SmartPtr<CloudRecoConfig> ReadRecoXml(const std::string& text)
{
    // The 8 picks the recognition configuration's handler and the 0 the plain text stage;
    // containers use stage 1 and received documents stage 2.
    return ProcessRecoDocument(orvex::test::Document(text, 8, 0));
}

SmartPtr<CloudRecoConfig> ReadRecoContainer(const std::vector<uint8_t>& bytes)
{
    return ProcessRecoDocument(orvex::test::Document(bytes.data(), bytes.size(), 8, 1));
}

std::vector<uint8_t> RecoContainer(const std::string& xml)
{
    std::vector<uint8_t> out = orvex::test::Container(xml, kRecoConfigSchema);
    // An empty result means the schema could not encode the XML, so the test's own input is at
    // fault and not the reader.
    EXPECT_FALSE(out.empty()) << xml;
    return out;
}

using orvex::test::InstalledRecoKeys;

// Clears the address setting whatever a test left in it.
struct AddressSettingGuard
{
    // Runs on every way out of the test, also when a failed ASSERT returns early.
    ~AddressSettingGuard() { SetRecoServiceAddress(nullptr); }
};
}

TEST(CloudRecoConfig, RecordsAreOwnedCopiesKeptByName)
{
    CloudRecoConfig* config = new CloudRecoConfig;
    // Takes the reference that ReleaseReference gives back at the end of the test.
    config->retain();
    EXPECT_EQ(config->typeName(), "CloudRecoConfig");

    RecoClientParameters record;
    // One record object is filled again for each name, so the sets stay distinct only if the
    // configuration copies what it is given.
    for (const char* name : {"b", "a", "c"})
    {
        record.name = name;
        record.imageSize = name[0];
        ASSERT_TRUE(config->setRecord(record));
    }
    record.name = "b";
    record.base = "second";
    record.timeout = 25;
    // A name already held is replaced and not added: the count stays at 3 and "b" now has the new
    // values.
    ASSERT_TRUE(config->setRecord(record));
    record.base = "changed after";
    EXPECT_EQ(config->recordCount(), 3u);
    // Points into the configuration, which keeps ownership, unlike the copy made below, which the
    // caller has to delete.
    const RecoClientParameters* b = config->record("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->base, "second");
    EXPECT_EQ(b->timeout, 25);
    EXPECT_EQ(config->record("d"), nullptr);
    EXPECT_EQ(config->record(nullptr), nullptr);

    // As a source: a new copy, or null for a name it does not hold.
    RecoConfigSource& source = *config;
    RecoClientParameters* copy = source.createRecoConfig("b");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, b);
    EXPECT_EQ(copy->base, "second");
    delete copy;
    // The source does not make up defaults for a name it lacks; falling back to them is left to
    // whoever asks.
    EXPECT_EQ(source.createRecoConfig("DEFAULT"), nullptr);
    ReleaseReference(config);  // frees the records (ASan reports a leak otherwise)
}

TEST(CloudRecoConfig, DefaultsCarryTheAddressSettingWhichStartsEmpty)
{
    AddressSettingGuard guard;
    RecoClientParameters record;
    // Wrong values go in first, to show that the defaults overwrite a used record and do not
    // merely fill in a fresh one.
    record.valid = 0;
    record.imageSize = 1;
    record.name = "other";
    makeDefaultRecoConfig(record);
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.name, "DEFAULT");
    EXPECT_TRUE(record.base.empty());
    EXPECT_EQ(record.featureThreshold, 20);
    EXPECT_FLOAT_EQ(record.featuresDropped, 0.3f);
    EXPECT_FLOAT_EQ(record.areaLost, 0.3f);
    EXPECT_FLOAT_EQ(record.fqeMeanScale, 0.8f);
    EXPECT_FLOAT_EQ(record.fqeVarianceScale, 0.8f);
    EXPECT_FLOAT_EQ(record.fqeMinFrameQuality, 0.75f);
    EXPECT_EQ(record.poorQualityTimeout, 30000);
    EXPECT_EQ(record.imageSize, 640);
    EXPECT_EQ(record.colorFormat, 0);
    EXPECT_FLOAT_EQ(record.compressionRatio, 0.7f);
    EXPECT_EQ(record.minPeriod, 500);
    EXPECT_EQ(record.maxPeriod, 100000);
    EXPECT_FLOAT_EQ(record.periodIncrement, 1.0f);
    EXPECT_EQ(record.timeout, 10000);

    SetRecoServiceAddress("https://reco.example.invalid/q");
    // The setting is read at each call: the same record gets the new address only when its
    // defaults are made again.
    makeDefaultRecoConfig(record);
    EXPECT_EQ(record.base, "https://reco.example.invalid/q");
}

namespace
{
// Each value differs from its default, for example 12 against 20 and 320 against 640, so an
// attribute that was not read would show. The two timeouts also differ, because the root's and the
// request's go to separate fields.
const char kFullDocument[] =
    "<VRIXRecoConfig version='2.5' timeout='4000'>"
    "<RecoService base='https://reco.example.invalid'/>"
    "<RecoClient>"
    "<SceneChangeParameters feature_threshold='12' features_dropped='0.5' area_lost='0.25'"
    " fqe_mean_scale='0.9' fqe_variance_scale='0.7' fqe_min_frame_quality='0.6' poor_quality_timeout='2000'/>"
    "<QueryImageParameters image_size='320' color_format='COLOR' compression_ratio='0.5'/>"
    "<RequestParameters min_period='100' max_period='9000' period_increment='1.5' timeout='800'/>"
    "</RecoClient></VRIXRecoConfig>";

void ExpectFullDocument(const SmartPtr<CloudRecoConfig>& config)
{
    // A failed ASSERT returns from this helper only, so the calling test goes on to its next
    // stage.
    ASSERT_NE(config, nullptr);
    EXPECT_FLOAT_EQ(config->version, 2.5f);
    EXPECT_EQ(config->timeout, 4000);
    ASSERT_EQ(config->recordCount(), 1u);
    EXPECT_TRUE(config->hasParameters("DEFAULT"));
    const RecoClientParameters* record = config->record("DEFAULT");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->valid, 1);
    EXPECT_EQ(record->base, "https://reco.example.invalid");
    EXPECT_EQ(record->featureThreshold, 12);
    EXPECT_FLOAT_EQ(record->featuresDropped, 0.5f);
    EXPECT_FLOAT_EQ(record->areaLost, 0.25f);
    EXPECT_FLOAT_EQ(record->fqeMeanScale, 0.9f);
    EXPECT_FLOAT_EQ(record->fqeVarianceScale, 0.7f);
    EXPECT_FLOAT_EQ(record->fqeMinFrameQuality, 0.6f);
    EXPECT_EQ(record->poorQualityTimeout, 2000);
    EXPECT_EQ(record->imageSize, 320);
    // COLOR is stored as 1, GRAYSCALE as 0.
    EXPECT_EQ(record->colorFormat, 1);
    EXPECT_FLOAT_EQ(record->compressionRatio, 0.5f);
    EXPECT_EQ(record->minPeriod, 100);
    EXPECT_EQ(record->maxPeriod, 9000);
    EXPECT_FLOAT_EQ(record->periodIncrement, 1.5f);
    EXPECT_EQ(record->timeout, 800);
}
}

TEST(CloudRecoConfig, TheDocumentFillsTheDefaultSetAtEveryStage)
{
    ExpectFullDocument(ReadRecoXml(kFullDocument));
    // Encodes the same text, so both forms have to give identical values.
    const std::vector<uint8_t> container = RecoContainer(kFullDocument);
    ExpectFullDocument(ReadRecoContainer(container));
    {
        // The keys are in place only inside this block; the received document after it is made in
        // the same way and has to be refused.
        InstalledRecoKeys keys;
        const std::string received =
            orvex::tools::ReceivedDocument(container, InstalledRecoKeys::CipherKey(), orvex::test::DocumentSigner());
        ASSERT_FALSE(received.empty());
        ExpectFullDocument(ProcessRecoDocument(orvex::test::Document(received, 8, 2)));
        // Another kind's road (DES, key 0) does not take it.
        EXPECT_EQ(ProcessRecoDocument(orvex::test::Document(received, 2, 2)), nullptr);
    }
    // Without the keys a received document is refused.
    const std::string unkeyed =
        orvex::tools::ReceivedDocument(container, InstalledRecoKeys::CipherKey(), orvex::test::DocumentSigner());
    EXPECT_EQ(ProcessRecoDocument(orvex::test::Document(unkeyed, 8, 2)), nullptr);

    // A root without children has no sets: the finder's lookup falls back
    // to the defaults. A service without "base" keeps the built-in address.
    const SmartPtr<CloudRecoConfig> bare = ReadRecoXml("<VRIXRecoConfig version='1' vendor='ignored'/>");
    // An attribute the root does not know, such as vendor, is ignored, whereas RecoService and
    // RecoClient refuse unknown ones. A missing timeout reads as 0.
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->recordCount(), 0u);
    EXPECT_FALSE(bare->hasParameters("DEFAULT"));
    EXPECT_EQ(bare->timeout, 0);
    // Has to come before the read, since the set takes its address while the document is being
    // processed.
    SetRecoServiceAddress("https://built-in.example.invalid/reco/");
    const SmartPtr<CloudRecoConfig> service =
        ReadRecoXml("<VRIXRecoConfig version='1'><RecoService/><RecoClient><QueryImageParameters color_format='GRAYSCALE'/>"
             "</RecoClient></VRIXRecoConfig>");
    // Cleared before the checks, so a failing ASSERT cannot leave the address behind for other
    // tests.
    SetRecoServiceAddress(nullptr);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->record("DEFAULT")->base, "https://built-in.example.invalid/reco/");
    EXPECT_EQ(service->record("DEFAULT")->colorFormat, 0);
}

// Numbers read as atoi and atof read them: what follows the number is
// ignored, no digits read 0, and integers past 32 bits stop at its limits.
TEST(CloudRecoConfig, NumbersReadAsTheirCLibraryFunctionsReadThem)
{
    const struct
    {
        const char* attributes;
        float version;
        int32_t timeout;
        int32_t minPeriod;
    } cases[] = {
        {"version='x' timeout='soon'", 0.0f, 0, 500},
        {"version='1.5abc' timeout=' 12ms'", 1.5f, 12, 500},
        {"version='1' timeout='4294967296'", 1.0f, INT32_MAX, 500},
        {"version='1' timeout='-99999999999'", 1.0f, INT32_MIN, 500},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        const SmartPtr<CloudRecoConfig> config =
            ReadRecoXml(std::string("<VRIXRecoConfig ") + c.attributes +
                 "><RecoService base='b'/><RecoClient><RequestParameters min_period=''/></RecoClient>"
                 "</VRIXRecoConfig>");
        ASSERT_NE(config, nullptr);
        EXPECT_FLOAT_EQ(config->version, c.version);
        // Values out of range stop at the limit and do not wrap: 4294967296 is 2^32, which would
        // become 0 in 32 bits, but reads as INT32_MAX. In ' 12ms' the leading space is skipped and
        // the letters end the number.
        EXPECT_EQ(config->timeout, c.timeout);
        // An attribute that is present but empty counts as a number without digits, so it replaces
        // the default of 500 with 0.
        EXPECT_EQ(config->record("DEFAULT")->minPeriod, 0);
    }
    // A real beyond single precision is infinite, not undefined.
    const SmartPtr<CloudRecoConfig> huge = ReadRecoXml(
        "<VRIXRecoConfig version='1e999'><RecoService/><RecoClient><SceneChangeParameters area_lost='-1e300'/>"
        "</RecoClient></VRIXRecoConfig>");
    ASSERT_NE(huge, nullptr);
    // 1e999 is already beyond a double, while -1e300 fits one and overflows only when narrowed to
    // float.
    EXPECT_TRUE(std::isinf(huge->version));
    EXPECT_TRUE(std::isinf(huge->record("DEFAULT")->areaLost));
}

TEST(CloudRecoConfig, DocumentsThatBreakTheFormAreRefusedWhole)
{
    // The rows cover a missing version, unknown elements and attributes, children where none may
    // be, a client ahead of its service and a colour format without a code. Attributes belong to
    // their element: image_size is fine under QueryImageParameters but refused under
    // RequestParameters.
    const char* const refused[] = {
        "",
        "not a document",
        "<Other version='1'/>",
        "<VRIXRecoConfig/>",
        "<VRIXRecoConfig timeout='5'><RecoService/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><Other/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient/><RecoService/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService base='a' port='1'/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService><Child/></RecoService></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService/><RecoClient mode='1'/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService/><RecoClient><Unknown/></RecoClient></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService/><RecoClient><RequestParameters image_size='1'/></RecoClient>"
        "</VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService/><RecoClient><RequestParameters><x/></RequestParameters>"
        "</RecoClient></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService/><RecoClient><QueryImageParameters color_format='RGB'/>"
        "</RecoClient></VRIXRecoConfig>",
    };
    for (const char* text : refused)
        EXPECT_EQ(ReadRecoXml(text), nullptr) << text;

    // Nesting past the reader's bound is refused before any of it is read.
    std::string deep = "<VRIXRecoConfig version='1'><RecoClient>";
    // The closing tags match the opening ones, so the text is well-formed XML, 402 levels deep.
    for (int i = 0; i < 400; ++i)
        deep += "<a>";
    for (int i = 0; i < 400; ++i)
        deep += "</a>";
    deep += "</RecoClient></VRIXRecoConfig>";
    EXPECT_EQ(ReadRecoXml(deep), nullptr);

    // Containers: too short, a marker wrong, an element-name code of 6 or
    // 254 (no name), an attribute-name code of 253 (no name), a value type 8.
    const std::vector<uint8_t> good = RecoContainer("<VRIXRecoConfig version='1'/>");
    // The unchanged container has to read first, so that each refusal below is down to the one
    // byte that was altered.
    ASSERT_NE(ReadRecoContainer(good), nullptr);
    // Ends after the first of the four bytes of the version's value.
    const std::vector<uint8_t> nine(good.begin(), good.begin() + 9);
    EXPECT_EQ(ReadRecoContainer(nine), nullptr);
    // Four marker bytes come first, then the root's element code at 4, its attribute count at 5,
    // the attribute's name code at 6 and its value type at 7.
    const size_t root = 4, attributeName = 6, valueType = 7;
    // Confirms the offsets, so a change in the encoder's layout stops the test here and does not
    // let it break unrelated bytes.
    ASSERT_EQ(good[root], kRecoElementRoot);
    ASSERT_EQ(good[attributeName], 0);  // "version"
    ASSERT_EQ(good[valueType], kValueFloat);
    const struct
    {
        size_t at;
        uint8_t value;
    } breaks[] = {{0, 0x24}, {good.size() - 1, 0x91}, {root, 6}, {root, 254}, {attributeName, 253}, {valueType, 8}};
    for (const auto& b : breaks)
    {
        std::vector<uint8_t> broken = good;
        broken[b.at] = b.value;
        EXPECT_EQ(ReadRecoContainer(broken), nullptr) << "byte " << b.at << " = " << int(b.value);
    }
}

// The last attribute's text ends at the zero that the children mark
// follows, so a zero byte before that is one of its bytes.
TEST(CloudRecoConfig, TheLastTextOfAnElementEndsAtTheZeroBeforeTheChildrenMark)
{
    // Put together by hand because XML text cannot hold a zero character. This opens the root with
    // one attribute, its version.
    std::vector<uint8_t> bytes = {0x23, 0xAF, 0x73, 0x34, kRecoElementRoot, 1, 0, kValueFloat};
    const float version = 3.0f;
    uint8_t raw[4];
    std::memcpy(raw, &version, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
    bytes.insert(bytes.end(), {kBinaryXmlChildrenMark, 1, kRecoElementService, 1, 1, kValueText});
    // Each character is stored XORed with a key for its position. A stored zero at position 1
    // therefore decodes to the key itself, which is why the expected text has that key between "h"
    // and "p".
    bytes.insert(bytes.end(), {static_cast<uint8_t>('h' ^ BinaryXmlScrambleKey(0)), 0,
                               static_cast<uint8_t>('p' ^ BinaryXmlScrambleKey(2)), 0});
    // The service has no children; the two end marks close it and then the root, and the closing
    // marker bytes follow.
    bytes.insert(bytes.end(), {kBinaryXmlChildrenMark, 0, kBinaryXmlEndMark, kBinaryXmlEndMark, 0x31, 0xA9, 0x4D, 0x90});
    const SmartPtr<CloudRecoConfig> config = ReadRecoContainer(bytes);
    ASSERT_NE(config, nullptr);
    EXPECT_FLOAT_EQ(config->version, 3.0f);
    ASSERT_NE(config->record("DEFAULT"), nullptr);
    const std::string expected = std::string("h") + static_cast<char>(BinaryXmlScrambleKey(1)) + "p";
    EXPECT_EQ(std::string(config->record("DEFAULT")->base.c_str()), expected);

    // Not the last attribute: the first zero ends it, and the rest is no
    // attribute.
    std::vector<uint8_t> two = bytes;
    // The root takes bytes 0 to 11 with the marker and version; the children mark, child count and
    // service code follow at 12, 13 and 14, which puts the service's attribute count at 15.
    two[15] = 2;  // the service's attribute count
    EXPECT_EQ(ReadRecoContainer(two), nullptr);
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"

using namespace VRIX;

namespace
{
SmartPtr<CloudRecoConfig> Read(const std::string& text)
{
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(text.size(), 16));
    if (!text.empty())
        std::memcpy(payload->data(), text.data(), text.size());
    return ReadCloudRecoDocument(*payload);
}

// Clears the address setting whatever a test left in it.
struct AddressSettingGuard
{
    ~AddressSettingGuard() { SetRecoServiceAddress(nullptr); }
};
}

TEST(CloudRecoConfig, RecordsAreOwnedCopiesKeptByName)
{
    CloudRecoConfig* config = new CloudRecoConfig;
    config->retain();
    EXPECT_EQ(config->typeName(), "CloudRecoConfig");

    RecoConfigRecord record;
    for (const char* name : {"b", "a", "c"})
    {
        record.name = name;
        record.imageSize = name[0];
        ASSERT_TRUE(config->setRecord(record));
    }
    record.name = "b";
    record.base = "second";
    record.timeout = 25;
    ASSERT_TRUE(config->setRecord(record));
    record.base = "changed after";
    EXPECT_EQ(config->recordCount(), 3u);
    const RecoConfigRecord* b = config->record("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->base, "second");
    EXPECT_EQ(b->timeout, 25);
    EXPECT_EQ(config->record("d"), nullptr);
    EXPECT_EQ(config->record(nullptr), nullptr);

    // As a source: a new copy, or null for a name it does not hold.
    RecoConfigSource& source = *config;
    RecoConfigRecord* copy = source.createRecoConfig("b");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, b);
    EXPECT_EQ(copy->base, "second");
    delete copy;
    EXPECT_EQ(source.createRecoConfig("DEFAULT"), nullptr);
    ReleaseReference(config);  // frees the records (ASan reports a leak otherwise)
}

TEST(CloudRecoConfig, DefaultsCarryTheAddressSettingWhichStartsEmpty)
{
    AddressSettingGuard guard;
    RecoConfigRecord record;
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
    makeDefaultRecoConfig(record);
    EXPECT_EQ(record.base, "https://reco.example.invalid/q");
}

TEST(CloudRecoConfig, TheDocumentFillsTheDefaultRecordSectionBySection)
{
    const SmartPtr<CloudRecoConfig> config = Read(
        "<VRIXRecoConfig version='2.5' timeout='4000' vendor='ignored'>"
        "<RecoService base='https://reco.example.invalid'/>"
        "<RecoClient>"
        "<SceneChangeParameters feature_threshold='12' features_dropped='0.5' area_lost='0.25'"
        " fqe_mean_scale='0.9' fqe_variance_scale='0.7' fqe_min_frame_quality='0.6' poor_quality_timeout='2000'/>"
        "<QueryImageParameters image_size='320' color_format='COLOR' compression_ratio='0.5'/>"
        "<RequestParameters min_period='100' max_period='9000' period_increment='1.5' timeout='800'/>"
        "<Unknown whatever='1'/>"
        "</RecoClient><Other/></VRIXRecoConfig>");
    ASSERT_NE(config, nullptr);
    EXPECT_FLOAT_EQ(config->version, 2.5f);
    EXPECT_EQ(config->timeout, 4000);
    ASSERT_EQ(config->recordCount(), 1u);
    const RecoConfigRecord* record = config->record("DEFAULT");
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
    EXPECT_EQ(record->colorFormat, 1);
    EXPECT_FLOAT_EQ(record->compressionRatio, 0.5f);
    EXPECT_EQ(record->minPeriod, 100);
    EXPECT_EQ(record->maxPeriod, 9000);
    EXPECT_FLOAT_EQ(record->periodIncrement, 1.5f);
    EXPECT_EQ(record->timeout, 800);

    // Without a service the client's parameters make a record the finder
    // refuses; a later service starts the record again from the defaults.
    const SmartPtr<CloudRecoConfig> clientOnly =
        Read("<VRIXRecoConfig version='1'><RecoClient><QueryImageParameters color_format='GRAYSCALE'"
             " image_size='200'/></RecoClient></VRIXRecoConfig>");
    ASSERT_NE(clientOnly, nullptr);
    ASSERT_NE(clientOnly->record("DEFAULT"), nullptr);
    EXPECT_EQ(clientOnly->record("DEFAULT")->valid, 0);
    EXPECT_EQ(clientOnly->record("DEFAULT")->imageSize, 200);
    const SmartPtr<CloudRecoConfig> serviceAfter =
        Read("<VRIXRecoConfig version='1'><RecoClient><QueryImageParameters image_size='200'/></RecoClient>"
             "<RecoService base='b'/></VRIXRecoConfig>");
    ASSERT_NE(serviceAfter, nullptr);
    EXPECT_EQ(serviceAfter->record("DEFAULT")->valid, 1);
    EXPECT_EQ(serviceAfter->record("DEFAULT")->imageSize, 640);
}

TEST(CloudRecoConfig, DocumentsThatBreakTheFormAreRefusedWhole)
{
    const char* const refused[] = {
        "",
        "not a document",
        "<Other version='1'/>",
        "<VRIXRecoConfig/>",
        "<VRIXRecoConfig timeout='5'><RecoService/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='x'/>",
        "<VRIXRecoConfig version='1.0abc'/>",
        "<VRIXRecoConfig version='1' timeout='soon'/>",
        "<VRIXRecoConfig version='1' timeout='4294967296'/>",
        "<VRIXRecoConfig version='1'><RecoService base='a' port='1'/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoService><Child/></RecoService></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient mode='1'/></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient><RequestParameters image_size='1'/></RecoClient></VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient><QueryImageParameters color_format='RGB'/></RecoClient>"
        "</VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient><RequestParameters timeout='2147483648'/></RecoClient>"
        "</VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient><SceneChangeParameters area_lost='1e999'/></RecoClient>"
        "</VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient><SceneChangeParameters area_lost='nan'/></RecoClient>"
        "</VRIXRecoConfig>",
        "<VRIXRecoConfig version='1'><RecoClient><RequestParameters min_period=''/></RecoClient>"
        "</VRIXRecoConfig>",
    };
    for (const char* text : refused)
        EXPECT_EQ(Read(text), nullptr) << text;

    // Nesting past the reader's bound is refused before any of it is read.
    std::string deep = "<VRIXRecoConfig version='1'><RecoClient>";
    for (int i = 0; i < 400; ++i)
        deep += "<a>";
    for (int i = 0; i < 400; ++i)
        deep += "</a>";
    deep += "</RecoClient></VRIXRecoConfig>";
    EXPECT_EQ(Read(deep), nullptr);
}

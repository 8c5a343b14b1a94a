#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/DeviceProfileDatabase.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/ConfigDocumentFixtures.h"
#include "tests/support/KitLogCapture.h"

using namespace VRIX;

namespace
{
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A database of the edge list's devices; each document names its record.
std::vector<orvex::tools::DatabaseRecord> Records()
{
    return {
        {"Samsung", "SM-G991B", "android11_12_13", Bytes("A")},
        {"Samsung", "SM-G991B", "android9_10", Bytes("B")},
        {"Apple", "iPhone7,2", "ios7", Bytes("C")},
        {"Apple", "iPhone7,2", "ios8", Bytes("D")},
        {"HTC", "HTC Desire", "android2", Bytes("E")},
        {"Default", "default", "ios8", Bytes("F")},
        {"Apple", "iPhone7,2", "ios", Bytes("G")},  // no version: never a candidate
    };
}

std::string Lookup(const std::vector<uint8_t>& file, const DeviceFacts& facts)
{
    uint64_t offset = 0, length = 0;
    if (!FindDeviceProfileRecord(file.data(), file.size(), facts, offset, length))
        return "-";
    return std::string(reinterpret_cast<const char*>(file.data() + offset), length);
}

DeviceFacts Facts(const char* manufacturer, const char* model, const char* osName, const char* osVersion)
{
    return DeviceFacts{KitString(manufacturer), KitString(model), KitString(osName), KitString(osVersion)};
}

void PutWord(std::vector<uint8_t>& file, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
}

TEST(DeviceProfileDatabase, LookupByManufacturerModelAndOsKey)
{
    const std::vector<uint8_t> file = orvex::tools::DeviceProfileDatabaseFile(Records(), orvex::test::DocumentSigner());
    ASSERT_FALSE(file.empty());
    const struct
    {
        DeviceFacts facts;
        const char* record;
    } cases[] = {
        {Facts("Samsung", "SM-G991B", "android", "12"), "A"},  // the first key's version 11
        {Facts("samsung", "sm-g991b", "Android", "13"), "A"},  // case ignored
        {Facts("Samsung", "SM-G991B", "android", "10"), "B"},
        {Facts("Samsung", "SM-G991B", "android", "8"), "-"},   // below every candidate
        {Facts("Apple", "iPhone7,2", "ios", "8"), "D"},        // exact
        {Facts("Apple", "iPhone7,2", "ios", "7"), "C"},
        {Facts("Apple", "iPhone7,2", "ios", "9"), "D"},
        {Facts("Apple", "iPhone7,2", "ios", "8.1"), "-"},      // no number
        {Facts("HTC", "HTC Desire", "android", "2"), "E"},     // spaces written "_"
        {Facts("Default", "default", "ios", "12"), "F"},
        {Facts("Apple", "iPhone7,2", "android", "8"), "-"},
        {Facts("Apple", "iPhone9,9", "ios", "8"), "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lookup(file, c.facts), c.record)
            << c.facts.manufacturer.c_str() << " " << c.facts.model.c_str() << " " << c.facts.osVersion.c_str();
}

// The table lies outside the signature: a count past the file refuses it,
// and a record naming bytes outside the data area or with an unterminated
// text is skipped.
TEST(DeviceProfileDatabase, TheTableIsCheckedAgainstTheFile)
{
    const std::vector<uint8_t> key = orvex::test::DocumentSigner().PublicKeyDer();
    const std::vector<uint8_t> good = orvex::tools::DeviceProfileDatabaseFile(Records(), orvex::test::DocumentSigner());
    ASSERT_TRUE(VerifyDeviceProfileFile(good.data(), good.size(), key.data(), key.size()));
    const DeviceFacts apple = Facts("Apple", "iPhone7,2", "ios", "8");
    const size_t record3 = 4 + 3 * 120;  // the ios8 record
    {
        std::vector<uint8_t> file = good;
        PutWord(file, 0, 0x01000000);  // a count the file cannot hold
        EXPECT_EQ(Lookup(file, apple), "-");
        EXPECT_FALSE(VerifyDeviceProfileFile(file.data(), file.size(), key.data(), key.size()));
        PutWord(file, 0, 0xFFFFFFFF);
        EXPECT_EQ(Lookup(file, apple), "-");
    }
    {
        std::vector<uint8_t> file = good;
        PutWord(file, record3 + 112, 0xFFFFFFF0);  // an offset past the data area
        EXPECT_EQ(Lookup(file, apple), "C");       // the ios7 record instead
        PutWord(file, record3 + 112, 3);
        PutWord(file, record3 + 116, 0xFFFFFFFF);  // a size past it
        EXPECT_EQ(Lookup(file, apple), "C");
    }
    {
        std::vector<uint8_t> file = good;
        std::memset(file.data() + record3 + 80, 'x', 32);  // an OS key without its terminator
        EXPECT_EQ(Lookup(file, apple), "C");
    }
    {
        std::vector<uint8_t> file = good;
        file[4 + 7 * 120 + 1] ^= 1;  // a document byte: the signature fails
        EXPECT_FALSE(VerifyDeviceProfileFile(file.data(), file.size(), key.data(), key.size()));
    }
    EXPECT_EQ(Lookup(std::vector<uint8_t>(3, 0), apple), "-");
}

// The shipped archive through the database source: the device's record as a
// verified document that the handlers read into its profile; a database
// signed with another key, or asked for another kind, gives nothing.
TEST(DeviceProfileDatabase, TheArchiveGivesTheDevicesDocument)
{
    InstallServiceHooks();
    const std::string xml =
        "<VRIXDeviceProfile version=\"3\"><DeviceParameters><Device name=\"iPhone7,2\" />"
        "</DeviceParameters></VRIXDeviceProfile>";
    std::vector<orvex::tools::DatabaseRecord> records = Records();
    records[3].document = orvex::test::Container(xml, kDeviceProfileSchema);
    const std::vector<uint8_t> archive = orvex::tools::DeviceProfileDatabaseArchive(
        orvex::tools::DeviceProfileDatabaseFile(records, orvex::test::DocumentSigner()));
    ASSERT_FALSE(archive.empty());

    orvex::test::InstalledDocumentKeys keys;
    DeviceProfileDatabase database(archive.data(), archive.size(), true);
    database.setDeviceFacts(Facts("Apple", "iPhone7,2", "iOS", "8"));
    KitVector<ConfigDocument> documents;
    EXPECT_EQ(database.loadDocuments(2, 1, documents), 1);
    ASSERT_EQ(database.loadDocuments(3, 1, documents), 0);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].kind, 1u);
    EXPECT_EQ(documents[0].stage, 1u);
    ServiceMessageFactory factory;
    ConfigRecords read;
    ASSERT_TRUE(ProcessConfigDocument(factory, documents[0], read));
    ASSERT_EQ(read.profiles.size(), 1u);
    EXPECT_EQ(read.profiles[0]->deviceName, "iPhone7,2");
    EXPECT_EQ(read.profiles[0]->version, 3.0f);

    // Another key signed it: nothing is looked up.
    const std::unique_ptr<orvex::tools::DataSetSigner> other = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> foreign =
        orvex::tools::DeviceProfileDatabaseArchive(orvex::tools::DeviceProfileDatabaseFile(records, *other));
    DeviceProfileDatabase refused(foreign.data(), foreign.size(), false);
    refused.setDeviceFacts(Facts("Apple", "iPhone7,2", "iOS", "8"));
    EXPECT_FALSE(refused.loaded());
    EXPECT_EQ(refused.loadDocuments(1, 1, documents), 1);
    // No archive at all, or an archive without "DP.bin".
    DeviceProfileDatabase empty(nullptr, 0, true);
    EXPECT_EQ(empty.loadDocuments(1, 1, documents), 1);
    const std::vector<uint8_t> unnamed = orvex::tools::ArchiveBytes({{"other.bin", {1, 2, 3}}});
    DeviceProfileDatabase wrong(unnamed.data(), unnamed.size(), true);
    EXPECT_EQ(wrong.loadDocuments(1, 1, documents), 1);
    EXPECT_EQ(documents.size(), 1u);
}

// A database given its file's name (the bundled one) says why it is not
// used, naming the file; one without a name (a test's, a download's) is
// refused silently as before.
TEST(DeviceProfileDatabase, ANamedDatabaseThatIsNotUsedSaysWhy)
{
    orvex::test::InstalledDocumentKeys keys;
    const std::unique_ptr<orvex::tools::DataSetSigner> other = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> foreign =
        orvex::tools::DeviceProfileDatabaseArchive(orvex::tools::DeviceProfileDatabaseFile(Records(), *other));
    const std::vector<uint8_t> unnamed = orvex::tools::ArchiveBytes({{"other.bin", {1, 2, 3}}});
    const std::vector<uint8_t> text = Bytes("no archive");
    const struct
    {
        const std::vector<uint8_t>* archive;
        const char* name;
        const char* said;  // null: nothing
    } cases[] = {
        {&foreign, "VRIX/DeviceProfiles.zip", "VRIX/DeviceProfiles.zip failed its signature check"},
        {&unnamed, "VRIX/DeviceProfiles.zip", "VRIX/DeviceProfiles.zip holds no DP.bin"},
        {&text, "VRIX/DeviceProfiles.zip", "VRIX/DeviceProfiles.zip is no archive that opens"},
        {&foreign, nullptr, nullptr},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.said != nullptr ? row.said : "unnamed");
        orvex::test::KitLogCapture log;
        DeviceProfileDatabase database(row.archive->data(), row.archive->size(), true, row.name);
        EXPECT_FALSE(database.loaded());
        std::vector<std::string> errors;
        for (const orvex::test::KitLogCapture::Line& line : log.Lines())
            if (line.level == kPLLogError)
                errors.push_back(line.text);
        ASSERT_EQ(errors.size(), row.said != nullptr ? 1u : 0u);
        if (row.said != nullptr)
        {
            EXPECT_NE(errors[0].find(std::string("The device profile database ") + row.said), std::string::npos)
                << errors[0];
        }
    }
}

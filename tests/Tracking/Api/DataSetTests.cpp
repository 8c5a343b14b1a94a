/*
 * Drives data sets from signed files on disk through loading, activation, change and destruction,
 * and checks the results by return value, log text and recorded event. A test writes a description
 * and a data file into the fixture's folder, loads them into a data set made by the object
 * tracker, and then reads back trackables, ids and the state of the fake implementation below. The
 * tracker and the managers are shared singletons, so each fixture test starts and ends with a
 * reset of the tracking API. The dataset key has to be installed before a signed pair can load.
 * Turning an answer of the fake off shows how a refusal from below travels up.
 */
#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Services/Diagnostics.h"
#include "tests/support/DiagSession.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;
using orvex::test::DataSetDescription;
using orvex::test::ImageTargetElement;

constexpr int32_t kAbsolute = 2;  // STORAGE_ABSOLUTE

// Sets up in a fixed order: reset, key, tracker, then diagnostics, and takes the parts down again
// from the diagnostics backwards. A failed ASSERT in SetUp skips the test body, but GoogleTest
// still calls TearDown, so TearDown has to cope with members that were never filled.
class KitDataSets : public ::testing::Test
{
protected:
    // Held by pointer so that the session can begin after the reset in SetUp and end before the
    // one in TearDown, instead of living exactly as long as the fixture.
    std::unique_ptr<orvex::test::DiagSession> m_Diagnostics;
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        m_Tracker = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
        ASSERT_NE(m_Tracker, nullptr);
        // Started after initTracker, so whatever making the tracker may record stays out of
        // Events(). The test that compares the whole event list depends on this.
        m_Diagnostics = std::make_unique<orvex::test::DiagSession>(orvex::test::DiagSession::Roomy(), false);
        ASSERT_TRUE(m_Diagnostics->started());
    }
    void TearDown() override
    {
        m_Diagnostics.reset();
        orvex::test::RemoveDataSetKey();
        orvex::test::ResetTrackingApi();
    }

    // The result is registered with the tracker. That matters because activating, deactivating and
    // destroying refuse a DataSetImpl that was constructed directly, as the foreign one in a later
    // test shows.
    DataSetImpl* NewDataSet() { return static_cast<DataSetImpl*>(m_Tracker->createDataSet()); }

    // The error and info lines logged while f runs.
    template<class F>
    std::vector<std::string> Logged(F&& f)
    {
        // Capturing lasts for the scope of this object, so the texts are copied into strings of
        // their own before the function returns.
        orvex::test::KitLogCapture capture;
        f();
        std::vector<std::string> lines;
        for (const auto& line : capture.Lines())
            lines.push_back(line.text);
        return lines;
    }

    // Matches a part of a single line. A test can therefore give just the constant piece of a
    // message, but a text that spans two logged lines is never found.
    static bool Has(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The numbered events recorded so far, with their first integer value.
    static std::vector<std::pair<int32_t, int64_t>> Events()
    {
        std::vector<std::pair<int32_t, int64_t>> events;
        for (const DiagRecord& record : GetDiagRecorder().records())
        {
            // Stays -1 for an event without a number, as event 5 does in the tracker's event test.
            // Since the loop asks for first < 0, a negative number does not end the search: the
            // values -3 and 8 would give 8.
            int64_t first = -1;
            for (const DiagValue& value : record.values)
                if (value.type != kDiagString && first < 0)
                    first = value.value;
            events.emplace_back(record.id, first);
        }
        return events;
    }

    // A dataset loaded from n image targets (the ids say nothing here).
    DataSetImpl* LoadedWith(const std::string& name, const std::string& elements)
    {
        DataSetImpl* dataSet = NewDataSet();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
        // function that returns a value. After a failed load the caller still gets the data set,
        // just without its targets.
        EXPECT_TRUE(dataSet->load(m_Folder.writeSigned(name, elements).c_str(), kAbsolute));
        return dataSet;
    }

    // Numbers the names from zero, so Images("t", 100) gives t0 to t99. A multi target written
    // after them can name its parts by the same rule.
    static std::string Images(const std::string& prefix, int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += ImageTargetElement(prefix + std::to_string(i));
        return text;
    }

    orvex::test::SignedDataSetFolder m_Folder;
    ObjectTracker* m_Tracker = nullptr;
};

// The data file beside a description: only the file name's extension is
// replaced, and a name without one gains ".dat".
TEST(KitDataSetFiles, TheDataFileReplacesOnlyTheFileNamesExtension)
{
    // The second row has a dot in its folder name. Cutting at the last dot of the whole path would
    // turn it into "/data/v1.dat". The fourth row has two dots in the file name and loses only
    // what follows the last one.
    const struct
    {
        const char* description;
        const char* dataFile;
    } cases[] = {{"/data/set.xml", "/data/set.dat"},
                 {"/data/v1.2/target", "/data/v1.2/target.dat"},
                 {"target", "target.dat"},
                 {"/data/v1.2/set.v3.xml", "/data/v1.2/set.v3.dat"}};
    for (const auto& c : cases)
    {
        const StoragePath dataFile = DataFileOf(StoragePath(c.description, kStorageFull));
        EXPECT_STREQ(dataFile.path().c_str(), c.dataFile) << c.description;
        // The data file has to be looked for in the same storage as its description, so the
        // storage type is carried over to the new path.
        EXPECT_EQ(dataFile.getStorageType(), kStorageFull);
    }
}

TEST_F(KitDataSets, ASignedPairLoadsItsTrackablesWithConsecutiveIds)
{
    // Seven known targets are written and four are listed: left and right become the parts of the
    // box, and the element of an unknown kind is passed over without failing the load.
    const std::string elements = ImageTargetElement("poster", 2) + ImageTargetElement("left") +
                                 ImageTargetElement("right") +
                                 "    <MultiTarget name=\"box\">\n      <Part name=\"left\" translation=\"1 0 0\"/>\n"
                                 "      <Part name=\"right\"/>\n    </MultiTarget>\n"
                                 "    <CylinderTarget name=\"can\" sideLength=\"2\" topDiameter=\"1\" "
                                 "bottomDiameter=\"1\"/>\n    <ObjectTarget name=\"toy\" size=\"1 2 3\"/>\n"
                                 "    <Unknown name=\"skipped\"/>\n";
    const std::string a = m_Folder.writeSigned("a", elements);
    EXPECT_TRUE(DataSet::exists(a.c_str(), kAbsolute));
    // The same path that was just found is refused for a storage type of 3, so the type is checked
    // as well as the file.
    EXPECT_FALSE(DataSet::exists(a.c_str(), 3));
    EXPECT_FALSE(DataSet::exists(nullptr, kAbsolute));
    // A null data argument writes the description alone, which makes a pair that is incomplete on
    // disk.
    const std::string lonely = m_Folder.write("lonely", DataSetDescription(""), nullptr);
    EXPECT_FALSE(DataSet::exists(lonely.c_str(), kAbsolute));  // no lonely.dat

    DataSetImpl* dataSet = NewDataSet();
    ASSERT_TRUE(dataSet->load(a.c_str(), kAbsolute));
    EXPECT_TRUE(dataSet->isLoadedFromFile());
    EXPECT_FALSE(dataSet->isInModify());
    ASSERT_EQ(dataSet->getNumTrackables(), 4);  // poster, box (its parts inside), can, toy
    // The casts rely on position: listed trackables keep the order of the file, with the image
    // targets that became parts left out.
    auto* poster = static_cast<ImageTargetLive*>(dataSet->getTrackable(0));
    auto* box = static_cast<MultiTargetLive*>(dataSet->getTrackable(1));
    EXPECT_STREQ(poster->getName(), "poster");
    // A target loaded from a file reports origin 1. The one made from a source in
    // TrackablesMadeAtRunTime reports 3.
    EXPECT_EQ(poster->origin(), 1);
    ASSERT_EQ(poster->getNumVirtualButtons(), 2);
    // Target, its buttons, the next target; a multi target before its parts.
    const int32_t first = poster->getId();
    // Ids are compared as distances from the first one, so the test does not depend on where the
    // numbering starts. Poster takes +0, its buttons +1 and +2, the box +3, its parts +4 and +5,
    // the can +6 and the toy +7: eight ids for four listed trackables.
    EXPECT_EQ(poster->getVirtualButton(0)->getId(), first + 1);
    EXPECT_EQ(poster->getVirtualButton(1)->getId(), first + 2);
    EXPECT_EQ(box->getId(), first + 3);
    ASSERT_EQ(box->getNumParts(), 2);
    EXPECT_STREQ(box->getPart(0)->getName(), "left");
    EXPECT_EQ(box->getPart(0)->getId(), first + 4);
    EXPECT_EQ(box->getPart(1)->getId(), first + 5);
    Matrix34F offset{};
    ASSERT_TRUE(box->getPartOffset(0, offset));
    // The 3x4 matrix is stored by rows, so element 3 ends the first row and holds the x
    // translation, the 1 of "1 0 0".
    EXPECT_EQ(offset.data[3], 1.0f);
    EXPECT_EQ(dataSet->getTrackable(2)->getId(), first + 6);
    EXPECT_EQ(dataSet->getTrackable(3)->getId(), first + 7);
    EXPECT_TRUE(dataSet->getTrackable(2)->isOfType(CylinderTarget::getClassType()));
    EXPECT_TRUE(dataSet->getTrackable(3)->isOfType(ObjectTarget::getClassType()));
    // With four trackables the valid indexes are 0 to 3. One past the end and a negative index
    // both give null.
    EXPECT_EQ(dataSet->getTrackable(4), nullptr);
    EXPECT_EQ(dataSet->getTrackable(-1), nullptr);
    EXPECT_STREQ(dataSet->implementation()->loadedPath().c_str(), a.c_str());
    EXPECT_EQ(dataSet->implementation()->loadedStorageType(), kAbsolute);
    ASSERT_FALSE(Events().empty());
    // A successful load records event 25 with the data set's id as its number. The cast to int64_t
    // gives the pair the same type as the ones Events() returns.
    EXPECT_EQ(Events().back(), std::make_pair(25, int64_t(dataSet->id())));

    // A second load is refused and keeps the first.
    const auto lines = Logged([&] { EXPECT_FALSE(dataSet->load(a.c_str(), kAbsolute)); });
    EXPECT_TRUE(Has(lines, "Failed to load the dataset because the dataset has already been loaded."));
    EXPECT_EQ(dataSet->getNumTrackables(), 4);
}

// A target element "poster" with one size attribute.
std::string Sized(const char* element, const char* attribute, const char* value)
{
    // The value is pasted in unchecked, which lets the cases below write sizes that the loader has
    // to refuse, such as "1 -2 3" for an ObjectTarget.
    return std::string("    <") + element + " name=\"poster\" " + attribute + "=\"" + value + "\"/>\n";
}

std::string Many(int count)
{
    std::string elements;
    for (int i = 0; i < count; ++i)
        elements += ImageTargetElement("t" + std::to_string(i));
    return elements;
}

// Each row of the table makes one pair of files with one reason for refusal. After the refusal the
// same data set has to be as good as new, which is shown by loading a correct pair into it.
TEST_F(KitDataSets, FilesThatFailTheCheckNeverReachTheImplementation)
{
    const std::string elements = ImageTargetElement("poster");
    // Both damaged files differ from a good one by a single flipped bit and keep its length, one
    // in the last byte and one near the front. A check of the size alone would let them through.
    std::vector<uint8_t> badTrailer = orvex::test::SignedDataFile();
    badTrailer.back() ^= 0x01;
    std::vector<uint8_t> badArchive = orvex::test::SignedDataFile();
    badArchive[10] ^= 0x40;
    const std::vector<uint8_t> tooShort(255, 7);
    const std::vector<uint8_t> good = orvex::test::SignedDataFile({}, elements);
    struct Case
    {
        const char* name;
        std::string description;
        // Points at the vectors above, which must outlive the table. Rows that need the same bytes
        // share one vector.
        const std::vector<uint8_t>* data;
        const char* text;  // %s: the data file, %d: the description
    };
    const char* signature = "failed its signature check and may be damaged or tampered with. Please download";
    // The first three rows break the data file; the rest use the good one and break the
    // description. Four of those name a data file that is not the description's own neighbour:
    // another name, a parent folder, and a subfolder with either slash. "1e39" is beyond the
    // largest float, about 3.4e38, so it reads as infinite. 1001 targets is one over the limit of
    // 1000, and 3 << 20 spaces are 3145728 bytes against a limit of 2097152.
    const Case cases[] = {
        {"trailer", DataSetDescription(elements), &badTrailer, signature},
        {"archive", DataSetDescription(elements), &badArchive, signature},
        {"short", DataSetDescription(elements), &tooShort, signature},
        {"other", DataSetDescription(elements, "b.dat"), &good, "Failed to load dataset '"},
        {"up", DataSetDescription(elements, "../up.dat"), &good, "Failed to load dataset '"},
        {"folder", DataSetDescription(elements, "sub/folder.dat"), &good, "Failed to load dataset '"},
        {"back", DataSetDescription(elements, "sub\\back.dat"), &good, "Failed to load dataset '"},
        // Descriptions refused before anything is built (or the data file
        // read): sizes that are not positive numbers, too many targets, too
        // many bytes.
        {"negative", DataSetDescription(Sized("ImageTarget", "size", "-0.2 -0.15")), &good,
         "the size of target 'poster' is '-0.2 -0.15'; sizes must be positive."},
        {"infinite", DataSetDescription(Sized("ImageTarget", "size", "1e39 1e39")), &good,
         "the size of target 'poster' is '1e39 1e39'"},
        {"zero", DataSetDescription(Sized("ImageTarget", "size", "0 1")), &good, "sizes must be positive"},
        {"not a number", DataSetDescription(Sized("ImageTarget", "size", "nan 1")), &good, "sizes must be positive"},
        {"object", DataSetDescription(Sized("ObjectTarget", "size", "1 -2 3")), &good, "the size of target 'poster'"},
        {"cylinder", DataSetDescription(Sized("CylinderTarget", "sideLength", "0")), &good,
         "the sideLength of target 'poster' is '0'"},
        {"many", DataSetDescription(Many(1001)), &good, "it names more than 1000 targets."},
        {"long", DataSetDescription(elements + std::string(3u << 20, ' ')), &good,
         "the description is longer than 2097152 bytes."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_Folder.write(c.name, c.description, c.data);
        DataSetImpl* dataSet = NewDataSet();
        const auto lines = Logged([&] { EXPECT_FALSE(dataSet->load(path.c_str(), kAbsolute)); });
        EXPECT_TRUE(Has(lines, c.text));
        // Compares pointers, not texts. It picks out the three rows that were given the variable
        // signature itself, whose message also has to name the damaged data file; a row with an
        // equal literal of its own might not match.
        if (c.text == signature)
        {
            EXPECT_TRUE(Has(lines, m_Folder.path(std::string(c.name) + ".dat")));
        }
        // The implementation keeps the path it was last asked to load, so an empty path proves
        // that the refusal came before the call.
        EXPECT_TRUE(dataSet->implementation()->loadedPath().empty());  // never asked
        EXPECT_FALSE(dataSet->isLoadedFromFile());
        EXPECT_EQ(dataSet->getNumTrackables(), 0);
        // A refusal must not leave the modify bracket open, because the tracker will not activate
        // a data set that is being modified.
        EXPECT_FALSE(dataSet->isInModify());
        // Nothing was kept: the dataset still loads a good pair.
        EXPECT_TRUE(dataSet->load(m_Folder.writeSigned(std::string(c.name) + "-good", elements).c_str(), kAbsolute));
    }
    // The data file's own name is allowed.
    DataSetImpl* named = NewDataSet();
    EXPECT_TRUE(named->load(m_Folder.write("named", DataSetDescription(elements, "named.dat"), &good).c_str(),
                            kAbsolute));

    // Without the dataset key every signed load fails.
    orvex::test::RemoveDataSetKey();
    // The pair written here is correctly signed, yet it fails with the same text as a damaged one.
    // The removal has to stay at the end of the test, since the loads before it need the key.
    DataSetImpl* keyless = NewDataSet();
    const auto lines = Logged([&] { EXPECT_FALSE(keyless->load(m_Folder.writeSigned("k", elements).c_str(), kAbsolute)); });
    EXPECT_TRUE(Has(lines, signature));
}

// A storage whose data files promise more bytes than they give.
class ShortReadStorage : public Storage
{
public:
    // Claims 4096 bytes but hands out at most 100. Its other answers all report success, so a
    // reader can notice the shortfall only by comparing the count that read returns with the count
    // it asked for.
    class ShortFile : public KitInputFile
    {
    public:
        bool close() override { return true; }
        uint64_t size() override { return 4096; }
        bool seek(uint64_t offset) override { return offset <= 4096; }
        uint64_t tell() override { return m_Given; }
        uint64_t read(void* buffer, uint64_t count) override
        {
            // The first read gives 100 bytes if at least 100 were asked for, and later ones give
            // none. A request for 4096 gets 100, and a first request for 50 gets 0. The result is
            // never more than count, so memset stays inside the caller's buffer.
            const uint64_t n = m_Given == 0 && count >= 100 ? 100 : 0;
            std::memset(buffer, 7, static_cast<size_t>(n));
            m_Given += n;
            return n;
        }
        StoragePath name() override { return StoragePath("short", kStorageFull); }
        bool isValid() override { return true; }
        // Never reports the end, so a loop that waits for it instead of checking the returned
        // counts would not finish.
        bool isEOF() override { return false; }

    private:
        uint64_t m_Given = 0;
    };
    KitString name() override { return KitString("short reads"); }
    KitInputFile* openFile(const StoragePath& path, uint32_t) override
    {
        KitString extension;
        path.getExtension(extension);
        // Answers for data files only. The description is refused here and so has to come from the
        // real file that the test writes.
        return extension.equals("dat") ? new ShortFile() : nullptr;
    }
};

TEST_F(KitDataSets, ADataFileThatReadsShortIsRefused)
{
    ShortReadStorage storage;
    // The manager is given the address of a local object, so it has to be unregistered before the
    // test returns. That is why it is removed right after the load, with no ASSERT in between that
    // could leave early.
    StorageManager::instance().registerStorage(&storage);
    // No data file is written, so the bytes for short.dat can come only from the storage above.
    const std::string path = m_Folder.write("short", DataSetDescription(ImageTargetElement("poster")), nullptr);
    DataSetImpl* dataSet = NewDataSet();
    const auto lines = Logged([&] { EXPECT_FALSE(dataSet->load(path.c_str(), kAbsolute)); });
    StorageManager::instance().unregisterStorage(&storage);
    EXPECT_TRUE(Has(lines, "Failed reading resources file " + m_Folder.path("short.dat")));
    EXPECT_TRUE(dataSet->implementation()->loadedPath().empty());
    EXPECT_FALSE(dataSet->isLoadedFromFile());
}

// A data file that is absent is treated differently from a bad one: the kit's own check lets the
// load go on, and the refusal comes from the implementation. The recorded path shows this, where
// it stays empty for a file that fails the check.
TEST_F(KitDataSets, AMissingDataFileReachesTheImplementationWhichFails)
{
    const std::string path = m_Folder.write("nodata", DataSetDescription(ImageTargetElement("poster")), nullptr);
    DataSetImpl* dataSet = NewDataSet();
    const auto lines = Logged([&] { EXPECT_FALSE(dataSet->load(path.c_str(), kAbsolute)); });
    EXPECT_TRUE(Has(lines, "Failed to load dataset '" + path + "'."));
    EXPECT_STREQ(dataSet->implementation()->loadedPath().c_str(), path.c_str());  // it was asked
    EXPECT_EQ(dataSet->getNumTrackables(), 0);

    // The call's own checks.
    const auto calls = Logged([&] {
        EXPECT_FALSE(dataSet->load(nullptr, kAbsolute));
        EXPECT_FALSE(dataSet->load(path.c_str(), 3));
    });
    EXPECT_TRUE(Has(calls, "Failed to load data set - invalid path."));
    EXPECT_TRUE(Has(calls, "Failed to load data set '" + path + "' - invalid storage type."));
}

TEST_F(KitDataSets, ChangesWhileActiveAndTheLoadedDataSetsRules)
{
    DataSetImpl* dataSet = LoadedWith("a", ImageTargetElement("left") + ImageTargetElement("right") +
                                               ImageTargetElement("poster") +
                                               "    <MultiTarget name=\"box\"><Part name=\"left\"/>"
                                               "<Part name=\"right\"/></MultiTarget>\n");
    // Four targets were written, but left and right became parts of the box.
    ASSERT_EQ(dataSet->getNumTrackables(), 2);  // poster, box
    Trackable* poster = dataSet->getTrackable(0);
    Trackable* box = dataSet->getTrackable(1);

    ASSERT_TRUE(m_Tracker->activateDataSet(dataSet));
    EXPECT_TRUE(dataSet->isActive());
    // The refusal is silent, so the log has to be empty as well as the result false.
    EXPECT_TRUE(Logged([&] { EXPECT_FALSE(dataSet->beginModify()); }).empty());
    const auto active = Logged([&] {
        EXPECT_FALSE(dataSet->load("x.xml", kAbsolute));
        EXPECT_EQ(dataSet->createMultiTarget("m"), nullptr);
        EXPECT_FALSE(dataSet->destroy(box));
        EXPECT_FALSE(m_Tracker->destroyDataSet(dataSet));
    });
    // Four calls are refused and two lines are logged. The exact count is what proves that the
    // other two calls are quiet.
    ASSERT_EQ(active.size(), 2u);  // load and destroyDataSet say nothing
    EXPECT_TRUE(Has(active, "Failed to create MultiTarget because the dataset is  currently active."));
    EXPECT_TRUE(Has(active, "Failed to destroy the Trackable because the dataset is  currently active."));
    EXPECT_EQ(dataSet->getNumTrackables(), 2);
    // Needed before the second half: the rules for a loaded data set can be seen only once
    // activity is no longer the reason for refusing.
    ASSERT_TRUE(m_Tracker->deactivateDataSet(dataSet));

    // A loaded dataset: its image target stays (two lines), its multi target
    // goes, a new multi target may still be built from its parts.
    const auto refused = Logged([&] { EXPECT_FALSE(dataSet->destroy(poster)); });
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_TRUE(Has(refused, "Failed to destroy a Trackable because this dataset contains trackables loaded from a "
                             "dataset file."));
    EXPECT_TRUE(Has(refused, "Failed to destroy Trackable 'poster'."));
    EXPECT_TRUE(dataSet->destroy(box));
    // Down from two to one: left and right do not return to the list when the multi target that
    // took them is destroyed.
    EXPECT_EQ(dataSet->getNumTrackables(), 1);
    MultiTarget* made = dataSet->createMultiTarget("again");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dataSet->getTrackable(1), made);
    const ImageTargets::TrackableSourceImpl source("user", 1, 1);
    // The const_cast is needed because the public source takes a pointer to a non-const
    // implementation.
    const TrackableSource publicSource(const_cast<ImageTargets::TrackableSourceImpl*>(&source), 3);
    // A valid trackable that belongs to another data set. Destroying checks that the target is one
    // of its own, so this one is refused.
    Trackable* elsewhere = NewDataSet()->createMultiTarget("elsewhere");
    const auto loaded = Logged([&] {
        EXPECT_EQ(dataSet->createTrackable(&publicSource), nullptr);
        EXPECT_FALSE(dataSet->destroy(elsewhere));
    });
    EXPECT_TRUE(Has(loaded, "Failed to create Trackable because this dataset contains Trackables loaded from a "
                            "dataset file."));
    EXPECT_TRUE(Has(loaded, "Failed to destory Trackable because the target is invalid."));
    EXPECT_FALSE(dataSet->isInModify());
}

TEST_F(KitDataSets, TrackablesMadeAtRunTime)
{
    // Never loaded from a file, which is what permits createTrackable here; the loaded data set in
    // the previous test refuses the same kind of source.
    DataSetImpl* dataSet = NewDataSet();
    const ImageTargets::TrackableSourceImpl source("user", 2, 1);
    const TrackableSource publicSource(const_cast<ImageTargets::TrackableSourceImpl*>(&source), 3);
    Trackable* made = nullptr;
    const auto lines = Logged([&] {
        EXPECT_EQ(dataSet->createTrackable(nullptr), nullptr);
        EXPECT_EQ(dataSet->createMultiTarget(nullptr), nullptr);
        made = dataSet->createTrackable(&publicSource);
    });
    EXPECT_TRUE(Has(lines, "Failed to create Trackable because the name is invalid."));
    EXPECT_TRUE(Has(lines, "Failed to create MultiTarget because the name is invalid."));
    EXPECT_TRUE(Has(lines, "Successfully created ImageTarget."));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->getName(), "user");
    EXPECT_EQ(static_cast<ImageTargetLive*>(made)->origin(), 3);
    // Makes the fake implementation refuse. The call has to report that, return null and still
    // close the modify bracket, which the check of isInModify confirms.
    dataSet->implementation()->answers.createTrackable = false;
    EXPECT_TRUE(Has(Logged([&] { EXPECT_EQ(dataSet->createTrackable(&publicSource), nullptr); }),
                    "Failed to create Trackable."));
    EXPECT_FALSE(dataSet->isInModify());
    // Made at run time: destroyed like any other.
    EXPECT_TRUE(dataSet->destroy(made));
    EXPECT_EQ(dataSet->getNumTrackables(), 0);
    dataSet->implementation()->setFull(true);
    EXPECT_TRUE(dataSet->hasReachedTrackableLimit());
    // A data set constructed directly, without the tracker, has to answer too: it is not active,
    // it reports its limit as reached and it makes nothing.
    EXPECT_FALSE(DataSetImpl().isActive());
    EXPECT_TRUE(DataSetImpl().hasReachedTrackableLimit());
    EXPECT_EQ(DataSetImpl().createMultiTarget("x"), nullptr);
}

// ---- the object tracker -----------------------------------------------------------------------------------

TEST_F(KitDataSets, TheTargetLimitCountsAMultiTargetsParts)
{
    // Exactly 100 targets are allowed; the single one on top would make 101.
    DataSetImpl* hundred = LoadedWith("hundred", Images("t", 100));
    DataSetImpl* one = LoadedWith("one", Images("o", 1));
    ASSERT_EQ(hundred->getNumTrackables(), 100);
    ASSERT_TRUE(m_Tracker->activateDataSet(hundred));
    const auto lines = Logged([&] { EXPECT_FALSE(m_Tracker->activateDataSet(one)); });
    EXPECT_TRUE(Has(lines, "ObjectTracker: Failed to activate dataset because the total number of active targets "
                           "exceeds 100 targets."));
    EXPECT_FALSE(one->isActive());
    // The refused data set must not keep a count from the attempt, or it would later pass for an
    // active one.
    EXPECT_EQ(one->activeCount(), 0);
    ASSERT_TRUE(m_Tracker->deactivateDataSet(hundred));

    // A multi target of 6 parts counts 6: with 94 more, 100; one more is refused.
    std::string six = Images("p", 6) + "    <MultiTarget name=\"m\">";
    for (int i = 0; i < 6; ++i)
        six += "<Part name=\"p" + std::to_string(i) + "\"/>";
    DataSetImpl* multi = LoadedWith("six", six + "</MultiTarget>\n");
    DataSetImpl* ninetyFour = LoadedWith("ninetyfour", Images("n", 94));
    // One trackable is listed, but the limit counts its six parts: 6 + 94 = 100 is accepted and
    // one more is refused. Counting listed trackables would give 1 + 94 + 1 = 96 and let the last
    // one in.
    ASSERT_EQ(multi->getNumTrackables(), 1);
    ASSERT_TRUE(m_Tracker->activateDataSet(multi));
    ASSERT_TRUE(m_Tracker->activateDataSet(ninetyFour));
    EXPECT_FALSE(m_Tracker->activateDataSet(one));
    EXPECT_EQ(m_Tracker->getActiveDataSetCount(), 2);
    EXPECT_EQ(m_Tracker->getActiveDataSet(0), multi);
    EXPECT_EQ(m_Tracker->getActiveDataSet(1), ninetyFour);
    EXPECT_EQ(m_Tracker->getActiveDataSet(2), nullptr);
    EXPECT_EQ(m_Tracker->getActiveDataSet(-1), nullptr);
}

TEST_F(KitDataSets, TheObjectTargetLimitAndTheTrackersOtherRefusals)
{
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "    <ObjectTarget name=\"o" + std::to_string(i) + "\" size=\"1 1 1\"/>\n";
    // The first data set fills the object target limit of 20 exactly and adds five images and a
    // cylinder. Counting derived types as object targets, as type code 6 does in the C functions,
    // would give 26 and refuse it. With the other two sets the total is 30, well below 100, so the
    // refusal can come only from the object target limit.
    DataSetImpl* objects = LoadedWith("objects", twenty + Images("i", 5) +
                                                     "    <CylinderTarget name=\"c\" sideLength=\"1\" "
                                                     "topDiameter=\"1\" bottomDiameter=\"1\"/>\n");
    DataSetImpl* another = LoadedWith("another", "    <ObjectTarget name=\"x\" size=\"1 1 1\"/>\n");
    DataSetImpl* images = LoadedWith("images", Images("j", 3));
    ASSERT_TRUE(m_Tracker->activateDataSet(objects));  // images and cylinders do not count
    ASSERT_TRUE(m_Tracker->activateDataSet(images));
    auto lines = Logged([&] {
        EXPECT_FALSE(m_Tracker->activateDataSet(another));
        EXPECT_FALSE(m_Tracker->activateDataSet(objects));
        EXPECT_FALSE(m_Tracker->deactivateDataSet(another));
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Has(lines, "ObjectTracker: Failed to activate dataset because the total number of active object "
                           "targets exceeds 20 object targets."));
    EXPECT_TRUE(Has(lines, "ObjectTracker: Failed to activate data set because the data set is already active."));
    EXPECT_TRUE(Has(lines, "ObjectTracker: Failed to deactivate data set because the data set is not active."));

    // Refusals of the implementation and of the modify bracket.
    ImageTargets::ImageTrackerImpl* implementation =
        static_cast<ImageTargets::ImageTrackerBridge*>(m_Tracker->bridge())->tracker();
    // Switches the fake's answer off and then on again. The data set has to stay active after the
    // failed deactivation, because the next one is expected to succeed.
    implementation->answers.deactivate = false;
    EXPECT_TRUE(Has(Logged([&] { EXPECT_FALSE(m_Tracker->deactivateDataSet(images)); }),
                    "ObjectTracker: Failed to deactivate data set"));
    implementation->answers.deactivate = true;
    ASSERT_TRUE(m_Tracker->deactivateDataSet(images));
    implementation->answers.activate = false;
    EXPECT_TRUE(Has(Logged([&] { EXPECT_FALSE(m_Tracker->activateDataSet(images)); }),
                    "ObjectTracker: Failed to activate data set"));
    // The implementation's refusal must leave the active count where it was, at zero.
    EXPECT_EQ(images->activeCount(), 0);
    implementation->answers.activate = true;
    ASSERT_TRUE(images->beginModify());
    EXPECT_TRUE(Has(Logged([&] { EXPECT_FALSE(m_Tracker->activateDataSet(images)); }),
                    "ObjectTracker: Failed to activate dataset because it is currently being modified"));
    images->endModify();

    // Null and foreign datasets are refused quietly.
    DataSetImpl foreign;
    lines = Logged([&] {
        EXPECT_FALSE(m_Tracker->activateDataSet(nullptr));
        EXPECT_FALSE(m_Tracker->activateDataSet(&foreign));
        EXPECT_FALSE(m_Tracker->deactivateDataSet(&foreign));
        EXPECT_FALSE(m_Tracker->destroyDataSet(&foreign));
        EXPECT_FALSE(m_Tracker->destroyDataSet(nullptr));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(m_Tracker->destroyDataSet(images));
    // Three data sets were loaded through the tracker and images was destroyed, so objects and
    // another remain. The foreign one was never counted.
    EXPECT_EQ(m_Tracker->dataSetCount(), 2);
}

TEST_F(KitDataSets, TheBuildersDataSetIsInEveryStateButNotListed)
{
    DataSetImpl* built = LoadedWith("built", Images("b", 2));
    m_Tracker->lock();
    // Called with the tracker's lock held, unlike the public activateDataSet, which the tests call
    // without it.
    EXPECT_TRUE(m_Tracker->activateDataSetInternal(built));
    m_Tracker->unlock();
    EXPECT_EQ(m_Tracker->getActiveDataSetCount(), 0);
    EXPECT_EQ(m_Tracker->getActiveDataSet(0), nullptr);
    // The two counts differ on purpose: the public one leaves this data set out, while the full
    // one includes it.
    EXPECT_EQ(m_Tracker->allActiveCount(), 1);
    orvex::test::FakeCameraFrame frame;
    StateUpdater::instance().update(frame.get());
    const State state = StateUpdater::instance().getState();
    ASSERT_EQ(state.getNumTrackables(), 2);
    EXPECT_EQ(state.getTrackable(0)->getId(), built->getTrackable(0)->getId());
    ASSERT_TRUE(m_Tracker->deactivateDataSet(built));
    // The state is read again after another update, which is what takes up the deactivation.
    StateUpdater::instance().update(frame.get());
    EXPECT_EQ(StateUpdater::instance().getState().getNumTrackables(), 0);
}

TEST_F(KitDataSets, TheTrackersEventsAndItsEndWithDataSetsLeft)
{
    ASSERT_TRUE(m_Tracker->start());
    DataSetImpl* first = LoadedWith("first", Images("f", 1));
    DataSetImpl* second = NewDataSet();
    DataSetImpl* third = NewDataSet();
    // Ids are saved now because the third data set is destroyed before the comparison.
    const int32_t ids[] = {first->id(), second->id(), third->id()};
    ASSERT_TRUE(m_Tracker->activateDataSet(first));
    ASSERT_TRUE(m_Tracker->deactivateDataSet(first));
    ASSERT_TRUE(m_Tracker->destroyDataSet(third));
    m_Tracker->stop();
    // In order: start without a number, the load of first, its activation, its deactivation, the
    // destruction of third, and stop with 0. Creating second and third records nothing, since the
    // whole list is compared.
    const std::vector<std::pair<int32_t, int64_t>> expected{
        {5, -1}, {25, ids[0]}, {26, ids[0]}, {27, ids[0]}, {28, ids[2]}, {6, 0}};
    EXPECT_EQ(Events(), expected);

    // First and second are still there, which gives the 2 in the message. The tracker is gone
    // after this call, so m_Tracker must not be used again.
    const auto lines = Logged([&] { EXPECT_TRUE(TrackerManager::instance().deinitTracker(ObjectTracker::getClassType())); });
    EXPECT_TRUE(Has(lines, "ObjectTracker: ObjectTracker is shut down but 2 datasets have not been destroyed."));
}
}

// The map's debugging outputs: the stream client's records over a loopback
// connection (and the end of streaming when the viewer goes), and the
// revision scene the store appends to as it reuses snapshot slots.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Debug/MapRevisionExport.h"
#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"
#include "tests/support/LoopbackViewer.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;

// Reads four bytes from offset `at` as a big-endian word, so 00 00 01 02 gives 258. The caller
// makes sure the record reaches `at + 3`, since the indexing checks nothing.
uint32_t Word(const std::string& record, size_t at)
{
    // The cast to `uint8_t` comes first because `char` may be signed: a byte of 0x80 or more would
    // otherwise fill the upper bits when widened.
    return (uint32_t(uint8_t(record[at])) << 24) | (uint32_t(uint8_t(record[at + 1])) << 16) |
           (uint32_t(uint8_t(record[at + 2])) << 8) | uint32_t(uint8_t(record[at + 3]));
}
// Floats travel as their bit pattern in the same byte order, so `Word` puts the bytes in order and
// `memcpy` reinterprets them without breaking aliasing rules.
float Real(const std::string& record, size_t at)
{
    const uint32_t bits = Word(record, at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Numbers follow a record's tag directly: they start at byte 2 after a two-letter tag such as "sm"
// and at byte 1 after a one-letter tag such as "p". The offsets below count on from there in steps
// of four. The record count is asserted before any record is indexed.
TEST(MapStreamClients, RecordsOfMapsPointsAndPosesGoToTheViewerOnlyWhenConnectedAndOn)
{
    orvex::test::LoopbackViewer viewer;
    SLAMConfiguration configuration;
    SmartPtr<MapStreamClient> client(new MapStreamClient(&configuration));
    EXPECT_TRUE(client->start());
    EXPECT_FALSE(client->connect());  // no host configured
    SLAMMap map(1, 1);
    // Streaming needs both a connection and the switch. This call has neither; the pose below has
    // the connection alone.
    EXPECT_FALSE(client->streamMap(&map));
    client->socket().setPort(viewer.port.c_str());
    // The system completes a connection to a listening socket before it is accepted, so one thread
    // can connect first and accept afterwards.
    ASSERT_TRUE(client->connect("127.0.0.1"));
    viewer.accept();
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6};
    EXPECT_FALSE(client->streamCameraPose(pose));  // connected, not on
    client->setStreaming(true);
    EXPECT_FALSE(client->streamMap(nullptr));
    EXPECT_FALSE(client->streamCameraPose(nullptr));

    // An empty map: its header with counts 0 and its trailer.
    ASSERT_TRUE(client->streamMap(&map));
    // The header's words are the revision (byte 2), the number of points (6) and the number of
    // keyframes (10). The trailer is padded with zeros to 32 bytes.
    std::vector<std::string> got = viewer.records(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 2), "sm");
    EXPECT_EQ(Word(got[0], 2), 0u);
    EXPECT_EQ(Word(got[0], 6), 0u);
    EXPECT_EQ(Word(got[0], 10), 0u);
    EXPECT_EQ(got[1], std::string("em") + std::string(30, '\0'));

    // Points by status (a status without a normal repeats the last one
    // sent) and a keyframe's centre and camera-to-world rotation vector.
    map.info().revision = 3;
    const float direction[3] = {0, 0, 1};
    // The status doubles as the x coordinate, so a point's record can be told by its position: the
    // first must carry 5.
    for (int32_t status : {5, 0, 2})
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        point->position[0] = float(status);
        point->normal[1] = 1.0f;
        point->addViewDirection(direction);
        point->status = status;
        map.points.addPoint(point);
    }
    // A turn of 0.5 radians about z, stored as three rotation rows followed by the translation (1,
    // 2, 3).
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    const float world[12] = {c, -s, 0, s, c, 0, 0, 0, 1, 1, 2, 3};
    map.keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), world, 9, nullptr,
                               KitTimestamp(), 1);
    ASSERT_TRUE(client->streamMap(&map));
    // Six records: the header, three points, one keyframe and the trailer.
    got = viewer.records(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(Word(got[0], 2), 3u);
    EXPECT_EQ(Word(got[0], 6), 3u);
    EXPECT_EQ(Word(got[0], 10), 1u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // A point's record is its tag, its index in the burst, the position from byte 5 and the
        // normal from byte 17, which puts the normal's y at byte 21.
        EXPECT_EQ(got[1 + i][0], 'p');
        EXPECT_EQ(Word(got[1 + i], 1), uint32_t(i));
    }
    EXPECT_EQ(Real(got[1], 5), 5.0f);
    EXPECT_EQ(Real(got[1], 21), 1.0f);  // stored normal (its y)
    EXPECT_EQ(Real(got[2], 21), 1.0f);  // repeated
    EXPECT_NE(Real(got[3], 21), 1.0f);  // the bins' normal
    EXPECT_EQ(got[4][0], 'k');
    // The keyframe's word is its id, the 9 given above, not an index. Its centre starts at byte 5
    // and its rotation vector at byte 17, so byte 25 is the turn about z.
    EXPECT_EQ(Word(got[4], 1), 9u);
    KeyframePose expected;
    expected.setFromMatrix(world);
    EXPECT_NEAR(Real(got[4], 5), expected.centre[0], 1e-6);
    EXPECT_NEAR(Real(got[4], 25), -0.5f, 1e-6);  // the inverse turns back
    EXPECT_EQ(got[5].substr(0, 2), "em");

    // Image points without a box, then with one; a camera pose.
    const float points[6] = {1, 2, 3, 4, 5, 6}, box[6] = {-1, -1, -1, 1, 1, 1};
    ASSERT_TRUE(client->streamImagePoints(points, 2, nullptr));
    ASSERT_TRUE(client->streamImagePoints(points, 1, box));
    ASSERT_TRUE(client->streamCameraPose(pose));
    // Two points without a box make si, i, i, ei; one point with a box makes si, i, z, ei; the
    // pose adds one. The box is therefore record 6 and the pose record 8.
    got = viewer.records(4 + 4 + 1);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].substr(0, 2), "si");
    EXPECT_EQ(Word(got[0], 2), 2u);
    // Image points carry no index, so x is at byte 1. The second point's x is `points[3]`, which
    // is 4.
    EXPECT_EQ(Real(got[2], 1), 4.0f);
    EXPECT_EQ(got[3].substr(0, 2), "ei");
    EXPECT_EQ(got[6][0], 'z');
    // The box's lower corner fills bytes 1 to 12, so byte 13 is the x of its upper corner.
    EXPECT_EQ(Real(got[6], 13), 1.0f);
    EXPECT_EQ(got[8][0], 'c');
    // The third float after the tag is `pose[11]`: the translation goes out as it was given.
    EXPECT_EQ(Real(got[8], 9), 6.0f);

    // The viewer goes: the first record the socket refuses ends streaming
    // and closes the socket.
    viewer.hangUp();
    // A send can still succeed after the peer has closed, until the system learns of it, so one
    // call is not enough. The bound keeps a client that never notices from hanging the test.
    for (int i = 0; i < 200 && client->streaming(); ++i)
        client->streamImagePoints(points, 2, box);
    EXPECT_FALSE(client->streaming());
    EXPECT_EQ(client->socket().descriptor(), -1);
    EXPECT_FALSE(client->streamCameraPose(pose));
}

// Gives each test a folder of its own and a configuration with the revision export on. A test sets
// its further options before it makes its store from that configuration.
class RevisionScenes : public orvex::test::TempFolderTest
{
protected:
    RevisionScenes() : TempFolderTest("revisions") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        configuration.mapStore.revisionExport = 1;
        configuration.mapStore.exportFile = StoragePath((folder + "/MapRevisions.x3d").c_str(), kStorageFull);
    }

    // The "All Map Revisions" switch of the file.
    const TiXmlElement* Revisions(TiXmlDocument& document)
    {
        // The returned element belongs to `document`, so the caller keeps the document alive for
        // as long as it uses the element.
        if (!document.LoadFile((folder + "/MapRevisions.x3d").c_str()))
            return nullptr;
        const TiXmlElement* scene = document.RootElement()->FirstChildElement("Scene");
        for (const TiXmlElement* e = scene->FirstChildElement("Switch"); e; e = e->NextSiblingElement("Switch"))
            if (std::string(e->Attribute("DEF")) == "All Map Revisions")
                return e;
        return nullptr;
    }

    // Publishes the map's next revisions, then reads the file's first
    // revision group (null when there is none).
    const TiXmlElement* PublishAndReadFirstGroup(SLAMMapStore& store, SLAMMap* map, int publishes,
                                                 TiXmlDocument& document)
    {
        for (int i = 0; i < publishes; ++i)
        {
            // Each round marks the change before publishing it, so every publish carries a new
            // revision. The 0 leaves the global revision as it is.
            SLAMMap::markModified(map, 0);
            EXPECT_TRUE(store.publishSnapshot(map->id()));
        }
        const TiXmlElement* revisions = Revisions(document);
        return revisions != nullptr ? revisions->FirstChildElement("Group") : nullptr;
    }

    SLAMConfiguration configuration;
};

TEST_F(RevisionScenes, ReusedSlotsOfNewerRevisionsAddAGroupEach)
{
    SmartPtr<SLAMMapStore> store(new SLAMMapStore(&configuration));
    SLAMMap* map = store->createMap();
    for (int i = 0; i < 3; ++i)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        // The points lie at z = 0, 1 and 2; the text "0.000 0.000 2.000" looked for below is the
        // third.
        point->position[2] = float(i);
        map->points.addPoint(point);
    }
    for (int32_t state : {3, 2})
    {
        SmartPtr<MapLine> line = map->lines.createLine(0, 1);
        const float origin[3] = {0, 0, 0}, along[3] = {1, 0, 0};
        line->geometry.set(origin, along, true);
        line->geometry.setRange(0, 2);
        line->state = state;
        map->lines.addLine(line);
    }
    // Slots 0-4 filled (empty ones), slot 0 reused holding revision 0:
    // nothing is written.
    for (int i = 1; i <= 5; ++i)
    {
        // Only the third change is global, so revisions 1 and 2 keep global revision 0 and
        // revision 3 has 1. Revisions 1 to 4 go to slots 1 to 4, and the fifth publish takes slot
        // 0 again.
        SLAMMap::markModified(map, i == 3);
        ASSERT_TRUE(store->publishSnapshot(map->id()));
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/MapRevisions.x3d"));
    // Slot 1 held revision 1 (global revision 0): the first export.
    TiXmlDocument document;
    // The sixth publish overwrites slot 1. The group describes what the slot held, revision 1, not
    // the revision now going in.
    const TiXmlElement* group = PublishAndReadFirstGroup(*store, map, 1, document);
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->Attribute("DEF"), "Map Revision 1");
    EXPECT_EQ(group->NextSiblingElement("Group"), nullptr);
    std::vector<std::string> names;
    for (const TiXmlElement* e = group->FirstChildElement(); e; e = e->NextSiblingElement())
        names.push_back(e->Attribute("DEF") ? e->Attribute("DEF") : "");
    EXPECT_EQ(names, (std::vector<std::string>{"Text", "MapPoints", "MapLines"}));
    TiXmlPrinter printer;
    group->Accept(&printer);
    const std::string text = printer.CStr();
    // The names sit inside an XML attribute, so the printer writes their quotes as entities.
    EXPECT_NE(text.find("&quot;Map Revision: 1&quot; &quot;GBA Revision: 0&quot;"), std::string::npos) << text;
    EXPECT_NE(text.find("0.000 0.000 2.000"), std::string::npos) << text;
    EXPECT_NE(text.find("coordIndex=\"0 1 -1"), std::string::npos) << text;  // the confirmed line only
    // Slots 2 and 3 (revisions 2, 3 with the global change) are next.
    TiXmlDocument again;
    // A fresh document is loaded because the first one still shows the file as it was after one
    // export.
    const TiXmlElement* first = PublishAndReadFirstGroup(*store, map, 2, again);
    ASSERT_NE(first, nullptr);
    int groups = 0;
    for (const TiXmlElement* e = first; e; e = e->NextSiblingElement("Group"))
        ++groups;
    // The group of revision 1 is still there beside those of 2 and 3: exports add to the file.
    EXPECT_EQ(groups, 3);
    TiXmlPrinter all;
    // Printing from the parent takes in every group; `first` alone would hold just revision 1.
    first->Parent()->Accept(&all);
    EXPECT_NE(std::string(all.CStr()).find("&quot;Map Revision: 3&quot; &quot;GBA Revision: 1&quot;"), std::string::npos);
}

TEST_F(RevisionScenes, WithoutSwitchesTheGroupHoldsTheElementsAndFeaturesTakeTheHueSequence)
{
    configuration.mapStore.exportWithoutSwitches = 1;
    configuration.mapStore.exportKeyframeFeatures = 1;
    SmartPtr<SLAMMapStore> store(new SLAMMapStore(&configuration));
    SLAMMap* map = store->createMap();
    // Fifteen keyframes, the third without features: fourteen colours.
    for (int k = 0; k < 15; ++k)
    {
        // The pose maps world to camera without rotation, so a translation of -k puts the camera's
        // centre at x = k.
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -float(k), 0, 0};
        SmartPtr<Keyframe> keyframe = map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr,
                                                                  CameraCalibration(), pose, uint16_t(k), nullptr,
                                                                  KitTimestamp(), 1);
        if (k == 2)
            continue;
        SmartPtr<ICPFeatureSet> features(new ICPFeatureSet());
        features->features.pushBack(ICPFeatureSet::Feature{{0, 0, 1, 0, 0, 0}});
        keyframe->features = features.get();
    }
    TiXmlDocument document;
    // All keyframes exist before the first publish, so revision 1 has them. The sixth publish
    // writes it and the seventh adds revision 2, which leaves revision 1 as the first group.
    const TiXmlElement* group = PublishAndReadFirstGroup(*store, map, 7, document);
    ASSERT_NE(group, nullptr);
    std::vector<std::string> names;
    for (const TiXmlElement* e = group->FirstChildElement(); e; e = e->NextSiblingElement())
        names.push_back(e->Value());
    // With no switches around them the elements are told by tag name instead of by `DEF`.
    EXPECT_EQ(names, (std::vector<std::string>{"ProtoInstance", "Shape", "Shape", "Shape"}));
    // The second shape holds the keyframes' features, as points with a colour each.
    const TiXmlElement* colour = group->FirstChildElement("Shape")->NextSiblingElement("Shape")
                                      ->FirstChildElement("PointSet")->FirstChildElement("Color");
    ASSERT_NE(colour, nullptr);
    std::vector<float> got;
    std::istringstream values(colour->Attribute("color"));
    for (float v; values >> v;)
        got.push_back(v);
    std::vector<float> expected;
    // Twelve hues 30 degrees apart at level 1, then a second round from 10 at level 0.8. The
    // fourteen keyframes with features reach its first two, 10 and 40.
    const float hues[14] = {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 10, 40};
    for (int i = 0; i < 14; ++i)
    {
        float rgb[3];
        RevisionExportColour(hues[i], i < 12 ? 1.0f : 0.8f, rgb);
        for (float v : rgb)
            expected.push_back(std::round(v * 1000) / 1000);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-3) << i;
    // Feature positions in the world: keyframe k's camera sits at x = k.
    const TiXmlElement* coordinate = colour->Parent()->FirstChildElement("Coordinate");
    ASSERT_NE(coordinate, nullptr);
    // Four numbers of six characters, the space included: the whole first point (0, 0, 1) and the
    // x = 1 of the second keyframe's.
    EXPECT_EQ(std::string(coordinate->Attribute("point")).substr(0, 24), "0.000 0.000 1.000 1.000 ");
}

TEST(RevisionSceneColours, HuesStepThroughSectorsAndLevels)
{
    // Hues don't blend: 30 already gives the full yellow of 60, and 330 is back at red. A hue of
    // 400 lies past the circle and gives black instead of wrapping to 40. At level 0.8 the weaker
    // channels get 0.16, which is 0.8 × (1 - 0.8); at level 1 that product is 0.
    const struct
    {
        float hue, level, rgb[3];
    } cases[] = {
        {0, 1.0f, {1, 0, 0}},     {30, 1.0f, {1, 1, 0}},      {60, 1.0f, {1, 1, 0}},
        {90, 1.0f, {0, 1, 0}},    {180, 1.0f, {0, 1, 1}},     {330, 1.0f, {1, 0, 0}},
        {10, 0.8f, {0.8f, 0.16f, 0.16f}}, {400, 1.0f, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hue << " " << c.level);
        float rgb[3];
        RevisionExportColour(c.hue, c.level, rgb);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i], c.rgb[i], 1e-6);
    }
    // Level 1.1: the offset is negative and written as it is.
    float rgb[3];
    RevisionExportColour(0, 1.1f, rgb);
    // By the same product the green here would be 1.1 × (1 - 1.1) = -0.11; the result isn't
    // clamped to 0.
    EXPECT_LT(rgb[1], 0.0f);
}
}

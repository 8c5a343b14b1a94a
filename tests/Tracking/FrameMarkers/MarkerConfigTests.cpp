// Marker configuration files written here: the four kinds, the faults that
// skip one element, the detectors each kind makes, and the documents that
// fail whole.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/FrameMarkers/MarkerConfig.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "tests/support/KitImageFixtures.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

// Tests here write configuration and side files into a temporary folder of their own, have a
// MarkerConfiguration read them into a driver and target manager, and check what came of it: the
// targets, their handles and the detector stages. The target manager is registered with the driver
// before a test body runs, and the same manager is the one the configuration fills. Since gtest
// builds a new fixture for each test, no target, id or stage carries over from one test to the
// next.
class MarkerConfigs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the path has to sit in a writable string. The
        // root is set only once the folder exists.
        std::string pattern = (std::filesystem::temp_directory_path() / "marker-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ASSERT_TRUE(driver.registerFeature(targets));
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = root + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and closed before the path is handed to a reader. Binary mode keeps image bytes
        // unchanged, and an existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Takes only the elements inside Tracking and returns the reader's own result. That result
    // speaks for the document, not for each element: it stays true when single markers are
    // skipped.
    bool Read(const std::string& markers)
    {
        const std::string path = Write("config.xml", "<?xml version=\"1.0\"?><VRIXConfig><Tracking>" + markers +
                                                         "</Tracking></VRIXConfig>");
        return configuration.readMarkerConfig(StoragePath(path.c_str(), kStorageFull));
    }
    // Null means no target has the name, which is how a skipped element shows. Callers downcast
    // the result unchecked, so the name must belong to a target of the kind they cast to.
    Target* Named(const char* name) const
    {
        for (Target* target : targets->targets())
            if (target->name.equals(name))
                return target;
        return nullptr;
    }

    std::string root;
    TrackerMain driver{nullptr};
    // Declared before the configuration, whose initialiser dereferences this pointer; members are
    // initialised in declaration order.
    TargetManagerDefault* targets = new TargetManagerDefault();
    MarkerConfiguration configuration{driver, *targets};
};

TEST_F(MarkerConfigs, IdsSizesAndTypes)
{
    // Each rejected element breaks one rule, so a wrong count points to a single check: 512 is one
    // past the accepted 511, -1 is below zero, sizes need two positive numbers, the type is
    // case-sensitive, and a name must be present and unused. Ids are read leniently: "12ab" gives
    // 12 and "abc" gives 0, and both markers are kept.
    ASSERT_TRUE(Read(
        "<Marker name='a' type='id-frame' id='511' size='2 3'/>"
        "<Marker name='b' type='id-frame' id='512' size='1 1'/>"
        "<Marker name='c' type='id-simple' id='-1' size='1 1'/>"
        "<Marker name='d' type='id-simple' id='12ab' size='1 1'/>"
        "<Marker name='e' type='id-simple' id='abc' size='1 1'/>"
        "<Marker name='f' type='id-frame' id='5' size='1'/>"
        "<Marker name='g' type='id-frame' id='6' size='1 0'/>"
        "<Marker name='h' type='id-frame' id='7' size='-1 1'/>"
        "<Marker name='i' type='ID-FRAME' id='8' size='1 1'/>"
        "<Marker type='id-frame' id='9' size='1 1'/>"
        "<Marker name='a' type='id-frame' id='10' size='1 1'/>"
        "<Other name='j' type='id-frame' id='11' size='1 1'/>"));
    EXPECT_EQ(targets->targets().size(), 3u);  // a, d, e
    const auto* a = static_cast<const TargetSingleMarker*>(Named("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<MarkerFrameSimpleId*>(a->marker)->markerId, 511);
    EXPECT_EQ(a->marker->width, 2);
    EXPECT_EQ(a->marker->height, 3);
    // The element sets none of these three, so they are the defaults a configured target gets.
    EXPECT_EQ(a->predictionMilliseconds, 200);
    EXPECT_EQ(a->positionSmoothing, 0.3f);
    EXPECT_EQ(a->rotationSmoothing, 0.6f);
    EXPECT_NE(a->handle, nullptr);
    EXPECT_EQ(static_cast<MarkerSimpleId*>(static_cast<const TargetSingleMarker*>(Named("d"))->marker)->markerId, 12);
    EXPECT_EQ(static_cast<MarkerSimpleId*>(static_cast<const TargetSingleMarker*>(Named("e"))->marker)->markerId, 0);
    EXPECT_EQ(targets->findFrameSimpleId(10), nullptr);  // the second "a" went with its marker
    // One stage of each kind used, set up for the default ring.
    ASSERT_NE(configuration.frameDetector(), nullptr);
    EXPECT_FLOAT_EQ(configuration.frameDetector()->borderWidth(), 0.06521739f);
    EXPECT_EQ(configuration.frameDetector()->threshold(), 100);
    EXPECT_NE(configuration.simpleDetector(), nullptr);
    EXPECT_EQ(configuration.templateDetector(), nullptr);
    // Three targets but two stages, because d and e are both id-simple and share one.
    EXPECT_EQ(driver.markerDetectors().size(), 2u);
    // The handles answer for their targets.
    int32_t id = -1;
    ASSERT_TRUE(a->handle->getMarkerId(id));
    EXPECT_EQ(id, 511);
    EXPECT_EQ(a->handle->getType(), MarkerHandle::kFrameMarker);
    EXPECT_TRUE(a->handle->getName().equals("a"));
    const float bigger[2] = {4, 5};
    EXPECT_TRUE(a->handle->setSize(bigger));
    float size[2];
    a->handle->getSize(size);
    EXPECT_EQ(size[0], 4);
    EXPECT_EQ(size[1], 5);
    const Target* d = Named("d");
    // Only the id-frame marker answers with a type and id of its own; for an id-simple one
    // getMarkerId returns false although the marker has id 12.
    EXPECT_EQ(d->handle->getType(), MarkerHandle::kOtherTarget);  // a simple-id marker
    EXPECT_FALSE(d->handle->getMarkerId(id));
    MarkerHandle none;
    EXPECT_EQ(none.getType(), MarkerHandle::kOtherTarget);
    EXPECT_TRUE(none.getName().empty());
    // The array still holds 4 and 5 from the handle above, so the zero shows that getSize writes
    // even without a target.
    none.getSize(size);
    EXPECT_EQ(size[0], 0);
    EXPECT_FALSE(none.setSize(bigger));
    // Wrapped again: every target has a handle still (the old one freed),
    // and the stages stay.
    configuration.wrapTargets();
    EXPECT_NE(a->handle, nullptr);
    EXPECT_EQ(driver.markerDetectors().size(), 2u);
}

TEST_F(MarkerConfigs, TemplatesAndMultiMarkerFiles)
{
    const std::string pgm = Write("pattern.pgm", orvex::test::PgmBytes(16, 16, std::vector<uint8_t>(256, 40)));
    // The size stands once, ahead of both members, and the second member has no offset line; it
    // still counts as a member.
    const std::string multi = Write("multi.txt", "size: 30\nsimple-id: 1\noffset: 40 0 0\nsimple-id: 2\n");
    // Only t and m survive. The others name a file that does not exist or none at all, and the
    // read as a whole still succeeds.
    ASSERT_TRUE(Read("<Marker name='t' type='template' size='1 1' file='" + pgm + "'/>"
                     "<Marker name='missing' type='template' size='1 1' file='" + root + "/none.pgm'/>"
                     "<Marker name='nofile' type='template' size='1 1'/>"
                     "<Marker name='m' type='multi' file='" + multi + "'/>"
                     "<Marker name='m2' type='multi' file='" + root + "/none.txt'/>"));
    EXPECT_EQ(targets->targets().size(), 2u);
    EXPECT_EQ(targets->templateCount(), 1u);
    const auto* m = static_cast<const TargetMultiMarker*>(Named("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->members.size(), 2u);
    // A member of a multi-marker target is found by its id through the manager, just as a single
    // marker would be.
    EXPECT_NE(targets->findSimpleId(2), nullptr);
    // The multi file's members are simple ids: the simple stage, no frame stage.
    EXPECT_NE(configuration.templateDetector(), nullptr);
    EXPECT_NE(configuration.simpleDetector(), nullptr);
    EXPECT_EQ(configuration.frameDetector(), nullptr);
}

TEST_F(MarkerConfigs, DocumentsThatFailWhole)
{
    EXPECT_TRUE(Read(""));  // no Marker elements: true, nothing made
    EXPECT_TRUE(targets->targets().empty());
    // The second case holds a well-formed marker directly under VRIXConfig, so a reader that
    // overlooked the missing Tracking level would create a target and fail the last check.
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"no VRIXConfig", "<Other><Tracking/></Other>"},
        {"no Tracking", "<VRIXConfig><Marker name='a' type='id-frame' id='1' size='1 1'/></VRIXConfig>"},
        {"not XML", "<VRIXConfig><Tracking>"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(configuration.readMarkerConfig(StoragePath(Write("bad.xml", c.text).c_str(), kStorageFull)))
            << c.what;
    EXPECT_FALSE(configuration.readMarkerConfig(StoragePath((root + "/none.xml").c_str(), kStorageFull)));
    EXPECT_FALSE(configuration.readMarkerConfig(StoragePath(root.c_str(), kStorageFull)));  // a folder
    // One check after all the failures: none of the rejected documents left a target behind.
    EXPECT_TRUE(targets->targets().empty());
}
}

// Object-target capture: the raw target and its result, the scan's frame
// capture rule and encoder, and the package description reader on packages
// the map-package writer saved and on hostile copies of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SmartTerrain/Capture/PackageInfo.h"
#include "Tracking/SmartTerrain/Capture/RawTargetRefresh.h"
#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;
using namespace VRIX::SmartTerrain;

// Takes object-target capture from the raw target through to a package read back from disk. The
// first tests fill ObjectTargetRaw by hand and through RefreshPoses and RefreshPoints, and check
// how a result holds it. The next drive ScanFrameCapture through beginRun, considerFrame and
// endRun, with poses from PoseAt and images from Frame; the encoded frames can be read from
// frameStore once the run has ended. The last have MapPackage save a small package, swap or damage
// its zip entries, and pass the bytes to ReadPackageInfo. An image counts for a frame when it
// carries the frame's own time, 1000 ns here.
constexpr double kPi = 3.14159265358979323846;

// ---- raw target and result

TEST(ObjectTargetRaw, FreshTargetAndArrayCapacities)
{
    SmartPtr<ObjectTargetRaw> raw(new ObjectTargetRaw());
    EXPECT_EQ(raw->getId(), 0);
    EXPECT_TRUE(raw->getName().empty());
    EXPECT_TRUE(raw->getSecondName().empty());
    EXPECT_EQ(raw->getNumPoses(), 0u);
    EXPECT_EQ(raw->getNumPoints(), 0u);
    // An index past the last pose gives null, so callers can probe without asking for the count
    // first.
    EXPECT_EQ(raw->getPose(0), nullptr);

    // Grown from empty by appends: 16, then 32 at the 17th.
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(raw->addPose(Matrix34F{}));
    EXPECT_EQ(raw->poseCapacity(), 32u);
    raw->clearPoses();
    EXPECT_EQ(raw->getNumPoses(), 0u);
    // Clearing drops the poses but also raises the room from 32 to 200, so the next 200 appends
    // need no growth.
    EXPECT_EQ(raw->poseCapacity(), 200u);
    for (int i = 0; i < 201; ++i)
        ASSERT_TRUE(raw->addPose(Matrix34F{}));
    // The 201st pose no longer fits the 200 places. How far the array grows is left open; what
    // counts is that the next clear does not shrink it back to 200.
    const uint64_t grown = raw->poseCapacity();
    EXPECT_GT(grown, 200u);
    raw->clearPoses();
    EXPECT_EQ(raw->poseCapacity(), grown);  // a larger array is kept

    ASSERT_TRUE(raw->addPoint(RawPoint{}));
    raw->clearPoints();
    EXPECT_EQ(raw->getNumPoints(), 0u);
    // Points get a larger room than poses: 5000 after a clear, although a single point was ever
    // added.
    EXPECT_EQ(raw->pointCapacity(), 5000u);
}

TEST(ObjectTargetRaw, ResultHoldsTheTargetByReference)
{
    SmartPtr<ObjectTargetRawResultImpl> result(new ObjectTargetRawResultImpl());
    // An empty result has id -1, which sets it apart from a fresh target, whose id is 0.
    EXPECT_EQ(result->getId(), -1);
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_EQ(result->getRawTarget(), nullptr);
    EXPECT_TRUE(result->matchesType(ObjectTargetRawResult::typeId()));

    SmartPtr<ObjectTargetRaw> raw(new ObjectTargetRaw());
    result->setRawTarget(raw.get());
    // Read after the first setRawTarget, so the count already includes the result's own reference.
    // Setting the same target again must leave it there: one more would leak the target, one fewer
    // would free it too early.
    const int32_t held = raw->getRefCount();
    result->setRawTarget(raw.get());
    EXPECT_EQ(raw->getRefCount(), held);
    result->setStatus(1);
    EXPECT_TRUE(result->dataPresent);
    // Returning to the pool puts back the status and dataPresent but keeps the target, so a pooled
    // result can hold a target alive.
    result->resetForPool();
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_FALSE(result->dataPresent);
    EXPECT_EQ(result->getRawTarget(), raw.get());  // until the next setRawTarget
    result->setRawTarget(nullptr);
    // One below the held count: the result gave up its single reference, and the one in raw keeps
    // the target alive.
    EXPECT_EQ(raw->getRefCount(), held - 1);
}

TEST(ObjectTargetRaw, RefreshFromTheMapView)
{
    // A count equal to the last one makes no refresh due, even after 100. A changed count has to
    // wait: 0.4 is too soon, 0.6 is enough. With a last count of 0 the wait falls away, so the
    // first row is due at 0.1. The last row shows that a fall from 3 to 0 is a change like any
    // other.
    struct Due
    {
        double elapsed;
        uint64_t count, last;
        bool due;
    } dues[] = {{0.1, 1, 0, true}, {100, 7, 7, false}, {0.4, 8, 7, false}, {0.6, 8, 7, true},
                {0.6, 0, 0, false}, {0.6, 0, 3, true}};
    for (const Due& d : dues)
        EXPECT_EQ(IsRefreshDue(d.elapsed, d.count, d.last), d.due) << d.elapsed << " " << d.count << " " << d.last;

    // The map's layout (rotation row by row, then translation) into rows of
    // four, the translation alone scaled.
    SmartPtr<ObjectTargetRaw> raw(new ObjectTargetRaw());
    // The first pose is a quarter turn about z with translation (1, 2, 3); scaled by 2 it lands as
    // 2, 4, 6 in places 3, 7 and 11 of the rows of four. The second has no turn, and its z of 0.5
    // becomes the 1.0 checked at place 11.
    const float poses[24] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0.5f};
    ASSERT_TRUE(RefreshPoses(*raw, poses, 2, 2.0f));
    ASSERT_EQ(raw->getNumPoses(), 2u);
    const Matrix34F expected{{0, -1, 0, 2, 1, 0, 0, 4, 0, 0, 1, 6}};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(raw->getPose(0)->data[i], expected.data[i]) << i;
    EXPECT_FLOAT_EQ(raw->getPose(1)->data[11], 1.0f);

    // The point with 100 as its last value is left out and the two with 200 stay, so index 1 is
    // the third source point, not the second: its x is 7 x 2 = 14. The normal is a direction and
    // must not take the scale.
    const ScanMapPoint points[] = {{{1, 2, 3}, {0, 0, 1}, 200}, {{4, 5, 6}, {0, 1, 0}, 100}, {{7, 8, 9}, {1, 0, 0}, 200}};
    ASSERT_TRUE(RefreshPoints(*raw, points, 3, 2.0f));
    ASSERT_EQ(raw->getNumPoints(), 2u);
    EXPECT_FLOAT_EQ(raw->getPoint(1)->position.data[0], 14.0f);
    EXPECT_FLOAT_EQ(raw->getPoint(1)->normal.data[0], 1.0f);  // unchanged
    EXPECT_EQ(raw->pointCapacity(), 5000u);
}

// ---- frame capture

// A pose whose camera centre lies at the distance in direction angle
// (degrees) about the z axis from the target origin: [I | -c], rows of four.
Matrix34F PoseAt(double degrees, double distance = 1.0)
{
    const double a = degrees * kPi / 180.0;
    // With no rotation the translation is simply -c: 90 degrees at distance 1 gives about (0, -1,
    // 0). At distance 0 the centre falls on the target origin and has no direction, which a later
    // test uses.
    return Matrix34F{{1, 0, 0, float(-distance * std::cos(a)), 0, 1, 0, float(-distance * std::sin(a)), 0, 0, 1, 0}};
}

// A frame's store: grey images of the widths (a pattern of the value), all
// at the frame's time unless times says otherwise.
struct Frame
{
    explicit Frame(std::vector<int32_t> widths, uint8_t value = 100, uint32_t format = kPixelFormatGrayscale,
                   int64_t imageTime = 1000)
    {
        for (int32_t width : widths)
        {
            // Sides are 4:3, so a width of 320 gives 240 rows.
            SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, width * 3 / 4}, format, 16));
            // Counts whole strides rather than widths, so any padding at the end of a row gets the
            // value too.
            std::memset(image->pixels(), value, size_t(image->stride()) * size_t(image->height()));
            // This pointer and the image's go out of scope at the end of each turn, so the store
            // has to hold references of its own for the frame to stay usable.
            SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
            attribute->setImage(image.get());
            attribute->setDataTime(KitTimestamp::fromNanoseconds(imageTime));
            store.publish(attribute.get());
        }
    }
    AttributeStore store;
    // Matches the default imageTime. A test that passes 999 instead gets an image one nanosecond
    // away from its frame.
    KitTimestamp time = KitTimestamp::fromNanoseconds(1000);
};

bool Offer(ScanFrameCapture& capture, double degrees, int32_t keyframes, Frame& frame)
{
    // The first argument says that the frame has a pose; tests of a frame without one call
    // considerFrame themselves. The result tells whether the frame was kept.
    return capture.considerFrame(true, PoseAt(degrees), keyframes, frame.store, frame.time);
}

TEST(ScanFrameCapture, CaptureRule)
{
    // One frame serves the whole test, so what changes between offers is the angle, the keyframe
    // count or the pose flag, not the picture.
    Frame frame({64});
    {
        // 3 keyframes: six frames however far the camera turns; 0: none.
        ScanFrameCapture capture;
        ASSERT_TRUE(capture.beginRun());
        EXPECT_FALSE(Offer(capture, 0, 0, frame));
        // Offers lie 10 degrees apart, well past the angle rule, so the limit alone can refuse
        // one: 3 keyframes leave room for 6 frames and the seventh is turned away.
        int kept = 0;
        for (int i = 0; i < 7; ++i)
            kept += Offer(capture, 10.0 * i, 3, frame) ? 1 : 0;
        EXPECT_EQ(kept, 6);
        EXPECT_EQ(capture.capturedCount(), 6u);
        ASSERT_TRUE(capture.endRun());
        // The store is looked at after endRun, when the queued images have been encoded into it.
        EXPECT_EQ(capture.frameStore()->size(), 6u);
    }
    {
        // The first posed frame is kept (the reference starts at no
        // direction); 3 degrees on is not, 5 is and becomes the reference.
        ScanFrameCapture capture;
        ASSERT_TRUE(capture.beginRun());
        EXPECT_TRUE(Offer(capture, 0, 10, frame));
        EXPECT_FALSE(Offer(capture, 3, 10, frame));
        EXPECT_TRUE(Offer(capture, 5, 10, frame));
        // 8 degrees is 3 from the new reference at 5. Had the reference stayed at 0, the frame
        // would be 8 away and kept.
        EXPECT_FALSE(Offer(capture, 8, 10, frame));
        // Without a pose, or without a grey image of the frame's time,
        // nothing changes: 11 degrees is still 6 from the reference.
        EXPECT_FALSE(capture.considerFrame(false, PoseAt(11), 10, frame.store, frame.time));
        // Each of the two fails on one point: the first has the right time but is not grey, the
        // second is grey but one nanosecond early. The times have to be equal, not merely close.
        Frame colour({64}, 100, kPixelFormatRGB888), late({64}, 100, kPixelFormatGrayscale, 999);
        EXPECT_FALSE(Offer(capture, 11, 10, colour));
        EXPECT_FALSE(Offer(capture, 11, 10, late));
        // After a keyframe refresh the next posed frame only re-anchors.
        capture.setReferencePending();
        // 30 degrees is 25 from the old reference, yet the frame is not kept; it only becomes the
        // new reference. 33 is then 3 away and refused, and 35 is 5 away and kept.
        EXPECT_FALSE(Offer(capture, 30, 10, frame));
        EXPECT_FALSE(Offer(capture, 33, 10, frame));
        EXPECT_TRUE(Offer(capture, 35, 10, frame));
        // The three are those at 0, 5 and 35 degrees; neither refused nor anchoring frames count.
        EXPECT_EQ(capture.capturedCount(), 3u);
        capture.endRun();
    }
}

TEST(ScanFrameCapture, ViewDirectionOfATurnedCamera)
{
    // A camera at c = (0, 2, 1) turned 30 degrees about z: t = -R c.
    const double a = 30 * kPi / 180, c[3] = {0, 2, 1};
    const double r[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    Matrix34F pose;
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
            pose.data[row * 4 + col] = float(r[row * 3 + col]);
        // Gives t = (1, -1.73, -1). The turn must be undone to get back to c: merely negating t
        // would yield (-1, 1.73, 1), which has the right length but the wrong direction.
        pose.data[row * 4 + 3] = float(-(r[row * 3] * c[0] + r[row * 3 + 1] * c[1] + r[row * 3 + 2] * c[2]));
    }
    float direction[3];
    ASSERT_TRUE(ScanFrameCapture::ViewDirection(pose, direction));
    // The expected direction is c divided by its length, the square root of 0 + 4 + 1.
    EXPECT_NEAR(direction[0], 0, 1e-6);
    EXPECT_NEAR(direction[1], 2 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(direction[2], 1 / std::sqrt(5.0), 1e-6);
}

TEST(ScanFrameCapture, CameraCentreWithoutDirectionIsSkipped)
{
    Frame frame({64});
    ScanFrameCapture capture;
    ASSERT_TRUE(capture.beginRun());
    const float nan = std::nanf("");
    // A centre at the origin, one not finite, a rotation part that has no
    // inverse.
    const Matrix34F noDirection[] = {PoseAt(0, 0.0), Matrix34F{{1, 0, 0, nan, 0, 1, 0, 0, 0, 0, 1, 0}},
                                     Matrix34F{{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}};
    // Set before the unusable poses, to show that such a pose is not kept and does not use up the
    // pending mark either.
    capture.setReferencePending();
    for (const Matrix34F& pose : noDirection)
        EXPECT_FALSE(capture.considerFrame(true, pose, 10, frame.store, frame.time));
    // The pending reference is still pending: this one only anchors, and a
    // frame 5 degrees on is kept (a NaN reference would refuse it).
    EXPECT_FALSE(Offer(capture, 90, 10, frame));
    EXPECT_TRUE(Offer(capture, 95, 10, frame));
    capture.endRun();
}

TEST(ScanFrameCapture, WidestGreyImageEncodedInQueueOrder)
{
    ScanFrameCapture capture;
    ASSERT_TRUE(capture.beginRun());
    // Pyramid levels of one frame: the widest grey one is kept, a wider
    // colour image is not looked at; later frames of other brightness.
    Frame levels({160, 320, 80}, 40);
    // Wider than any grey level and published with the same time, so its format is the one thing
    // that keeps it out.
    SmartPtr<SharedImage> wide(SharedImage::create(KitSize{640, 480}, kPixelFormatRGB888, 16));
    SmartPtr<AttributeImage> colour(new AttributeImage(nullptr, 0));
    colour->setImage(wide.get());
    colour->setDataTime(levels.time);
    levels.store.publish(colour.get());
    ASSERT_TRUE(Offer(capture, 0, 10, levels));
    std::vector<Frame*> more;
    for (int i = 1; i < 6; ++i)
    {
        // Each frame has a grey of its own, 40 + 30 i, so a decoded picture shows which place in
        // the queue it came from: the one at index 3 should be near 130. The angles are 10 degrees
        // apart, so each offer passes the angle rule.
        more.push_back(new Frame({64}, uint8_t(40 + 30 * i)));
        ASSERT_TRUE(Offer(capture, 10.0 * i, 10, *more.back()));
    }
    for (Frame* frame : more)
        delete frame;  // the queue holds the images
    // endRun returns once the worker has emptied the queue, so all six pictures are in the store
    // by then.
    ASSERT_TRUE(capture.endRun());
    EXPECT_EQ(capture.queuedCount(), 0u);
    KitVector<KitByteArray>* store = capture.frameStore();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->size(), 6u);
    for (uint64_t i = 0; i < store->size(); ++i)
    {
        orvex::ui::DecodedImage decoded;
        ASSERT_TRUE(orvex::ui::DecodeImageData((*store)[i].data(), (*store)[i].size(), decoded, false));
        EXPECT_EQ(decoded.bitsPerPixel, 8);
        EXPECT_EQ(decoded.width, i == 0 ? 320 : 64);
        // The pixels went through an encoder and back, so the grey may be off by up to 3;
        // neighbouring frames differ by 30 and cannot be mistaken for each other.
        EXPECT_NEAR(decoded.data[0], 40 + 30 * int(i), 3);
    }
    // A continued scan's kept frames count against the limit: 4 kept, 3
    // keyframes, room for 2 more.
    store->truncate(4);
    // beginRun takes its count from what the store still holds, 4 after the truncation, and not
    // from the 6 of the run before.
    ASSERT_TRUE(capture.beginRun());
    EXPECT_EQ(capture.capturedCount(), 4u);
    Frame frame({64});
    // The limit for 3 keyframes is 6, so with 4 already there the first two offers are kept and
    // the other three refused, though all are far enough apart.
    int kept = 0;
    for (int i = 0; i < 5; ++i)
        kept += Offer(capture, 100.0 + 10 * i, 3, frame) ? 1 : 0;
    EXPECT_EQ(kept, 2);
    capture.endRun();
}

TEST(ScanFrameCapture, RunsEndFromAnyThreadAndOnReset)
{
    Frame frame({64});
    {
        ScanFrameCapture capture;
        ASSERT_TRUE(capture.beginRun());
        // A second beginRun is refused and leaves the first run going: the offer below is still
        // accepted.
        EXPECT_FALSE(capture.beginRun());
        EXPECT_EQ(capture.frameStore(), nullptr);  // the worker's during a run
        ASSERT_TRUE(Offer(capture, 0, 10, frame));
        // Ended from another thread than the one that began it.
        std::thread([&] { EXPECT_TRUE(capture.endRun()); }).join();
        // The run is already over, so there is nothing left to end and the call says so.
        EXPECT_FALSE(capture.endRun());
        EXPECT_EQ(capture.frameStore()->size(), 1u);
        // Outside a run no frame is queued.
        EXPECT_FALSE(Offer(capture, 90, 10, frame));
        // A reset during a run ends it and empties the store.
        ASSERT_TRUE(capture.beginRun());
        ASSERT_TRUE(Offer(capture, 45, 10, frame));
        // Afterwards the store is empty but there again: frameStore gives a list of size 0, not
        // the null of an active run.
        capture.reset();
        EXPECT_FALSE(capture.isRunActive());
        EXPECT_EQ(capture.frameStore()->size(), 0u);
        EXPECT_EQ(capture.capturedCount(), 0u);
        // A new run after it.
        ASSERT_TRUE(capture.beginRun());
        // The direction kept in the very first run is accepted again after the reset. The run
        // stays open, with a frame offered, when capture goes out of scope.
        EXPECT_TRUE(Offer(capture, 0, 10, frame));
    }
    // Destroyed during a run (the block above): no hang, nothing leaked.
}

// ---- the package reader

// A 64 x 48 colour gradient.
ImageBuffer24 PreviewPicture()
{
    // No channel wraps round in its byte: red reaches 63 x 4 = 252, green 47 x 5 = 235, and blue
    // stays between 81 and 191. The smooth ramps survive JPEG well, which the comparison after
    // reading back relies on.
    ImageBuffer24 image;
    EXPECT_TRUE(image.createFilled(KitSize{64, 48}, Pixel24{{0, 0, 0}}));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            image.row(y)[x] = Pixel24{{uint8_t(x * 4), uint8_t(y * 5), uint8_t(128 + x - y)}};
    return image;
}

std::string GreyJpeg(int32_t width, int32_t height, uint8_t value)
{
    // One byte a pixel and rows without padding, so the stride is the width; the channel count of
    // 1 is what makes the JPEG a grey one.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), value), jpeg;
    EXPECT_TRUE(orvex::ui::EncodeJpeg(pixels.data(), width, height, size_t(width), 1, 90, jpeg));
    return std::string(jpeg.begin(), jpeg.end());
}

std::string ColourJpeg(int32_t width, int32_t height)
{
    // Every byte is 90, so the picture looks grey, but it is stored with three channels; tests
    // that need a colour preview depend on that, not on how it looks.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3, 90), jpeg;
    EXPECT_TRUE(orvex::ui::EncodeJpeg(pixels.data(), width, height, size_t(width) * 3, 3, 85, jpeg));
    return std::string(jpeg.begin(), jpeg.end());
}

// A small colour JPEG whose frame header claims the sides (the encoder
// makes none past 16384): what a hostile preview declares.
std::string ClaimedSidesJpeg(uint16_t width, uint16_t height)
{
    std::string jpeg = ColourJpeg(8, 8);
    // FF C0 opens a baseline frame header. Two bytes of length and one of precision follow, then
    // the height at i + 5 and the width at i + 7, each with its high byte first: 60000 is EA 60.
    // The bound on i keeps these writes inside the string, and the casts are needed because a
    // plain char may be signed and would then not equal 0xFF.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == 0xC0)
        {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

class ObjectTargetPackage : public orvex::test::TempFolderTest
{
protected:
    ObjectTargetPackage() : TempFolderTest("object-package") {}

    // The small map's package with the picture, box (-1.5, 0, 0)-(1.5, 2, 3),
    // version 2.7.1 and two grey frames.
    std::vector<uint8_t> SavedPackage()
    {
        // The package is given pointers into this map, so the map is declared first and destroyed
        // last.
        orvex::test::SmallPackageMap small;
        SmartPtr<MapPackage> package(new MapPackage());
        package->setRelocalisationEngine(&small.relocaliser);
        package->setPreviewImage(PreviewPicture());
        // Negative, zero and fractional sides as well as three different version numbers, so that
        // swapped or truncated fields show up when they are read back.
        const float minimum[3] = {-1.5f, 0, 0}, maximum[3] = {1.5f, 2, 3};
        package->setBoundingBox(minimum, maximum);
        package->setCaptureAppVersion(2, 7, 1);
        // Two frames become the entries fr_0000.jpg and fr_0001.jpg, and make 1 the highest frame
        // id.
        KitVector<KitByteArray> frames;
        for (uint8_t value : {60, 160})
        {
            const std::string jpeg = GreyJpeg(32, 24, value);
            frames.pushBack(KitByteArray(jpeg.data(), jpeg.size()));
        }
        package->setFrames(&frames);
        const std::string path = file("saved.zip");
        EXPECT_TRUE(package->save(path.c_str(), &small.map, true, 0));
        return orvex::test::ReadBytes(path);
    }

    bool Read(const std::vector<uint8_t>& bytes, PackageRecord& record)
    {
        // The cases of a test reuse this one name; the package that was saved lies under another,
        // saved.zip.
        const std::string path = file("package.zip");
        EXPECT_TRUE(orvex::test::WriteBytes(path, bytes));
        return ReadPackageInfo(StoragePath(path.c_str(), kStorageFull), record);
    }

    std::string file(const char* name) const { return folder + "/" + name; }
};

TEST_F(ObjectTargetPackage, SavedPackageReadsBack)
{
    const std::vector<uint8_t> bytes = SavedPackage();
    const std::vector<orvex::test::KitZipEntry> entries = orvex::test::ReadKitZipEntries(bytes);
    std::vector<std::string> names;
    for (const orvex::test::KitZipEntry& entry : entries)
        names.push_back(entry.name);
    // The order is checked as well as the names: pictures first, then the description, then the
    // map.
    EXPECT_EQ(names, (std::vector<std::string>{"preview.jpg", "fr_0000.jpg", "fr_0001.jpg", "target.info",
                                               "mapdata.bin"}));
    // The description's lines are the map package tests'; here its frames
    // and box.
    const std::string info = orvex::test::KitZipEntryData(entries, "target.info");
    // maxFrameId is the highest index, not the number of frames, hence 1 for two. The search
    // starts at the quote that closes the attribute before it.
    EXPECT_NE(info.find("\" maxFrameId='1' bbox=\"-1.5 0.0 0.0 1.5 2.0 3.0\" />\n"), std::string::npos) << info;
    for (const char* frame : {"fr_0000.jpg", "fr_0001.jpg"})
    {
        const std::string jpeg = orvex::test::KitZipEntryData(entries, frame);
        orvex::ui::DecodedImage decoded;
        ASSERT_TRUE(orvex::ui::DecodeImageData(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), decoded,
                                               false));
        EXPECT_EQ(decoded.bitsPerPixel, 8) << frame;
    }

    PackageRecord record;
    ASSERT_TRUE(Read(bytes, record));
    EXPECT_FLOAT_EQ(record.boxMinimum.data[0], -1.5f);
    EXPECT_FLOAT_EQ(record.boxMaximum.data[1], 2.0f);
    EXPECT_FLOAT_EQ(record.boxMaximum.data[2], 3.0f);
    EXPECT_EQ(record.values[0], 2u);
    EXPECT_EQ(record.values[1], 7u);
    EXPECT_EQ(record.values[2], 1u);
    ASSERT_EQ(record.previewWidth, 64);
    ASSERT_EQ(record.previewHeight, 48);
    ASSERT_EQ(record.previewPixels.size(), 64u * 48u * 3u);
    const ImageBuffer24 picture = PreviewPicture();
    double squared = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
            {
                // The record's pixels are packed, three bytes each with no row padding, so pixel
                // (x, y) starts at (64 y + x) x 3. Channels are compared in order, so exchanged
                // red and blue would count as error.
                const double d = double(record.previewPixels[(size_t(y) * 64 + x) * 3 + c]) - picture.row(y)[x].bytes[c];
                squared += d * d;
            }
    // 30 dB allows a mean squared error of 255 x 255 / 1000, about 65, or some 8 levels a channel.
    // An exact match divides by zero, gives infinity and passes too.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (64 * 48 * 3)));
    EXPECT_GE(psnr, 30.0);
}

TEST_F(ObjectTargetPackage, Descriptions)
{
    const std::vector<orvex::test::KitZipEntry> entries = orvex::test::ReadKitZipEntries(SavedPackage());
    struct Case
    {
        const char* target;  // the ObjectTarget element's attributes
        bool read;
        // Version parts take a base prefix and a sign: 010 is octal 8, 0x1f is 31, +2 is 2.
        // 2147483647 is the largest accepted and one more is refused. maxFrameId is stricter, and
        // '0x1' fails. Its '4' means ids 0 to 4, five frames, as many as the archive has entries;
        // '5' would mean six. '4' passes although just two frames are stored, so the bound is on
        // the number, not on the files. The box needs six finite floats: 1e39 is past the range of
        // a float and fails like nan.
        int64_t versions[3];
    } cases[] = {
        {"version=\"2.0\" captureAppVersion=\"010.2.0x1f\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1\"", true, {8, 2, 31}},
        {"version=\"2.0\" captureAppVersion=\"-1.+2.2147483647\" lastSaved=\"\" bbox=\"0 0 0 1 1 1\"", true,
         {-1, 2, 2147483647}},
        // maxFrameId names at most as many frames as there are entries (five).
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" maxFrameId='4' bbox=\"0 0 0 1 1 1\"", true,
         {1, 0, 0}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" maxFrameId='5' bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" maxFrameId='0x1' bbox=\"0 0 0 1 1 1\"", false,
         {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" maxFrameId='99999999999999999999' "
         "bbox=\"0 0 0 1 1 1\"",
         false,
         {}},
        // Needed attributes and numbers.
        {"version=\"2.0\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\"", false, {}},
        {"captureAppVersion=\"1.0.0\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"2147483648.0.0\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1..0\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" bbox=\"0 0 0 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" bbox=\"nan 0 0 1 1 1\"", false, {}},
        {"version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" bbox=\"0 0 0 1 1 1e39\"", false, {}},
    };
    const std::vector<orvex::test::KitZipEntry>& withFrames = entries;
    for (const Case& c : cases)
    {
        // Everything around the ObjectTarget element is well formed, so a refusal comes from the
        // attributes of the case.
        const std::string info = std::string("<?xml version=\"1.0\"?>\n<VRIXInfo>\n  <TargetSet version=\"3.4\">\n") +
                                 "    <ObjectTarget " + c.target + " />\n  </TargetSet>\n</VRIXInfo>\n";
        PackageRecord record;
        // A marker that no case has as its first version number: if a refused read wrote to the
        // record, it would be gone.
        record.values[0] = 77;
        const bool read = Read(orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(withFrames, "target.info", info)),
                               record);
        EXPECT_EQ(read, c.read) << c.target;
        if (!read)
        {
            EXPECT_EQ(record.values[0], 77u) << c.target;  // untouched
            EXPECT_EQ(record.previewWidth, 0);
            continue;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(int64_t(record.values[k]), c.versions[k]) << c.target;
    }
    // Elements and a TargetSet version.
    for (const char* info :
         {"<VRIXInfo><TargetSet><ObjectTarget version=\"2.0\" captureAppVersion=\"1.0.0\" lastSaved=\"x\" "
          "bbox=\"0 0 0 1 1 1\"/></TargetSet></VRIXInfo>",
          "<VRIXInfo><TargetSet version=\"3.4\"/></VRIXInfo>", "<Other/>", "<VRIXInfo><TargetSet", ""})
    {
        // In turn the texts lack the version of TargetSet, the ObjectTarget, the VRIXInfo root,
        // their own end, and any content. The ObjectTarget of the first is complete, so the
        // missing version alone gets it refused.
        PackageRecord record;
        EXPECT_FALSE(
            Read(orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(entries, "target.info", info)), record))
            << info;
    }
}

TEST_F(ObjectTargetPackage, PreviewsAndArchives)
{
    // Kept as bytes too, since damaging the zip directory needs the archive itself rather than its
    // list of entries.
    const std::vector<uint8_t> saved = SavedPackage();
    const std::vector<orvex::test::KitZipEntry> entries = orvex::test::ReadKitZipEntries(saved);
    struct Case
    {
        const char* what;
        // The side limit is tested from both sides: 16384 is read and a claimed 16385 is not.
        // 60000 x 60000 in three channels would take 10,800,000,000 bytes, more than 32 bits can
        // count, so the declared sides must be enough to refuse it. A grey preview is refused even
        // though it is a proper JPEG.
        std::vector<uint8_t> archive;
        bool read;
    } cases[] = {
        {"grey preview", orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(entries, "preview.jpg", GreyJpeg(8, 8, 3))),
         false},
        {"side past the limit",
         orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(entries, "preview.jpg", ClaimedSidesJpeg(16385, 1))), false},
        {"the longest side", orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(entries, "preview.jpg", ColourJpeg(1, 16384))),
         true},
        {"a large claim", orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(entries, "preview.jpg", ClaimedSidesJpeg(60000, 60000))),
         false},
        {"not a picture",
         orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(entries, "preview.jpg", std::string("\xFF\xD8\xFF\xE0", 4))),
         false},
        {"no preview", orvex::test::MakeKitZip(orvex::test::WithoutKitZipEntry(entries, "preview.jpg")), false},
        {"no description", orvex::test::MakeKitZip(orvex::test::WithoutKitZipEntry(entries, "target.info")), false},
        {"damaged directory", orvex::test::DamageKitZipDirectory(saved, 0), false},
        {"not an archive", std::vector<uint8_t>(100, 'x'), false},
        // The map is not read.
        {"no map", orvex::test::MakeKitZip(orvex::test::WithoutKitZipEntry(entries, "mapdata.bin")), true},
    };
    for (const Case& c : cases)
    {
        PackageRecord record;
        EXPECT_EQ(Read(c.archive, record), c.read) << c.what;
    }
    PackageRecord record;
    // A path with no file and a path that is a folder both come back as a plain false.
    EXPECT_FALSE(ReadPackageInfo(StoragePath(file("missing.zip").c_str(), kStorageFull), record));
    EXPECT_FALSE(ReadPackageInfo(StoragePath(folder.c_str(), kStorageFull), record));
}
}

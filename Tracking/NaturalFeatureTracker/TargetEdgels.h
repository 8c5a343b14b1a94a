#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/Edgels.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// A target's edge data: edge points found in its level-0 texture, thinned to
// an evenly spread set, refined to sub-pixel positions and placed on the
// target plane as two-point contours of a ContourModel; then converted to
// the target edgels an EdgelSet keeps, with their bounds and the orientation
// classes the tracker's edgel selection reads.
namespace VRIX
{
struct CameraCalibration;
}

namespace VRIX::NaturalFeatures
{
using VRIX::Edgel;
using VRIX::ProfileSample;

struct Point3
{
    float x, y, z;
};

struct IntRect
{
    int32_t x, y, width, height;
    // Becomes the intersection with other; false (the rectangle then partly
    // changed) when that is empty in x or in y.
    bool intersect(const IntRect& other);
};

using ProfileLine = KitVector<ProfileSample>;

// 180 lines, line k along (cos k degrees, sin k degrees), each of 2n + 1
// samples: sample n at the centre, n + i and n - i at +-i h / n along it.
// The edgel refinement reads its lines through directionTables().
class LineProfileTable
{
public:
    static constexpr int32_t kLines = 180;
    // Half-length 3 pixels, half-count 3: seven samples a pixel apart.
    LineProfileTable();
    // A negative half-length leaves every sample zero.
    void build(float halfLength, int32_t halfCount);
    bool resize(uint64_t lineCount) { return lines.resize(lineCount); }
    uint64_t size() const { return lines.size(); }
    const ProfileLine& line(uint64_t k) const { return lines[k]; }
    // A view of the lines for the refinement (valid while the table lives
    // and keeps its shape).
    EdgelDirectionTables directionTables() const;

    KitVector<ProfileLine> lines;
};

// A contour: points, one length per segment, their running total and
// whether the last point joins the first (then as many segments as points).
struct ContourPolyline
{
    KitVector<Point3> points;
    KitVector<float> segmentLengths;
    float totalLength = 0;
    uint8_t closed = 0;
};

// A sample placed on a contour for the edge search.
struct ContourSample
{
    Point3 point;
    // The segment's start mirrored about its end (2B - A): gives the image
    // direction of the segment.
    Point3 reference;
    float x, y;          // image position
    float normal[2];     // projected segment direction turned by 90 degrees
};

// One texture edgel as a contour model holds it.
struct ModelEdgel
{
    Point3 P;        // on the target plane
    Point3 Q;        // 0.1 pixel along the edge from P
    float x, y;      // texture position
    Point3 normal;   // unit image normal (nx, ny, 0)
    Point3 O;        // P moved the search range along the normal
};

// A sub-test of a sampler: answers true when a point seen from the camera
// position must not be sampled (hidden, masked, ...).
class ContourSampleTest
{
public:
    virtual ~ContourSampleTest() = default;
    virtual bool test(const Point3& cameraPosition, const Point3& point) const = 0;
};

// What sampling needs of a level's camera: its centre in target coordinates
// and the projection of target points to pixels.
class ContourProjection
{
public:
    virtual ~ContourProjection() = default;
    virtual Point3 cameraCentre() const = 0;
    // Writes the pixel position; false when the point cannot be projected.
    virtual bool project(const Point3& point, float& x, float& y) const = 0;
};

// Samples along contours. Owns its sub-tests.
class ContourSampler
{
public:
    ContourSampler() = default;
    ContourSampler(const ContourSampler&) = delete;
    ContourSampler& operator=(const ContourSampler&) = delete;
    virtual ~ContourSampler();

    // Deletes every sub-test and empties the list.
    virtual void clearTests();
    // True at the first sub-test (in order) that answers true.
    virtual bool anyTestHits(const Point3& cameraPosition, const Point3& point) const;
    // The number of segments sampled from.
    virtual uint64_t segmentCount() const = 0;
    virtual KitVector<ContourSample>& sampleList() { return samples; }
    // Places samples along the segments at a spacing of spacing factor x
    // total length / count, keeps those no sub-test rejects that project
    // inside the image less the margin, and sets the spacing factor to the
    // kept share (at least 0.2). False when nothing could be placed.
    virtual bool sampleSegments(const ContourProjection& projection, KitSize imageSize, int32_t count, float margin);
    // Marks up to k samples, spread evenly over four classes of image-normal
    // orientation.
    virtual void selectSamples(int32_t k);
    virtual bool getSegment(uint64_t i, Point3& start, Point3& end, float& length) const = 0;
    virtual float totalContourLength() const { return 0; }

    // Takes the sub-test (deleted with this sampler or by clearTests).
    void addTest(ContourSampleTest* test) { tests.pushBack(test); }

    KitVector<ContourSampleTest*> tests;  // owned
    KitVector<ContourPolyline> polylines;
    KitString name;
    KitVector<ContourSample> samples;
    KitVector<uint8_t> selection;  // one byte per sample
    int32_t selectedCount = 0;
    float spacingFactor = 1.0f;
};

class ContourModel : public ContourSampler
{
public:
    struct SegmentRef
    {
        uint64_t polyline;
        uint64_t point;
    };

    // clearTests of a model: the sub-tests and the polylines go.
    void clearTests() override { reset(); }
    void reset();
    uint64_t segmentCount() const override { return segmentRefs.size(); }
    // The end points and stored length of segment reference i; false for an
    // index out of range or a length that is not positive.
    bool getSegment(uint64_t i, Point3& start, Point3& end, float& length) const override;
    float totalContourLength() const override { return totalLength; }

    // One reference (i, j) for every segment j of every polyline i, appended.
    void buildSegmentIndex();
    // The four corners of the first polyline when useFirstQuad and it has
    // exactly 4 points, else the bounding rectangle of every point (all at
    // the first point's z, at least 4 of them). False with the flag clear.
    bool updateBounds(bool useFirstQuad);

    KitVector<SegmentRef> segmentRefs;
    float totalLength = 0;
    float searchRange = -1.0f;
    KitVector<ModelEdgel> modelEdgels;
    float scaleX = 0, scaleY = 0;  // target units per texture pixel
    Point3 corners[4] = {};
    uint8_t boundsValid = 0;
};

// Sobel responses of every pixel with one pixel of border, as (gx, gy)
// pairs and gx^2 + gy^2, in width x height layouts (row after row); the
// outermost rows and columns are not written.
void sobelGradients(const ImageBuffer& image, int16_t* gradients, uint32_t* strengths);

// Edge points of the image: per 8 x 8 cell the candidates of at least the
// threshold that no parallel edge within the range competes with, the
// strongest perCellLimit of a crowded cell. The number of edgels in out; 0
// with out emptied for an image 23 pixels or less wide or high, or when the
// buffers cannot be had.
uint64_t detectEdgels(const ImageBuffer& image, KitVector<Edgel>& out, uint32_t threshold, uint32_t perCellLimit,
                      int32_t range);

// Fills the model with the texture's edgels (at most one per 25 pixels),
// refined and placed on the target plane; the target size is in target
// units, the image size the texture's in pixels. Always true.
bool extractTargetEdgels(const LineProfileTable& profiles, const ImageBuffer& texture, const float targetSize[2],
                         const int32_t imageSize[2], ContourModel& model, int32_t debugLevel, int32_t range);

// A target's edgel: texture position, its point P on the target surface, a
// second point Q along the edge, the surface steps of one texture pixel in
// u and v and the surface normal (seventeen floats).
struct TargetEdgel
{
    float u, v;
    float P[3];
    float Q[3];
    float axisU[3];
    float axisV[3];
    float normal[3];
};
static_assert(sizeof(TargetEdgel) == 17 * sizeof(float));

// assign copies a list: resize, then every edgel.
using TargetEdgelList = KitVector<TargetEdgel>;

// The model's edgels as planar target edgels (P and Q undistorted through
// the calibration when one is given). The output is sized to the model's
// edgel count. False for a target or image of zero area.
bool modelEdgelsToTargetEdgels(const float imageSize[2], const float targetSize[2], const ContourModel& model,
                               TargetEdgelList& out, const CameraCalibration* calibration);

// A target's edgels: the base list as stored and the working list carried
// through the part pose, their bounds, orientation classes and the 21 x 21
// buckets the edgel selection fills.
class EdgelSet
{
public:
    static constexpr uint64_t kBuckets = 441;

    struct OrientationClass
    {
        uint64_t orientation;  // 0-3
        uint64_t state;        // 0 when classified
    };

    EdgelSet() = default;
    EdgelSet(const KitString& setName, float setWidth, float setHeight);
    EdgelSet(const EdgelSet&) = delete;
    EdgelSet& operator=(const EdgelSet&) = delete;
    virtual ~EdgelSet();

    // Carries the base edgels through the pose (rotation rows, then the
    // translation) into the working list.
    virtual void applyPartPose(const float pose[12]);

    // Copies the list into the working and base lists; a non-empty one then
    // gets its bounds and orientation classes.
    void setEdgels(const TargetEdgelList& edgels);
    // Planar bounds of the working edgels; false (flag clear) for none or
    // edgels off one plane.
    bool updateBounds();
    void classifyOrientations();
    // Scales the base edgels to the new target size and re-derives the
    // working ones; false when the stored size has zero area.
    bool rescale(const float newSize[2]);
    bool hasPartPose() const;

    KitString name;
    float width = 0, height = 0;
    float partRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float partTranslation[3] = {};
    TargetEdgelList working;
    TargetEdgelList base;
    uint8_t boundsValid = 0;
    Point3 corners[4] = {};
    Point3 boundCorners[4] = {};
    KitVector<OrientationClass> classes;
    KitVector<KitVector<uint64_t>> buckets;
};
}

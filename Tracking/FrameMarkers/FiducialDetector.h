#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/Feature.h"

// The second step of a frame: dark regions of the binary image traced once
// (from every fourth row, marking traced pixels in the image itself), a
// quadrilateral fitted to each outer boundary by splitting, and each large
// enough one kept as a Fiducial: its boundary points, four corner indices
// (clockwise in the image, y down), centre and area.
namespace VRIX::FrameMarkers
{
class Fiducial
{
public:
    Fiducial() = default;
    ~Fiducial() { delete[] points; }
    Fiducial(const Fiducial&) = delete;
    Fiducial& operator=(const Fiducial&) = delete;

    int32_t area = 0;                   // half the shoelace sum of the corners
    int32_t centreX = 0, centreY = 0;   // 16.16: where the diagonals cross
    uint64_t pointCount = 0;
    int32_t* points = nullptr;          // pointCount x (x, y)
    uint64_t capacity = 0;              // the points' room (x, y pairs); 0: none known
    int32_t corners[4] = {};            // ascending indices into points
    int32_t lastIndex = -1;
};

// The tracer's working buffer, part of the detector: tracing allocates nothing.
struct Contour
{
    static constexpr uint64_t kCapacity = 2048;
    static constexpr uint64_t kLimit = 2038;  // a longer boundary is cut here
    int32_t points[kCapacity][2];
    uint64_t count = 0;
    uint64_t corners[4] = {};
    int32_t area = 0;
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;  // the traced points' bounding box
};

class FiducialDetector : public Feature
{
public:
    ~FiducialDetector() override;
    const char* typeName() const override { return "FiducialDetector"; }
    bool isOfType(const char* name) const override;
    virtual bool detect(SharedImage* binaryImage) = 0;
    KitVector<Fiducial*>& getFiducials() { return m_Fiducials; }
    // Destroys the fiducial and closes the gap (order kept); false when it
    // is not in the list.
    bool removeFiducial(Fiducial* fiducial);

protected:
    // Every listed fiducial goes to the spares.
    void clearFiducials();
    // A spare (its points' room kept) or a new fiducial, all fields cleared,
    // with room for the points; the caller owns it.
    Fiducial* takeFiducial(uint64_t points);
    // Kept for the next frame's fiducials (up to a bound), else destroyed.
    void recycle(Fiducial* fiducial);

    KitVector<Fiducial*> m_Fiducials;

private:
    // A frame's fiducials come from the last frame's: a warm frame allocates
    // nothing.
    static constexpr uint64_t kMaxSpares = 64;
    KitVector<Fiducial*> m_Spares;
};

class FiducialDetectorRect final : public FiducialDetector
{
public:
    const char* typeName() const override { return "FiducialDetectorRect"; }
    bool isOfType(const char* name) const override;
    bool init() override { return initWithOwner(); }
    // The image's dark pixels are marked as they are traced (0 becomes 1).
    bool detect(SharedImage* binaryImage) override;

    int32_t minArea() const { return m_MinArea; }
    const Contour& contour() const { return m_Contour; }

    // The steps on their own (tests): trace from a dark, untraced pixel;
    // fit the quadrilateral of the traced contour; make the fiducial.
    bool traceContour(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y);
    bool fitQuadBySplitting();
    Fiducial* makeFiducial();

private:
    // One bit a pixel, set where white, each row a byte string with eight
    // clear bytes either side (so reads around a row need no bounds tests),
    // the stop planes made from it and the marks cleared. Tracing turns dark
    // into marked, never white, so the planes serve a whole detection. False
    // when there is no room for them.
    bool makeWhitePlane(const uint8_t* pixels, int32_t width, int32_t height);
    bool trace(uint8_t* pixels, int32_t width, int32_t height, int32_t x0, int32_t y0);
    void scanContours(uint8_t* pixels, int32_t width, int32_t height);
    // A traced contour of the least size whose quadrilateral fits becomes a
    // fiducial.
    void keepTracedContour();
    bool splitSegment(uint64_t i, uint64_t j, uint64_t* corners, int32_t& cornerCount) const;

    int32_t m_MinArea = 100;
    Contour m_Contour;
    KitVector<uint8_t> m_White;
    int64_t m_WhiteRowBytes = 0;
    // Per pair of rows r, r + 1, laid out as the white plane: where a walk
    // along a row stops, as two planes (below white and here dark going
    // down, which is above dark and here white going up from r + 1; then
    // the other two), each bit set where the walk does not go on.
    KitVector<uint8_t> m_Stops;
    // The scan rows' pixels marked by this detection's traces, laid out as
    // the white plane's rows, and one more row that takes the marks off the
    // scan rows; cleared with the planes.
    KitVector<uint8_t> m_Marked;
};

// Half the shoelace sum of four (x, y) corners: positive when they run
// clockwise in the image.
int32_t quadArea(const int32_t corners[4][2]);
}

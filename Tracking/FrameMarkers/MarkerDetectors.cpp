/*
 * Identifies markers in a camera frame from quadrilateral candidates and stores corners,
 * homography, orientation and confidence in the marker found. The three detect methods share one
 * course: refine the contour corners, drop shapes that are not convex, fit a homography, sample a
 * small grey pattern through it, then decode an id or compare templates. The id stages compute in
 * floating point, the template stage in 16.16 fixed point. Marker flags are the shared state: a
 * nonzero value means the marker is already claimed, so later candidates pass it by. Pattern
 * buffers are reused between candidates and must be cleared before they are sampled again.
 */
#include "Tracking/FrameMarkers/MarkerDetectors.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerFollower.h"
#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
// One bit for each cell of a 6 x 6 pattern: marker words live in the low 36 bits of a uint64_t,
// and the bits above stay zero.
constexpr uint64_t kWordBits = 0xFFFFFFFFFull;

// A quarter turn of the 6 x 6 grid: bit j of the turned word is bit
// kQuarterTurn[j] of the word.
constexpr int kQuarterTurn[36] = {30, 24, 18, 12, 6,  0, 31, 25, 19, 13, 7,  1, 32, 26, 20, 14, 8,  2,
                                  33, 27, 21, 15, 9,  3, 34, 28, 22, 16, 10, 4, 35, 29, 23, 17, 11, 5};

// Entry r * 6 + c of the table is (5 - c) * 6 + r, so bits move in cycles: 30 goes to 0, 0 to 5, 5
// to 35 and 35 to 30. Four turns give the word back, which lets decodeSimpleId reach the four
// orientations by turning one word again and again.
uint64_t QuarterTurn(uint64_t word)
{
    uint64_t out = 0;
    for (int j = 0; j < 36; ++j)
        out |= ((word >> kQuarterTurn[j]) & 1u) << j;
    return out;
}

// Rotates left within 36 bits, so the top nine bits come round to the bottom. Nine bits are one
// side of a frame marker's ring, hence one call starts the reading at the next side. The word must
// have no bits above 35, or the right shift would bring them in; PatternWord guarantees that.
uint64_t RotateNine(uint64_t word)
{
    return ((word << 9) & 0xFFFFFFE00ull) | (word >> 27);
}

// The pattern samplers' grey value of a pixel; -1 for a format they do not read.
int32_t SamplerGrey(const SharedImage& image, int32_t x, int32_t y, const uint8_t* table)
{
    // The position must already be inside the image, as nothing is checked here. The offset is
    // computed in 64 bits so that a large stride times y cannot overflow.
    const uint32_t format = image.format();
    const uint32_t bytes = KitPixelFormatBitsPerPixel(format) / 8;
    const uint8_t* p = image.pixels() + static_cast<int64_t>(image.stride()) * y + static_cast<int64_t>(bytes) * x;
    switch (format)
    {
        case kPixelFormatGrayscale:
            return p[0];
        case kPixelFormatRGB565:
            // The two bytes, low byte first, form an index of up to 65535 into the table. Without
            // a table the pixel counts as unreadable and the samplers skip it.
            return table != nullptr ? table[static_cast<uint16_t>(p[0] | (p[1] << 8))] : -1;
        case kPixelFormatARGB8888:
        case kPixelFormatABGR8888:
            // Weights 1, 2, 1 over the three colour bytes after the first; the sum is at most 4 *
            // 255, so the shift by two keeps the result within a byte.
            return (p[1] + 2 * p[2] + p[3]) >> 2;
        case kPixelFormatRGB888:
        case kPixelFormatUnnamed24:
        case kPixelFormatRGB8888:
        case kPixelFormatBGRA8888:
            return (p[0] + 2 * p[1] + p[2]) >> 2;
        default:
            return -1;
    }
}

// Only RGB565 needs a lookup table. It is fetched once per pattern instead of once per pixel, and
// null is a valid answer for the other formats.
const uint8_t* TableOf(const SharedImage& image, ConversionHelper* helper)
{
    return image.format() == kPixelFormatRGB565 && helper != nullptr ? helper->rgb565Table() : nullptr;
}

// Nearest pixel of an image position (negative coordinates become 0);
// false when it lies past the last column or row, or is not a number.
bool Nearest(double x, double y, const SharedImage& image, int32_t& px, int32_t& py)
{
    // Written as negated comparisons so that NaN, which fails every comparison, is turned down
    // too. The test comes before the casts below because converting a double too large for int32_t
    // is undefined. With a width of 640, x = 639.4 gives column 639 and x = 639.5 is refused.
    if (!(x + 0.5 < image.width()) || !(y + 0.5 < image.height()))
        return false;
    px = x + 0.5 > 0 ? static_cast<int32_t>(x + 0.5) : 0;
    py = y + 0.5 > 0 ? static_cast<int32_t>(y + 0.5) : 0;
    return px < image.width() && py < image.height();
}

// Maps a point of the unit square to the image by the homography and divides by w. A zero w gives
// an infinity or NaN rather than a trap, and Nearest deals with both before it casts.
void Project(const float h[9], double u, double v, double& x, double& y)
{
    const double w = h[6] * u + h[7] * v + h[8];
    x = (h[0] * u + h[1] * v + h[2]) / w;
    y = (h[3] * u + h[4] * v + h[5]) / w;
}

// The candidate's four contour corners.
void CornersOf(const Fiducial& fiducial, int32_t corners[4][2])
{
    // The entries of corners are point indices, and points holds x and y interleaved, so contour
    // point 7 sits at elements 14 and 15.
    for (int k = 0; k < 4; ++k)
    {
        corners[k][0] = fiducial.points[2 * fiducial.corners[k]];
        corners[k][1] = fiducial.points[2 * fiducial.corners[k] + 1];
    }
}

// Requires the same strictly positive turn at every corner. For (0,0), (10,0), (10,10) the cross
// product is 10 * 10 - 0 * 0 = 100. Collinear corners give 0 and fail, as do the opposite winding
// and NaN coordinates, so callers may rely on the corner order as well as on the shape.
bool ConvexFloat(const float c[4][2])
{
    for (int k = 0; k < 4; ++k)
    {
        const float* a = c[k];
        const float* b = c[(k + 1) % 4];
        const float* d = c[(k + 2) % 4];
        const float ex = b[0] - a[0], ey = b[1] - a[1], fx = d[0] - b[0], fy = d[1] - b[1];
        if (!(ex * fy - ey * fx > 0))
            return false;
    }
    return true;
}

// The same turn test for 16.16 coordinates. Shifting the edges by 4 leaves 12 fraction bits, a
// product has 24, and the shift by 16 leaves 8, so a turn needs at least 1/256 square pixel. Edges
// (10,0) and (0,10) become 40960 each, and the result is 25600, which is 100 * 256.
bool ConvexFixed(const int32_t c[4][2])
{
    for (int k = 0; k < 4; ++k)
    {
        const int32_t* a = c[k];
        const int32_t* b = c[(k + 1) % 4];
        const int32_t* d = c[(k + 2) % 4];
        const int64_t ex = (b[0] - a[0]) >> 4, ey = (b[1] - a[1]) >> 4;
        const int64_t fx = (d[0] - b[0]) >> 4, fy = (d[1] - b[1]) >> 4;
        if (((ex * fy) >> 16) - ((ey * fx) >> 16) < 1)
            return false;
    }
    return true;
}

float CentreComponent(int32_t fixed)
{
    return FixedToFloat(16, fixed);
}

// Sets helper on every path, to null when the stage has no owner, which is why the callers can
// leave their variable uninitialised.
bool OwnerConversion(const Feature& stage, ConversionHelper*& helper)
{
    helper = stage.owner() != nullptr ? stage.owner()->conversionHelper() : nullptr;
    return true;
}

// A candidate's corners refined and its square's homography, the pattern
// cleared for its samples; false when the refined corners are not convex or
// give no homography.
bool PrepareCandidate(const Fiducial& fiducial, const SharedImage& image, ConversionHelper* helper, int32_t threshold,
                      float refined[4][2], float h[9], PatternImage& pattern)
{
    int32_t corners[4][2];
    CornersOf(fiducial, corners);
    // The returned status is not used: the refined corners are judged by the convexity test that
    // follows.
    refineCornersConstant(corners, refined, image, helper, threshold);
    if (!ConvexFloat(refined))
        return false;
    if (!homographyFromSquare(&refined[0][0], h))
        return false;
    // The samplers pack their values and skip cells they cannot read, so without this, bytes of
    // the previous candidate could remain at the end and be decoded. The pattern must hold at
    // least 36 bytes.
    std::memset(pattern.pixels, 0, 36);
    // As a new pattern: no statistics of an earlier candidate's samples.
    pattern.norm = 0;
    pattern.mean = 0;
    pattern.statisticsFlags = 0;
    return true;
}
}

// Spreads the low nine bits of the id over four copies and masks them. Id 1 sets bits 0, 9, 18 and
// 27, which is 0x8040201 before the mask. Only 0 to 511 are distinct: 512 gives the same word as
// 0. DecodeRepetition reverses this.
uint64_t EncodeMarkerId(int32_t id)
{
    uint64_t word = 0;
    for (int j = 0; j < 9; ++j)
    {
        const uint64_t bit = (static_cast<uint64_t>(id) >> j) & 1u;
        for (int r = 0; r < 4; ++r)
            word |= bit << (j + 9 * r);
    }
    return (word ^ kMarkerCodeMask) & kWordBits;
}

// The first sample becomes the highest bit, 35, and the last becomes bit 0. A value equal to the
// threshold counts as dark.
uint64_t PatternWord(const uint8_t* pattern, int32_t threshold)
{
    uint64_t word = 0;
    for (int i = 0; i < 36; ++i)
        if (pattern[35 - i] > threshold)
            word |= uint64_t{1} << i;
    return word;
}

// Undoes the mask, then lets the four copies of each id bit vote. Three or four set copies give a
// 1; a two-to-two tie gives 0 and adds no confidence. A faultless word scores 1. Three single
// errors in different id bits give 7.5 / 9 = 0.83, and four give 7 / 9 = 0.78, so an acceptance of
// 0.8 falls between them. The orientation is left at 0 for the caller to set.
DecodedId DecodeRepetition(uint64_t word)
{
    static const float kBitConfidence[5] = {1.0f, 0.5f, 0.0f, 0.5f, 1.0f};
    const uint64_t v = (word ^ kMarkerCodeMask) & kWordBits;
    DecodedId out;
    out.id = 0;
    float sum = 0;
    for (int j = 0; j < 9; ++j)
    {
        int s = 0;
        for (int r = 0; r < 4; ++r)
            s += static_cast<int>((v >> (j + 9 * r)) & 1u);
        if (s >= 3)
            out.id |= 1 << j;
        sum += kBitConfidence[s];
    }
    out.confidence = sum / 9;
    return out;
}

bool decodeSimpleId(const PatternImage& pattern, int32_t threshold, DecodedId& out)
{
    // Resetting first means a refused pattern size leaves the default result, not an earlier one.
    out = DecodedId();
    uint8_t cells[36];
    if (pattern.pixels != nullptr && pattern.width == 6 && pattern.height == 6)
        std::memcpy(cells, pattern.pixels, 36);
    else if (pattern.pixels != nullptr && pattern.width == 12 && pattern.height == 12)
    {
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
            {
                // Averages a 2 x 2 block; the offsets 12 and 13 are the next row. For r = 1 and c
                // = 2 the block starts at byte 28 and covers 28, 29, 40 and 41, which become cell
                // 8.
                const uint8_t* p = pattern.pixels + 2 * r * 12 + 2 * c;
                cells[r * 6 + c] = static_cast<uint8_t>((p[0] + p[1] + p[12] + p[13]) / 4);
            }
    }
    else
        return false;
    uint64_t word = PatternWord(cells, threshold);
    bool first = true;
    for (int k = 0; k < 4; ++k)
    {
        DecodedId d = DecodeRepetition(word);
        d.orientation = k;
        // Strictly greater, so when two orientations score the same the one with fewer turns
        // stays.
        if (first || d.confidence > out.confidence)
            out = d;
        first = false;
        word = QuarterTurn(word);
    }
    return true;
}

// The 36 bits are four runs of nine, one per side of the ring, in the order samplePatternRing
// reads them. Turning the marker changes which side comes first, so rotating by whole sides covers
// the four orientations. Orientation counts down, from 3 for the unrotated word to 0 for the last.
bool decodeFrameSimpleId(const PatternImage& pattern, int32_t threshold, DecodedId& out)
{
    out = DecodedId();
    if (pattern.pixels == nullptr || pattern.width != 6 || pattern.height != 6)
        return false;
    const uint64_t word = PatternWord(pattern.pixels, threshold);
    DecodedId decoded[4];
    uint64_t turned = word;
    for (int k = 0; k < 4; ++k)
    {
        decoded[k] = DecodeRepetition(turned);
        decoded[k].orientation = 3 - k;
        turned = RotateNine(turned);
    }
    // Ties go in the order k = 0, 3, 2, 1.
    static const int kOrder[4] = {0, 3, 2, 1};
    out = decoded[0];
    for (int i = 1; i < 4; ++i)
        if (decoded[kOrder[i]].confidence > out.confidence)
            out = decoded[kOrder[i]];
    return true;
}

void samplePatternGrid(const float h[9], float border, const SharedImage& image, ConversionHelper* helper,
                       PatternImage& pattern)
{
    const uint8_t* table = TableOf(image, helper);
    const int32_t columns = static_cast<int32_t>(pattern.width), rows = static_cast<int32_t>(pattern.height);
    if (columns <= 0 || rows <= 0 || pattern.pixels == nullptr)
        return;
    // The border is a fraction of the square's side, cut off at both ends. With border 0.125 and 6
    // columns the step is 0.75 / 6 = 0.125, and u runs from -0.3125 to 0.3125. With a border of
    // half the side or more, the range checks in the loops end them before anything is sampled.
    const double b = border, stepU = (1 - 2 * b) / columns, stepV = (1 - 2 * b) / rows;
    uint64_t n = 0;
    const uint64_t size = static_cast<uint64_t>(columns) * rows;
    for (int32_t iu = 0; iu < columns; ++iu)
    {
        const double u = -0.5 + b + stepU / 2 + iu * stepU;
        if (!(u < 0.5 - b))
            break;
        // The inner loop runs down v, from p0 towards p1, so consecutive bytes of the pattern
        // follow that side and u advances only after a full run. The decoders' bit order depends
        // on this nesting.
        for (int32_t iv = 0; iv < rows; ++iv)
        {
            const double v = 0.5 - b - stepV / 2 - iv * stepV;
            if (!(v > -0.5 + b))
                break;
            double x, y;
            Project(h, u, v, x, y);
            int32_t px, py;
            if (!Nearest(x, y, image, px, py))
                continue;
            const int32_t grey = SamplerGrey(image, px, py, table);
            if (grey < 0 || n >= size)
                continue;
            pattern.pixels[n++] = static_cast<uint8_t>(grey);
        }
    }
    // The pixels have changed, so statistics marked as present for the old ones no longer apply.
    pattern.statisticsFlags = 0;
}

void samplePatternGridFixed(const int32_t h[9], float border, const SharedImage& image, ConversionHelper* helper,
                            PatternImage& pattern)
{
    const uint8_t* table = TableOf(image, helper);
    const int32_t columns = static_cast<int32_t>(pattern.width), rows = static_cast<int32_t>(pattern.height);
    if (columns <= 0 || rows <= 0 || pattern.pixels == nullptr)
        return;
    // Everything is in 16.16, where 65536 is the side of the square. Border 0.125 is 8192 and
    // leaves a span of 49152; for 32 columns the step is 1536 and the first u is -32768 + 8192 +
    // 768 = -23808. The caller must keep the column and row counts small enough for the shift by
    // 16 to fit int32_t, which matchTemplate does with its limit of 4096.
    const int64_t b = FloatToFixed(16, border);
    const int64_t span = 65536 - 2 * b;
    const int64_t stepU = (span * FixedReciprocal(columns << 16)) >> 16;
    const int64_t stepV = (span * FixedReciprocal(rows << 16)) >> 16;
    uint64_t n = 0;
    const uint64_t size = static_cast<uint64_t>(columns) * rows;
    for (int32_t iu = 0; iu < columns; ++iu)
    {
        const int64_t u = -32768 + b + stepU / 2 + iu * stepU;
        if (u >= 32768 - b)
            break;
        for (int32_t iv = 0; iv < rows; ++iv)
        {
            const int64_t v = 32768 - b - stepV / 2 - iv * stepV;
            if (v <= -32768 + b)
                break;
            const int64_t nx = (h[0] * u + h[1] * v) / 65536 + h[2];
            const int64_t ny = (h[3] * u + h[4] * v) / 65536 + h[5];
            const int64_t d = (h[6] * u + h[7] * v) / 65536 + h[8];
            // The denominator must fit int32_t for the cast below and must not be zero for the
            // reciprocal. Such a cell is skipped.
            if (d <= INT32_MIN || d >= INT32_MAX || d == 0)
                continue;
            const int64_t reciprocal = FixedReciprocal(static_cast<int32_t>(d));
            // The product has 32 fraction bits; the first shift returns it to 16.16, and adding
            // 0x8000 rounds to the nearest pixel. A position of 100.5 is 6586368, becomes 6619136
            // and ends as pixel 101.
            const int64_t x = (((nx * reciprocal) >> 16) + 0x8000) >> 16;
            const int64_t y = (((ny * reciprocal) >> 16) + 0x8000) >> 16;
            // Clamped before the cast: a position beyond int32_t becomes INT32_MAX and then fails
            // the width or height test instead of wrapping into the image.
            const int32_t px = x > 0 ? static_cast<int32_t>(x < INT32_MAX ? x : INT32_MAX) : 0;
            const int32_t py = y > 0 ? static_cast<int32_t>(y < INT32_MAX ? y : INT32_MAX) : 0;
            if (px >= image.width() || py >= image.height())
                continue;
            const int32_t grey = SamplerGrey(image, px, py, table);
            if (grey < 0 || n >= size)
                continue;
            pattern.pixels[n++] = static_cast<uint8_t>(grey);
        }
    }
    pattern.statisticsFlags = 0;
}

bool samplePatternRing(const float h[9], const float corners[4][2], float border, int32_t ringMode,
                       const SharedImage& image, ConversionHelper* helper, PatternImage& pattern)
{
    // Negated so that NaN corners are refused as well.
    for (int k = 0; k < 4; ++k)
        if (!(corners[k][0] >= 0 && corners[k][0] < image.width() && corners[k][1] >= 0 &&
              corners[k][1] < image.height()))
            return false;
    if (pattern.pixels == nullptr || pattern.width * pattern.height < 36)
        return false;
    const uint8_t* table = TableOf(image, helper);
    // Mode 0 reads nine of the ten cells on a side and leaves the last to the next side, so 4 * 9
    // covers the whole outline of a 10 x 10 grid. Any other mode reads every second cell of 20,
    // and none of the four grid corners.
    const int32_t cells = ringMode == 0 ? 10 : 20, pitch = ringMode == 0 ? 1 : 2;
    const double b = border, c = (1 - 2 * b) / cells;
    const auto centre = [&](int32_t index) { return -0.5 + b + (index + 0.5) * c; };
    uint64_t n = 0;
    // Walks the ring from p1 to p2, p3, p0 and back, nine cells a side. With 20 cells, side 0
    // reads columns 1, 3 to 17, and side 2 comes back over 18, 16 to 2. The fixed nine per side is
    // what RotateNine relies on.
    for (int side = 0; side < 4; ++side)
        for (int32_t k = 0; k < 9; ++k)
        {
            int32_t i, j;
            switch (side)
            {
                case 0:
                    j = 0;
                    i = pitch - 1 + pitch * k;
                    break;
                case 1:
                    i = cells - 1;
                    j = pitch - 1 + pitch * k;
                    break;
                case 2:
                    j = cells - 1;
                    i = cells - pitch - pitch * k;
                    break;
                default:
                    i = 0;
                    j = cells - pitch - pitch * k;
                    break;
            }
            double x, y;
            Project(h, centre(i), centre(j), x, y);
            int32_t px, py;
            if (!Nearest(x, y, image, px, py))
                continue;
            const int32_t grey = SamplerGrey(image, px, py, table);
            if (grey < 0)
                continue;
            pattern.pixels[n++] = static_cast<uint8_t>(grey);
        }
    pattern.statisticsFlags = 0;
    return true;
}

// ---- the stages ---------------------------------------------------------------------

bool MarkerDetectorFrameSimpleId::isOfType(const char* name) const
{
    // Accepts its own name and, through the base class, the names above it. Code that looks a
    // stage up by name tests this way before it casts.
    return TypeNameIs("MarkerDetectorFrameSimpleId", name) || MarkerDetector::isOfType(name);
}

bool MarkerDetectorSimpleId::isOfType(const char* name) const
{
    return TypeNameIs("MarkerDetectorSimpleId", name) || MarkerDetector::isOfType(name);
}

bool MarkerDetectorTemplate::isOfType(const char* name) const
{
    return TypeNameIs("MarkerDetectorTemplate", name) || MarkerDetector::isOfType(name);
}

bool MarkerDetectorFrameSimpleId::detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                                         TargetManager* targets)
{
    // undistortPointFixed is called through CameraX, so this check is what makes the static_cast
    // below valid. A wrong camera returns false, while a missing image or target manager only
    // means there is nothing to do.
    if (camera == nullptr || !camera->isOfType("CameraX"))
        return false;
    if (image == nullptr || targets == nullptr)
        return true;
    ConversionHelper* helper;
    OwnerConversion(*this, helper);
    auto* cameraX = static_cast<CameraX*>(camera);
    PatternImage& pattern = m_Pattern;
    for (Fiducial* fiducial : fiducials)
    {
        float refined[4][2];
        float h[9];
        if (!PrepareCandidate(*fiducial, *image, helper, m_Threshold, refined, h, pattern))
            continue;
        if (!samplePatternRing(h, refined, m_BorderWidth, m_RingMode, *image, helper, pattern))
            continue;
        DecodedId decoded;
        if (!decodeFrameSimpleId(pattern, m_Threshold, decoded) || !(decoded.confidence >= m_Acceptance))
            continue;
        if (m_Owner != nullptr)
        {
            const float centre[2] = {CentreComponent(fiducial->centreX), CentreComponent(fiducial->centreY)};
            // Sent for every accepted reading, before the lookup, so the thresholder also hears of
            // ids that no marker in the target manager has.
            m_Owner->notifyThresholder(&pattern, centre);
        }
        Marker* marker = targets->findFrameSimpleId(static_cast<uint32_t>(decoded.id));
        // Nonzero flags mean an earlier candidate or the follower already claimed this marker; its
        // data must not be overwritten.
        if (marker == nullptr || marker->flags != 0)
            continue;
        // Marks the fixed-point corners and homography as the valid ones, since this stage fills
        // those and not the floating-point pair.
        marker->flags = kMarkerFixedValid;
        for (int k = 0; k < 4; ++k)
        {
            const int32_t fixed[2] = {FloatToFixed(16, refined[k][0]), FloatToFixed(16, refined[k][1])};
            cameraX->undistortPointFixed(fixed, marker->data->fixedCorners[k]);
        }
        // The homography belongs to the refined image corners, before undistortion, while the
        // stored corners are undistorted.
        floatToFixedMatrix3(marker->data->fixedHomography, h);
        marker->candidateArea = fiducial->area;
        marker->orientation = decoded.orientation;
        marker->confidence = decoded.confidence;
        // MarkerFollowerRect::followOcclusionResistant passes over markers with this set.
        marker->followed = true;
        marker->flags |= kMarkerDetected;
        targets->reportMarkerFound(marker);
    }
    return true;
}

// Runs the same course as the frame stage, but samples the inner grid, works with any camera type
// and stores floating-point results. A reading must score above the acceptance here, not just
// reach it.
bool MarkerDetectorSimpleId::detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                                    TargetManager* targets)
{
    if (image == nullptr || targets == nullptr || camera == nullptr)
        return true;
    ConversionHelper* helper;
    OwnerConversion(*this, helper);
    PatternImage& pattern = m_Pattern;
    for (Fiducial* fiducial : fiducials)
    {
        float refined[4][2];
        float h[9];
        if (!PrepareCandidate(*fiducial, *image, helper, m_Threshold, refined, h, pattern))
            continue;
        samplePatternGrid(h, m_BorderWidth, *image, helper, pattern);
        DecodedId decoded;
        if (!decodeSimpleId(pattern, m_Threshold, decoded) || !(decoded.confidence > m_Acceptance))
            continue;
        if (m_Owner != nullptr)
        {
            const float centre[2] = {CentreComponent(fiducial->centreX), CentreComponent(fiducial->centreY)};
            m_Owner->notifyThresholder(&pattern, centre);
        }
        Marker* marker = targets->findSimpleId(static_cast<uint32_t>(decoded.id));
        if (marker == nullptr || marker->flags != 0)
            continue;
        marker->flags = kMarkerFloatValid;
        for (int k = 0; k < 4; ++k)
            camera->undistortPoint(refined[k], marker->data->corners[k]);
        std::memcpy(marker->data->homography, h, sizeof(h));
        marker->candidateArea = fiducial->area;
        marker->orientation = decoded.orientation;
        marker->confidence = decoded.confidence;
        marker->flags |= kMarkerDetected;
        targets->reportMarkerFound(marker);
    }
    return true;
}

// Samples the candidate once and compares that pattern with each template in four rotations. The
// out parameter is reset first, so an early false leaves index -1.
bool MarkerDetectorTemplate::matchTemplate(const int32_t h[9], const SharedImage& image, ConversionHelper* helper,
                                           TargetManager& targets, TemplateMatch& out)
{
    out = TemplateMatch();
    if (targets.templateCount() == 0)
        return false;
    // The size is taken from the first template once and then kept for later calls. If that
    // template is missing or of another type, nothing is latched and the next call tries again.
    if (!m_TemplateSizeKnown)
    {
        const Marker* first = targets.templateAt(0);
        if (first == nullptr || !first->isOfType("MarkerTemplate"))
            return false;
        const PatternImage& pattern = static_cast<const MarkerTemplate*>(first)->pattern;
        m_TemplateWidth = static_cast<int32_t>(pattern.width);
        m_TemplateHeight = static_cast<int32_t>(pattern.height);
        m_TemplateSizeKnown = true;
    }
    const int64_t scaledWidth = static_cast<int64_t>(m_SampleScale) * m_TemplateWidth;
    const int64_t scaledHeight = static_cast<int64_t>(m_SampleScale) * m_TemplateHeight;
    // A sampled pattern is a few hundred cells: anything past 4096 a side matches nothing.
    if (scaledWidth <= 0 || scaledHeight <= 0 || scaledWidth > 4096 || scaledHeight > 4096)
        return false;
    // At scale 2 a 16 x 16 template is sampled at 32 x 32 and then reduced. Clearing the buffer
    // keeps skipped cells from showing the previous candidate.
    m_Work.resize(static_cast<uint32_t>(scaledWidth), static_cast<uint32_t>(scaledHeight));
    std::memset(m_Work.pixels, 0, static_cast<size_t>(scaledWidth * scaledHeight));
    samplePatternGridFixed(h, m_BorderWidth, image, helper, m_Work);
    if (m_SampleScale != 1)
        m_Work.downsample(static_cast<uint32_t>(m_TemplateWidth), static_cast<uint32_t>(m_TemplateHeight));
    for (uint64_t t = 0; t < targets.templateCount(); ++t)
    {
        Marker* marker = targets.templateAt(t);
        if (marker == nullptr || !marker->isOfType("MarkerTemplate"))
            continue;
        PatternImage& pattern = static_cast<MarkerTemplate*>(marker)->pattern;
        for (int32_t k = 0; k < 4; ++k)
        {
            // Maps a similarity of -1 to 0 and of 1 to 1, so an acceptance of 0.85 asks for a
            // similarity above 0.7. On equal scores the later template or rotation wins.
            const float score = (m_Work.similarity(pattern, k) + 1) * 0.5f;
            if (score >= out.score)
            {
                out.score = score;
                out.index = static_cast<int32_t>(t);
                out.rotation = k;
            }
        }
    }
    return out.index >= 0 && out.score > m_Acceptance;
}

bool MarkerDetectorTemplate::detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                                    TargetManager* targets)
{
    if (camera == nullptr || !camera->isOfType("CameraX"))
        return false;
    if (image == nullptr || targets == nullptr)
        return true;
    ConversionHelper* helper;
    OwnerConversion(*this, helper);
    for (Fiducial* fiducial : fiducials)
    {
        int32_t corners[4][2];
        CornersOf(*fiducial, corners);
        int32_t refined[4][2];
        refineQuadCornersFixed(corners, refined, *image, helper, m_Threshold);
        if (!ConvexFixed(refined))
            continue;
        int32_t h[9];
        // ConvexFixed has to come first: it keeps degenerate or reversed corners away from the
        // homography.
        homographyFromCornersFixed(&refined[0][0], h);
        TemplateMatch match;
        if (!matchTemplate(h, *image, helper, *targets, match))
            continue;
        Marker* marker = targets->templateAt(static_cast<uint64_t>(match.index));
        if (marker == nullptr)
            return false;
        if (marker->flags != 0)
            continue;
        marker->flags = kMarkerFixedValid;
        for (int k = 0; k < 4; ++k)
        {
            // The camera call takes floats, so corners leave 16.16 here and return to it
            // afterwards. As in the other stages, the homography stays that of the corners before
            // undistortion.
            const float point[2] = {FixedToFloat(16, refined[k][0]), FixedToFloat(16, refined[k][1])};
            float undistorted[2];
            camera->undistortPoint(point, undistorted);
            marker->data->fixedCorners[k][0] = FloatToFixed(16, undistorted[0]);
            marker->data->fixedCorners[k][1] = FloatToFixed(16, undistorted[1]);
        }
        std::memcpy(marker->data->fixedHomography, h, sizeof(h));
        marker->candidateArea = fiducial->area;
        marker->orientation = match.rotation;
        marker->confidence = match.score;
        marker->flags |= kMarkerDetected;
        targets->reportMarkerFound(marker);
    }
    return true;
}
}

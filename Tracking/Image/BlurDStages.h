#pragma once
// The stages of the BlurD detector (BlurDDetector.h), one octave at a time,
// for the detector itself and for tests that check each stage on its own.
// Planes are int16 with the padded image's row stride; a blurred plane holds
// the image region (-2, -2) .. (Wo + 1, Ho + 1) with (-2, -2) first, a
// response plane holds (x, y) for 0 <= x < Wo, 0 <= y < Ho at y * stride + x.
#include <cstdint>

namespace VRIX
{
struct BlurDKeypoint;

namespace blurd
{
constexpr int32_t kPlaneCount = 5;
constexpr int32_t kScaleIndices = 97;
constexpr int32_t kExtremumThreshold = 409;  // trunc(trunc(2.0 x 256) x 0.8)
constexpr int32_t kDetectionThreshold = 512;  // trunc(2.0 x 256)
constexpr int32_t kStrongResponse = 256;      // trunc(2.0 x 128)
constexpr int32_t kEdgeLimit = 2560;          // 40 x 64
constexpr int32_t kIsotropyLimit = 640;       // 10 x 64
constexpr int32_t kLayerFactor[3] = {1, 2, 2};

// ---- scale space --------------------------------------------------------

struct BoxFilterRecord
{
    int32_t kind;  // 0 not computed, 1 box cascade
    int32_t a, b, c;
    int32_t alignment;
    int32_t shift;
    uint16_t multiplier;
};

struct BoxFilterTable
{
    int32_t margin;  // the running sums start margin + 2 pixels above and left
    int32_t extent;  // and cover Wo + 4 + extent columns, Ho + 4 + extent rows
    BoxFilterRecord records[kPlaneCount];
};

// Process-wide; fast mode switches records 0, 1 and 3 off for good.
BoxFilterTable& firstOctaveFilters();
BoxFilterTable& laterOctaveFilters();

struct LayerParameters
{
    int32_t diagonal;  // 0 axis stencil, 1 diagonal
    int32_t spacing;
    float sigmaFactor;
    int16_t multiplier;  // floor(2 x (sigma x 4096) + 0.5)
    int32_t shift;
};
const LayerParameters* layerParameters();  // kPlaneCount entries

// Scratch for one bank: (Wo + 4 + extent) x (Ho + 4 + extent) sums and
// (Ho + 4) x (Wo + 4 + extent) rounded rows.
struct BoxFilterScratch
{
    uint32_t* sums;
    uint16_t* rows;
};

// image: the octave's pixel (0, 0) in a zero-padded image of `stride`
// bytes per row with at least margin + 2 rows and columns before it and
// extent - margin + 2 after the octave.
// The vector form takes eight output columns at a time, the scalar form the
// tail.
void buildBoxFilterBank(const uint8_t* image, int32_t Wo, int32_t Ho, int32_t stride, BoxFilterTable& table,
                        int32_t first, int32_t count, int16_t* const planes[kPlaneCount],
                        const BoxFilterScratch& scratch, bool vectorForm = true);

// Response plane of one blurred plane. The vector form works on eight
// columns at a time and runs the scalar form on the tail.
void laplacianAxis(const int16_t* blurred, int32_t Wo, int32_t Ho, int32_t stride, int32_t multiplier, int32_t shift,
                   int32_t spacing, int16_t* dst, bool vectorForm = true);
void laplacianDiagonal(const int16_t* blurred, int32_t Wo, int32_t Ho, int32_t stride, int32_t multiplier,
                       int32_t shift, int32_t spacing, int16_t* dst, bool vectorForm = true);

// Central differences of a blurred plane at factor 1 (every pixel) or 2
// (the odd pixels), `rows` rows of `count` samples.
void computeGradients(const int16_t* blurred, int32_t count, int32_t rows, int32_t stride, int32_t factor,
                      int16_t* dx, int16_t* dy, int32_t dstStride);
void gradientsToMagnitudeOrientation(int32_t n, const int16_t* dx, const int16_t* dy, uint8_t* magnitude,
                                     uint8_t* orientation, bool vectorForm = true);

// ---- extrema --------------------------------------------------------------

struct Candidate
{
    int32_t x32, y32;  // 1/32 pixel of the octave image
    int32_t lambda;    // 1/32 layer, 0 = layer 1
    int32_t polarity;
    int32_t E, D, R, T;
};

// Raw extrema on layers 1..3 in the detector's output order; stops at
// capacity. Answers the count.
int32_t findScaleSpaceExtrema(const int16_t* const response[kPlaneCount], int32_t Wo, int32_t Ho, int32_t stride,
                              int32_t threshold, int32_t capacity, int32_t* xs, int32_t* ys, int32_t* layers,
                              int32_t* polarities, bool vectorForm = true);

// On success x, y, layer become X32, Y32, L32. E, D (when det >> 6 >= 1)
// and T are written either way.
bool refineExtremum(const int16_t* const response[kPlaneCount], int32_t Wo, int32_t Ho, int32_t stride,
                    int32_t edgeLimit, int32_t F, int32_t& x, int32_t& y, int32_t& layer, int32_t polarity,
                    int32_t& E, int32_t& D, int32_t& R, int32_t& T);

// The candidates of one octave from its response planes.
int32_t extractCandidates(const int16_t* const response[kPlaneCount], int32_t Wo, int32_t Ho, int32_t stride,
                          int32_t capacity, int32_t* rawX, int32_t* rawY, int32_t* rawLayer, int32_t* rawPolarity,
                          Candidate* out);

// The buffers of one octave: planes, the gradient images of layers 1..3
// with their sizes (packed rows) and scratch.
struct OctaveBuffers
{
    int16_t* blurred[kPlaneCount];
    int16_t* response[kPlaneCount];
    uint8_t* magnitude[3];
    uint8_t* orientation[3];
    int32_t gradientWidth[3];
    int32_t gradientHeight[3];
    int16_t* gradX;  // gradientWidth[0] x gradientHeight[0]
    int16_t* gradY;
    BoxFilterScratch boxScratch;
    int32_t* rawX;  // capacity each
    int32_t* rawY;
    int32_t* rawLayer;
    int32_t* rawPolarity;
};

// The filter bank, the response planes and (layers 1..3) gradient bytes of
// one octave image (the first octave's filters for octave 0), then its
// candidates; fast mode makes layer 2 alone. Answers the candidate count.
int32_t processOctave(const uint8_t* image, int32_t Wo, int32_t Ho, int32_t stride, int32_t octave,
                      const OctaveBuffers& buffers, int32_t capacity, Candidate* candidates);

// ---- selection ----------------------------------------------------------

struct SelectionScratch
{
    int32_t* keys;       // n
    int32_t* order;      // n
    int32_t* cellLists;  // 16 x cellCapacity
};

// Keeps candidates by edge score and spreads them over a 4 x 4 grid; writes
// candidate indices in kept order and answers their number.
int32_t selectCandidates(const Candidate* candidates, int32_t n, int32_t Wo, int32_t Ho, int32_t maxKeypoints,
                         int32_t count, int32_t cellCapacity, const SelectionScratch& scratch, int32_t* kept);

// The grid step of the selection over indices already in score order.
int32_t selectOnGrid(const Candidate* candidates, const int32_t* sorted, int32_t keep, int32_t Wo, int32_t Ho,
                     int32_t cellCapacity, int32_t perCell, int32_t* cellLists, int32_t* kept);

// ---- orientation --------------------------------------------------------

struct OrientationTables
{
    uint32_t radius2[kScaleIndices];
    int16_t gaussScale[kScaleIndices];
    int16_t radius[3][kScaleIndices];
    uint8_t weight[512];
};
void initOrientationTables(OrientationTables& tables);

extern const int32_t kSmoothingKernel[13];

void orientationHistogram(const uint8_t* magnitude, const uint8_t* orientation, int32_t width, int32_t height,
                          int32_t stride, int32_t factor, int32_t xs, int32_t ys, uint32_t radius2,
                          int32_t gaussScale, int32_t radius, const uint8_t* weights, uint32_t* hist);
void smoothCircular(const uint32_t* hist, int32_t n, const int32_t* kernel, int32_t taps, int32_t shift,
                    uint32_t* scratch, uint32_t* out);

// Peak angles of a smoothed 32-bin histogram in bin order; answers their number.
int32_t orientationPeaks(const uint32_t* hist, float* angles);

// ---- descriptor ---------------------------------------------------------

struct DescriptorTables
{
    int16_t cos256[256];
    int16_t sin256[256];
    uint8_t weights[256][8];
    uint8_t countNormaliser[64];
};
void initDescriptorTables(DescriptorTables& tables);

extern const uint16_t kDescriptorSteps[3][kScaleIndices];
extern const uint8_t kSpatialWeights[6][6];

// grid: 16 x 16 cells x 8 bins; counts: 16 x 16.
void accumulateDescriptor(const uint8_t* magnitude, const uint8_t* orientation, int32_t width, int32_t height,
                          int32_t stride, int32_t xs, int32_t ys, int32_t a, int32_t halfWidth, int32_t step,
                          const DescriptorTables& tables, uint16_t* grid, uint16_t* counts);
void poolDescriptorCells(const uint16_t* grid, uint16_t* descriptor);
void normaliseDescriptor(const uint16_t* values, uint8_t* bytes);

// The gradient images of one octave (layers 1..3).
struct GradientImages
{
    const uint8_t* magnitude[3];
    const uint8_t* orientation[3];
    int32_t width[3];
    int32_t height[3];
};

struct OrientedCandidate
{
    int32_t x32, y32, lambda, polarity;
    float orientation;  // -1 without one
};

// Appends a record at out[outCount] for every candidate with an
// orientation (never past outCapacity); answers the new outCount.
int32_t computeDescriptors(const GradientImages& images, const DescriptorTables& tables,
                           const OrientedCandidate* candidates, int32_t count, BlurDKeypoint* out, int32_t outCount,
                           int32_t outCapacity);
}
}

#pragma once
#include <cstdint>

#include "Tracking/FrameMarkers/Feature.h"
#include "Tracking/FrameMarkers/PatternImage.h"

// The identification stages: each fiducial's corners refined, convex
// quadrilaterals sampled through the homography of their corners, decoded
// (a 9-bit id in a frame marker's ring or a simple marker's 6 x 6 grid) or
// matched against the template patterns, looked up in the target manager
// and reported; the first candidate of a frame wins its marker.
namespace VRIX::FrameMarkers
{
class Marker;

// The 36-bit mask every id marker is printed with (word = code XOR mask):
// chosen so that a reading turned the wrong way decodes below 0.56 for
// every id, in both kinds.
constexpr uint64_t kMarkerCodeMask = 0x02318FA4Eull;
// The printed word of an id: its nine bits each repeated at j, j + 9,
// j + 18, j + 27, then masked.
uint64_t EncodeMarkerId(int32_t id);

struct DecodedId
{
    int32_t id = 0;
    int32_t orientation = 0;
    float confidence = -1;
};
// The word of a 36-byte pattern: bit i set when byte 35 - i is above the threshold.
uint64_t PatternWord(const uint8_t* pattern, int32_t threshold);
// The repetition code of a masked word.
DecodedId DecodeRepetition(uint64_t word);
// A 6 x 6 (or 12 x 12, first reduced) grid; false (id 0, orientation 0,
// confidence -1) for another size.
bool decodeSimpleId(const PatternImage& pattern, int32_t threshold, DecodedId& out);
// The 36 ring samples (a 6 x 6 pattern).
bool decodeFrameSimpleId(const PatternImage& pattern, int32_t threshold, DecodedId& out);

// The pattern's cells through the homography (unit square to the image;
// p0 at (-1/2, 1/2), p1 (-1/2, -1/2), p2 (1/2, -1/2), p3 (1/2, 1/2)) inside
// the border, nearest neighbour; cells outside the image are skipped.
void samplePatternGrid(const float homography[9], float border, const SharedImage& image, ConversionHelper* helper,
                       PatternImage& pattern);
void samplePatternGridFixed(const int32_t homography[9], float border, const SharedImage& image,
                            ConversionHelper* helper, PatternImage& pattern);
// The 36 ring cells of a frame marker (ring mode 0: 10 cells a side, else
// 20 with every second one read) into a 6 x 6 pattern; false when a corner
// lies outside the image.
bool samplePatternRing(const float homography[9], const float corners[4][2], float border, int32_t ringMode,
                       const SharedImage& image, ConversionHelper* helper, PatternImage& pattern);

class MarkerDetectorFrameSimpleId final : public MarkerDetector
{
public:
    MarkerDetectorFrameSimpleId() : MarkerDetector(0.06521739f, 0.8f) {}
    const char* typeName() const override { return "MarkerDetectorFrameSimpleId"; }
    bool isOfType(const char* name) const override;
    bool detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                TargetManager* targets) override;
    virtual void setRingMode(int32_t mode) { m_RingMode = mode; }
    int32_t ringMode() const { return m_RingMode; }

private:
    int32_t m_RingMode = 2;
    // The ring's samples, kept: a frame's identification allocates nothing.
    PatternImage m_Pattern{6, 6};
};

class MarkerDetectorSimpleId final : public MarkerDetector
{
public:
    MarkerDetectorSimpleId() : MarkerDetector(0.125f, 0.8f) {}
    const char* typeName() const override { return "MarkerDetectorSimpleId"; }
    bool isOfType(const char* name) const override;
    bool detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                TargetManager* targets) override;

private:
    // The grid's samples, kept: a frame's identification allocates nothing.
    PatternImage m_Pattern{6, 6};
};

struct TemplateMatch
{
    int32_t index = -1;
    int32_t rotation = -1;
    float score = 0;
};

class MarkerDetectorTemplate final : public MarkerDetector
{
public:
    MarkerDetectorTemplate() : MarkerDetector(0.125f, 0.85f) {}
    const char* typeName() const override { return "MarkerDetectorTemplate"; }
    bool isOfType(const char* name) const override;
    bool detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                TargetManager* targets) override;
    virtual void setSampleScale(int32_t scale) { m_SampleScale = scale; }
    // The best (template, rotation) of the candidate's homography; false
    // without templates or when the best score is not above the acceptance.
    bool matchTemplate(const int32_t homography[9], const SharedImage& image, ConversionHelper* helper,
                       TargetManager& targets, TemplateMatch& out);
    const PatternImage& workPattern() const { return m_Work; }

private:
    PatternImage m_Work;
    int32_t m_SampleScale = 2;
    int32_t m_TemplateWidth = 16, m_TemplateHeight = 16;
    bool m_TemplateSizeKnown = false;
};
}

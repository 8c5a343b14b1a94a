#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/CameraNode.h"

// Replays recorded frames from files as a camera would publish them: each
// step loads the next image, publishes an "endOfData" flag, a grey pyramid
// and a colour image named "camera-image", and, where side files exist, the
// frame's depth image, a ground-truth pose and an accelerometer sample.
//
// Side files sit beside a frame under its name without its last two
// extensions (frame_00003.color.pgm: frame_00003): ".depth.png" (16-bit
// millimetres) or ".depth.zt" (float metres), ".pose.txt" ("P" and a twist),
// ".sensors.txt" ("A" and three values); the frame's own name with ".ts"
// appended holds its time in nanoseconds.
namespace VRIX
{
class SharedImage;
class NodeGraph;

// A frame-file pattern: text with exactly one integer conversion (flags,
// width and precision allowed, "%%" for a percent sign). Formatting never
// treats the text itself as a format.
class FramePattern
{
public:
    // False (the pattern left empty) unless the text has exactly one integer
    // conversion, or none when allowNone, whose width and precision are at
    // most 32.
    bool parse(const char* text, bool allowNone = false);
    bool empty() const { return m_Prefix.empty() && m_Suffix.empty() && !m_HasConversion; }
    // The text with the index in place of the conversion, then the tail.
    KitString format(int64_t index, const char* tail = "") const;
    // The pattern for side files: without the last two extensions of its file
    // name, as an absolute path.
    FramePattern sideFileBase() const;

private:
    KitString m_Prefix;      // literal text (percent signs unescaped)
    KitString m_Conversion;  // "%", flags, width, precision, "ll" and the letter
    KitString m_Suffix;
    bool m_HasConversion = false;
};

class ImageSequence : public BaseNode
{
    VRIX_TYPE(ImageSequence, BaseNode)

public:
    ImageSequence();
    ~ImageSequence() override;

    bool configure(const XmlElement* element) override;
    void process() override;
    bool publicSetThreaded(bool) override { return false; }

    // As the "file" attribute; false for a pattern without exactly one integer
    // conversion.
    bool setPattern(const char* pattern);

    ISourceNode* sourceInterface() const { return m_Source; }
    IImageSequence* sequenceInterface() const { return m_Sequence; }
    int64_t currentIndex() const { return m_Current; }
    int64_t startIndex() const { return m_Start; }
    int64_t endIndex() const { return m_End; }
    bool endOfData() const { return m_EndOfData; }
    uint64_t frameCounter() const { return m_FrameCounter; }
    int32_t depthFramesFound() const { return m_DepthFrames; }
    bool probingDepthZt() const { return m_ProbeZt; }
    bool probingDepthPng() const { return m_ProbePng; }
    bool probingSensors() const { return m_ProbeSensors; }
    bool probingPose() const { return m_ProbePose; }
    const KitVector<KitString>& imageList() const { return m_List; }
    // The depth index that colour index goes with: the index itself without
    // an offset; else index - offset when that is a multiple of the offset,
    // otherwise -1.
    static int64_t DepthIndex(int64_t index, int32_t offset);

private:
    bool applyConfig(const XmlElement& config);
    bool readList(const char* path);
    bool frameName(KitString& name);
    bool loadFrame(const KitString& name, ARImageBuffer_& image);
    void publishFlag(NodeGraph& graph, KitTimestamp t);
    void publishDepth(NodeGraph& graph, KitTimestamp t);
    void publishPose(NodeGraph& graph, KitTimestamp t);
    void publishAccelerometer(NodeGraph& graph, KitTimestamp t);

    ISourceNode* m_Source;
    IImageSequence* m_Sequence;
    FramePattern m_Pattern;
    FramePattern m_SideBase;
    int64_t m_Start = 0;
    int64_t m_End = INT32_MAX;
    int64_t m_Current = 0;
    bool m_EndOfData = false;
    bool m_Loop = false;
    int32_t m_DepthOffset = 0;
    float m_SimulatedRate = 0;
    uint64_t m_FrameCounter = 0;
    int32_t m_DepthFrames = 0;
    KitVector<KitString> m_List;
    bool m_InvertTime = false;
    int32_t m_MaxRate = 0;
    int64_t m_PreviousStep = 0;
    bool m_DepthToFloat = false;
    bool m_DepthToUShort = false;
    bool m_Rotate = false;
    bool m_ProbeZt = true;
    bool m_ProbePng = true;
    bool m_ProbeSensors = true;
    bool m_ProbePose = true;
    using NativeThreadHook = int (*)();
    NativeThreadHook m_NativeThreadHook = nullptr;
};
}

#pragma once
// A scripted IVRIXWrapper, the kit's managed layer's tests' stand-in for the
// kit: it records every call with its arguments ("Name(1, 2.5, \"text\",
// null)"), answers each operation from a queue of one-shot answers, then a
// standing answer, else the null wrapper's; holds the video mode, the
// projection and a data set's trackables, names and virtual buttons the test
// sets; and plays queued frames:
// UpdateVRIX answers 0 on an empty queue, else fills the FrameState and the
// image headers as the kit's updateVRIX does (its own arrays, each replaced
// when its count changes; a header's buffer of another size is reported for
// reallocation and gets no pixels, one of the right size gets them and
// "updated").
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"

namespace orvex::test
{
class FakeVrixWrapper
{
public:
    using Operation = Vesprin::VRIXOperation;

    struct Image
    {
        int32_t format;
        int32_t width;
        int32_t height;
        int32_t stride;
        std::vector<uint8_t> pixels;  // what is copied (the buffer size's bytes)
    };
    struct Frame
    {
        int32_t frameIndex = 0;
        std::vector<Vesprin::TrackableResultData> trackables;
        std::vector<Vesprin::VirtualButtonData> buttons;
        std::vector<Vesprin::WordResultData> words;
        std::vector<Vesprin::WordData> newWords;
        std::vector<Vesprin::TrackableResultData> props;
        std::vector<Vesprin::SmartTerrainRevisionData> revisions;
        std::vector<Vesprin::SurfaceData> surfaces;
        std::vector<Vesprin::PropData> propRecords;
        std::vector<Image> images;
    };

    FakeVrixWrapper();
    ~FakeVrixWrapper();
    FakeVrixWrapper(const FakeVrixWrapper&) = delete;
    FakeVrixWrapper& operator=(const FakeVrixWrapper&) = delete;

    // The managed object (kept alive by the fake); Install puts it in
    // VRIXWrapper.Instance.
    Vesprin::IVRIXWrapper* Managed() const;
    void Install() const;

    // Answers: the queued ones first, one per call, then the standing one.
    void QueueAnswer(Operation operation, double value);
    void QueueAnswer(Operation operation, void* value);
    void SetAnswer(Operation operation, double value);

    void QueueFrame(Frame frame) { m_Frames.push_back(std::move(frame)); }
    size_t QueuedFrames() const { return m_Frames.size(); }

    // What the camera's video mode and the projection read back.
    Vesprin::VideoModeData videoMode{};
    float projection[16] = {};
    // The renderer's video-background configuration (the kit keeps the 28
    // bytes of the last one set) and the video texture's size.
    Vesprin::VideoBGCfgData videoBackground{};
    Vesprin::VideoTextureInfo textureInfo{};
    // Names DataSetGetTrackableName copies out by id (only when they fit
    // with their zero, as the kit does).
    std::map<int32_t, std::string> trackableNames;
    // A loaded data set's trackable ids by type number: a type listed here
    // is counted and listed from it (records of the type's size), others
    // answer as the operation's answers say.
    std::map<int32_t, std::vector<int32_t>> dataSetTrackables;
    // What DataSetCreateTrackable writes (name as the kit copies it, the
    // record's id); its answer, the type id, comes from the answers.
    struct Created
    {
        int32_t id = 0;
        std::string name;
    };
    Created createdTrackable;
    // Virtual buttons by their image target's name, answered the same way.
    struct Button
    {
        int32_t id;
        std::string name;
        Vesprin::RectangleData area;
    };
    std::map<std::string, std::vector<Button>> virtualButtons;
    // Sizes ObjectTargetGetSize writes by the target's name (others keep
    // the caller's block as it was).
    std::map<std::string, OrvexEngine::Vector3> targetSizes;
    // Text recognition: what TextTrackerGetRegionOfInterest writes
    // (detection, tracking); the letter masks WordGetLetterMask copies by
    // word id into a header whose buffer has the mask's size (one of
    // another size is marked for reallocation and gets nothing); the
    // letter boxes WordGetLetterBoundingBoxes copies by word id. Calls
    // passing a word record its UTF-16 text ("WordListAddWordU(\"text\")").
    Vesprin::RectangleIntData regionsOfInterest[2] = {};
    std::map<int32_t, std::vector<uint8_t>> letterMasks;
    std::map<int32_t, std::vector<Vesprin::RectangleData>> letterBoxes;

    // Cloud recognition: the state TargetFinderUpdate writes (16 bytes), the
    // result records TargetFinderGetResults copies when its answer is 1,
    // the record TargetFinderEnableTracking writes (its answer is the
    // count), the ids TargetFinderGetImageTargets writes (as many as asked).
    int32_t targetFinderState[4] = {};
    std::vector<uint8_t> searchResults;  // 40-byte records
    Vesprin::ImageTargetData enabledTarget{};
    std::vector<int32_t> trackedTargetIds;

    // Eyewear: the matrix EyewearCPMGetProjectionMatrix writes and
    // EyewearCPMSetProjectionMatrix keeps (16 floats), the UTF-16 name
    // EyewearCPMSetProfileName was handed, the floats of the readings
    // EyewearUserCalibratorGetProjectionMatrix read (15 a record), which
    // writes 100 + i as the result.
    float eyewearMatrix[16] = {};
    std::u16string profileName;
    std::vector<float> calibrationReadings;

    // The calls in order, and those of one operation.
    const std::vector<std::string>& Calls() const { return m_Calls; }
    std::vector<std::string> CallsOf(const char* name) const;
    size_t CountOf(const char* name) const { return CallsOf(name).size(); }
    void ClearCalls() { m_Calls.clear(); }

    // The fake's array of the frame state that the last UpdateVRIX filled
    // (tests of its reuse).
    const void* TrackableArray() const { return m_Trackables.data.get(); }

    // Used by the slots.
    struct Answer
    {
        double number;
        void* pointer;
        bool isPointer;
    };
    bool TakeAnswer(Operation operation, Answer& answer);
    void Record(std::string call) { m_Calls.push_back(std::move(call)); }
    int32_t Update(void* headers, int32_t headerCount, void* frameState);
    void InitFrameState(void* frameState);
    void DeinitFrameState(void* frameState);

private:
    struct Block
    {
        std::unique_ptr<uint8_t[]> data;
        int32_t count = -1;
        // The block for count records of size bytes: a new one when the count changes.
        void* Fill(const void* records, int32_t n, size_t size);
        void Free();
    };

    uint32_t m_Handle;
    std::vector<std::string> m_Calls;
    std::map<int, std::deque<Answer>> m_Queued;
    std::map<int, Answer> m_Standing;
    std::deque<Frame> m_Frames;
    Block m_Trackables, m_Buttons, m_Words, m_NewWords, m_Props, m_Revisions, m_Surfaces, m_PropRecords;
};

// The kit's buffer size of a public pixel format (0 for one without a size).
int32_t KitBufferSize(int32_t width, int32_t height, int32_t format);
}

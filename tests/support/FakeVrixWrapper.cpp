/*
 * Stands in for the managed VRIX wrapper: a managed object whose dispatch table points at native
 * functions that log each call as text and then give a scripted answer. An operation without a
 * body of its own takes its result from the queued or standing answers; the others read or write
 * data kept on the fake, and some of those fall back to the scripted answers when nothing is
 * stored. Frames follow a second path: Update takes the next queued one, fills the caller's image
 * headers and hands out record arrays that the fake owns. Managed code reaches the object after
 * Install, and its calls work only while the fake lives.
 */
#include "tests/support/FakeVrixWrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/Vesprin/Bridge/VRIXPlatformInvoke.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace orvex::test
{
namespace
{
using Vesprin::IVRIXWrapper;
using Operation = FakeVrixWrapper::Operation;

// The managed object: the fake it answers for.
struct FakeObject : IVRIXWrapper
{
    // Set by the fake's constructor and nulled by its destructor, so the managed object may
    // outlive the native one without keeping a stale address.
    FakeVrixWrapper* fake;
};

// The downcast holds because these functions are installed only in the dispatch table of
// kFakeClass, whose instances are FakeObjects. The link is dereferenced unchecked, so no operation
// may be called once the fake is destroyed.
FakeVrixWrapper& FakeOf(IVRIXWrapper* self)
{
    return *static_cast<FakeObject*>(self)->fake;
}

std::string ArgumentText(int32_t value)
{
    return std::to_string(value);
}
// %g drops trailing zeros and keeps six significant digits, so 100.0f is logged as 100 and 0.1f as
// 0.1. Expected texts in tests have to be written in that form.
std::string ArgumentText(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return text;
}
std::string ArgumentText(bool value)
{
    return value ? "true" : "false";
}
// An address differs from run to run, so the log keeps only whether there was one. Pointers
// without an overload of their own convert to void* and land here too.
std::string ArgumentText(void* value)
{
    return value != nullptr ? "ptr" : "null";
}
std::string ArgumentText(mrt::String* value)
{
    return value != nullptr ? "\"" + mrt::StringToUtf8(value) + "\"" : "null";
}
// Logs the capacity rather than the contents, since the builder is an output buffer: one made for
// 128 characters reads builder(128).
std::string ArgumentText(mrt::StringBuilder* value)
{
    return value != nullptr ? "builder(" + std::to_string(value->Capacity()) + ")" : "null";
}

// Builds the log line that CallsOf later searches. With (0.1f, 100.0f, matrix, 1) for
// GetProjectionGL it gives "GetProjectionGL(0.1, 100, ptr, 1)"; with no arguments the fold is
// empty and the text is just the name and "()". The fold over the comma operator runs left to
// right, which keeps the arguments in order and lets `first` suppress the leading separator.
template<class... A>
std::string CallText(const char* name, A... arguments)
{
    std::string text = std::string(name) + "(";
    bool first = true;
    ((text += (first ? "" : ", ") + ArgumentText(arguments), first = false), ...);
    return text + ")";
}

// Turns a scripted answer into the operation's return type. A queued answer is consumed even where
// R is void. The kind of answer has to suit the operation: a number given to a pointer operation
// comes back as null, and a pointer given to a numeric one as 0, because the other half of the
// Answer is empty. Numbers are cast, so 2.9 becomes 2 for an integer.
template<class R>
R Respond(FakeVrixWrapper& fake, Operation operation, int nullAnswer)
{
    FakeVrixWrapper::Answer answer{};
    // With nothing scripted, the operation's own null answer from the wrapper's list is used, so a
    // test scripts only the calls it cares about.
    if (!fake.TakeAnswer(operation, answer))
        return Vesprin::pinvoke::NullAnswer<R>(nullAnswer);
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return static_cast<R>(answer.pointer);
    else if constexpr (std::is_same_v<R, bool>)
        return answer.number != 0;
    else
        return static_cast<R>(answer.number);
}

// The generic body, stamped out once for each entry of the operation list. It logs before it
// answers, so a call shows in the log whether or not an answer was scripted for it.
#define VRIX_FAKE_BODY(Name, cName, R, Conv, Null, Params, Args)                                            \
    R Fake_##Name(IVRIXWrapper* self VRIX_PARAMS_TAIL Params)                                               \
    {                                                                                                       \
        FakeVrixWrapper& fake = FakeOf(self);                                                               \
        fake.Record(CallText(#Name VRIX_ARGS_TAIL Args));                                                   \
        return Respond<R>(fake, Operation::Name, Null);                                                     \
    }
VRIX_WRAPPER_OPERATIONS(VRIX_FAKE_BODY)
#undef VRIX_FAKE_BODY

// ---- the operations the fake answers itself

int32_t FakeUpdateVRIX(IVRIXWrapper* self, void* headers, int32_t headerCount, void* frameState, int32_t orientation)
{
    // The log entry is made even when no frame is queued and Update answers 0, so polling without
    // a frame can still be counted. The orientation is logged but has no effect on the frame.
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("UpdateVRIX", headers, headerCount, frameState, orientation));
    return fake.Update(headers, headerCount, frameState);
}
void FakeInitFrameState(IVRIXWrapper* self, void* frameState)
{
    FakeOf(self).Record(CallText("InitFrameState", frameState));
    FakeOf(self).InitFrameState(frameState);
}
void FakeDeinitFrameState(IVRIXWrapper* self, void* frameState)
{
    FakeOf(self).Record(CallText("DeinitFrameState", frameState));
    FakeOf(self).DeinitFrameState(frameState);
}
int32_t FakeBufferSize(IVRIXWrapper* self, int32_t width, int32_t height, int32_t format)
{
    // Uses the same size rule as the image copy in Update and the check in FakeLetterMask, so a
    // buffer allocated from this answer fits both.
    FakeOf(self).Record(CallText("VrixGetBufferSize", width, height, format));
    return KitBufferSize(width, height, format);
}
void FakeGetVideoMode(IVRIXWrapper* self, int32_t index, void* videoMode)
{
    // The index only reaches the log: the same stored mode is returned for whatever index is
    // asked.
    FakeOf(self).Record(CallText("CameraDeviceGetVideoMode", index, videoMode));
    // The kit writes the record's three fields (12 bytes).
    if (videoMode != nullptr)
        std::memcpy(videoMode, &FakeOf(self).videoMode, 12);
}
int32_t FakeGetProjection(IVRIXWrapper* self, float nearClip, float farClip, void* matrix, int32_t orientation)
{
    // The clip planes and orientation are logged but not applied; the caller gets the matrix the
    // test stored, unchanged.
    FakeOf(self).Record(CallText("GetProjectionGL", nearClip, farClip, matrix, orientation));
    if (matrix != nullptr)
        std::memcpy(matrix, FakeOf(self).projection, sizeof(FakeOf(self).projection));
    return 1;
}
// The kit reads and writes the configuration's first 28 bytes.
void FakeSetBackground(IVRIXWrapper* self, void* config)
{
    // What is set here is what FakeGetBackground returns next, so a configuration survives a round
    // trip through the wrapper. A null pointer is logged and leaves the stored one as it was.
    FakeOf(self).Record(CallText("RendererSetVideoBackgroundCfg", config));
    if (config != nullptr)
        std::memcpy(&FakeOf(self).videoBackground, config, 28);
}
void FakeGetBackground(IVRIXWrapper* self, void* config)
{
    FakeOf(self).Record(CallText("RendererGetVideoBackgroundCfg", config));
    if (config != nullptr)
        std::memcpy(config, &FakeOf(self).videoBackground, 28);
}
void FakeTextureInfo(IVRIXWrapper* self, void* info)
{
    FakeOf(self).Record(CallText("RendererGetVideoBackgroundTextureInfo", info));
    if (info != nullptr)
        std::memcpy(info, &FakeOf(self).textureInfo, sizeof(Vesprin::VideoTextureInfo));
}
// Looks the name up by id alone; the data set is only logged. The extra 1 leaves room for a
// terminator: a name of 6 characters needs both maxLength and the builder's capacity to be at
// least 7. Otherwise the answer is 0 and the builder keeps its text.
int32_t FakeTrackableName(IVRIXWrapper* self, void* dataSet, int32_t id, mrt::StringBuilder* name, int32_t maxLength)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("DataSetGetTrackableName", dataSet, id, name, maxLength));
    const auto found = fake.trackableNames.find(id);
    if (found == fake.trackableNames.end() || name == nullptr || int64_t(found->second.size()) + 1 > maxLength ||
        int64_t(found->second.size()) + 1 > name->Capacity())
        return 0;
    name->Clear();
    name->Append(found->second.c_str());
    return 1;
}

// The name and id are written whatever the scripted result is, so a test that scripts a failure
// still sees both outputs filled. A name that does not fit is left out without changing the
// result.
int32_t FakeCreateTrackable(IVRIXWrapper* self, void* dataSet, void* source, mrt::StringBuilder* name, int32_t maxLength,
                            void* record)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("DataSetCreateTrackable", dataSet, source, name, maxLength, record));
    const std::string& made = fake.createdTrackable.name;
    if (name != nullptr && int64_t(made.size()) + 1 <= maxLength && int64_t(made.size()) + 1 <= name->Capacity())
    {
        name->Clear();
        name->Append(made.c_str());
    }
    // Only the id, the record's first four bytes, is written; the rest keeps what the caller put
    // there.
    if (record != nullptr)
        std::memcpy(record, &fake.createdTrackable.id, sizeof(int32_t));
    return Respond<int32_t>(fake, Operation::DataSetCreateTrackable, 0);
}

// A listed type answers with its length and leaves scripted answers untouched in the queue; they
// serve only types that have no list. An empty list counts as listed and gives 0.
int32_t FakeTrackableCount(IVRIXWrapper* self, int32_t type, void* dataSet)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("DataSetGetNumTrackableType", type, dataSet));
    const auto listed = fake.dataSetTrackables.find(type);
    if (listed == fake.dataSetTrackables.end())
        return Respond<int32_t>(fake, Operation::DataSetGetNumTrackableType, 0);
    return int32_t(listed->second.size());
}
int32_t FakeTrackablesOfType(IVRIXWrapper* self, int32_t type, void* records, int32_t length, void* dataSet)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("DataSetGetTrackablesOfType", type, records, length, dataSet));
    const auto listed = fake.dataSetTrackables.find(type);
    if (listed == fake.dataSetTrackables.end())
        return Respond<int32_t>(fake, Operation::DataSetGetTrackablesOfType, 0);
    // The stride must match the record type the caller allocated, which depends on the trackable
    // type: with the wrong one, the second record would land at the wrong offset.
    const size_t size = type == 1 ? sizeof(Vesprin::ImageTargetData) : sizeof(Vesprin::SimpleTargetData);
    for (int32_t i = 0; records != nullptr && i < length && i < int32_t(listed->second.size()); ++i)
    {
        // The whole record is cleared first because just the leading four bytes are filled from
        // the list. With three entries and a length of 2, two records are written and the answer
        // is still 1.
        std::memset(static_cast<uint8_t*>(records) + size * size_t(i), 0, size);
        std::memcpy(static_cast<uint8_t*>(records) + size * size_t(i), &listed->second[size_t(i)], sizeof(int32_t));
    }
    return 1;
}
// Null means the target has no list, which sends the callers to the scripted answers or to
// failure; an empty list is a real answer of zero buttons. The pointer refers into the fake's map,
// so it must not be kept past a change to that map.
const std::vector<FakeVrixWrapper::Button>* ButtonsOf(FakeVrixWrapper& fake, mrt::String* target)
{
    const auto found = fake.virtualButtons.find(target != nullptr ? mrt::StringToUtf8(target) : std::string());
    return found != fake.virtualButtons.end() ? &found->second : nullptr;
}
int32_t FakeButtonCount(IVRIXWrapper* self, void* dataSet, mrt::String* target)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("ImageTargetGetNumVirtualButtons", dataSet, target));
    const auto* buttons = ButtonsOf(fake, target);
    return buttons != nullptr ? int32_t(buttons->size())
                              : Respond<int32_t>(fake, Operation::ImageTargetGetNumVirtualButtons, 0);
}
int32_t FakeButtons(IVRIXWrapper* self, void* buttonRecords, void* areaRecords, int32_t length, void* dataSet,
                    mrt::String* target)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("ImageTargetGetVirtualButtons", buttonRecords, areaRecords, length, dataSet, target));
    const auto* buttons = ButtonsOf(fake, target);
    if (buttons == nullptr)
        return Respond<int32_t>(fake, Operation::ImageTargetGetVirtualButtons, 0);
    // Writes two parallel arrays, entry i of both describing button i, and FakeButtonName uses the
    // same index. Neither pointer is checked, so both must be valid when length is positive and
    // the target has buttons.
    for (int32_t i = 0; i < length && i < int32_t(buttons->size()); ++i)
    {
        const Vesprin::VirtualButtonData record{(*buttons)[size_t(i)].id, 0};
        std::memcpy(static_cast<Vesprin::VirtualButtonData*>(buttonRecords) + i, &record, sizeof(record));
        std::memcpy(static_cast<Vesprin::RectangleData*>(areaRecords) + i, &(*buttons)[size_t(i)].area,
                    sizeof(Vesprin::RectangleData));
    }
    return 1;
}
int32_t FakeButtonName(IVRIXWrapper* self, void* dataSet, mrt::String* target, int32_t index, mrt::StringBuilder* name,
                       int32_t maxLength)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("ImageTargetGetVirtualButtonName", dataSet, target, index, name, maxLength));
    const auto* buttons = ButtonsOf(fake, target);
    if (buttons == nullptr || index < 0 || index >= int32_t(buttons->size()) || name == nullptr ||
        int64_t((*buttons)[size_t(index)].name.size()) + 1 > maxLength)
        return 0;
    name->Clear();
    name->Append((*buttons)[size_t(index)].name.c_str());
    return 1;
}

// Answers 1 in every case. For an unknown or null name the size is not written, so the caller goes
// on with the values it passed in.
int32_t FakeTargetSize(IVRIXWrapper* self, void* dataSet, mrt::String* name, void* size)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("ObjectTargetGetSize", dataSet, name, size));
    const auto found = name != nullptr ? fake.targetSizes.find(mrt::StringToUtf8(name)) : fake.targetSizes.end();
    if (found == fake.targetSizes.end() || size == nullptr)
        return 1;
    std::memcpy(size, &found->second, sizeof(found->second));
    return 1;
}

// ---- text recognition

std::string WordText(void* word)
{
    if (word == nullptr)
        return "null";
    return "\"" + mrt::StringToUtf8(mrt::PtrToStringUni(static_cast<const char16_t*>(word))) + "\"";
}
// Five operations share this signature, so one template serves them. The order of kNames must
// follow the branches below, and the last branch takes whatever is left: instantiated for a sixth
// operation, it would log under the last name.
template<Operation Op>
int32_t FakeWordCall(IVRIXWrapper* self, void* word)
{
    static const char* const kNames[] = {"WordListAddWordU", "WordListRemoveWordU", "WordListContainsWordU",
                                         "WordListAddWordToFilterListU", "WordListRemoveWordFromFilterListU"};
    const int index = Op == Operation::WordListAddWordU            ? 0
                      : Op == Operation::WordListRemoveWordU       ? 1
                      : Op == Operation::WordListContainsWordU     ? 2
                      : Op == Operation::WordListAddWordToFilterListU ? 3
                                                                      : 4;
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(std::string(kNames[index]) + "(" + WordText(word) + ")");
    return Respond<int32_t>(fake, Op, 0);
}
// Both rectangles are written without a null check, detection from entry 0 and tracking from entry
// 1.
void FakeGetRegions(IVRIXWrapper* self, void* detection, void* tracking)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("TextTrackerGetRegionOfInterest", detection, tracking));
    std::memcpy(detection, &fake.regionsOfInterest[0], sizeof(Vesprin::RectangleIntData));
    std::memcpy(tracking, &fake.regionsOfInterest[1], sizeof(Vesprin::RectangleIntData));
}
int32_t FakeLetterMask(IVRIXWrapper* self, int32_t wordID, void* headerBlock)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("WordGetLetterMask", wordID, headerBlock));
    Vesprin::ImageHeaderData header;
    std::memcpy(&header, headerBlock, sizeof(header));
    const auto found = fake.letterMasks.find(wordID);
    if (found == fake.letterMasks.end())
        return 0;
    // A two-step exchange: if the buffer described by the header does not have exactly the mask's
    // size, the caller is told to reallocate and gets no pixels, yet the answer is 1. For a
    // 12-byte mask, a 4 x 3 buffer in format 4 matches and is copied, while a 2 x 3 one gives 6
    // and asks for reallocation.
    if (int64_t(found->second.size()) != KitBufferSize(header.bufferWidth, header.bufferHeight, header.format))
        header.reallocate = 1;
    else
    {
        std::memcpy(header.data, found->second.data(), found->second.size());
        header.reallocate = 0;
        header.updated = 1;
    }
    std::memcpy(headerBlock, &header, sizeof(header));
    return 1;
}
int32_t FakeLetterBoxes(IVRIXWrapper* self, int32_t wordID, void* boxes)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("WordGetLetterBoundingBoxes", wordID, boxes));
    const auto found = fake.letterBoxes.find(wordID);
    if (found == fake.letterBoxes.end())
        return 0;
    // No length is passed in, so the caller's array must have room for as many boxes as the test
    // stored for this word.
    std::memcpy(boxes, found->second.data(), found->second.size() * sizeof(Vesprin::RectangleData));
    return 1;
}

// Smart terrain's blocks are recorded by their contents: the maximum area
// as "[left, top, right, bottom]", the occluder's vectors as "(x,y,z)".
std::string FloatsText(const void* block, int count)
{
    if (block == nullptr)
        return "null";
    // Four values is the limit of this buffer, and count must not exceed it. A count of 4 also
    // selects the square brackets; three floats 0, 0.5 and 1 read "(0,0.5,1)", with no space after
    // the commas.
    float values[4] = {};
    std::memcpy(values, block, sizeof(float) * size_t(count));
    std::string text = count == 4 ? "[" : "(";
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : ",") + ArgumentText(values[i]);
    return text + (count == 4 ? "]" : ")");
}
bool FakeSetMaximumArea(IVRIXWrapper* self, void* reconstruction, void* maximumArea)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record("ReconstructionSetMaximumArea(" + ArgumentText(reconstruction) + ", " + FloatsText(maximumArea, 4) + ")");
    return Respond<bool>(fake, Operation::ReconstructionSetMaximumArea, 0);
}
bool FakeSetInitializationTarget(IVRIXWrapper* self, void* reconstruction, void* dataSetPtr, int32_t trackableId,
                                 void* occluderMin, void* occluderMax, void* offsetToOccluder,
                                 void* rotationAxisToOccluder, float rotationAngleToOccluder)
{
    // Built by hand because CallText would reduce the four vectors to "ptr". The separators follow
    // CallText, so the entry is matched like the others and CallsOf finds it by name.
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record("ReconstructionFromTargetSetInitializationTarget(" + ArgumentText(reconstruction) + ", " +
                ArgumentText(dataSetPtr) + ", " + ArgumentText(trackableId) + ", " + FloatsText(occluderMin, 3) + ", " +
                FloatsText(occluderMax, 3) + ", " + FloatsText(offsetToOccluder, 3) + ", " +
                FloatsText(rotationAxisToOccluder, 3) + ", " + ArgumentText(rotationAngleToOccluder) + ")");
    return Respond<bool>(fake, Operation::ReconstructionFromTargetSetInitializationTarget, 0);
}

void FakeFinderUpdate(IVRIXWrapper* self, void* state)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("TargetFinderUpdate", state));
    if (state != nullptr)
        std::memcpy(state, fake.targetFinderState, sizeof(fake.targetFinderState));
}
int32_t FakeFinderResults(IVRIXWrapper* self, void* records, int32_t count)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("TargetFinderGetResults", records, count));
    // Records are copied only when the scripted answer is exactly 1; with nothing scripted it is 0
    // and the caller's array stays untouched.
    const int32_t answer = Respond<int32_t>(fake, Operation::TargetFinderGetResults, 0);
    // The copy is bounded by bytes on both sides at 40 a record: with 120 bytes stored and a count
    // of 2, 80 are copied; with a count of 5, 120.
    if (answer == 1 && records != nullptr && count > 0)
        std::memcpy(records, fake.searchResults.data(), std::min(fake.searchResults.size(), size_t(count) * 40));
    return answer;
}
int32_t FakeEnableTracking(IVRIXWrapper* self, void* result, void* data)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("TargetFinderEnableTracking", result, data));
    // The target record is written even when the scripted answer reports failure.
    if (data != nullptr)
        std::memcpy(data, &fake.enabledTarget, sizeof(fake.enabledTarget));
    return Respond<int32_t>(fake, Operation::TargetFinderEnableTracking, 0);
}
void FakeFinderImageTargets(IVRIXWrapper* self, void* ids, int32_t count)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("TargetFinderGetImageTargets", ids, count));
    // Stops at the shorter of the two lists; entries past the stored ids keep the caller's values.
    for (int32_t i = 0; ids != nullptr && i < count && size_t(i) < fake.trackedTargetIds.size(); ++i)
        std::memcpy(static_cast<char*>(ids) + 4 * i, &fake.trackedTargetIds[size_t(i)], 4);
}

int32_t FakeProfileMatrix(IVRIXWrapper* self, int32_t profileID, int32_t eyeID, void* matrix)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("EyewearCPMGetProjectionMatrix", profileID, eyeID, matrix));
    if (matrix != nullptr)
        std::memcpy(matrix, fake.eyewearMatrix, sizeof(fake.eyewearMatrix));
    return 1;
}
// There is one stored matrix for all profiles and eyes: what is set for one pair is what
// FakeProfileMatrix returns for any other. The log tells the pairs apart.
bool FakeKeepProfileMatrix(IVRIXWrapper* self, int32_t profileID, int32_t eyeID, void* matrix)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("EyewearCPMSetProjectionMatrix", profileID, eyeID, matrix));
    if (matrix != nullptr)
        std::memcpy(fake.eyewearMatrix, matrix, sizeof(fake.eyewearMatrix));
    return true;
}
bool FakeProfileName(IVRIXWrapper* self, int32_t profileID, void* name)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("EyewearCPMSetProfileName", profileID, name));
    fake.profileName = name != nullptr ? std::u16string(static_cast<const char16_t*>(name)) : std::u16string();
    return true;
}
bool FakeCalibrate(IVRIXWrapper* self, void* readings, int32_t count, void* matrix)
{
    FakeVrixWrapper& fake = FakeOf(self);
    fake.Record(CallText("EyewearUserCalibratorGetProjectionMatrix", readings, count, matrix));
    const auto* values = static_cast<const float*>(readings);
    // Keeps the raw readings at 15 floats apiece, so four readings leave 60 values. Each call
    // replaces the earlier ones, and a count of zero or less leaves the list empty.
    fake.calibrationReadings.assign(values, values + (count > 0 ? 15 * count : 0));
    // Writes 100 to 115, sixteen distinct values, so a test can tell if an element was lost or
    // moved on the way back.
    for (int i = 0; matrix != nullptr && i < 16; ++i)
        static_cast<float*>(matrix)[i] = float(100 + i);
    return true;
}

// Fills the table with the generic bodies, then replaces those operations that have their own. The
// initialiser is positional, so the operation list must keep the order of the members of Slots. An
// operation added to the list gets the generic body without a change here.
IVRIXWrapper::Slots MakeSlots()
{
#define VRIX_FAKE_SLOT(Name, cName, R, Conv, Null, Params, Args) &Fake_##Name,
    IVRIXWrapper::Slots slots = {VRIX_WRAPPER_OPERATIONS(VRIX_FAKE_SLOT)};
#undef VRIX_FAKE_SLOT
    slots.UpdateVRIX = &FakeUpdateVRIX;
    slots.InitFrameState = &FakeInitFrameState;
    slots.DeinitFrameState = &FakeDeinitFrameState;
    slots.VrixGetBufferSize = &FakeBufferSize;
    slots.CameraDeviceGetVideoMode = &FakeGetVideoMode;
    slots.GetProjectionGL = &FakeGetProjection;
    slots.RendererSetVideoBackgroundCfg = &FakeSetBackground;
    slots.RendererGetVideoBackgroundCfg = &FakeGetBackground;
    slots.RendererGetVideoBackgroundTextureInfo = &FakeTextureInfo;
    slots.DataSetGetTrackableName = &FakeTrackableName;
    slots.DataSetCreateTrackable = &FakeCreateTrackable;
    slots.ObjectTargetGetSize = &FakeTargetSize;
    slots.DataSetGetNumTrackableType = &FakeTrackableCount;
    slots.DataSetGetTrackablesOfType = &FakeTrackablesOfType;
    slots.ImageTargetGetNumVirtualButtons = &FakeButtonCount;
    slots.ImageTargetGetVirtualButtons = &FakeButtons;
    slots.ImageTargetGetVirtualButtonName = &FakeButtonName;
    slots.WordListAddWordU = &FakeWordCall<Operation::WordListAddWordU>;
    slots.WordListRemoveWordU = &FakeWordCall<Operation::WordListRemoveWordU>;
    slots.WordListContainsWordU = &FakeWordCall<Operation::WordListContainsWordU>;
    slots.WordListAddWordToFilterListU = &FakeWordCall<Operation::WordListAddWordToFilterListU>;
    slots.WordListRemoveWordFromFilterListU = &FakeWordCall<Operation::WordListRemoveWordFromFilterListU>;
    slots.TextTrackerGetRegionOfInterest = &FakeGetRegions;
    slots.WordGetLetterMask = &FakeLetterMask;
    slots.WordGetLetterBoundingBoxes = &FakeLetterBoxes;
    slots.ReconstructionSetMaximumArea = &FakeSetMaximumArea;
    slots.ReconstructionFromTargetSetInitializationTarget = &FakeSetInitializationTarget;
    slots.TargetFinderUpdate = &FakeFinderUpdate;
    slots.TargetFinderGetResults = &FakeFinderResults;
    slots.TargetFinderEnableTracking = &FakeEnableTracking;
    slots.TargetFinderGetImageTargets = &FakeFinderImageTargets;
    slots.EyewearCPMGetProjectionMatrix = &FakeProfileMatrix;
    slots.EyewearCPMSetProjectionMatrix = &FakeKeepProfileMatrix;
    slots.EyewearCPMSetProfileName = &FakeProfileName;
    slots.EyewearUserCalibratorGetProjectionMatrix = &FakeCalibrate;
    return slots;
}
// The class definition refers to these tables by address, so they are constants that last as long
// as the program. The dispatch and interface lists carry no count and end with a null entry, while
// the fields are passed with theirs.
const IVRIXWrapper::Slots kFakeSlots = MakeSlots();
const mrt::DispatchTable kFakeTables[] = {{&IVRIXWrapper::kClassDef, &kFakeSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kFakeInterfaces[] = {&IVRIXWrapper::kClassDef, nullptr};
const mrt::FieldDef kFakeFields[] = {MRT_FIELD_FLAGS(FakeObject, fake, mrt::kFieldAttrPrivate)};
// The instance size has to be that of FakeObject, not of its base, or the object would have no
// room for the link to the fake.
const mrt::ClassDef kFakeClass = Vesprin::RefClass("FakeVrixWrapper", {.instanceSize = sizeof(FakeObject),
                                                                       .fields = kFakeFields,
                                                                       .fieldCount = MRT_COUNT(kFakeFields),
                                                                       .interfaces = kFakeInterfaces,
                                                                       .dispatchTables = kFakeTables});
}

// Gives the bytes of an image, or 0 for a negative side, an unlisted format or a result too large
// for int32. The product is taken in 64 bits: 40000 x 40000 in format 16 makes 6,400,000,000
// bytes, which is seen to be too large and answers 0.
int32_t KitBufferSize(int32_t width, int32_t height, int32_t format)
{
    if (width < 0 || height < 0)
        return 0;
    const int64_t pixels = int64_t(width) * height;
    int64_t bytes = 0;
    switch (format)
    {
        case 1:
            bytes = pixels * 2;
            break;
        case 2:
            bytes = pixels * 3;
            break;
        case 4:
        case 32:
            bytes = pixels;
            break;
        case 8:
            // Multiplies before dividing to keep the fraction of one and a half bytes a pixel: 640
            // x 480 gives 460800.
            bytes = pixels * 12 / 8;
            break;
        case 16:
            bytes = pixels * 4;
            break;
        default:
            return 0;
    }
    return bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

// Copies a frame's records into storage that outlives the frame, and returns null for none. While
// the count stays the same the buffer is reused, so the address is stable and the contents change
// in place; a new count frees the old array and any pointer to it. Only the count is compared, so
// a block must be used with one record size.
void* FakeVrixWrapper::Block::Fill(const void* records, int32_t n, size_t size)
{
    if (n != count)
    {
        data.reset(n > 0 ? new uint8_t[size * size_t(n)] : nullptr);
        count = n;
    }
    if (n > 0)
        std::memcpy(data.get(), records, size * size_t(n));
    return data.get();
}

void FakeVrixWrapper::Block::Free()
{
    data.reset();
    // No real count equals -1, so the next Fill allocates again. Had the old count stayed, a Fill
    // with the same number of records would copy into the freed, now null, buffer.
    count = -1;
}

FakeVrixWrapper::FakeVrixWrapper()
{
    auto* object = static_cast<FakeObject*>(mrt::ObjectNew(&kFakeClass));
    // The object stores this address, so the fake has to stay where it was constructed.
    object->fake = this;
    m_Handle = mrt::HandleNew(object);
}

FakeVrixWrapper::~FakeVrixWrapper()
{
    // The link is cut before the handle is released, as managed code may still hold the object
    // afterwards.
    if (auto* object = static_cast<FakeObject*>(mrt::HandleGetTarget(m_Handle)))
        object->fake = nullptr;
    mrt::HandleFree(m_Handle);
}

Vesprin::IVRIXWrapper* FakeVrixWrapper::Managed() const
{
    return static_cast<Vesprin::IVRIXWrapper*>(mrt::HandleGetTarget(m_Handle));
}

// Makes the wrapper's static access point return this object. The destructor does not undo this,
// so the fake must outlive the calls made through it.
void FakeVrixWrapper::Install() const
{
    Vesprin::VRIXWrapper::SetImplementation(Managed());
}

// Queued answers are used once each, in the order given, and separately for each operation.
void FakeVrixWrapper::QueueAnswer(Operation operation, double value)
{
    m_Queued[static_cast<int>(operation)].push_back(Answer{value, nullptr, false});
}
void FakeVrixWrapper::QueueAnswer(Operation operation, void* value)
{
    m_Queued[static_cast<int>(operation)].push_back(Answer{0, value, true});
}
// A standing answer is not used up, and a second one replaces the first.
void FakeVrixWrapper::SetAnswer(Operation operation, double value)
{
    m_Standing[static_cast<int>(operation)] = Answer{value, nullptr, false};
}

// The queue comes before the standing answer: with 1 standing and 0 queued, the first call gets 0
// and later ones 1. False means nothing is scripted, and answer is left unchanged.
bool FakeVrixWrapper::TakeAnswer(Operation operation, Answer& answer)
{
    auto queued = m_Queued.find(static_cast<int>(operation));
    if (queued != m_Queued.end() && !queued->second.empty())
    {
        answer = queued->second.front();
        queued->second.pop_front();
        return true;
    }
    auto standing = m_Standing.find(static_cast<int>(operation));
    if (standing == m_Standing.end())
        return false;
    answer = standing->second;
    return true;
}

std::vector<std::string> FakeVrixWrapper::CallsOf(const char* name) const
{
    std::vector<std::string> calls;
    // The parenthesis makes the match cover the whole name: without it, a search for
    // DataSetGetTrackable would also return the calls of DataSetGetTrackableName.
    const std::string prefix = std::string(name) + "(";
    for (const std::string& call : m_Calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            calls.push_back(call);
    return calls;
}

void FakeVrixWrapper::InitFrameState(void* frameState)
{
    if (frameState != nullptr)
        std::memset(frameState, 0, 100);
}

void FakeVrixWrapper::DeinitFrameState(void* frameState)
{
    // Frees the arrays that earlier Updates handed out, even for a null frame state, so pointers
    // copied from a frame are invalid from here on.
    for (Block* block : {&m_Trackables, &m_Buttons, &m_Words, &m_NewWords, &m_Props, &m_Revisions, &m_Surfaces,
                         &m_PropRecords})
        block->Free();
    // Clears the first 64 of the 100 bytes that InitFrameState clears; the remainder keeps its
    // values.
    if (frameState != nullptr)
        std::memset(frameState, 0, 64);
}

int32_t FakeVrixWrapper::Update(void* headers, int32_t headerCount, void* frameState)
{
    // A null frame state returns before the pop, so the queued frame is not lost and the next
    // valid call gets it.
    if (m_Frames.empty() || frameState == nullptr)
        return 0;
    const Frame frame = std::move(m_Frames.front());
    m_Frames.pop_front();

    auto* records = static_cast<Vesprin::ImageHeaderData*>(headers);
    for (int32_t i = 0; records != nullptr && i < headerCount; ++i)
    {
        Vesprin::ImageHeaderData& header = records[i];
        const Image* image = nullptr;
        // The first image with the header's format wins. A header whose format the frame lacks is
        // left as it was.
        for (const Image& candidate : frame.images)
            if (candidate.format == header.format)
            {
                image = &candidate;
                break;
            }
        if (image == nullptr)
            continue;
        // The comparison must come before the buffer fields are overwritten below, or it would
        // always find them equal. A header with a 0 x 0 buffer facing a 4 x 2 image gets
        // reallocate 1 and the new size but no pixels; once the caller has allocated, the next
        // frame of that size is copied.
        header.reallocate = header.bufferWidth != image->width || header.bufferHeight != image->height ? 1 : 0;
        header.width = image->width;
        header.height = image->height;
        header.stride = image->stride;
        header.bufferWidth = image->width;
        header.bufferHeight = image->height;
        if (header.reallocate == 0 && header.data != nullptr)
        {
            const size_t size = size_t(KitBufferSize(image->width, image->height, image->format));
            // The smaller size limits the copy, so a test may supply fewer pixels than the format
            // calls for. The caller's buffer must hold the full KitBufferSize.
            std::memcpy(header.data, image->pixels.data(), std::min(size, image->pixels.size()));
            header.updated = 1;
        }
    }

    // The local frame dies on return, so the state points into the fake's blocks instead. These
    // arrays stay valid until DeinitFrameState, or until an Update whose count for that kind
    // differs.
    Vesprin::FrameState state{};
    state.trackableDataArray = m_Trackables.Fill(frame.trackables.data(), int32_t(frame.trackables.size()),
                                                 sizeof(Vesprin::TrackableResultData));
    state.vbDataArray = m_Buttons.Fill(frame.buttons.data(), int32_t(frame.buttons.size()), sizeof(Vesprin::VirtualButtonData));
    state.wordResultArray = m_Words.Fill(frame.words.data(), int32_t(frame.words.size()), sizeof(Vesprin::WordResultData));
    state.newWordDataArray = m_NewWords.Fill(frame.newWords.data(), int32_t(frame.newWords.size()), sizeof(Vesprin::WordData));
    state.propTrackableDataArray = m_Props.Fill(frame.props.data(), int32_t(frame.props.size()),
                                                sizeof(Vesprin::TrackableResultData));
    state.smartTerrainRevisionsArray = m_Revisions.Fill(frame.revisions.data(), int32_t(frame.revisions.size()),
                                                        sizeof(Vesprin::SmartTerrainRevisionData));
    state.updatedSurfacesArray = m_Surfaces.Fill(frame.surfaces.data(), int32_t(frame.surfaces.size()),
                                                 sizeof(Vesprin::SurfaceData));
    state.updatedPropsArray = m_PropRecords.Fill(frame.propRecords.data(), int32_t(frame.propRecords.size()),
                                                 sizeof(Vesprin::PropData));
    // The counts come from the same vectors as the arrays, so a kind with no records has a null
    // pointer and a count of 0.
    state.numTrackableResults = int32_t(frame.trackables.size());
    state.numVirtualButtonResults = int32_t(frame.buttons.size());
    state.frameIndex = frame.frameIndex;
    state.numWordResults = int32_t(frame.words.size());
    state.numNewWords = int32_t(frame.newWords.size());
    state.numPropTrackableResults = int32_t(frame.props.size());
    state.numSmartTerrainRevisions = int32_t(frame.revisions.size());
    state.numUpdatedSurfaces = int32_t(frame.surfaces.size());
    state.numUpdatedProps = int32_t(frame.propRecords.size());
    // The kit never writes the spare word.
    std::memcpy(frameState, &state, 100);
    return 1;
}
}

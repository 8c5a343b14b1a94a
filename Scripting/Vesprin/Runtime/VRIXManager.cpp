/*
 * Drives the kit once per frame and spreads what it reports over the managed side. Update hands
 * the kit the camera image headers and a native FrameState block, copies that block back, then
 * refreshes the camera images, the queue of found trackables, the smart-terrain data and the state
 * manager's poses, words and virtual buttons. The found queue lives from frame to frame, because
 * its head can serve as the world origin. Init must run before Update, since it allocates the
 * block the kit writes to, and Deinit gives the native memory back. StartRendering and
 * FinishRendering issue the render events around a frame and depend on flags that Update
 * maintains.
 */
#include "Scripting/Vesprin/Runtime/VRIXManager.h"

#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"

namespace Vesprin
{
namespace
{
// These are compared with the status in the kit's own records, so they have to keep the kit's
// numbering.
constexpr int32_t kStatusDetected = 2;
constexpr int32_t kStatusTracked = 3;
constexpr int32_t kStatusExtendedTracked = 4;
constexpr int32_t kRGBA8888 = 16;

// A count the kit reports, as an element count (a negative one as none).
int32_t Count(int32_t value)
{
    return value > 0 ? value : 0;
}

// A plain reinterpretation of the array's storage with no check of the element class: T has to be
// the type the array was made with. The pointer belongs to that one array and must be fetched
// again once the field holding it is replaced.
template<class T>
T* Elements(mrt::Array* array)
{
    return reinterpret_cast<T*>(mrt::ArrayData(array));
}

// count records from the kit's array into a managed array of their class,
// made new (none when the kit's pointer is null).
template<class T>
mrt::Array* CopyRecords(const void* records, int32_t count)
{
    // A null pointer with a count of 5 and a valid pointer with a count of -1 both end as 0, so
    // callers get an empty array rather than null.
    const int32_t n = records != nullptr ? Count(count) : 0;
    mrt::Array* array = mrt::ArrayNew(&T::kClassDef, n);
    // A raw byte copy, so T must have exactly the layout of the kit's record; a member added or
    // reordered on one side alone would shift every field after it.
    if (n > 0)
        std::memcpy(mrt::ArrayData(array), records, sizeof(T) * static_cast<size_t>(n));
    return array;
}

// Any other status counts as lost, and UpdateTrackers then takes the id out of the found queue.
bool IsFound(int32_t status)
{
    return status == kStatusDetected || status == kStatusTracked || status == kStatusExtendedTracked;
}

// Looks at the id only, whatever the status: a lost target that is still reported counts as
// present here. UpdateTrackers has already dropped such ids by their status before it asks.
bool HasResultWithID(mrt::Array* results, int32_t id)
{
    const TrackableResultData* records = Elements<TrackableResultData>(results);
    for (uint32_t i = 0; i < mrt::ArrayLength(results); ++i)
        if (records[i].id == id)
            return true;
    return false;
}

// A new array is made only when the length changes. With an unchanged length the previous frame's
// records stay in place until UpdateTrackers copies the new ones over them.
void InitializeTrackableContainer(VRIXManagerImpl* self, int32_t numTrackableResults)
{
    if (int64_t(mrt::ArrayLength(self->mTrackableResultDataArray)) != numTrackableResults)
        self->mTrackableResultDataArray = mrt::ArrayNew(&TrackableResultData::kClassDef, numTrackableResults);
}

// The camera device's images, in the map's order (the same both ways).
template<class Visit>
void ForEachCameraImage(Visit&& visit)
{
    // The index passed to the visitor is the only link between an image and its header:
    // UpdateImageContainer writes header i and UpdateCameraFrame reads header i for the image met
    // at the same place in the walk.
    auto* camera = static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
    mrt::DictionaryEnumerator images(CameraDeviceImpl::GetAllImages(camera));
    for (int32_t i = 0; images.MoveNext(); ++i)
        visit(i, static_cast<ImageImpl*>(images.Value()));
}

// Prepares the native header array that UpdateVRIX receives, one entry per camera image, so it has
// to run before each such call. The block is reused while the number of images stays the same; the
// headers themselves are rewritten every time.
void UpdateImageContainer(VRIXManagerImpl* self)
{
    auto* camera = static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
    const int32_t count = mrt::DictionaryCount(CameraDeviceImpl::GetAllImages(camera));
    if (count != self->mNumImageHeaders || (count >= 1 && self->mImageHeaderData == nullptr))
    {
        self->mNumImageHeaders = count;
        mrt::FreeHGlobal(self->mImageHeaderData);
        // Cleared before the new allocation, so that the field doesn't hold the freed address
        // while AllocHGlobal runs.
        self->mImageHeaderData = nullptr;
        self->mImageHeaderData = mrt::AllocHGlobal(int64_t(count) * int64_t(sizeof(ImageHeaderData)));
    }
    auto* headers = static_cast<ImageHeaderData*>(self->mImageHeaderData);
    ForEachCameraImage([headers](int32_t i, ImageImpl* image) {
        // The two closing zeros start the kit's reallocate and updated marks at 0, so a 1 read
        // back in UpdateCameraFrame was set during the kit's update.
        const ImageHeaderData header{image->mUnmanagedData,
                                     image->mWidth,
                                     image->mHeight,
                                     image->mStride,
                                     image->mBufferWidth,
                                     image->mBufferHeight,
                                     static_cast<int32_t>(image->mPixelFormat),
                                     0,
                                     0};
        mrt::RecordToPtr(header, &headers[i]);
    });
}

// Takes the headers back after the kit's update: the geometry and format of every image first,
// then its pixels where the kit asks for new buffers or reports new content.
void UpdateCameraFrame(VRIXManagerImpl* self)
{
    const auto* headers = static_cast<const ImageHeaderData*>(self->mImageHeaderData);
    const int32_t count = self->mNumImageHeaders;
    ForEachCameraImage([headers, count](int32_t i, ImageImpl* image) {
        // The headers were counted before the kit's update. An image beyond that count has no
        // header, and reading one would run past the block.
        if (i >= count)
            return;
        const ImageHeaderData header = mrt::PtrToStructure<ImageHeaderData>(&headers[i]);
        image->mWidth = header.width;
        image->mHeight = header.height;
        image->mStride = header.stride;
        image->mBufferWidth = header.bufferWidth;
        image->mBufferHeight = header.bufferHeight;
        image->mPixelFormat = static_cast<Image::PIXEL_FORMAT>(header.format);
        // New buffers take precedence over new pixels: in the frame that asks for them nothing is
        // copied, even when updated is 1 as well. The managed array and the native block both get
        // the size the kit computes for the new dimensions and format.
        if (header.reallocate == 1)
        {
            const int32_t managedSize = Count(TheKit()->VrixGetBufferSize(header.bufferWidth, header.bufferHeight, header.format));
            image->mData = mrt::ArrayNew(&mrt::kByteClass, managedSize);
            const int32_t unmanagedSize =
                Count(TheKit()->VrixGetBufferSize(header.bufferWidth, header.bufferHeight, header.format));
            // The old block is detached with null and size 0 before the new one is allocated and
            // handed over with its size.
            ImageImpl::set_UnmanagedData(image, nullptr, 0);
            ImageImpl::set_UnmanagedData(image, mrt::AllocHGlobal(unmanagedSize), unmanagedSize);
        }
        else if (header.updated == 1)
            ImageImpl::CopyPixelsFromUnmanagedBuffer(image);
    });
}

void InjectCameraFrame(VRIXManagerImpl* self, WebCamImpl* webCam)
{
    mrt::Array* colors = WebCamImpl::GetPixels32AndBufferFrame(webCam);
    // The kit gets a raw address, so the colour array must not move during the call. The address
    // is good only until HandleFree below.
    const uint32_t pin = mrt::PinnedHandleNew(colors);
    const int32_t width = WebCamImpl::get_ActualWidth(webCam);
    // The row stride is four bytes per pixel: a 640 pixel wide picture gives 2560. The frame index
    // grows by one with each injected picture, not with each Update.
    TheKit()->VrixAddCameraFrame(mrt::PinnedHandleAddress(pin), width, WebCamImpl::get_ActualHeight(webCam), kRGBA8888,
                              4 * width, self->mInjectedFrameIdx, WebCamImpl::get_FlipHorizontally(webCam) ? 1 : 0);
    ++self->mInjectedFrameIdx;
    mrt::HandleFree(pin);
}

// Nothing is copied from the frame state when there is no smart-terrain tracker or its builder
// holds no reconstruction. Otherwise the builder is called each frame, with empty arrays where the
// kit reports no records.
void UpdateSmartTerrain(const FrameState& frameState, StateManagerImpl*)
{
    auto* trackers = static_cast<TrackerManagerImpl*>(TrackerManager::get_Instance());
    auto* tracker = static_cast<SmartTerrainTrackerImpl*>(TrackerManagerImpl::GetSmartTerrainTracker(trackers));
    if (tracker == nullptr)
        return;
    SmartTerrainBuilderImpl* builder = SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker);
    if (mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(builder)) == 0)
        return;
    SmartTerrainBuilderImpl::UpdateSmartTerrainData(
        builder, CopyRecords<SmartTerrainRevisionData>(frameState.smartTerrainRevisionsArray, frameState.numSmartTerrainRevisions),
        CopyRecords<SurfaceData>(frameState.updatedSurfacesArray, frameState.numUpdatedSurfaces),
        CopyRecords<PropData>(frameState.updatedPropsArray, frameState.numUpdatedProps));
}

void UpdateTrackers(VRIXManagerImpl* self, FrameState frameState)
{
    // A null array counts as no records to copy, whatever number the kit gives beside it.
    const int32_t numTrackables = frameState.trackableDataArray != nullptr ? Count(frameState.numTrackableResults) : 0;
    const int32_t numProps = frameState.propTrackableDataArray != nullptr ? Count(frameState.numPropTrackableResults) : 0;
    TrackableResultData* results = Elements<TrackableResultData>(self->mTrackableResultDataArray);
    if (numTrackables > 0)
        std::memcpy(results, frameState.trackableDataArray, sizeof(TrackableResultData) * size_t(numTrackables));
    // Props follow the trackables at the reported count, the same sum by which Update sized the
    // array. With 3 trackables and 2 props the array has 5 slots and the props take 3 and 4.
    // Neither copy checks the length, so the sizing in Update has to come first.
    if (numProps > 0)
        std::memcpy(results + Count(frameState.numTrackableResults), frameState.propTrackableDataArray,
                    sizeof(TrackableResultData) * size_t(numProps));

    // The queue keeps ids in the order they were found. With 7, 3 queued and a frame that reports
    // 3 tracked, 9 detected and 7 lost, 3 keeps its place, 9 joins at the tail and 7 is removed,
    // which leaves 3, 9. An id is added only when absent, so it isn't queued twice.
    mrt::LinkedList<int32_t>* queue = self->mTrackableFoundQueue;
    using Queue = mrt::LinkedList<int32_t>;
    const uint32_t resultCount = mrt::ArrayLength(self->mTrackableResultDataArray);
    for (uint32_t i = 0; i < resultCount; ++i)
    {
        const bool found = IsFound(results[i].status);
        const bool queued = Queue::Contains(queue, results[i].id);
        if (found && !queued)
            Queue::AddLast(queue, results[i].id);
        else if (!found && queued)
            Queue::Remove(queue, results[i].id);
    }
    // Ids no result names any more leave the queue (the next node taken
    // before one is removed, as a walk over a snapshot would).
    for (mrt::LinkedListNode<int32_t>* node = Queue::First(queue); node != nullptr;)
    {
        mrt::LinkedListNode<int32_t>* next = node->Next();
        if (!HasResultWithID(self->mTrackableResultDataArray, node->item))
            Queue::RemoveNode(queue, node);
        node = next;
    }

    auto* stateManager = static_cast<StateManagerImpl*>(
        TrackerManagerImpl::GetStateManager(static_cast<TrackerManagerImpl*>(TrackerManager::get_Instance())));
    UpdateSmartTerrain(frameState, stateManager);

    // Chosen after the queue is up to date, as FIRST_TARGET reads its head, and before the pose
    // updates: the camera and the trackables must be placed against the same origin.
    const int32_t origin = VRIXManagerImpl::ChooseOrigin(self, stateManager);
    // Both word arrays are replaced every frame, with empty ones when nothing is reported, so that
    // a word isn't announced as new a second time.
    self->mWordDataArray = CopyRecords<WordData>(frameState.newWordDataArray, frameState.numNewWords);
    self->mWordResultDataArray = CopyRecords<WordResultData>(frameState.wordResultArray, frameState.numWordResults);

    StateManagerImpl::UpdateCameraPose(stateManager, self->mARCameraTransform, self->mTrackableResultDataArray, origin);
    StateManagerImpl::UpdateTrackablePoses(stateManager, self->mARCameraTransform, self->mTrackableResultDataArray,
                                           origin, frameState.frameIndex);
    StateManagerImpl::UpdateWords(stateManager, self->mARCameraTransform, self->mWordDataArray,
                                  self->mWordResultDataArray);
    // The array is passed as the kit's own pointer, without a managed copy, so the count is forced
    // to 0 when the pointer is null.
    StateManagerImpl::UpdateVirtualButtons(stateManager, frameState.vbDataArray != nullptr
                                                             ? Count(frameState.numVirtualButtonResults)
                                                             : 0,
                                           frameState.vbDataArray);
}

// With the kit off (the editor without a web camera) every enabled
// trackable behaviour of the scene is reported tracked; word behaviours
// get their word first once text recognition is built.
void UpdateTrackablesEditor()
{
    mrt::Array* behaviours = OrvexEngine::Object::FindObjectsOfType(mrt::TypeObjectOf(&TrackableBehaviour::kClassDef));
    auto** items = reinterpret_cast<TrackableBehaviour**>(mrt::ArrayData(behaviours));
    for (uint32_t i = 0; i < mrt::ArrayLength(behaviours); ++i)
    {
        if (!OrvexEngine::Behaviour::get_enabled(items[i]))
            continue;
        // A word behaviour stands for its specific word, else any word.
        if (mrt::ClassIsSubclassOf(items[i]->klass, &WordAbstractBehaviour::kClassDef))
        {
            auto* word = static_cast<WordAbstractBehaviour*>(items[i]);
            mrt::String* name = WordAbstractBehaviour::IsSpecificWordMode(word) ? WordAbstractBehaviour::get_SpecificWord(word)
                                                                                : mrt::StringNew("AnyWord");
            // The name has to be set before the word is made, because WordImpl::New takes its text
            // from get_TrackableName. The word gets id 0 and a fixed size of 500 by 100, as there
            // is no kit to measure one.
            TrackableBehaviour::SetNameForTrackable(word, name);
            WordAbstractBehaviour::InitializeWord(
                word, WordImpl::New(0, TrackableBehaviour::get_TrackableName(word), OrvexEngine::Vector2{500, 100}));
        }
        TrackableBehaviour::OnTrackerUpdate(items[i], TrackableBehaviour::Status::TRACKED);
    }
}

void IssueRenderEvent(::Vesprin::RenderEvent event)
{
    VRIXRendererImpl::OrvexRenderEvent(VRIXRenderer::get_InternalInstance(), event);
}

// ---- class definitions

const mrt::FieldDef kAutoRotationFields[] = {
    VRIX_VALUE_FIELD(AutoRotationState, setOnPause),
    VRIX_VALUE_FIELD(AutoRotationState, autorotateToPortrait),
    VRIX_VALUE_FIELD(AutoRotationState, autorotateToPortraitUpsideDown),
    VRIX_VALUE_FIELD(AutoRotationState, autorotateToLandscapeLeft),
    VRIX_VALUE_FIELD(AutoRotationState, autorotateToLandscapeRight),
};
const mrt::FieldDef kManagerStatics[] = {MRT_STATIC_FIELD(VRIXManager::Statics, sInstance)};
// Describes a member that is an array: the element's class plus the array modifier, with name and
// offset both taken from the member itself. It serves only the table below and is undefined after
// it.
#define VRIX_ARRAY_FIELD(member, element)                                                                          \
    mrt::FieldDef{#member, mrt::TypeRef{&element::kClassDef, mrt::kTypeModSzArray},                               \
                  static_cast<int32_t>(offsetof(VRIXManagerImpl, member)), kPrivate, nullptr}
const mrt::FieldDef kManagerFields[] = {
    VRIX_TYPED_FIELD(VRIXManagerImpl, mWorldCenterMode, &VRIXManager::kWorldCenterModeClass, kPrivate),
    VRIX_TYPED_FIELD(VRIXManagerImpl, mWorldCenter, &TrackableBehaviour::kClassDef, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mARCameraTransform, kPrivate),
    VRIX_ARRAY_FIELD(mTrackableResultDataArray, TrackableResultData),
    VRIX_ARRAY_FIELD(mWordDataArray, WordData),
    VRIX_ARRAY_FIELD(mWordResultDataArray, WordResultData),
    VRIX_TYPED_FIELD(VRIXManagerImpl, mTrackableFoundQueue, &mrt::LinkedList<int32_t>::kClassDef, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mImageHeaderData, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mNumImageHeaders, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mInjectedFrameIdx, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mLastProcessedFrameStatePtr, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mInitialized, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mPaused, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mFrameState, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mAutoRotationState, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mVideoBackgroundNeedsRedrawing, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mDiscardStatesForRendering, kPrivate),
    MRT_FIELD_FLAGS(VRIXManagerImpl, mVideoBackgroundTextureSet, kPrivate),
};
#undef VRIX_ARRAY_FIELD
}

const mrt::ClassDef AutoRotationState::kClassDef =
    ValueClass("AutoRotationState", sizeof(AutoRotationState), kAutoRotationFields, MRT_COUNT(kAutoRotationFields));
const mrt::ClassDef VRIXManager::kClassDef =
    RefClass("VRIXManager", {.flags = kAbstractClass, .fields = kManagerStatics, .fieldCount = MRT_COUNT(kManagerStatics),
                             .staticsSize = sizeof(VRIXManager::Statics)});
const mrt::ClassDef VRIXManager::kWorldCenterModeClass = EnumClass("WorldCenterMode", &VRIXManager::kClassDef);
// The parent link lets the one instance be held as a VRIXManager while the object has the size and
// fields of VRIXManagerImpl.
const mrt::ClassDef VRIXManagerImpl::kClassDef = RefClass("VRIXManagerImpl", {.parent = &VRIXManager::kClassDef,
                                                                              .instanceSize = sizeof(VRIXManagerImpl),
                                                                              .fields = kManagerFields,
                                                                              .fieldCount = MRT_COUNT(kManagerFields)});

VRIXManager::Statics& VRIXManager::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

VRIXManager* VRIXManager::get_Instance()
{
    // The slot is typed as the abstract class, but the object made for it is a VRIXManagerImpl.
    return SingletonInstance(GetStatics().sInstance, &kClassDef,
                             [] { return static_cast<VRIXManager*>(VRIXManagerImpl::New()); });
}

VRIXManagerImpl* VRIXManagerImpl::New()
{
    VRIXManagerImpl* self = static_cast<VRIXManagerImpl*>(mrt::ObjectNew(&kClassDef));
    // The queue and the arrays start empty rather than null, so code that takes their length or
    // walks them also works before Init.
    self->mTrackableFoundQueue = mrt::LinkedList<int32_t>::New();
    self->mTrackableResultDataArray = mrt::ArrayNew(&TrackableResultData::kClassDef, 0);
    self->mWordDataArray = mrt::ArrayNew(&WordData::kClassDef, 0);
    self->mWordResultDataArray = mrt::ArrayNew(&WordResultData::kClassDef, 0);
    return self;
}

// Starts a session with fresh containers and a cleared native frame state. Both native pointers
// are overwritten without being freed, so a second Init needs a Deinit before it. The pause flag,
// the injected frame index and the rendering flags are left as they are.
bool VRIXManagerImpl::Init(VRIXManagerImpl* self)
{
    self->mTrackableResultDataArray = mrt::ArrayNew(&TrackableResultData::kClassDef, 0);
    self->mWordDataArray = mrt::ArrayNew(&WordData::kClassDef, 0);
    self->mWordResultDataArray = mrt::ArrayNew(&WordResultData::kClassDef, 0);
    self->mTrackableFoundQueue = mrt::LinkedList<int32_t>::New();
    self->mImageHeaderData = nullptr;
    self->mNumImageHeaders = 0;
    self->mLastProcessedFrameStatePtr = mrt::AllocHGlobal(sizeof(FrameState));
    // The kit zeroes the first 100 bytes; the spare word is ours.
    std::memset(self->mLastProcessedFrameStatePtr, 0, sizeof(FrameState));
    TheKit()->InitFrameState(self->mLastProcessedFrameStatePtr);
    InitializeTrackableContainer(self, 0);
    self->mInitialized = true;
    return true;
}

// Does nothing without a preceding Init, so a repeated call is harmless. The managed arrays and
// the found queue keep their content until the next Init replaces them.
void VRIXManagerImpl::Deinit(VRIXManagerImpl* self)
{
    if (!self->mInitialized)
        return;
    mrt::FreeHGlobal(self->mImageHeaderData);
    self->mImageHeaderData = nullptr;
    self->mNumImageHeaders = 0;
    // The kit releases what it holds in the block first; the block itself is ours and can only be
    // freed afterwards.
    TheKit()->DeinitFrameState(self->mLastProcessedFrameStatePtr);
    mrt::FreeHGlobal(self->mLastProcessedFrameStatePtr);
    self->mLastProcessedFrameStatePtr = nullptr;
    self->mInitialized = false;
}

// True means the frame was processed. It is false while paused, when the kit's update fails and
// when the kit has no valid frame yet; in these cases the trackables, the found queue and the
// images' managed side stay as the last good frame left them.
bool VRIXManagerImpl::Update(VRIXManagerImpl* self, OrvexEngine::ScreenOrientation counterRotation)
{
    if (self->mPaused)
        return false;
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
    {
        UpdateTrackablesEditor();
        return true;
    }
    UpdateImageContainer(self);
    const bool playMode = VRIXRuntimeUtilities::IsPlayMode();
    // Null outside play mode, which skips both the injection before the kit's update and the
    // rendering after it.
    WebCamImpl* webCam = playMode ? CameraDeviceImpl::get_WebCam() : nullptr;
    // The picture goes in ahead of UpdateVRIX, so that this same update can work on it, and only
    // when the web camera has a new one.
    if (webCam != nullptr && WebCamImpl::get_DidUpdateThisFrame(webCam))
        InjectCameraFrame(self, webCam);
    if (TheKit()->UpdateVRIX(self->mImageHeaderData, self->mNumImageHeaders, self->mLastProcessedFrameStatePtr,
                          static_cast<int32_t>(counterRotation)) == 0)
        return false;
    // Counts successful kit updates, including those without a valid frame. Starting from 2, the
    // first update leaves 1 and rendering is still held back; the second leaves 0 and
    // StartRendering issues events again.
    if (self->mDiscardStatesForRendering > 0)
        --self->mDiscardStatesForRendering;
    // A copy of the structure only: the array pointers inside it still lead to the kit's memory,
    // which is why UpdateTrackers copies the records out in this same call.
    self->mFrameState = mrt::PtrToStructure<FrameState>(self->mLastProcessedFrameStatePtr);
    if (self->mFrameState.frameIndex < 0)
        return false;
    // Each count is clamped before the sum, so a negative one can't shorten the space for the
    // other: -1 and 2 give 2 slots, not 1.
    InitializeTrackableContainer(self, Count(self->mFrameState.numTrackableResults) +
                                           Count(self->mFrameState.numPropTrackableResults));
    UpdateCameraFrame(self);
    UpdateTrackers(self, self->mFrameState);
    if (webCam != nullptr)
        WebCamImpl::RenderFrame(webCam, self->mFrameState.frameIndex);
    // Asks the next StartRendering to bind the video background again, once for each processed
    // frame.
    self->mVideoBackgroundNeedsRedrawing = true;
    return true;
}

// Runs a kit update and ignores its outcome. The native block is overwritten, but mFrameState, the
// found queue and the discard counter aren't touched, so nothing of this update reaches the
// trackables.
void VRIXManagerImpl::DropStoppedKitsState(VRIXManagerImpl* self, OrvexEngine::ScreenOrientation counterRotation)
{
    if (self->mPaused)
        return;
    UpdateImageContainer(self);
    TheKit()->UpdateVRIX(self->mImageHeaderData, self->mNumImageHeaders, self->mLastProcessedFrameStatePtr,
                         static_cast<int32_t>(counterRotation));
}

int32_t VRIXManagerImpl::ChooseOrigin(VRIXManagerImpl* self, StateManagerImpl* stateManager)
{
    using Queue = mrt::LinkedList<int32_t>;
    // Stays -1, meaning no trackable is the origin, in CAMERA mode, when SPECIFIC_TARGET has no
    // target set and when FIRST_TARGET finds the queue empty.
    int32_t origin = -1;
    switch (self->mWorldCenterMode)
    {
        case VRIXManager::WorldCenterMode::SPECIFIC_TARGET:
            if (self->mWorldCenter != nullptr)
                origin = WorldCenterTrackableBehaviour::OriginTrackableID(self->mWorldCenter);
            break;
        case VRIXManager::WorldCenterMode::FIRST_TARGET:
            // Disabled trackables leave the queue before its head is read, so none of them becomes
            // the origin. This changes the shared queue: an id taken out that the kit still
            // reports as found is queued again at the tail by the next UpdateTrackers.
            StateManagerImpl::RemoveDisabledTrackablesFromQueue(stateManager, self->mTrackableFoundQueue);
            if (mrt::LinkedListNode<int32_t>* first = Queue::First(self->mTrackableFoundQueue))
                origin = first->item;
            break;
        case VRIXManager::WorldCenterMode::CAMERA:
            break;
    }

    return origin;
}

void VRIXManagerImpl::StartRendering(VRIXManagerImpl* self)
{
    if (VRIXRuntimeUtilities::IsPlayMode() || self->mDiscardStatesForRendering != 0)
        return;
    // The background is bound at most once per processed frame: a second call before the next
    // Update issues the plain begin event. Without a texture, or on see-through eyewear, the
    // redraw flag stays set for a later call.
    if (self->mVideoBackgroundTextureSet && self->mVideoBackgroundNeedsRedrawing &&
        !InternalEyewear::IsSeeThru(InternalEyewear::get_Instance()))
    {
        IssueRenderEvent(::Vesprin::RenderEvent::RENDERER_BEGIN_AND_BIND);
        self->mVideoBackgroundNeedsRedrawing = false;
    }
    else
        IssueRenderEvent(::Vesprin::RenderEvent::RENDERER_BEGIN);
}

void VRIXManagerImpl::FinishRendering(VRIXManagerImpl* self)
{
    // The same condition as in StartRendering, so that an end event isn't issued when the begin
    // event was held back. Both have to change together.
    if (VRIXRuntimeUtilities::IsPlayMode() || self->mDiscardStatesForRendering != 0)
        return;
    IssueRenderEvent(::Vesprin::RenderEvent::RENDERER_END);
}

// Pausing saves the four autorotation switches and turns them off; resuming puts the saved values
// back. Update and DropStoppedKitsState return at once while the flag is set, so the kit isn't
// called from either.
void VRIXManagerImpl::Pause(VRIXManagerImpl* self, bool pause)
{
    using OrvexEngine::Screen;
    AutoRotationState& saved = self->mAutoRotationState;
    if (pause)
    {
        saved.setOnPause = true;
        // All four are read before the first is switched off, so the saved state is the one from
        // before the pause.
        saved.autorotateToPortrait = Screen::get_autorotateToPortrait();
        saved.autorotateToPortraitUpsideDown = Screen::get_autorotateToPortraitUpsideDown();
        saved.autorotateToLandscapeLeft = Screen::get_autorotateToLandscapeLeft();
        saved.autorotateToLandscapeRight = Screen::get_autorotateToLandscapeRight();
        Screen::set_autorotateToLandscapeLeft(false);
        Screen::set_autorotateToLandscapeRight(false);
        Screen::set_autorotateToPortrait(false);
        Screen::set_autorotateToPortraitUpsideDown(false);
    }
    else if (saved.setOnPause)
    {
        Screen::set_autorotateToLandscapeLeft(saved.autorotateToLandscapeLeft);
        Screen::set_autorotateToLandscapeRight(saved.autorotateToLandscapeRight);
        Screen::set_autorotateToPortrait(saved.autorotateToPortrait);
        Screen::set_autorotateToPortraitUpsideDown(saved.autorotateToPortraitUpsideDown);
    }
    self->mPaused = pause;
}
}

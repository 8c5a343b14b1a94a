/*
 * Hands tracking results to a C caller as flat records and drives rendering from the same State.
 * initFrameState makes the holder that the other calls look up; updateVRIX then pops a State into
 * it as the current one and copies results, images and terrain into the caller's FrameState. The
 * record arrays stay allocated between calls and double as the memory of what was last reported,
 * which is how new words and changed terrain are found. Render events and the word queries read
 * the holder's current State, so they follow the last successful pop. deinitFrameState frees the
 * arrays and the holder.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Geometry.h"
#include "Tracking/Api/Entry/KitStartup.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Platform/CameraModule.h"

namespace VRIX::capi
{
namespace
{
// The one holder between initFrameState and deinitFrameState. Made and
// destroyed on the main thread while the camera delivers nothing to it (the
// updater's listener is set before and cleared after), read on the main and
// rendering threads.
std::atomic<StateHolder*> g_Holder{nullptr};

// What updateVRIX keeps between calls besides the records themselves: the
// lists of one call, reused so that a steady stream allocates nothing.
struct DeliveryScratch
{
    // Indexed like the State's results, so the filling pass in Deliver need not work the kinds out
    // again.
    KitVector<int8_t> kinds;     // each result's kind
    // This list and the two for surfaces and props hold positions in the State's trackable list,
    // not trackable ids.
    KitVector<int32_t> terrain;  // the surfaces' and props' trackable indices
    // Entry j belongs to record j of newWordDataArray; Deliver relies on the two staying in step.
    KitVector<int32_t> newWords;
    KitVector<int32_t> surfaces;
    KitVector<int32_t> props;
};
// One set serves the whole process and is never deleted. There is no lock, so only one Deliver may
// run at a time.
DeliveryScratch& Scratch()
{
    static DeliveryScratch* scratch = new DeliveryScratch();
    return *scratch;
}

// Given to the StateHolder as a callback by initFrameState. The answer is -1 while there is no
// platform object.
int32_t PlatformThreadId()
{
    PlatformiOS* platform = platformObject();
    return platform != nullptr ? platform->threadIdentifier() : -1;
}

// The lost-surface test: a lost surface sets the recreated flag.
bool SurfaceLost()
{
    PlatformiOS* platform = platformObject();
    if (platform == nullptr || !platform->surfaceLost())
        return false;
    // Asking has a side effect: callers that only want to know whether the surface is there still
    // raise the flag.
    setSurfaceRecreated();
    return true;
}

// Frees and reallocates an array only when its count changes.
template<class Record>
void Resize(Record*& array, int32_t& count, int32_t wanted)
{
    // An equal count keeps the block and its old contents, so callers must overwrite or prefill
    // the records. A changed count gives uninitialised memory and loses the old records, so
    // whatever is still needed from them must be read before this call.
    if (count == wanted)
        return;
    count = wanted;
    std::free(array);
    array = wanted > 0 ? static_cast<Record*>(std::malloc(sizeof(Record) * static_cast<size_t>(wanted))) : nullptr;
    // A failed allocation leaves a null array with a count of 0, so loops bounded by the count do
    // nothing. A wanted count of 0 ends the same way.
    if (array == nullptr)
        count = 0;
}

// A NaN is the one value that does not compare equal to itself, and both branches test for that
// over the twelve pose values. Infinities pass as ordinary numbers.
bool HasNaN(const Matrix34F& pose)
{
#if defined(__SSE2__)
    // Three unordered compares of four: every result's pose is checked.
    const __m128 a = _mm_loadu_ps(pose.data);
    const __m128 b = _mm_loadu_ps(pose.data + 4);
    const __m128 c = _mm_loadu_ps(pose.data + 8);
    return _mm_movemask_ps(_mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)),
                                     _mm_cmpunord_ps(c, c))) != 0;
#else
    bool nan = false;
    for (float value : pose.data)
        nan |= value != value;
    return nan;
#endif
}

// The status to report, -1 for a detected or tracked pose holding a NaN.
int32_t CheckedStatus(const TrackableResult& result)
{
    // Only these two statuses have their pose checked; a result with another status keeps it
    // whatever its pose holds. The -1 is also what PrefillResults writes, so a caller sees a NaN
    // pose just like a record that was never filled.
    const int32_t status = result.getStatus();
    if ((status == TrackableResult::TRACKED || status == TrackableResult::DETECTED) && HasNaN(result.getPose()))
    {
        vrixPlatformLog("NaN Matrix found!");
        vrixPlatformLog(status == TrackableResult::TRACKED ? "Status: TRACKED" : "Status: DETECTED");
        return -1;
    }
    return status;
}

// The arrays are borrowed from the mesh, not copied: they are good only as long as the mesh is,
// and FreeArrays does not free them. A missing mesh, or one without positions, gives null pointers
// and zero counts.
void FillMesh(const Mesh* mesh, MeshData& out)
{
    if (mesh == nullptr || !mesh->hasPositions())
    {
        out.positionsArray = nullptr;
        out.normalsArray = nullptr;
        out.triangleIdxArray = nullptr;
        out.numVertexValues = 0;
        out.hasNormals = 0;
        out.numTriangleIndices = 0;
        return;
    }
    out.positionsArray = mesh->getPositionCoordinates();
    out.triangleIdxArray = mesh->getTriangles();
    // Counts are in single values, not vertices or triangles: 4 vertices give 12 and 2 triangles
    // give 6.
    out.numVertexValues = 3 * mesh->getNumVertices();
    out.numTriangleIndices = 3 * mesh->getNumTriangles();
    if (mesh->hasNormals())
    {
        out.normalsArray = mesh->getNormalCoordinates();
        out.hasNormals = 1;
    }
    else
        out.hasNormals = 0;
}

// The same test that FillMesh makes, so a surface or prop that passes it gets a filled meshData.
bool MeshReady(const SmartTerrainTrackable& trackable)
{
    const Mesh* mesh = trackable.getMesh();
    return mesh != nullptr && mesh->hasPositions();
}

// What a delivery tells apart, by a result's or trackable's public type:
// the type test walks the registry's base chain, so each type's answer is
// worked out once and kept, by id from the registry's first id (the table
// is shared by the threads that deliver; each entry is only ever written
// with the same value).
enum Kind : int8_t
{
    kUnknown = -1,
    kOther = 0,
    kWordResult,
    kPropResult,
    kImageTargetResult,
    kSurface,
    kProp
};

// Each entry holds its kind plus one: the zeroed table means "not worked
// out yet".
std::atomic<int8_t> g_KindCache[2][1024];

// The result flag picks which family of types is tested and which row of the cache is written, so
// results and trackables never share an entry. The first match wins, and a type outside the tested
// ones is kOther, which is cached as well.
Kind WorkOutKind(uint16_t type, bool result)
{
    const TypeRegistry& types = TypeRegistry::instance();
    Kind kind = kOther;
    if (result)
    {
        if (types.isOfType(type, WordResult::getClassType()))
            kind = kWordResult;
        else if (types.isOfType(type, PropResult::getClassType()))
            kind = kPropResult;
        else if (types.isOfType(type, ImageTargetResult::getClassType()))
            kind = kImageTargetResult;
    }
    else if (types.isOfType(type, Surface::getClassType()))
        kind = kSurface;
    else if (types.isOfType(type, Prop::getClassType()))
        kind = kProp;
    // The subtraction is unsigned, so an id below the first one wraps to a huge slot and fails the
    // range test, as does one 1024 or more above it. Such types are worked out afresh each time.
    // In the table kOther is stored as 1 and kWordResult as 2.
    const uint32_t slot = static_cast<uint32_t>(type) - TypeRegistry::kFirstId;
    if (slot < 1024)
        g_KindCache[result ? 1 : 0][slot].store(static_cast<int8_t>(kind + 1), std::memory_order_relaxed);
    return kind;
}

inline Kind KindOf(uint16_t type, bool result)
{
    // Relaxed order is enough because the entry carries no other data with it. A thread that still
    // reads 0 works out the same answer and stores it again.
    const uint32_t slot = static_cast<uint32_t>(type) - TypeRegistry::kFirstId;
    if (slot < 1024)
        if (const int8_t known = g_KindCache[result ? 1 : 0][slot].load(std::memory_order_relaxed); known != 0)
            return static_cast<Kind>(known - 1);
    return WorkOutKind(type, result);
}

Kind ResultKind(const TrackableResult& result)
{
    return KindOf(result.getType(), true);
}

// isSurface is written in every case and is false both for a prop and for something that is not
// terrain, so look at the return value first.
bool IsTerrain(const Trackable& trackable, bool& isSurface)
{
    const Kind kind = KindOf(trackable.getType(), false);
    isSurface = kind == kSurface;
    return kind == kSurface || kind == kProp;
}

// Whether the previous call's records hold the id (and, for revisions, the
// same revision).
template<class Record, class Match>
bool Holds(const Record* records, int32_t count, Match match)
{
    // With a count of 0 the array is not touched, so a null array is fine on the first call.
    for (int32_t i = 0; i < count; ++i)
        if (match(records[i]))
            return true;
    return false;
}

// Gives the first result for the word, or null when the State has none. The pointer comes out of
// the State, so callers keep their State until they are done with it.
const WordResult* FindWordResult(const State& state, int32_t wordId)
{
    for (int32_t i = 0; i < state.getNumTrackableResults(); ++i)
    {
        const TrackableResult* result = state.getTrackableResult(i);
        if (ResultKind(*result) == kWordResult && result->getTrackable().getId() == wordId)
            return static_cast<const WordResult*>(result);
    }
    return nullptr;
}

// The holder's current State when it has one.
bool CurrentState(State& out)
{
    // The acquire pairs with the release store in initFrameState: a thread that sees the pointer
    // also sees the finished holder. When there is nothing to give, out stays as it was.
    StateHolder* holder = g_Holder.load(std::memory_order_acquire);
    if (holder == nullptr || !holder->hasCurrentState())
        return false;
    out = holder->currentState();
    return true;
}

// The caller sets each header's format beforehand, and the first image of that format fills it. A
// header without a matching image is left as it was, its updated field included.
void WriteImageHeaders(const Frame& frame, ImageHeaderData* headers, int32_t count)
{
    if (headers == nullptr)
        return;
    const int32_t images = frame.getNumImages();
    for (int32_t h = 0; h < count; ++h)
    {
        ImageHeaderData& header = headers[h];
        const Image* image = nullptr;
        for (int32_t i = 0; i < images && image == nullptr; ++i)
        {
            const Image* candidate = frame.getImage(i);
            if (candidate != nullptr && candidate->getFormat() == header.format)
                image = candidate;
        }
        if (image == nullptr)
            continue;
        // Compared before the header takes the image's sizes, or they would always match. A header
        // at 0 x 0 meeting a 640 x 480 buffer gets reallocate 1, the new sizes and no pixels; once
        // the caller has provided memory of that size, the next call finds equal sizes and copies.
        const int32_t reallocate =
            header.bufferWidth != image->getBufferWidth() || header.bufferHeight != image->getBufferHeight() ? 1 : 0;
        header.reallocate = reallocate;
        header.width = image->getWidth();
        header.height = image->getHeight();
        header.stride = image->getStride();
        header.bufferWidth = image->getBufferWidth();
        header.bufferHeight = image->getBufferHeight();
        if (reallocate == 0 && header.data != nullptr)
        {
            // The byte count follows from the buffer size and the header's format, and data must
            // have room for all of it.
            const int32_t bytes = BufferSize(header.bufferWidth, header.bufferHeight, header.format);
            if (bytes > 0 && image->getPixels() != nullptr)
                std::memcpy(header.data, image->getPixels(), static_cast<size_t>(bytes));
            // Set here but never cleared, so a caller that wants to notice the next image resets
            // it itself.
            header.updated = 1;
        }
    }
}

// Marks every record as unused before the fill, since a kept array still shows the previous call
// and a new one holds garbage. The poses are not reset.
void PrefillResults(TrackableResultData* records, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        records[i].status = -1;
        records[i].id = -1;
    }
}

// The boundary indices and both meshes are borrowed pointers into the surface; only the numbers
// are copied. A surface without a parent has parentID -1.
void WriteUpdatedSurface(const Surface& surface, int32_t orientation, SurfaceData& out)
{
    out.id = surface.getId();
    out.parentID = surface.getParent() != nullptr ? surface.getParent()->getId() : -1;
    out.revision = surface.getRevision();
    out.numBoundaryIndices = surface.getNumMeshBoundaries();
    out.meshBoundaryArray = surface.getMeshBoundaries();
    ConvertPose(surface.getLocalPose().data, orientation, out.localPose);
    FillMesh(surface.getMesh(), out.meshData);
    FillMesh(surface.getNavMesh(), out.navMeshData);
    const Rectangle& box = surface.getBoundingBox();
    out.boundingBox = RectangleData{box.getLeftTopX(), box.getLeftTopY(), box.getRightBottomX(), box.getRightBottomY()};
}

void WriteUpdatedProp(const Prop& prop, int32_t orientation, PropData& out)
{
    out.id = prop.getId();
    out.parentID = -1;
    if (prop.getParent() != nullptr)
        out.parentID = prop.getParent()->getId();
    out.revision = prop.getRevision();
    ConvertPose(prop.getLocalPose().data, orientation, out.localPose);
    FillMesh(prop.getMesh(), out.meshData);
    out.localPosition[0] = prop.getLocalPosition().data[0];
    out.localPosition[1] = prop.getLocalPosition().data[1];
    // The managed side's y and z are the kit's z and y.
    const Obb3D& box = prop.getBoundingBox();
    // A box centred at (1, 2, 3) is reported at (1, 3, 2), and the half extents swap in the same
    // way so that the box keeps its shape.
    const float* c = box.getCenter().data;
    const float* h = box.getHalfExtents().data;
    out.boundingBox.center[0] = c[0];
    out.boundingBox.center[1] = c[2];
    out.boundingBox.center[2] = c[1];
    out.boundingBox.halfExtents[0] = h[0];
    out.boundingBox.halfExtents[1] = h[2];
    out.boundingBox.halfExtents[2] = h[1];
    out.boundingBox.rotationZ = box.getRotationZ();
}

// Works in passes: count the kinds, size the arrays to fit, then fill them. The old word and
// revision records are compared with the State before they are resized, so fs must be the same
// struct on each call and must have gone through initFrameState first.
void Deliver(const State& state, const Frame& frame, ImageHeaderData* headers, int32_t headerCount, FrameState& fs,
             int32_t orientation)
{
    WriteImageHeaders(frame, headers, headerCount);
    fs.frameIndex = frame.getIndex();

    // Counts by kind.
    DeliveryScratch& scratch = Scratch();
    // An index into the results means the same thing in both passes, as both walk this one State
    // in order.
    const int32_t total = state.getNumTrackableResults();
    if (!scratch.kinds.resize(static_cast<uint64_t>(total)))
        return;  // no memory for the kinds: the records stay as they were
    int32_t words = 0, props = 0, buttons = 0;
    for (int32_t i = 0; i < total; ++i)
    {
        const TrackableResult* result = state.getTrackableResult(i);
        const Kind kind = ResultKind(*result);
        scratch.kinds[static_cast<uint64_t>(i)] = kind;
        if (kind == kWordResult)
            ++words;
        else if (kind == kPropResult)
            ++props;
        else if (kind == kImageTargetResult)
            buttons += static_cast<const ImageTargetResult*>(result)->getNumVirtualButtons();
    }
    // Words and props have arrays of their own, and the main array takes the rest, image targets
    // included: 10 results with 2 words and 3 props leave 5.
    Resize(fs.trackableDataArray, fs.numTrackableResults, total - words - props);
    Resize(fs.vbDataArray, fs.numVirtualButtonResults, buttons);
    Resize(fs.propTrackableDataArray, fs.numPropTrackableResults, props);

    // New words: those the previous call's word records do not hold.
    scratch.newWords.reserve(0);
    // Must run while wordResultArray still holds the previous call's ids. If that call had word 7
    // and this State has 7 and 9, only 9 is new. A word that was absent for one call counts as new
    // when it returns.
    for (int32_t i = 0; i < total; ++i)
    {
        if (scratch.kinds[static_cast<uint64_t>(i)] != kWordResult)
            continue;
        const TrackableResult* result = state.getTrackableResult(i);
        const int32_t id = result->getTrackable().getId();
        if (!Holds(fs.wordResultArray, fs.numWordResults, [id](const WordResultData& r) { return r.id == id; }))
            scratch.newWords.pushBack(id);
    }
    Resize(fs.wordResultArray, fs.numWordResults, words);
    Resize(fs.newWordDataArray, fs.numNewWords, static_cast<int32_t>(scratch.newWords.size()));

    // Comes after the resizing, because Resize neither clears a kept array nor initialises a new
    // one.
    PrefillResults(fs.trackableDataArray, fs.numTrackableResults);
    PrefillResults(fs.propTrackableDataArray, fs.numPropTrackableResults);
    for (int32_t i = 0; i < fs.numWordResults; ++i)
    {
        fs.wordResultArray[i].status = -1;
        fs.wordResultArray[i].id = -1;
    }
    for (int32_t i = 0; i < fs.numNewWords; ++i)
        fs.newWordDataArray[i].id = -1;

    // Each array has its own write position, checked against its count at each write, because a
    // failed allocation leaves a count of 0 although results of that kind exist.
    int32_t nextTrackable = 0, nextProp = 0, nextWord = 0, nextButton = 0;
    for (int32_t i = 0; i < total; ++i)
    {
        const TrackableResult* result = state.getTrackableResult(i);
        const int32_t id = result->getTrackable().getId();
        const int32_t status = CheckedStatus(*result);
        const Kind kind = static_cast<Kind>(scratch.kinds[static_cast<uint64_t>(i)]);
        if (kind == kWordResult)
        {
            if (nextWord >= fs.numWordResults)
                continue;
            WordResultData& record = fs.wordResultArray[nextWord++];
            ConvertPose(result->getPose().data, orientation, record.pose);
            record.status = status;
            record.id = id;
            // The cast rests on the kind, which was worked out from the result's own type.
            const Obb2D& box = static_cast<const WordResult*>(result)->getObb();
            record.orientedBoundingBox.center[0] = box.getCenter().data[0];
            record.orientedBoundingBox.center[1] = box.getCenter().data[1];
            record.orientedBoundingBox.halfExtents[0] = box.getHalfExtents().data[0];
            record.orientedBoundingBox.halfExtents[1] = box.getHalfExtents().data[1];
            record.orientedBoundingBox.rotation = box.getRotation();
            // Looks up this word's place among the new ones; a word already known matches nothing
            // and gets only its result record.
            for (int32_t j = 0; j < fs.numNewWords; ++j)
            {
                if (scratch.newWords[static_cast<uint64_t>(j)] != id)
                    continue;
                const auto& word = static_cast<const Word&>(result->getTrackable());
                WordData& data = fs.newWordDataArray[j];
                // The text is borrowed from the word, so it is not freed along with the record.
                data.stringValue = word.getStringU();
                data.id = id;
                data.size[0] = word.getSize().data[0];
                data.size[1] = word.getSize().data[1];
                break;
            }
            continue;
        }
        // A prop goes to the prop array or nowhere: if that array could not be allocated, the prop
        // does not spill over into the main one.
        const bool isProp = kind == kPropResult;
        TrackableResultData* record = nullptr;
        if (isProp && nextProp < fs.numPropTrackableResults)
            record = &fs.propTrackableDataArray[nextProp++];
        else if (!isProp && nextTrackable < fs.numTrackableResults)
            record = &fs.trackableDataArray[nextTrackable++];
        if (record != nullptr)
        {
            ConvertPose(result->getPose().data, orientation, record->pose);
            record->status = status;
            record->id = id;
        }
        if (kind != kImageTargetResult)
            continue;
        const auto* target = static_cast<const ImageTargetResult*>(result);
        // The buttons of all image targets lie end to end in one array: if the first target has 2,
        // the second target's start at index 2. A missing button result still takes its place,
        // with id -1 and not pressed.
        for (int32_t b = 0; b < target->getNumVirtualButtons() && nextButton < fs.numVirtualButtonResults; ++b)
        {
            const VirtualButtonResult* button = target->getVirtualButtonResult(b);
            fs.vbDataArray[nextButton].id = button != nullptr ? button->getVirtualButton().getId() : -1;
            fs.vbDataArray[nextButton].isPressed = button != nullptr && button->isPressed() ? 1 : 0;
            ++nextButton;
        }
    }

    // Smart terrain: what changed since the previous call's revisions.
    scratch.surfaces.reserve(0);
    scratch.props.reserve(0);
    scratch.terrain.reserve(0);
    // This walks the trackables, not the results, so a surface or prop is looked at even when the
    // State has no result for it.
    for (int32_t i = 0; i < state.getNumTrackables(); ++i)
    {
        const Trackable* trackable = state.getTrackable(i);
        bool isSurface = false;
        if (!IsTerrain(*trackable, isSurface))
            continue;
        scratch.terrain.pushBack(i);
        const auto& piece = static_cast<const SmartTerrainTrackable&>(*trackable);
        const int32_t id = piece.getId();
        const int32_t revision = piece.getRevision();
        if (!MeshReady(piece))
        {
            vrixPlatformLog(isSurface ? "Warning: Surface with id  %d has revision %d, but mesh is NULL - skipping!"
                                      : "Warning: Prop with id  %d has revision %d, but mesh is NULL - skipping!",
                            id, revision);
            continue;
        }
        // Compared with the records of the previous call, which are replaced only at the end. With
        // surface 3 last recorded at revision 5, revision 5 is skipped and 6 is reported; an id
        // not recorded is reported whatever its revision.
        if (Holds(fs.smartTerrainRevisionsArray, fs.numSmartTerrainRevisions,
                  [id, revision](const SmartTerrainRevisionData& r) { return r.id == id && r.revision == revision; }))
            continue;
        (isSurface ? scratch.surfaces : scratch.props).pushBack(i);
    }
    // Holds only this call's changes, so it is often empty when the terrain is steady; a count of
    // 0 frees the array.
    Resize(fs.updatedSurfacesArray, fs.numUpdatedSurfaces, static_cast<int32_t>(scratch.surfaces.size()));
    for (int32_t j = 0; j < fs.numUpdatedSurfaces; ++j)
        WriteUpdatedSurface(static_cast<const Surface&>(*state.getTrackable(scratch.surfaces[static_cast<uint64_t>(j)])),
                            orientation, fs.updatedSurfacesArray[j]);
    Resize(fs.updatedPropsArray, fs.numUpdatedProps, static_cast<int32_t>(scratch.props.size()));
    for (int32_t j = 0; j < fs.numUpdatedProps; ++j)
        WriteUpdatedProp(static_cast<const Prop&>(*state.getTrackable(scratch.props[static_cast<uint64_t>(j)])),
                         orientation, fs.updatedPropsArray[j]);
    // Written anew on each call from what the State holds now. A piece that has gone drops out,
    // and is reported again should it return.
    Resize(fs.smartTerrainRevisionsArray, fs.numSmartTerrainRevisions, static_cast<int32_t>(scratch.terrain.size()));
    for (int32_t j = 0; j < fs.numSmartTerrainRevisions; ++j)
    {
        const auto& piece =
            static_cast<const SmartTerrainTrackable&>(*state.getTrackable(scratch.terrain[static_cast<uint64_t>(j)]));
        fs.smartTerrainRevisionsArray[j] = SmartTerrainRevisionData{piece.getId(), piece.getRevision()};
    }
}

// Frees the record arrays only; meshes, boundaries and word texts that the records point to belong
// to the kit. The counts are not reset, so the struct must go through initFrameState before it is
// filled again.
void FreeArrays(FrameState& fs)
{
    std::free(fs.trackableDataArray);
    std::free(fs.vbDataArray);
    std::free(fs.wordResultArray);
    std::free(fs.newWordDataArray);
    std::free(fs.propTrackableDataArray);
    std::free(fs.smartTerrainRevisionsArray);
    std::free(fs.updatedSurfacesArray);
    std::free(fs.updatedPropsArray);
    fs.trackableDataArray = nullptr;
    fs.vbDataArray = nullptr;
    fs.wordResultArray = nullptr;
    fs.newWordDataArray = nullptr;
    fs.propTrackableDataArray = nullptr;
    fs.smartTerrainRevisionsArray = nullptr;
    fs.updatedSurfacesArray = nullptr;
    fs.updatedPropsArray = nullptr;
}

// Signed division by 2, rounding toward zero.
int32_t Half(int32_t value)
{
    // 7 gives 3 and -7 gives -3.
    return value / 2;
}
}

// Null before initFrameState and after deinitFrameState, so callers test the pointer each time
// they ask for it.
StateHolder* frameStateHolder()
{
    return g_Holder.load(std::memory_order_acquire);
}

void ConvertPose(const float* pose, int32_t screenOrientation, PoseData& out)
{
    // The 3 x 4 row-major pose read as a column-major 4 x 4 P (element
    // (r, c) at 4c + r, bottom row 0 0 0 1), turned about z: M = R P. Only
    // the nine rotation terms and the translation are needed.
    float c = 1, s = 0;
    // Case 1 is a quarter turn that takes (1, 0) to about (0, 1), case 2 the opposite one, taking
    // it to (0, -1), and case 4 half a turn. Other codes skip the arithmetic, so the pose keeps
    // its exact values.
    bool rotate = true;
    switch (screenOrientation)
    {
    case 1: c = -4.371139e-8f, s = 1; break;
    case 2: c = -4.371139e-8f, s = -1; break;
    case 4: c = -1, s = 8.742278e-8f; break;
    default: rotate = false;
    }
    float m[16];
    for (int col = 0; col < 4; ++col)
    {
        // Column 3 is the translation, so the position turns with the axes. The bottom row of m is
        // never written and must not be read.
        const float x = pose[col], y = pose[4 + col];
        // Rows 0 and 1 of every column turn, row 2 stays.
        m[4 * col] = rotate ? c * x - s * y : x;
        m[4 * col + 1] = rotate ? s * x + c * y : y;
        m[4 * col + 2] = pose[8 + col];
    }
    out.position[0] = m[12];
    out.position[1] = m[13];
    out.position[2] = m[14];
    float x, y, z, w;
    // The quaternion is derived from its largest part, so that the divisor t stays well away from
    // zero. The identity has trace 3, giving t = 4, w = 1 and zeros elsewhere.
    const float trace = m[0] + m[5] + m[10];
    if (trace > 0)
    {
        // Without this branch a rotation near the identity (all three
        // diagonal terms alike) gives a quaternion that is not one.
        const float t = 2.0f * std::sqrt(1.0f + trace);
        const float inverse = 1.0f / t;
        w = t / 4, x = (m[6] - m[9]) * inverse, y = (m[8] - m[2]) * inverse, z = (m[1] - m[4]) * inverse;
    }
    else if (m[0] > m[5] && m[0] > m[10])
    {
        // A half turn about x has the diagonal 1, -1, -1: the trace is -1, t is 4, and x comes out
        // as 1. The two branches after this do the same for y and z.
        const float t = static_cast<float>(2.0 * std::sqrt(1.0 + m[0] - m[5] - m[10]));
        x = t / 4, y = (m[1] + m[4]) / t, z = (m[8] + m[2]) / t, w = (m[6] - m[9]) / t;
    }
    else if (m[5] > m[10])
    {
        const float t = static_cast<float>(2.0 * std::sqrt(1.0 + m[5] - m[0] - m[10]));
        x = (m[1] + m[4]) / t, y = t / 4, z = (m[6] + m[9]) / t, w = (m[8] - m[2]) / t;
    }
    else
    {
        const float t = static_cast<float>(2.0 * std::sqrt(1.0 + m[10] - m[0] - m[5]));
        x = (m[8] + m[2]) / t, y = (m[6] + m[9]) / t, z = t / 4, w = (m[1] - m[4]) / t;
    }
    // The managed side's handedness.
    out.position[1] = -out.position[1];
    // Mirroring the y axis keeps y and w of a rotation and negates x and z. This goes with the
    // negated position above, and changing one without the other would describe two different
    // poses.
    out.orientation[0] = -x;
    out.orientation[1] = y;
    out.orientation[2] = -z;
    out.orientation[3] = w;
}
}

extern "C" {
void initFrameState(VRIX::capi::FrameState* frameState)
{
    using namespace VRIX;
    // The first delivery depends on this: Resize frees whatever pointer it finds and Holds reads
    // as many records as the count says. Nothing is freed here, so a struct that already owns
    // arrays goes through deinitFrameState first.
    if (frameState != nullptr)
        std::memset(static_cast<void*>(frameState), 0, 100);
    // A second call zeroes the struct it is given but keeps the existing holder and its States.
    if (capi::g_Holder.load(std::memory_order_acquire) != nullptr)
        return;
    auto* holder = new StateHolder(&capi::PlatformThreadId);
    // Published before the updater is told of it, so the other entry points can already find the
    // holder when the first State comes in.
    capi::g_Holder.store(holder, std::memory_order_release);
    setStateHolder(holder);
}

void deinitFrameState(VRIX::capi::FrameState* frameState)
{
    using namespace VRIX;
    if (frameState != nullptr)
        capi::FreeArrays(*frameState);
    // Freeing the arrays does not depend on the holder, so a second call with another struct still
    // releases that one's arrays.
    StateHolder* holder = capi::g_Holder.load(std::memory_order_acquire);
    if (holder == nullptr)
        return;
    // The updater delivers nothing more once this returns.
    setStateHolder(nullptr);
    // The order matters: the updater is detached first, then the pointer is hidden from new
    // callers, and only then is the holder deleted. A call on another thread that already fetched
    // the pointer must have finished by now.
    capi::g_Holder.store(nullptr, std::memory_order_release);
    delete holder;
}

// Without a holder the depth is dropped and not remembered, so this has an effect only after
// initFrameState.
void setStateBufferSize(int32_t depth)
{
    if (VRIX::StateHolder* holder = VRIX::capi::frameStateHolder())
        holder->setBufferSize(depth);
}

int32_t getCameraThreadID()
{
    VRIX::StateHolder* holder = VRIX::capi::frameStateHolder();
    return holder != nullptr ? holder->cameraThreadId() : -1;
}

// Returns 1 when a new State became current and 0 when there was none or no holder; on 0 the
// records and headers stay as they were. A null frameState still takes the State and counts it,
// but then the image headers are not written either.
int32_t updateVRIX(VRIX::capi::ImageHeaderData* imageHeaders, int32_t imageHeaderCount,
                   VRIX::capi::FrameState* frameState, int32_t screenOrientation)
{
    using namespace VRIX;
    StateHolder* holder = capi::frameStateHolder();
    if (holder == nullptr)
        return 0;
    FrameCounters& counters = FrameCounters::instance();
    if (!holder->popToCurrent())
    {
        // Counter 7 counts the calls that found nothing new, and counter 1 goes up on every call
        // that finds a holder.
        counters.add(7);
        counters.add(1);
        return 0;
    }
    const State state = holder->currentState();
    const Frame frame = state.getFrame();
    const int32_t index = frame.getIndex();
    const int32_t last = counters.lastDelivered.load(std::memory_order_relaxed);
    // Adds the frames passed over between two deliveries: going from 10 to 13 adds 2, for 11 and
    // 12. An index that repeats or goes back adds nothing.
    if (index > last + 1)
        counters.add(6, index - last - 1);
    counters.lastDelivered.store(index, std::memory_order_relaxed);
    counters.add(1);
    if (frameState != nullptr)
        capi::Deliver(state, frame, imageHeaders, imageHeaderCount, *frameState, screenOrientation);
    return 1;
}

// Returns 1 once nothing is left to wait for, which includes having no holder or no camera frame
// yet, and 0 when time runs out. A negative time counts as 0.
int32_t waitForNewestFrameState(int32_t milliseconds)
{
    using namespace VRIX;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;)
    {
        // Holder and newest index are fetched again on each turn, so deinitFrameState ends the
        // wait, while a camera frame arriving meanwhile moves the goal to that frame.
        StateHolder* holder = capi::frameStateHolder();
        const int32_t newest = NewestCameraFrameIndex();
        // Its State is in, or the kit is done with the frame without one
        // (a busy tracker let it go).
        if (holder == nullptr || newest < 0 || holder->newestPushedFrameIndex() >= newest ||
            NewestReleasedCameraFrameIndex() >= newest)
            return 1;
        // Tested after the condition, so a wait of 0 ms is a single check without sleeping. The
        // sleep can carry the call slightly past its time.
        if (std::chrono::steady_clock::now() >= until)
            return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int32_t waitForTrackingPasses(int32_t milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    // Unlike waitForNewestFrameState this does not look at the holder, only at passes still due;
    // with none due it returns 1 at once, whatever the time given.
    while (VRIX::BaseNode::linkPassesDue() > 0)
    {
        if (std::chrono::steady_clock::now() >= until)
            return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 1;
}

VRIX::capi::BenchmarkingData* frameCounterGetBenchmarkingData(VRIX::capi::BenchmarkingData* data,
                                                              int32_t isStereoRendering)
{
    using namespace VRIX;
    if (data == nullptr)
        return nullptr;
    const FrameCounters& c = FrameCounters::instance();
    // Stereo begins rendering more than once for a frame, so its counts are brought down. With
    // counters 2, 3 and 4 at 40, 30 and 10, stereo gives 20 in values[2] and 10 in values[4],
    // where mono gives 40 and 30.
    const bool stereo = isStereoRendering != 0;
    data->values[0] = c.get(0);
    data->values[1] = c.get(1);
    data->values[2] = stereo ? capi::Half(c.get(2)) : c.get(2);
    data->values[3] = c.get(5);
    data->values[4] = stereo ? capi::Half(c.get(3) - c.get(4)) : c.get(3);
    data->values[5] = c.get(6);
    data->values[6] = c.get(7);
    return data;
}

// Searches the current State only, so a word that the last delivery no longer had gives 0. A 1
// means the mask was found, not that pixels were copied: reallocate and updated tell that.
int32_t wordGetLetterMask(int32_t wordID, VRIX::capi::ImageHeaderData* header)
{
    using namespace VRIX;
    State state;
    if (header == nullptr || !capi::CurrentState(state))
        return 0;
    const WordResult* result = capi::FindWordResult(state, wordID);
    if (result == nullptr)
        return 0;
    const Image* mask = static_cast<const Word&>(result->getTrackable()).getMask();
    if (mask == nullptr)
        return 0;
    // The same exchange as in WriteImageHeaders: sizes first, pixels on a later call once the
    // caller's buffer fits. Here the format is written by this function instead of being read from
    // the caller.
    const int32_t reallocate =
        header->bufferWidth != mask->getBufferWidth() || header->bufferHeight != mask->getBufferHeight() ? 1 : 0;
    header->reallocate = reallocate;
    header->width = mask->getWidth();
    header->height = mask->getHeight();
    header->stride = mask->getStride();
    header->bufferWidth = mask->getBufferWidth();
    header->bufferHeight = mask->getBufferHeight();
    header->format = 32;
    if (reallocate == 0 && header->data != nullptr)
    {
        const int32_t bytes = capi::BufferSize(header->bufferWidth, header->bufferHeight, 32);
        if (bytes > 0 && mask->getPixels() != nullptr)
            std::memcpy(header->data, mask->getPixels(), static_cast<size_t>(bytes));
        header->updated = 1;
    }
    return 1;
}

// With null boxes the return value just says whether the word is in the current State.
int32_t wordGetLetterBoundingBoxes(int32_t wordID, VRIX::capi::RectangleData* boxes)
{
    using namespace VRIX;
    State state;
    if (!capi::CurrentState(state))
        return 0;
    const WordResult* result = capi::FindWordResult(state, wordID);
    if (result == nullptr)
        return 0;
    const auto& word = static_cast<const Word&>(result->getTrackable());
    if (boxes == nullptr)
        return 1;
    // The list ends at the first null box and its length is not returned, so boxes must have room
    // for one rectangle per letter of the word.
    for (int32_t j = 0;; ++j)
    {
        const Rectangle* box = word.getLetterBoundingBox(j);
        if (box == nullptr)
            break;
        boxes[j] = capi::RectangleData{box->getLeftTopX(), box->getLeftTopY(), box->getRightBottomX(),
                                       box->getRightBottomY()};
    }
    return 1;
}

// Runs one rendering step for each event id; ids it does not know are ignored.
void vrixRenderEvent(int32_t eventId)
{
    using namespace VRIX;
    FrameCounters& counters = FrameCounters::instance();
    switch (eventId)
    {
    case capi::kSurfaceCreated:
        if (capi::PlatformiOS* platform = capi::platformObject())
        {
            platform->surfaceCreated();
            platform->secondSurfaceCreated();
        }
        // Runs even without a platform object, and the recreated flag goes to 0 only after the new
        // surface has been dealt with.
        VRIX::onSurfaceCreated();
        capi::setSurfaceRecreatedFlag(0);
        break;
    case capi::kRendererBegin:
    case capi::kRendererBeginAndBind:
    {
        State state;
        // Without a State or a surface nothing begins and no counter moves. The State is tested
        // first, so a lost surface raises the flag here only when there was something to draw.
        if (!capi::CurrentState(state) || capi::SurfaceLost())
            break;
        Renderer& renderer = Renderer::getInstance();
        renderer.begin(state);
        if (eventId == capi::kRendererBegin)
        {
            counters.add(3);
        }
        else
        {
            // The background is bound only after begin has been given the State, and only for the
            // event that asks for it.
            renderer.bindVideoBackground(0);
            const int32_t index = state.getFrame().getIndex();
            const int32_t last = counters.lastRendered.load(std::memory_order_relaxed);
            // Counts frames skipped between two bound renderings: 5 followed by 7 adds 1. Drawing
            // the same State again leaves the index equal to the last one and adds nothing.
            if (index > last + 1)
                counters.add(5, index - last - 1);
            counters.lastRendered.store(index, std::memory_order_relaxed);
            counters.add(4);
        }
        // Counts both begin events, while counters 3 and 4 tell them apart.
        counters.add(2);
        break;
    }
    case capi::kRendererEnd:
        // Does not check whether a begin went through; only a lost surface keeps end from being
        // called.
        if (!capi::SurfaceLost())
            Renderer::getInstance().end();
        break;
    case capi::kRendererDeinit:
        if (capi::PlatformiOS* platform = capi::platformObject())
            platform->rendererDeinit();
        break;
    default:
        break;
    }
}
}

/*
 * Saves the inputs of one keyframe call to a binary file and rebuilds them from its bytes. A file
 * holds a kind word and the image levels, then either a bare pose (kind 0) or a candidate's lists
 * and figures with the map and wait flag (kind 1). Fields carry no tags or version, so the writer
 * and the reader must name the same fields, in the same order and widths. The writer remembers its
 * first failure, while the reader stops at once and also refuses leftover bytes.
 */
#include "Tracking/SLAMMapper/Keyframes/KeyframeCallDump.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

namespace VRIX
{
// The records go as they lie in memory, which is the file's order only on
// a little-endian machine, and only with these sizes.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(MeasurementLogEntry) == 32);
static_assert(sizeof(Vec2) == 8 && sizeof(MapPointHandle) == 8);
static_assert(sizeof(NewMapPointRecord) == 112);

namespace
{
// A null m_File is the one error state, for a failed open as well as a short write. Callers can
// therefore write a whole run of fields and ask ok() once at the end.
class DumpWriter
{
public:
    explicit DumpWriter(const std::string& path) : m_File(std::fopen(path.c_str(), "wb")) {}
    ~DumpWriter()
    {
        if (m_File != nullptr)
            std::fclose(m_File);
    }
    // A copy would close the same file a second time.
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;

    bool ok() const { return m_File != nullptr; }
    // A short write closes the file: nothing after it is written.
    void bytes(const void* data, size_t size)
    {
        if (m_File == nullptr || size == 0)
            return;
        if (std::fwrite(data, 1, size, m_File) != size)
        {
            std::fclose(m_File);
            m_File = nullptr;
        }
    }
    // The argument's type sets the width in the file, which is why callers cast counts and flags
    // explicitly.
    template<class T>
    void value(T v)
    {
        bytes(&v, sizeof(v));
    }
    // Three Vec2 items take 4 + 3 * 8 = 28 bytes; an empty list is just its zero count.
    template<class T>
    void list(const KitVector<T>& items)
    {
        value(static_cast<int32_t>(items.size()));
        bytes(items.data(), items.size() * sizeof(T));
    }

private:
    std::FILE* m_File;
};

void WriteLevel(DumpWriter& out, const ImageBuffer& level)
{
    out.value(level.width());
    out.value(level.height());
    out.value(level.bufferWidth());
    out.value(level.bufferHeight());
    // Row by row: the rows lie stride bytes apart, the file's buffer width.
    const uint8_t* pixels = level.pixels();
    // With a buffer 64 wide and 48 high at stride 80, rows are read from offsets 0, 80, 160 and so
    // on, and 64 * 48 = 3072 bytes are written. The reader relies on that packing.
    for (int32_t y = 0; pixels != nullptr && y < level.bufferHeight(); ++y)
        out.bytes(pixels + int64_t(y) * level.stride(), size_t(level.bufferWidth()));
}

// A cursor over memory it does not own, which must outlive it. Null data counts as zero bytes, so
// a read of any field fails, and a failed read leaves the position where it was.
class DumpReader
{
public:
    DumpReader(const uint8_t* data, uint64_t size) : m_Data(data), m_Left(data != nullptr ? size : 0) {}
    uint64_t left() const { return m_Left; }
    bool bytes(void* out, uint64_t size)
    {
        if (size > m_Left)
            return false;
        // An empty list may pass a null destination, which memcpy must not be given even for zero
        // bytes.
        if (size != 0)
            std::memcpy(out, m_Data, size);
        m_Data += size;
        m_Left -= size;
        return true;
    }
    template<class T>
    bool value(T& v)
    {
        return bytes(&v, sizeof(v));
    }
    // A count, then its records: the count checked against the bytes left
    // before the list grows.
    template<class T>
    bool list(KitVector<T>& items)
    {
        int32_t count = 0;
        // The sign is tested before the cast, as -1 would become a huge unsigned count. The
        // product is formed in 64 bits, so it cannot wrap: a count of 1000000 Vec2 needs 8000000
        // bytes and fails here if only 100 are left.
        if (!value(count) || count < 0 || uint64_t(count) * sizeof(T) > m_Left)
            return false;
        if (!items.resize(uint64_t(count)))
            return false;
        return bytes(items.data(), uint64_t(count) * sizeof(T));
    }

private:
    const uint8_t* m_Data;
    uint64_t m_Left;
};

bool ReadLevel(DumpReader& in, ImageBuffer& level)
{
    int32_t width = 0, height = 0, bufferWidth = 0, bufferHeight = 0;
    if (!in.value(width) || !in.value(height) || !in.value(bufferWidth) || !in.value(bufferHeight))
        return false;
    // The buffer must cover the visible size, and the side limit is applied before any memory is
    // sized from these numbers.
    if (width <= 0 || height <= 0 || bufferWidth < width || bufferHeight < height ||
        bufferWidth > kKeyframeCallMaxSide || bufferHeight > kKeyframeCallMaxSide)
        return false;
    const uint64_t size = uint64_t(bufferWidth) * uint64_t(bufferHeight);
    if (size > in.left())
        return false;
    std::vector<uint8_t> pixels(size);
    return in.bytes(pixels.data(), size) &&
           level.assign(pixels.data(), KitSize{width, height}, KitSize{bufferWidth, bufferHeight});
}
}

// Pads to three digits without cutting longer numbers: 7 gives KeyframeCreatorCall_007.bin and
// 1234 gives KeyframeCreatorCall_1234.bin.
std::string KeyframeCallDumpName(uint64_t number)
{
    char name[64];
    std::snprintf(name, sizeof(name), "KeyframeCreatorCall_%03lu.bin", static_cast<unsigned long>(number));
    return name;
}

// Without a candidate the pose argument is written and map and wait are left out; with one, the
// candidate's own pose is written and the argument is not read. False when the file cannot be
// opened or a write comes up short.
bool WriteKeyframeCallDump(const std::string& path, const SLAMFrameInput& frame, const float pose[12],
                           const KeyframeCandidate* candidate, MapHandle map, bool wait)
{
    DumpWriter out(path);
    if (!out.ok())
        return false;
    out.value(static_cast<int32_t>(candidate != nullptr ? 1 : 0));
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    const int32_t levels = pyramid ? pyramid->levelCount() : 0;
    out.value(levels);
    for (int32_t l = 0; l < levels; ++l)
        WriteLevel(out, pyramid->level(l));
    if (candidate == nullptr)
    {
        out.bytes(pose, 12 * sizeof(float));
        return out.ok();
    }
    out.list(candidate->measurements);
    out.list(candidate->remainingPositions);
    out.list(candidate->remainingHandles);
    // The records with their padding zeroed: the same call, the same bytes.
    out.value(static_cast<int32_t>(candidate->newPoints.size()));
    // Laid out as list() would write it, so the reader takes these records with list(). The copy
    // ends with the single byte of fixedDepth; a member placed after it would reach the file as
    // zeros.
    for (const NewMapPointRecord& point : candidate->newPoints)
    {
        uint8_t record[sizeof(NewMapPointRecord)] = {};
        std::memcpy(record, &point, offsetof(NewMapPointRecord, fixedDepth) + 1);
        out.bytes(record, sizeof(record));
    }
    out.list(candidate->candidatePositions);
    // The widths here come from the members' types: the reader expects 4 bytes for levelWord, 8
    // for convergedCount and 4 for meanConvergedDepth.
    out.value(candidate->levelWord);
    out.bytes(candidate->pose, 12 * sizeof(float));
    out.value(candidate->convergedCount);
    out.value(candidate->meanConvergedDepth);
    // Constant fields that hold their place in the layout. The reader steps over the first two and
    // refuses a file whose third is not zero.
    out.value(uint64_t(0));
    out.value(0.0f);
    out.value(int32_t(0));
    out.value(static_cast<uint32_t>(map));
    out.value(static_cast<uint8_t>(wait ? 1 : 0));
    return out.ok();
}

// The call is reset first, but a failure can leave levels or a pose already filled in, so its
// contents count only when this returns true.
bool ReadKeyframeCallDump(const uint8_t* data, uint64_t size, KeyframeCall& call)
{
    call = KeyframeCall();
    DumpReader in(data, size);
    int32_t kind = -1, levels = 0;
    if (!in.value(kind) || (kind != 0 && kind != 1) || !in.value(levels) || levels < 0 ||
        levels > kKeyframeCallMaxLevels)
        return false;
    call.levels.resize(size_t(levels));
    for (ImageBuffer& level : call.levels)
        if (!ReadLevel(in, level))
            return false;
    if (kind == 0)
    {
        call.kind = 0;
        return in.bytes(call.pose, sizeof(call.pose)) && in.left() == 0;
    }
    // Everything is read into locals, so no candidate exists until the last byte has been checked.
    KitVector<MeasurementLogEntry> measurements;
    KitVector<Vec2> remainingPositions;
    KitVector<MapPointHandle> remainingHandles;
    KitVector<NewMapPointRecord> newPoints;
    KitVector<Vec2> candidatePositions;
    int32_t levelWord = 0, tracked = 0;
    uint64_t converged = 0, secondCount = 0;
    float convergedDepth = 0, secondDepth = 0;
    uint32_t map = 0;
    uint8_t wait = 0;
    // The order of this chain is the file's order, and evaluation stops at the first field that
    // fails.
    if (!in.list(measurements) || !in.list(remainingPositions) || !in.list(remainingHandles) ||
        !in.list(newPoints) || !in.list(candidatePositions) || !in.value(levelWord) ||
        !in.bytes(call.pose, sizeof(call.pose)) || !in.value(converged) || !in.value(convergedDepth) ||
        !in.value(secondCount) || !in.value(secondDepth) || !in.value(tracked) || tracked != 0 ||
        !in.value(map) || !in.value(wait) || wait > 1 || in.left() != 0)
        return false;
    // The file holds no calibration, so the candidate gets a default one. The constructor does not
    // take the new points and candidate positions, which are swapped in afterwards.
    call.candidate = new KeyframeCandidate(measurements, remainingPositions, remainingHandles, CameraCalibration(),
                                           levelWord, call.pose, nullptr, 0.0f, converged, convergedDepth);
    call.candidate->newPoints.swap(newPoints);
    call.candidate->candidatePositions.swap(candidatePositions);
    call.kind = 1;
    call.map = map;
    call.wait = wait != 0;
    return true;
}

// Only the first level is handed over, as the frame's image; the other fields of the frame stay at
// their defaults. Without levels, out is left untouched.
bool KeyframeCall::frame(SLAMFrameInput& out) const
{
    if (levels.empty())
        return false;
    out = SLAMFrameInput();
    out.image = levels[0];
    return true;
}
}

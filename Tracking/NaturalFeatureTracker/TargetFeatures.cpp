/*
 * Reads keypoint and target part files, places keypoints on the target plane and keeps the posed
 * and unposed features of a set in step. Both readers empty the output list, check the header and
 * compare its sizes with the bytes left before sizing the list, then read the records and the
 * trailer; a late failure empties the list again. In a feature set m_Base is the source and
 * m_Working is derived from it: scaling changes m_Base, then rebuilds m_Working through the stored
 * part pose, so a new pose replaces the previous one. setFeatures puts unposed features into both
 * lists, so a pose has to be applied after it.
 */
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/TargetPlaneAxes.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Little-endian, built byte by byte so that neither alignment nor host byte order matters: 01 02
// 00 00 gives 513.
uint32_t FeatureReadU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The bytes left in the file after the read position (0 when it cannot
// tell).
uint64_t FeatureBytesLeft(KitInputFile* file)
{
    const uint64_t size = file->size();
    const uint64_t at = file->tell();
    // A position past the end has to give 0, because the unsigned difference would wrap to a huge
    // count and pass the callers' size checks.
    return size > at ? size - at : 0;
}

// The next `count` bytes of a file held in one memory block, as 16-bit
// words, when the file is one and they are all there; null otherwise.
// Decoding straight from them saves copying the payload block by block,
// which costs about a third of the read.
const uint16_t* FeatureBytesInMemory(KitInputFile* file, uint64_t count)
{
    auto* memory = dynamic_cast<KitMemoryFile*>(file);
    if (memory == nullptr || memory->fixed() == nullptr)
        return nullptr;
    const uint64_t at = memory->tell();
    const uint64_t size = memory->size();
    // Compared as a difference because at + count could overflow; the first test keeps size - at
    // from wrapping.
    if (at > size || count > size - at)
        return nullptr;
    const uint8_t* bytes = memory->fixed()->data() + at;
    // An odd address cannot be read as 16-bit words; null sends ReadPartFile to its block copy
    // instead.
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(uint16_t) != 0)
        return nullptr;
    // The read position stays where it was, so the caller has to seek past the words it decodes.
    return reinterpret_cast<const uint16_t*>(bytes);
}

bool FeatureReadExactly(KitInputFile* file, void* buffer, uint64_t count)
{
    // A count of 0 succeeds without touching the file or the buffer; a short read counts as
    // failure.
    return count == 0 || file->read(buffer, count) == count;
}

bool FeatureTrailerReads(KitInputFile* file, const char* magic)
{
    uint8_t trailer[12];
    // All twelve bytes are consumed, but only the first seven are compared.
    return FeatureReadExactly(file, trailer, sizeof(trailer)) && std::memcmp(trailer, magic, 7) == 0;
}

void FeatureRotate(const float r[9], const float in[3], float out[3])
{
    // Copied first so that in and out may be the same array.
    const float x = in[0], y = in[1], z = in[2];
    out[0] = r[0] * x + r[1] * y + r[2] * z;
    out[1] = r[3] * x + r[4] * y + r[5] * z;
    out[2] = r[6] * x + r[7] * y + r[8] * z;
}

// For points: the nine rotation values, row by row, then the translation. Directions go through
// FeatureRotate alone.
void FeatureTransform(const float pose[12], const float in[3], float out[3])
{
    FeatureRotate(pose, in, out);
    out[0] += pose[9];
    out[1] += pose[10];
    out[2] += pose[11];
}

// The planar bounds of a feature list: false (nothing written) for an
// empty list, a z that is not a number or a z that differs.
bool FeaturePlanarBounds(const KitVector<TargetFeature>& features, float corners[4][3])
{
    if (features.empty())
        return false;
    const float z = features[0].P[2];
    if (std::isnan(z))
        return false;
    float minX = features[0].P[0], maxX = minX, minY = features[0].P[1], maxY = minY;
    for (const TargetFeature& f : features)
    {
        // Exact, without tolerance: one feature slightly off the plane, or with a NaN z, leaves
        // the whole list without bounds.
        if (f.P[2] != z)
            return false;
        minX = std::min(minX, f.P[0]);
        maxX = std::max(maxX, f.P[0]);
        minY = std::min(minY, f.P[1]);
        maxY = std::max(maxY, f.P[1]);
    }
    // The corners run around the rectangle, so neighbours in the array share a side.
    const float c[4][3] = {{minX, minY, z}, {minX, maxY, z}, {maxX, maxY, z}, {maxX, minY, z}};
    std::memcpy(corners, c, sizeof(c));
    return true;
}
}

namespace
{
// Sizes the stack arrays in ReadPartFile, which refuses longer records.
constexpr uint32_t kMaxWords = 17;
// q x (1 / 65535) in single precision is exactly 0 and 1 at the ends of the
// range, so they decode to the offset and to offset + scale.
constexpr float kUnit = 1.0f / 65535.0f;

// Records of `Words` values, `Group` records at a time so a tile of the
// offsets and factors spans whole 4-value vectors.
template<uint32_t Words>
void DecodeFixed(const uint16_t* q, uint64_t n, const float* offsets, const float* scales, float* out)
{
    uint64_t r = 0;
#if defined(__SSE2__)
    // The fewest records whose values fill whole vectors: 14 values need 2 records (28 values, 7
    // vectors), 17 need 4 (68 values, 17 vectors).
    constexpr uint32_t kGroup = Words % 4 == 0 ? 1 : Words % 2 == 0 ? 2 : 4;
    constexpr uint32_t kTile = Words * kGroup;
    alignas(16) float tileOffsets[kTile], tileScales[kTile];
    for (uint32_t i = 0; i < kTile; ++i)
    {
        tileOffsets[i] = offsets[i % Words];
        tileScales[i] = scales[i % Words];
    }
    const __m128 unit = _mm_set1_ps(kUnit);
    const __m128i zero = _mm_setzero_si128();
    // Takes whole tiles only and leaves r, q and out at the first undecoded record: of 5 records
    // of 17 values, 4 are decoded here and 1 by the scalar loop.
    for (; r + kGroup <= n; r += kGroup, q += kTile, out += kTile)
#pragma GCC unroll 8
        for (uint32_t i = 0; i < kTile; i += 4)
        {
            // Widening with zeros keeps words above 32767 positive in the signed conversion that
            // follows. The 8-byte load reads exactly the four words used, so it never runs past
            // the input.
            const __m128i words = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i)), zero);
            const __m128 fraction = _mm_mul_ps(_mm_cvtepi32_ps(words), unit);
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_load_ps(tileOffsets + i),
                                              _mm_mul_ps(fraction, _mm_load_ps(tileScales + i))));
        }
#endif
    // Finishes the records that do not fill a tile, or does all of them without SSE2, with the
    // operations in the same order as above.
    for (; r < n; ++r, q += Words, out += Words)
        for (uint32_t k = 0; k < Words; ++k)
            out[k] = offsets[k] + static_cast<float>(q[k]) * kUnit * scales[k];
}

// offset + q / 65535 x scale per value.
void DecodeRecords(const uint16_t* q, uint64_t n, uint32_t words, const float* offsets, const float* scales,
                   float* out)
{
    if (words == 14)
        DecodeFixed<14>(q, n, offsets, scales, out);
    else if (words == 17)
        DecodeFixed<17>(q, n, offsets, scales, out);
    else
        for (uint64_t r = 0; r < n; ++r)
            for (uint32_t k = 0; k < words; ++k, ++q, ++out)
                *out = offsets[k] + static_cast<float>(*q) * kUnit * scales[k];
}
}

// Exact comparison: a pose that is off by rounding, or holds a NaN, is not identity and takes the
// full transform in rederiveWorking.
bool IsIdentityPose(const float pose[12])
{
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        if (pose[i] != kIdentity[i])
            return false;
    return true;
}

bool readKeypointFile(KitInputFile* file, KitVector<Keypoint16>& keypoints)
{
    keypoints.resize(0);
    if (file == nullptr)
        return false;
    uint8_t header[KeypointFile::kHeaderBytes];
    if (!FeatureReadExactly(file, header, sizeof(header)) || std::memcmp(header, KeypointFile::kMagic, 7) != 0)
        return false;
    const uint64_t payload = FeatureReadU32(header + 8);
    const uint64_t count = FeatureReadU32(header + 12);
    // 100 keypoints need a payload of exactly 400 bytes. Checking the bytes left before the resize
    // keeps a wrong count from allocating memory the file cannot fill.
    if (payload != 4 * count || FeatureBytesLeft(file) < payload + KeypointFile::kTrailerBytes)
        return false;
    if (!keypoints.resize(count) || !FeatureReadExactly(file, keypoints.data(), payload) ||
        !FeatureTrailerReads(file, KeypointFile::kMagic))
    {
        keypoints.resize(0);
        return false;
    }
    return true;
}

bool keypointsToFeatures(const float imageSize[2], const KitVector<Keypoint16>& keypoints, const float targetSize[2],
                         KitVector<TargetFeature>& features, const CameraCalibration* calibration)
{
    const float width = imageSize[0], height = imageSize[1];
    // The caller must reserve room for every keypoint beforehand; too little capacity fails here
    // with the list unchanged.
    if (targetSize[0] * targetSize[1] == 0.0f || features.capacity() < keypoints.size())
        return false;
    features.resize(keypoints.size());
    if (keypoints.empty())
        return true;
    const float a = targetSize[0] / width, b = targetSize[1] / height;
    // The centre lies midway between the first and last pixel centres: 319.5 for a width of 640,
    // so columns 0 and 639 land symmetrically about x = 0.
    const float cx = (width - 1.0f) / 2.0f, cy = (height - 1.0f) / 2.0f;
    float sx = 1.0f, sy = 1.0f;
    if (calibration != nullptr)
    {
        // Calibration pixels per image pixel, for an image of another size than the calibrated
        // one: 1280 against 640 gives 2.
        sx = calibration->width / width;
        sy = calibration->height / height;
    }
    for (uint64_t i = 0; i < keypoints.size(); ++i)
    {
        float x = keypoints[i].x, y = keypoints[i].y;
        TargetFeature& f = features[i];
        // The texture position stays as detected; only P uses the undistorted one.
        f.u = x;
        f.v = y;
        if (calibration != nullptr)
        {
            // The focal lengths and principal point are in calibration pixels, so the position is
            // scaled up to them before normalising and divided by sx and sy on the way back.
            const Vec2 normalised{(sx * x - calibration->principalX) / calibration->focalX,
                                  (sy * y - calibration->principalY) / calibration->focalY};
            const Vec2 undistorted = calibration->undistort(normalised);
            x = (undistorted.x * calibration->focalX + calibration->principalX) / sx;
            y = (undistorted.y * calibration->focalY + calibration->principalY) / sy;
        }
        f.P[0] = a * (x - cx);
        // Image rows grow downwards and target y upwards, hence the swapped difference.
        f.P[1] = b * (cy - y);
        f.P[2] = 0.0f;
        SetTargetPlaneAxes(f, a, b);
    }
    return true;
}

void buildOrientationIndex(const KitVector<TargetFeature>& features, KitVector<FeatureOrientation>& orientations,
                           KitVector<int32_t>& histogram)
{
    constexpr float kTurn = 6.283f;
    orientations.resize(features.size());
    histogram.resize(180);
    for (int32_t& count : histogram)
        count = 0;
    for (uint64_t i = 0; i < features.size(); ++i)
    {
        // With x as the first argument the angle is measured from the +y axis towards +x: a point
        // on +x gives about 1.571 and falls in bin 45.
        const float angle = std::atan2(features[i].P[0], features[i].P[1]);
        orientations[i] = FeatureOrientation{angle, static_cast<int32_t>(i)};
        // An angle just below 0 plus 6.283 can round to 6.283 (bin 180):
        // clamped, as is a NaN (bin 0).
        const float turned = angle < 0.0f ? angle + kTurn : angle;
        int32_t bin = turned >= 0.0f ? static_cast<int32_t>(std::min(turned * 180.0f / kTurn, 179.0f)) : 0;
        bin = std::clamp(bin, 0, 179);
        ++histogram[static_cast<uint64_t>(bin)];
    }
    // Sorts by the angle as atan2 returned it, negative ones first; equal angles keep their index
    // order.
    std::stable_sort(orientations.begin(), orientations.end(),
                     [](const FeatureOrientation& a, const FeatureOrientation& b) { return a.angle < b.angle; });
    // Turns counts into running totals: 2, 0, 3 becomes 2, 2, 5, and the last bin holds the number
    // of features.
    for (uint64_t k = 1; k < histogram.size(); ++k)
        histogram[k] += histogram[k - 1];
}

// ---- the feature set

FeatureSet::FeatureSet(const char* name, const float size[2]) : m_Name(name != nullptr ? name : ""), m_Size{size[0], size[1]}
{
}

void FeatureSet::setTexture(const KitVector<ImageBuffer>& pyramid, const KitVector<float>& scales)
{
    m_Pyramid.assign(pyramid);
    m_Scales.assign(scales);
}

void FeatureSet::setFeatures(const KitVector<TargetFeature>& features)
{
    m_Base.assign(features);
    m_Working.assign(features);
    updateBounds();
}

void FeatureSet::setOrientationIndex(const KitVector<FeatureOrientation>& orientations,
                                     const KitVector<int32_t>& histogram)
{
    m_Orientations.assign(orientations);
    m_Histogram.assign(histogram);
}

void FeatureSet::updateBounds()
{
    // Measures the working list and copies the result to the base corners, so it relies on both
    // lists being equal, as setFeatures leaves them.
    m_BoundsValid = FeaturePlanarBounds(m_Working, m_Corners);
    if (m_BoundsValid)
        std::memcpy(m_BaseCorners, m_Corners, sizeof(m_Corners));
}

void FeatureSet::applyPartPose(const float pose[12])
{
    std::memcpy(m_PartPose, pose, sizeof(m_PartPose));
    // Starts from m_Base on every call, so repeated calls do not accumulate rotation or rounding.
    m_Working.resize(m_Base.size());
    for (uint64_t i = 0; i < m_Base.size(); ++i)
    {
        const TargetFeature& in = m_Base[i];
        TargetFeature& out = m_Working[i];
        out.u = in.u;
        out.v = in.v;
        FeatureTransform(pose, in.P, out.P);
        // The axes and the normal are directions, so the translation must not reach them.
        FeatureRotate(pose, in.axisU, out.axisU);
        FeatureRotate(pose, in.axisV, out.axisV);
        FeatureRotate(pose, in.normal, out.normal);
    }
    // The corners are carried through the pose rather than measured again, because a tilted part
    // no longer has one common z.
    if (m_BoundsValid)
        for (int c = 0; c < 4; ++c)
            FeatureTransform(pose, m_BaseCorners[c], m_Corners[c]);
}

void FeatureSet::rederiveWorking()
{
    // Plain assignment leaves m_Corners alone; the scaling methods have already copied the base
    // corners there.
    if (IsIdentityPose(m_PartPose))
        m_Working.assign(m_Base);
    else
        applyPartPose(m_PartPose);
}

bool FeatureSet::scaleBy(float x)
{
    // Written as a negation so that NaN is refused along with zero and negative factors.
    if (!(x > 0.0f))
        return false;
    if (x == 1.0f)
        return true;
    for (TargetFeature& f : m_Base)
        for (int k = 0; k < 3; ++k)
        {
            // The normal keeps its length and u, v stay texture positions; only what is measured
            // in target units grows.
            f.P[k] *= x;
            f.axisU[k] *= x;
            f.axisV[k] *= x;
        }
    m_Size[0] *= x;
    m_Size[1] *= x;
    // The bounds of the scaled features (the base ones, whose corners the
    // part pose then carries into the working ones).
    m_BoundsValid = FeaturePlanarBounds(m_Base, m_BaseCorners);
    if (m_BoundsValid)
        std::memcpy(m_Corners, m_BaseCorners, sizeof(m_Corners));
    // Has to follow the bounds update, since applyPartPose reads m_BoundsValid and m_BaseCorners.
    rederiveWorking();
    return true;
}

bool FeatureSet::rescale(const float newSize[2])
{
    // Either side being zero would make the ratios below divide by zero.
    if (m_Size[0] * m_Size[1] == 0.0f)
        return false;
    const float kx = newSize[0] / m_Size[0], ky = newSize[1] / m_Size[1];
    for (TargetFeature& f : m_Base)
    {
        // Each axis has its own ratio: going from 2 x 1 to 4 x 1 doubles P[0] and axisU[0] and
        // leaves the y values unchanged.
        f.P[0] *= kx;
        f.axisU[0] *= kx;
        f.P[1] *= ky;
        f.axisV[1] *= ky;
    }
    m_Size[0] = newSize[0];
    m_Size[1] = newSize[1];
    m_BoundsValid = FeaturePlanarBounds(m_Base, m_BaseCorners);
    if (m_BoundsValid)
        std::memcpy(m_Corners, m_BaseCorners, sizeof(m_Corners));
    rederiveWorking();
    return true;
}

// ---- the part files

namespace detail
{
// Serves any record made of floats: the size callback hides the list type, sets the record count
// and returns where the floats go.
bool ReadPartFile(KitInputFile* file, void* list, SizeRecords size, uint32_t words, const uint8_t* groups,
                  EdgelFileFrame* frame, bool withFrame)
{
    size(list, 0);
    if (file == nullptr || words > kMaxWords)
        return false;
    uint8_t header[TargetPartFile::kHeaderBytes];
    if (!FeatureReadExactly(file, header, sizeof(header)) || std::memcmp(header, TargetPartFile::kMagic, 7) != 0)
        return false;
    const uint32_t version = header[7];
    const uint64_t payload = FeatureReadU32(header + 8);
    const uint64_t count = FeatureReadU32(header + 12);
    // Takes the frame when the caller passes none, so the read position still moves past it to the
    // payload.
    EdgelFileFrame ownFrame;
    if (withFrame && !FeatureReadExactly(file, frame != nullptr ? frame : &ownFrame, sizeof(EdgelFileFrame)))
        return false;
    // Version 1 stores plain floats, version 2 16-bit words: 56 against 28 bytes for a record of
    // 14 values.
    const uint64_t recordBytes = version == 1 ? 4ull * words : 2ull * words;
    if (version == 1)
    {
        if (payload != recordBytes * count)
            return false;
    }
    else if (version == 2)
    {
        // The quantisation block counts towards the payload; an empty list may leave it out.
        const bool matches = payload == recordBytes * count + TargetPartFile::kQuantisationBytes ||
                             (count == 0 && payload == 0);
        if (!matches)
            return false;
    }
    else
        return false;
    if (FeatureBytesLeft(file) < payload + TargetPartFile::kTrailerBytes)
        return false;
    float* records = size(list, count);
    // Null is an error only when records are expected; the callback may return it for an empty
    // list.
    if (count > 0 && records == nullptr)
        return false;
    bool read = true;
    if (version == 1)
        read = FeatureReadExactly(file, records, payload);
    else if (payload > 0)
    {
        // Four offsets, then four scales, one of each per value group.
        float quantisation[8];
        read = FeatureReadExactly(file, quantisation, sizeof(quantisation));
        float offsets[kMaxWords], scales[kMaxWords];
        // Spreads the group values over the record so that decoding can index by value position.
        for (uint32_t k = 0; k < words; ++k)
        {
            offsets[k] = quantisation[groups[k]];
            scales[k] = quantisation[4 + groups[k]];
        }
        const uint64_t rawBytes = count * recordBytes;
        if (const uint16_t* inMemory = read ? FeatureBytesInMemory(file, rawBytes) : nullptr)
        {
            DecodeRecords(inMemory, count, words, offsets, scales, records);
            // Decoding in memory did not move the file, and the trailer check reads from the
            // current position.
            read = file->seek(file->tell() + rawBytes);
        }
        else
        {
            // Decoded in blocks so the raw words never need a list of their own.
            constexpr uint64_t kBlock = 256;
            uint16_t raw[kBlock * kMaxWords];
            for (uint64_t first = 0; read && first < count; first += kBlock)
            {
                // The last block may be short: 600 records go as 256, 256 and 88.
                const uint64_t n = std::min(kBlock, count - first);
                read = FeatureReadExactly(file, raw, n * recordBytes);
                if (read)
                    DecodeRecords(raw, n, words, offsets, scales, records + first * words);
            }
        }
    }
    // The trailer comes after the records are written, so a bad one has to discard a list that is
    // already filled.
    if (!read || !FeatureTrailerReads(file, TargetPartFile::kMagic))
    {
        size(list, 0);
        return false;
    }
    return true;
}
}

bool readTargetFeatureFile(KitInputFile* file, KitVector<TargetFeature>& features)
{
    // Groups of 2, 3, 6 and 3 values share an offset and scale. The order must match the floats of
    // a TargetFeature in memory.
    static const uint8_t kGroups[14] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3};
    const detail::SizeRecords size = [](void* list, uint64_t count) -> float* {
        // Every record is written in full before a successful read ends.
        auto& features = *static_cast<KitVector<TargetFeature>*>(list);
        // Emptied first so that the append yields exactly count records, without clearing memory
        // that is about to be overwritten.
        features.resize(0);
        TargetFeature* first = features.appendUninitialised(count);
        // Records are written as one run of floats from here, so u must come first and a
        // TargetFeature must be 14 floats without gaps.
        return first != nullptr && count > 0 ? &first->u : nullptr;
    };
    return detail::ReadPartFile(file, &features, size, 14, kGroups, nullptr, false);
}
}

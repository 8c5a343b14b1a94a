#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSSE3__) && defined(__SSE4_1__)
#include <immintrin.h>
#define VRIX_FEATURE_FILE_SSE4 1
#if defined(__GNUC__) && defined(__x86_64__)
// Built for the baseline the library targets; the wider decoder is chosen
// when the running CPU has it.
#define VRIX_FEATURE_FILE_AVX2 1
#endif
#endif

#include "Platform/Prefetch.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/ImageTargets/DetectorFeature.h"
#include "Tracking/ImageTargets/DetectorStream.h"

namespace VRIX
{
namespace
{
constexpr uint64_t kPlanarV1 = 42;
constexpr uint64_t kPlanarV2 = 52;
constexpr uint64_t kObjectFeature = 52;
constexpr uint64_t kObjectBlockHeader = 16;

std::atomic<FeatureDecoder> g_WidestDecoder{FeatureDecoder::kAvx2};

// Closes and deletes the opened file on every way out.
struct OpenedFile
{
    explicit OpenedFile(KitInputFile* opened) : file(opened) {}
    ~OpenedFile()
    {
        if (file != nullptr)
        {
            file->close();
            KitInputFile::destroy(file);
        }
    }
    KitInputFile* file;
};

struct FileHeader
{
    uint16_t descriptorLength;
    uint16_t targets;
    uint32_t features;
};

bool ReadHeader(DetectorStream& stream, const char (&magic)[8], FileHeader& header)
{
    uint8_t unread[5];
    return stream.name(magic) && stream.bytes(unread, 5) && stream.value(header.descriptorLength) &&
           stream.value(header.targets) && stream.value(header.features);
}

// A 12-byte block header: its name, the version byte, the byte size.
bool ReadBlock(DetectorStream& stream, const char (&magic)[8], uint8_t* version, uint32_t* size)
{
    uint8_t v = 0;
    uint32_t s = 0;
    if (!stream.name(magic) || !stream.value(v) || !stream.value(s))
        return false;
    if (version != nullptr)
        *version = v;
    if (size != nullptr)
        *size = s;
    return true;
}

// T entries appended to the table: the count in the low 16 bits, the name
// length in the high 16, then the name.
bool ReadEntries(DetectorStream& stream, uint32_t count, KitVector<FeatureRange>& targets)
{
    if (static_cast<uint64_t>(count) * 4 > stream.left())
        return false;
    const uint64_t first = targets.size();
    if (!targets.resize(first + count))
        return false;
    char name[65536];
    for (uint64_t i = first; i < targets.size(); ++i)
    {
        uint32_t word = 0;
        if (!stream.value(word))
            return false;
        const uint32_t length = word >> 16;
        if (!stream.bytes(name, length))
            return false;
        targets[i].count = word & 0xFFFF;
        targets[i].name.assign(name, length);
        targets[i].kind = -1;
    }
    return true;
}

// Where the descriptor starts in a planar record of the version.
constexpr uint64_t PlanarDescriptorAt(uint8_t version)
{
    return version == 1 ? 6 : 16;
}

template<class T>
T At(const uint8_t* record, uint64_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

#ifdef VRIX_FEATURE_FILE_SSE4
__m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight signed bytes at p widened to 16 bits (one instruction with its load).
__m128i Widen8(const uint8_t* p)
{
    return _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The sum of squares of the 36 descriptor bytes at p spread over the lanes.
__m128i SquareSums(const uint8_t* p, __m128i tail)
{
    const __m128i a = Widen8(p), b = Widen8(p + 8), c = Widen8(p + 16), d = Widen8(p + 24);
    const __m128i t = _mm_cvtepi8_epi16(tail);
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)),
                         _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(c, c), _mm_madd_epi16(d, d)), _mm_madd_epi16(t, t)));
}

// DescriptorInverseNorm of four descriptors from their spread sums: the
// same correctly rounded root and quotient per lane, so the results are bit
// for bit those of the scalar form.
__m128 InverseNorms(__m128i s0, __m128i s1, __m128i s2, __m128i s3)
{
    // Transposed and added: lane k is descriptor k's sum.
    const __m128i p01 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    const __m128i p23 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    const __m128 sums = _mm_cvtepi32_ps(_mm_add_epi32(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23)));
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_cmpeq_ps(sums, _mm_setzero_ps());
    const __m128 inverse = _mm_div_ps(one, _mm_sqrt_ps(sums));
    return _mm_or_ps(_mm_and_ps(zero, one), _mm_andnot_ps(zero, inverse));
}

// The inverse norms of four records' descriptors (at the offset, records
// the stride apart).
void InverseNorms4(const uint8_t* records, uint64_t stride, uint64_t at, float out[4])
{
    __m128i sums[4];
    for (uint64_t k = 0; k < 4; ++k)
    {
        const uint8_t* d = records + k * stride + at;
        int32_t last;
        std::memcpy(&last, d + 32, 4);
        sums[k] = SquareSums(d, _mm_cvtsi32_si128(last));
    }
    _mm_storeu_ps(out, InverseNorms(sums[0], sums[1], sums[2], sums[3]));
}

// A version-2 record put together in registers and written with six stores
// (the record's fields keep their order in the feature, with the inverse
// norm, the normal and the ids between).
void DecodeVersion2(const uint8_t* r, float inverseNorm, DetectorFeature& feature)
{
    static_assert(offsetof(DetectorFeature, descriptor) == 0 && offsetof(DetectorFeature, inverseNorm) == 36 &&
                  offsetof(DetectorFeature, x) == 40 && offsetof(DetectorFeature, z) == 48 &&
                  offsetof(DetectorFeature, nx) == 52 && offsetof(DetectorFeature, normalValid) == 64 &&
                  offsetof(DetectorFeature, orientation) == 66 && offsetof(DetectorFeature, viewIndex) == 68 &&
                  offsetof(DetectorFeature, wordIndex) == 72 && offsetof(DetectorFeature, targetId) == 76 &&
                  offsetof(DetectorFeature, index) == 80 && sizeof(DetectorFeature) == 88);
    // z with a zero normal; flag 0, orientation at 66 and the view at 68
    // (the record's packed word two bytes on), then word index -1, target 0.
    const __m128i zOnly = _mm_setr_epi8(8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i packedAt2 = _mm_setr_epi8(-1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i ids = _mm_setr_epi32(0, 0, -1, 0);
    int32_t last;
    std::memcpy(&last, r + 48, 4);
    uint8_t* f = reinterpret_cast<uint8_t*>(&feature);
    const __m128i head = Load16(r);  // x, y, z, orientation | view << 16
    const __m128i lastAndNorm = _mm_unpacklo_epi32(_mm_cvtsi32_si128(last), _mm_castps_si128(_mm_set_ss(inverseNorm)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f), Load16(r + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 16), Load16(r + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 32), _mm_unpacklo_epi64(lastAndNorm, head));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 48), _mm_shuffle_epi8(head, zOnly));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 64), _mm_or_si128(_mm_shuffle_epi8(head, packedAt2), ids));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 80), _mm_setzero_si128());
}
#endif

#ifdef VRIX_FEATURE_FILE_AVX2
// Version-2 records decoded eight at a time with 32-byte registers: the
// eight inverse norms in one root and quotient (correctly rounded per lane,
// so bit for bit the scalar ones), and each feature written with four stores
// (the same bytes as DecodeVersion2 writes). The count decoded, a multiple
// of eight; the caller decodes the rest.
__attribute__((target("avx2"))) uint64_t DecodeVersion2RunAvx2(const uint8_t* bytes, uint64_t n, DetectorFeature* out)
{
    // Per 128-bit half of [z, packed] repeated: z then zeros for 48..63;
    // flag 0, orientation at 66 and the view at 68, then word index -1 and
    // target 0 for 64..79.
    const __m256i zAndPacked = _mm256_setr_epi8(0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5,
                                                6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i wordIndex = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, -1, 0);
    const __m256 one = _mm256_set1_ps(1.0f);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const uint8_t* r = bytes + i * kPlanarV2;
        DetectorFeature* o = out + i;
        // No prefetch of the features ahead for writing (as the four-at-a-time
        // loop does): here it made the whole read about 5% slower.
        // The first 32 descriptor bytes of each record spread over eight
        // lanes; the last four of four records at a time widened together.
        __m256i sums[8];
        int32_t last[8];
        for (uint64_t k = 0; k < 8; ++k)
        {
            const uint8_t* d = r + k * kPlanarV2 + 16;
            const __m256i a = _mm256_cvtepi8_epi16(Load16(d)), b = _mm256_cvtepi8_epi16(Load16(d + 16));
            sums[k] = _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b));
            std::memcpy(&last[k], d + 32, 4);
        }
        const __m128i last03 = _mm_setr_epi32(last[0], last[1], last[2], last[3]);
        const __m128i last47 = _mm_setr_epi32(last[4], last[5], last[6], last[7]);
        const __m256i w03 = _mm256_cvtepi8_epi16(last03), w47 = _mm256_cvtepi8_epi16(last47);
        // Pairs added: lanes [0 1 4 5 | 2 3 6 7], put in order.
        const __m256i tails =
            _mm256_permute4x64_epi64(_mm256_hadd_epi32(_mm256_madd_epi16(w03, w03), _mm256_madd_epi16(w47, w47)), 0xD8);
        // Transposed and added within the halves, then the halves together:
        // lane k is record k's sum.
        __m256i pairs[4];
        for (uint64_t k = 0; k < 4; ++k)
            pairs[k] = _mm256_add_epi32(_mm256_unpacklo_epi32(sums[2 * k], sums[2 * k + 1]),
                                        _mm256_unpackhi_epi32(sums[2 * k], sums[2 * k + 1]));
        const __m256i q03 = _mm256_add_epi32(_mm256_unpacklo_epi64(pairs[0], pairs[1]), _mm256_unpackhi_epi64(pairs[0], pairs[1]));
        const __m256i q47 = _mm256_add_epi32(_mm256_unpacklo_epi64(pairs[2], pairs[3]), _mm256_unpackhi_epi64(pairs[2], pairs[3]));
        const __m256i total = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_permute2x128_si256(q03, q47, 0x20), _mm256_permute2x128_si256(q03, q47, 0x31)), tails);
        const __m256 squares = _mm256_cvtepi32_ps(total);
        const __m256 zero = _mm256_cmp_ps(squares, _mm256_setzero_ps(), _CMP_EQ_OQ);
        const __m256 norms = _mm256_blendv_ps(_mm256_div_ps(one, _mm256_sqrt_ps(squares)), one, zero);
        // [last descriptor word, inverse norm] of records 2j and 2j + 1.
        const __m128 norms03 = _mm256_castps256_ps128(norms), norms47 = _mm256_extractf128_ps(norms, 1);
        const __m128 lastAndNorm[4] = {_mm_unpacklo_ps(_mm_castsi128_ps(last03), norms03),
                                       _mm_unpackhi_ps(_mm_castsi128_ps(last03), norms03),
                                       _mm_unpacklo_ps(_mm_castsi128_ps(last47), norms47),
                                       _mm_unpackhi_ps(_mm_castsi128_ps(last47), norms47)};
        for (uint64_t k = 0; k < 8; ++k)
        {
            const uint8_t* rk = r + k * kPlanarV2;
            uint8_t* f = reinterpret_cast<uint8_t*>(o + k);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(f), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rk + 16)));
            const __m128 head = _mm_loadu_ps(reinterpret_cast<const float*>(rk));  // x, y
            _mm_storeu_ps(reinterpret_cast<float*>(f + 32), (k & 1) == 0 ? _mm_shuffle_ps(lastAndNorm[k / 2], head, 0x44)
                                                                         : _mm_shuffle_ps(lastAndNorm[k / 2], head, 0x4E));
            uint64_t zPacked;
            std::memcpy(&zPacked, rk + 8, 8);
            const __m256i spread = _mm256_set1_epi64x(static_cast<long long>(zPacked));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(f + 48),
                                _mm256_or_si256(_mm256_shuffle_epi8(spread, zAndPacked), wordIndex));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 80), _mm_setzero_si128());
        }
    }
    return i;
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

// One planar record decoded into every field of the feature (those the file
// does not hold as a fresh feature has them), so the list's storage can be
// written without being value-initialised first. The portable form: the
// record-by-record read uses it throughout, so that it checks the vector one.
void DecodePlanar(const uint8_t* record, uint8_t version, float inverseNorm, DetectorFeature& feature)
{
    if (version == 1)
    {
        feature.x = static_cast<float>(At<int16_t>(record, 0) / 65535.0);
        feature.y = static_cast<float>(At<int16_t>(record, 2) / 65535.0);
        feature.z = 0.0f;
        feature.orientation = At<int16_t>(record, 4);
        feature.viewIndex = 0;
    }
    else
    {
        feature.x = At<float>(record, 0);
        feature.y = At<float>(record, 4);
        feature.z = At<float>(record, 8);
        const uint32_t packed = At<uint32_t>(record, 12);
        feature.orientation = static_cast<int16_t>(packed & 0xFFFF);
        feature.viewIndex = static_cast<uint16_t>(packed >> 16);
    }
    std::memcpy(feature.descriptor, record + PlanarDescriptorAt(version), kDescriptorBytes);
    feature.inverseNorm = inverseNorm;
    feature.nx = feature.ny = feature.nz = 0.0f;
    feature.normalValid = 0;
    feature.wordIndex = -1;
    feature.targetId = 0;
    feature.index = 0;
}

// Records decoded from memory: version 2 eight at a time where the CPU has
// 32-byte registers, then four at a time where the vector unit is there
// (version 2 put together in registers), the inverse norms of each run
// taken together from the records (still in the cache) rather than from the
// features just written.
void DecodePlanarRun(const uint8_t* bytes, uint8_t version, uint64_t n, DetectorFeature* out)
{
    const uint64_t record = version == 1 ? kPlanarV1 : kPlanarV2, at = PlanarDescriptorAt(version);
    [[maybe_unused]] const FeatureDecoder widest = g_WidestDecoder.load(std::memory_order_relaxed);
    uint64_t i = 0;
#ifdef VRIX_FEATURE_FILE_AVX2
    if (version == 2 && widest >= FeatureDecoder::kAvx2 && HasAvx2())
        i = DecodeVersion2RunAvx2(bytes, n, out);
#endif
#ifdef VRIX_FEATURE_FILE_SSE4
    for (; widest >= FeatureDecoder::kSse4 && i + 4 <= n; i += 4)
    {
        float norms[4];
        // The features 24 on are fetched for writing while these four are
        // put together (the stores otherwise wait on their lines).
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(out + i) + 24 * sizeof(DetectorFeature);
        for (uintptr_t line = 0; line < 4 * sizeof(DetectorFeature); line += 64)
            orvex::platform::PrefetchWrite(reinterpret_cast<const void*>(ahead + line));
        InverseNorms4(bytes + i * record, record, at, norms);
        for (uint64_t k = 0; k < 4; ++k)
        {
            if (version == 2)
                DecodeVersion2(bytes + (i + k) * record, norms[k], out[i + k]);
            else
                DecodePlanar(bytes + (i + k) * record, version, norms[k], out[i + k]);
        }
    }
#endif
    for (; i < n; ++i)
    {
        const uint8_t* r = bytes + i * record;
        DecodePlanar(r, version, DescriptorInverseNorm(reinterpret_cast<const int8_t*>(r + at)), out[i]);
    }
}

// The F planar records appended: read into memory a chunk at a time and
// decoded from there, or read one by one from the file.
bool ReadPlanarBlock(DetectorStream& stream, uint8_t version, uint64_t count, bool throughMemory,
                     KitVector<DetectorFeature>& features)
{
    const uint64_t record = version == 1 ? kPlanarV1 : kPlanarV2;
    if (count * record > stream.left() || !features.reserve(features.size() + count))
        return false;
    if (count != 0 && throughMemory)
    {
        // One buffer of 26 blocks of 4 KiB refilled, so that it and the
        // records being decoded stay in the cache. The first read ends where
        // the file's next block starts and every later one is whole blocks
        // into a 64-byte-aligned place: a buffered file then reads them
        // straight into the buffer without copying a block through its own.
        // A record cut by a read's end is moved to just before the place.
        constexpr uint64_t kBlock = 4096, kRead = 26 * kBlock, kBefore = 64;
        static_assert(kBefore >= kPlanarV2);
        SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(kBefore + kRead, 64));
        if (buffer->data() == nullptr)
            return false;
        uint8_t* place = buffer->data() + kBefore;
        const uint64_t total = count * record, start = stream.file()->tell();
        uint64_t carried = 0;
        for (uint64_t done = 0; done < total;)
        {
            const uint64_t toBlock = done == 0 ? (kBlock - start % kBlock) % kBlock : 0;
            const uint64_t n = total - done < (toBlock != 0 ? toBlock : kRead) ? total - done : (toBlock != 0 ? toBlock : kRead);
            if (!stream.bytes(place, n))
                return false;
            done += n;
            const uint8_t* first = place - carried;
            const uint64_t records = (carried + n) / record;
            if (records != 0)
            {
                DetectorFeature* out = features.appendUninitialised(records);
                if (out == nullptr)
                    return false;
                DecodePlanarRun(first, version, records, out);
            }
            carried = carried + n - records * record;
            std::memmove(place - carried, first + records * record, carried);
        }
        return true;
    }
    uint8_t bytes[kPlanarV2];
    DetectorFeature feature{};
    for (uint64_t i = 0; i < count; ++i)
    {
        if (!stream.bytes(bytes, record))
            return false;
        DecodePlanar(bytes, version, DescriptorInverseNorm(reinterpret_cast<const int8_t*>(bytes + PlanarDescriptorAt(version))),
                     feature);
        if (!features.pushBack(feature))
            return false;
    }
    return true;
}

bool ReadObjectTarget(DetectorStream& stream, uint64_t count, DetectorFeature* features)
{
    float pOffset = 0, pRange = 0, nOffset = 0, nRange = 0;
    if (!stream.value(pOffset) || !stream.value(pRange) || !stream.value(nOffset) || !stream.value(nRange) ||
        !(pRange >= 0.0f) || !(nRange >= 0.0f))
        return false;
    const float pScale = pRange / 65535.0f, nScale = nRange / 65535.0f;
    for (uint64_t i = 0; i < count; ++i)
    {
        DetectorFeature& f = features[i];
        uint8_t record[kObjectFeature];
        if (!stream.bytes(record, kObjectFeature))
            return false;
        f.x = pOffset + pScale * At<uint16_t>(record, 0);
        f.y = pOffset + pScale * At<uint16_t>(record, 2);
        f.z = pOffset + pScale * At<uint16_t>(record, 4);
        f.nx = nOffset + nScale * At<uint16_t>(record, 6);
        f.ny = nOffset + nScale * At<uint16_t>(record, 8);
        f.nz = nOffset + nScale * At<uint16_t>(record, 10);
        f.normalValid = 1;
        if (std::fabs(f.nx * f.nx + f.ny * f.ny + f.nz * f.nz - 1.0f) > 0.05f)
            f.nx = f.ny = f.nz = 0.0f, f.normalValid = 0;
        f.orientation = At<int16_t>(record, 12);
        f.viewIndex = At<uint16_t>(record, 14);
        std::memcpy(f.descriptor, record + 16, kDescriptorBytes);
        f.inverseNorm = DescriptorInverseNorm(f.descriptor);
    }
    return true;
}

// Parses a block of the given size from the stream, or from a copy in memory.
template<class Parse>
bool ReadBlockBody(DetectorStream& stream, uint64_t size, bool throughMemory, Parse parse)
{
    if (size > stream.left())
        return false;
    if (!throughMemory)
        return parse(stream);
    DetectorSection section;
    if (!section.read(stream, size))
        return false;
    DetectorStream inner(section.file());
    return parse(inner);
}
}

void setWidestFeatureDecoder(FeatureDecoder widest)
{
    g_WidestDecoder.store(widest, std::memory_order_relaxed);
}

bool readFeatureFile(const StoragePath& path, KitVector<FeatureRange>& targets, KitVector<DetectorFeature>& features,
                     bool throughMemory, Storage* source)
{
    StoragePath featurePath(path);
    featurePath.removeExtension(0);
    featurePath.appendChars(".feat");
    OpenedFile opened(source != nullptr ? source->openFile(featurePath, 0)
                                        : StorageManager::instance().openFile(featurePath, 0));
    if (opened.file == nullptr)
        return false;
    DetectorStream stream(opened.file);
    FileHeader header{};
    targets.resize(0);
    features.resize(0);
    if (!ReadHeader(stream, "BX_FEAT", header) || header.descriptorLength != kDescriptorBytes ||
        !ReadBlock(stream, "TRGBLK_", nullptr, nullptr) || !ReadEntries(stream, header.targets, targets))
        return false;
    uint8_t version = 0;
    uint32_t size = 0;
    if (!ReadBlock(stream, "FEATBLK", &version, &size) || (version != 1 && version != 2))
        return false;
    // Planar entries whose counts run past the F features would address
    // features outside the list.
    uint64_t planar = 0;
    for (const FeatureRange& entry : targets)
        planar += entry.count;
    if (planar > header.features)
        return false;
    const uint64_t record = version == 1 ? kPlanarV1 : kPlanarV2;
    if (static_cast<uint64_t>(header.features) * record != size || size > stream.left() ||
        !ReadPlanarBlock(stream, version, header.features, throughMemory, features))
        return false;
    if (!ReadBlock(stream, "BX_FEAT", nullptr, nullptr))
        return false;

    FileHeader objects{};
    if (!ReadHeader(stream, "BX_NPLF", objects))
        return true;  // planar features only
    const uint64_t firstEntry = targets.size();
    if (objects.descriptorLength != kDescriptorBytes || !ReadBlock(stream, "TRGBLK_", nullptr, nullptr) ||
        !ReadEntries(stream, objects.targets, targets))
        return false;
    uint64_t total = 0, withFeatures = 0;
    for (uint64_t i = firstEntry; i < targets.size(); ++i)
    {
        total += targets[i].count;
        withFeatures += targets[i].count != 0 ? 1 : 0;
    }
    if (total != objects.features || !ReadBlock(stream, "FEATBLK", nullptr, &size) ||
        size != kObjectBlockHeader * withFeatures + kObjectFeature * objects.features || size > stream.left())
        return false;
    const uint64_t firstFeature = features.size();
    if (!features.resize(firstFeature + objects.features))
        return false;
    if (!ReadBlockBody(stream, size, throughMemory, [&](DetectorStream& s) {
            uint64_t next = firstFeature;
            for (uint64_t i = firstEntry; i < targets.size(); ++i)
            {
                if (targets[i].count == 0)
                    continue;
                if (!ReadObjectTarget(s, targets[i].count, features.data() + next))
                    return false;
                next += targets[i].count;
            }
            return true;
        }))
        return false;
    return ReadBlock(stream, "BX_NPLF", nullptr, nullptr);
}
}
#undef VRIX_FEATURE_FILE_SSE4
#undef VRIX_FEATURE_FILE_AVX2

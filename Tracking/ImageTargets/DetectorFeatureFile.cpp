#include <cmath>
#include <cstring>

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

template<class T>
T At(const uint8_t* record, uint64_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

// One planar record decoded.
void DecodePlanar(const uint8_t* record, uint8_t version, DetectorFeature& feature)
{
    uint64_t descriptor;
    if (version == 1)
    {
        feature.x = static_cast<float>(At<int16_t>(record, 0) / 65535.0);
        feature.y = static_cast<float>(At<int16_t>(record, 2) / 65535.0);
        feature.z = 0.0f;
        feature.orientation = At<int16_t>(record, 4);
        feature.viewIndex = 0;
        descriptor = 6;
    }
    else
    {
        feature.x = At<float>(record, 0);
        feature.y = At<float>(record, 4);
        feature.z = At<float>(record, 8);
        const uint32_t packed = At<uint32_t>(record, 12);
        feature.orientation = static_cast<int16_t>(packed & 0xFFFF);
        feature.viewIndex = static_cast<uint16_t>(packed >> 16);
        descriptor = 16;
    }
    std::memcpy(feature.descriptor, record + descriptor, kDescriptorBytes);
}

// The F planar records appended: decoded straight from a copy of the block
// in memory, or read one by one.
bool ReadPlanarBlock(DetectorStream& stream, uint8_t version, uint64_t count, bool throughMemory,
                     KitVector<DetectorFeature>& features)
{
    const uint64_t record = version == 1 ? kPlanarV1 : kPlanarV2;
    if (!features.reserve(features.size() + count))
        return false;
    DetectorFeature feature{};
    if (throughMemory)
    {
        // Read into memory and decoded a chunk at a time (the chunk and the
        // features it makes stay in the cache).
        constexpr uint64_t kChunk = 1024;
        if (count * record > stream.left())
            return false;
        DetectorSection section;
        const uint64_t first = features.size();
        for (uint64_t done = 0; done < count;)
        {
            const uint64_t n = count - done < kChunk ? count - done : kChunk;
            if (!section.read(stream, n * record) || !features.resize(first + done + n))
                return false;
            const uint8_t* bytes = section.data();
            DetectorFeature* out = features.data() + first + done;
            for (uint64_t i = 0; i < n; ++i)
            {
                DecodePlanar(bytes + i * record, version, out[i]);
                out[i].inverseNorm = DescriptorInverseNorm(out[i].descriptor);
            }
            done += n;
        }
        return true;
    }
    uint8_t bytes[kPlanarV2];
    for (uint64_t i = 0; i < count; ++i)
    {
        if (!stream.bytes(bytes, record))
            return false;
        DecodePlanar(bytes, version, feature);
        feature.inverseNorm = DescriptorInverseNorm(feature.descriptor);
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

bool readFeatureFile(const StoragePath& path, KitVector<FeatureRange>& targets, KitVector<DetectorFeature>& features,
                     bool throughMemory)
{
    StoragePath featurePath(path);
    featurePath.removeExtension(0);
    featurePath.appendChars(".feat");
    OpenedFile opened(StorageManager::instance().openFile(featurePath, 0));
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

#include "Tracking/SLAMTracking/Hooks/SearchTreeFile.h"

#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
namespace
{
constexpr char kMagic[7] = {'S', 'E', 'A', 'R', 'C', 'H', 'U'};
constexpr int32_t kKind = 9;
constexpr int32_t kVersion = 4;

template<class T>
T ReadAt(const uint8_t* bytes, uint64_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);  // the files and the host are little-endian
    return value;
}

bool ReadExactly(KitInputFile* file, void* out, uint64_t n)
{
    return n == 0 || file->read(out, n) == n;
}

// The shape checks, made as each node comes: a node's children are all
// nodes or all leaves, in range, no node is any other's child twice and the
// root nobody's. So every node is reached at most once from the root and a
// walk down the tree ends.
class ShapeCheck
{
public:
    ShapeCheck(uint32_t nodes, uint32_t leaves) : m_Nodes(nodes), m_Leaves(leaves) {}
    bool setUp() { return m_Referenced.resize(m_Nodes); }

    bool accept(const SearchTreeRecord& node)
    {
        if (node.childCount > kSearchTreeMaxChildren)
            return false;
        for (uint32_t c = 0; c < node.childCount; ++c)
        {
            const uint32_t reference = static_cast<uint32_t>(node.children[c]);
            const bool leaf = (reference & kSearchTreeLeafBit) != 0;
            if (leaf != ((static_cast<uint32_t>(node.children[0]) & kSearchTreeLeafBit) != 0))
                return false;
            const uint32_t index = reference & ~kSearchTreeLeafBit;
            if (leaf)
            {
                if (index >= m_Leaves)
                    return false;
                continue;
            }
            if (index == 0 || index >= m_Nodes || m_Referenced[index] != 0)
                return false;
            m_Referenced[index] = 1;
        }
        return true;
    }

private:
    uint32_t m_Nodes, m_Leaves;
    KitVector<uint8_t> m_Referenced;
};

// A section read whole into memory first or straight from the file; either
// way it must hold exactly its records.
template<class Parse>
bool ReadSection(KitInputFile* file, uint64_t bytes, bool buffered, Parse parse)
{
    if (buffered)
    {
        // The size was checked against what the file holds.
        SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes == 0 ? 1 : bytes, 16));
        if (buffer->data() == nullptr || !ReadExactly(file, buffer->data(), bytes))
            return false;
        KitMemoryFile memory(buffer.get(), bytes);
        return parse(&memory) && memory.tell() == bytes;
    }
    const uint64_t start = file->tell();
    return parse(file) && file->tell() - start == bytes;
}
}

bool ReadSearchTree(KitInputFile* file, const SearchTreeFormat& format, bool buffered, SearchTreeSink& sink,
                    bool* wrongVersion)
{
    if (wrongVersion != nullptr)
        *wrongVersion = false;
    if (file == nullptr || format.descriptorBytes <= 0 || format.descriptorBytes > kSearchTreeMaxDescriptorBytes)
        return false;
    uint8_t header[kSearchTreeHeaderBytes];
    if (!ReadExactly(file, header, kSearchTreeHeaderBytes) || std::memcmp(header, kMagic, 7) != 0 ||
        ReadAt<int32_t>(header, 7) != kKind)
        return false;
    if (ReadAt<int32_t>(header, 11) != kVersion)
    {
        if (wrongVersion != nullptr)
            *wrongVersion = true;
        return false;
    }
    if (ReadAt<int32_t>(header, 15) != format.descriptorBytes ||
        ReadAt<int32_t>(header, 19) != int32_t(kSearchTreeMaxChildren))
        return false;
    const uint32_t nodes = ReadAt<uint32_t>(header, 23), leaves = ReadAt<uint32_t>(header, 27);
    const uint64_t nodeBytes = ReadAt<uint32_t>(header, 31), leafBytes = ReadAt<uint32_t>(header, 35);
    // A node record: descriptor, radius, child count, then the child slots
    // (all eight, or the count's worth); a leaf record: descriptor, radius.
    const uint64_t descriptor = uint64_t(format.descriptorBytes), slots = 4 * kSearchTreeMaxChildren;
    const uint64_t nodeBase = descriptor + 8, leafRecord = descriptor + 4;
    const uint64_t smallestNode = nodeBase + (format.fixedChildSlots ? slots : 0), largestNode = nodeBase + slots;
    // The counts must fit their sections and the sections what is left, all
    // in 64 bits; node numbers fit 31 bits and leaf numbers stay below the
    // no-leaf value.
    const uint64_t size = file->size(), at = file->tell();
    if (uint64_t(nodes) * smallestNode > nodeBytes || nodeBytes > uint64_t(nodes) * largestNode ||
        uint64_t(leaves) * leafRecord != leafBytes || nodes > 0x7FFFFFFFu || leaves >= kSearchTreeNoLeaf ||
        at > size || nodeBytes + leafBytes > size - at)
        return false;
    ShapeCheck shape(nodes, leaves);
    if (!shape.setUp() || !sink.reserve(nodes, leaves))
        return false;
    SearchTreeRecord record;
    auto readNodes = [&](KitInputFile* from) {
        uint8_t fixed[kSearchTreeMaxDescriptorBytes + 8];
        for (uint32_t i = 0; i < nodes; ++i)
        {
            std::memset(&record, 0, sizeof record);
            if (!ReadExactly(from, fixed, nodeBase))
                return false;
            std::memcpy(record.descriptor, fixed, descriptor);
            record.radius = ReadAt<float>(fixed, descriptor);
            record.childCount = ReadAt<uint32_t>(fixed, descriptor + 4);
            // A listed count past the slots is refused before it is read.
            if (!format.fixedChildSlots && record.childCount > kSearchTreeMaxChildren)
                return false;
            const uint64_t held = format.fixedChildSlots ? slots : 4 * uint64_t(record.childCount);
            if (!ReadExactly(from, record.children, held) || !shape.accept(record))
                return false;
            sink.node(i, record);
        }
        return true;
    };
    auto readLeaves = [&](KitInputFile* from) {
        uint8_t fixed[kSearchTreeMaxDescriptorBytes + 4];
        std::memset(&record, 0, sizeof record);
        for (uint32_t i = 0; i < leaves; ++i)
        {
            if (!ReadExactly(from, fixed, leafRecord))
                return false;
            std::memcpy(record.descriptor, fixed, descriptor);
            record.radius = ReadAt<float>(fixed, descriptor);
            sink.leaf(i, record);
        }
        return true;
    };
    return ReadSection(file, nodeBytes, buffered, readNodes) && ReadSection(file, leafBytes, buffered, readLeaves);
}
}

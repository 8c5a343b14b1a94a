// The "SEARCHU" tree-file reader both trees load through: one table of
// malformed files, each refused for both descriptor lengths (listed and
// fixed child slots) in both reading modes, and the records it hands on.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tracking/SLAMTracking/Hooks/SearchTreeFile.h"
#include "tests/support/DetectorMemoryFiles.h"

using namespace VRIX;

namespace
{
// Child references are signed 32-bit values, hence the cast. With the bit set the rest is a leaf
// index, so kLeaf | 3 is leaf 3, while a plain 2 is node 2.
constexpr int32_t kLeaf = int32_t(kSearchTreeLeafBit);

struct FileNode
{
    float radius = 0.25f;
    int64_t childCount = -1;  // -1: the children's number
    std::vector<int32_t> children;
};

// A tree file as written; header values of -1 are the true ones.
struct TreeFile
{
    SearchTreeFormat format;
    std::string magic = "SEARCHU";
    int32_t kind = 9, version = 4, descriptorLength = -1, maxChildren = 8;
    std::vector<FileNode> nodes;
    // Only a count: Write makes up each leaf's descriptor and radius from its index.
    uint32_t leaves = 0;
    int64_t nodeCount = -1, leafCount = -1, nodeBytes = -1, leafBytes = -1;
    uint32_t padAfterNodes = 0;  // zero bytes between the sections
    int64_t keep = -1;           // bytes kept of the written file
};

// The remainder is 0 to 250, so the result stays within -125 to 125 and fits a signed byte. Record
// 1, byte 35 gives 422 % 251 - 125 = 46. Since 251 is prime, neighbouring records differ at every
// byte position, so a record handed on under the wrong index shows.
int8_t DescriptorByte(uint32_t record, int32_t i)
{
    return int8_t((record * 37 + uint32_t(i) * 11) % 251 - 125);
}

// Appends the value's own bytes, so sizeof T decides the field's width in the file; every argument
// must already have the exact type the format stores.
template<class T>
void Put(std::vector<uint8_t>& out, T value)
{
    uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    out.insert(out.end(), raw, raw + sizeof value);
}

// Builds both sections first, because the header before them states their sizes. The header is 7
// bytes of magic and eight 4-byte fields, 39 in all. Overrides change only what the header claims,
// not the records, so a test can make the two disagree.
std::vector<uint8_t> Write(const TreeFile& tree)
{
    const int32_t length = tree.format.descriptorBytes;
    std::vector<uint8_t> nodes, leaves;
    for (uint32_t i = 0; i < tree.nodes.size(); ++i)
    {
        const FileNode& node = tree.nodes[i];
        for (int32_t k = 0; k < length; ++k)
            Put(nodes, DescriptorByte(i, k));
        Put(nodes, node.radius);
        // The stated count may differ from the references that follow; a childCount of 9 still
        // writes the node's real children.
        Put(nodes, uint32_t(node.childCount < 0 ? int64_t(node.children.size()) : node.childCount));
        // With fixed slots every node record has the same size and unused slots are written as 0.
        // With listed children the size varies: at 36 descriptor bytes a node with three children
        // takes 36 + 4 + 4 + 12 = 56.
        const size_t slots = tree.format.fixedChildSlots ? kSearchTreeMaxChildren : node.children.size();
        for (size_t c = 0; c < slots; ++c)
            Put(nodes, c < node.children.size() ? node.children[c] : 0);
    }
    for (uint32_t i = 0; i < tree.leaves; ++i)
    {
        // Leaf records number their descriptors from 1000, so leaf 0 starts with -22 where node 0
        // starts with -125.
        for (int32_t k = 0; k < length; ++k)
            Put(leaves, DescriptorByte(1000 + i, k));
        Put(leaves, 0.125f);
    }
    // Any negative value selects the true one, so an override of 0 is still written as 0.
    auto given = [](int64_t value, uint64_t truth) { return uint32_t(value < 0 ? truth : uint64_t(value)); };
    std::vector<uint8_t> out(tree.magic.begin(), tree.magic.end());
    Put(out, tree.kind);
    Put(out, tree.version);
    Put(out, tree.descriptorLength < 0 ? length : tree.descriptorLength);
    Put(out, tree.maxChildren);
    Put(out, given(tree.nodeCount, tree.nodes.size()));
    Put(out, given(tree.leafCount, tree.leaves));
    Put(out, given(tree.nodeBytes, nodes.size()));
    Put(out, given(tree.leafBytes, leaves.size()));
    out.insert(out.end(), nodes.begin(), nodes.end());
    out.insert(out.end(), tree.padAfterNodes, 0);
    out.insert(out.end(), leaves.begin(), leaves.end());
    // Cuts last, after the header has been filled in, so the stated sizes still describe the whole
    // file.
    if (tree.keep >= 0)
        out.resize(size_t(tree.keep));
    return out;
}

// Root -> nodes 1 and 2 -> three leaves each.
TreeFile TwoLevels(const SearchTreeFormat& format)
{
    TreeFile tree;
    tree.format = format;
    tree.nodes.resize(3);
    tree.nodes[0].children = {1, 2};
    tree.nodes[1].children = {kLeaf | 0, kLeaf | 1, kLeaf | 2};
    tree.nodes[2].children = {kLeaf | 3, kLeaf | 4, kLeaf | 5};
    tree.leaves = 6;
    return tree;
}

// Keeps what the reader delivers and whether it ever asked for storage. The vectors are empty
// until reserve runs, so a record sent earlier, or with an index past the reserved count, makes
// at() throw.
struct Recorder final : SearchTreeSink
{
    bool reserve(uint32_t n, uint32_t l) override
    {
        reserved = true;
        nodes.resize(n);
        leaves.resize(l);
        return true;
    }
    void node(uint32_t i, const SearchTreeRecord& record) override { nodes.at(i) = record; }
    void leaf(uint32_t i, const SearchTreeRecord& record) override { leaves.at(i) = record; }

    bool reserved = false;
    std::vector<SearchTreeRecord> nodes, leaves;
};

bool Read(const std::vector<uint8_t>& bytes, const SearchTreeFormat& format, bool buffered, Recorder& recorder,
          bool* wrongVersion)
{
    orvex::test::KitBytesFile file(bytes);
    return ReadSearchTree(file.get(), format, buffered, recorder, wrongVersion);
}

const SearchTreeFormat kFormats[] = {{36, false}, {128, true}};
}

TEST(SearchTreeFiles, RefusesEveryMalformedFileForBothLayoutsAndModes)
{
    enum Reserve
    {
        before,  // refused before anything is allocated
        after,
        either,  // depends on the layout
    };
    struct Case
    {
        const char* name;
        // Runs on a finished TwoLevels tree, so a change can use the format's descriptor length
        // and the tree's real sizes.
        void (*change)(TreeFile&);
        bool wrongVersion;
        Reserve reserve;
    };
    const Case cases[] = {
        {"magic", [](TreeFile& f) { f.magic = "SEARCHX"; }, false, before},
        {"header cut short", [](TreeFile& f) { f.keep = 30; }, false, before},
        {"kind", [](TreeFile& f) { f.kind = 8; }, false, before},
        {"version 3", [](TreeFile& f) { f.version = 3; }, true, before},
        {"descriptor length", [](TreeFile& f) { f.descriptorLength = f.format.descriptorBytes + 1; }, false, before},
        {"maximum children", [](TreeFile& f) { f.maxChildren = 10; }, false, before},
        {"node count beyond the file", [](TreeFile& f) {
             // The size is raised along with the count, at descriptor + 4 + 4 + 8 * 4 bytes per
             // node, so the two agree and only the file's real length contradicts them.
             f.nodeCount = 1000000;
             f.nodeBytes = 1000000 * int64_t(f.format.descriptorBytes + 40);
         }, false, before},
        {"leaf count beyond the file", [](TreeFile& f) {
             f.leafCount = 1000000;
             f.leafBytes = 1000000 * int64_t(f.format.descriptorBytes + 4);
         }, false, before},
        {"node section too small for its count", [](TreeFile& f) {
             // One byte less than three nodes without any children need: 3 * 44 - 1 = 131 for
             // 36-byte descriptors.
             f.nodeBytes = 3 * int64_t(f.format.descriptorBytes + 8) - 1;
         }, false, before},
        {"leaf section size", [](TreeFile& f) { f.leafBytes = 5 * int64_t(f.format.descriptorBytes + 4); }, false,
         before},
        {"sections beyond the file", [](TreeFile& f) { f.keep = int64_t(Write(f).size()) - 1; }, false, before},
        {"node section longer than its records", [](TreeFile& f) {
             // The padding has to be set before Write measures the file. Taking header, padding
             // and six leaves off the total leaves the true node size, and the final + 4 counts
             // the padding as node data: 164 becomes 168 for the listed layout.
             f.padAfterNodes = 4;
             f.nodeBytes = int64_t(Write(f).size() - 39 - 4 - 6 * uint64_t(f.format.descriptorBytes + 4)) + 4;
         }, false, either},
        {"leaf out of range", [](TreeFile& f) { f.nodes[1].children[0] = kLeaf | 6; }, false, after},
        {"node out of range", [](TreeFile& f) { f.nodes[0].children[1] = 3; }, false, after},
        {"node referenced twice", [](TreeFile& f) { f.nodes[0].children[1] = 1; }, false, after},
        {"root referenced", [](TreeFile& f) { f.nodes[2].children = {0}; }, false, after},
        {"nodes and leaves mixed", [](TreeFile& f) { f.nodes[0].children.push_back(kLeaf | 0); }, false, after},
        {"nine children", [](TreeFile& f) { f.nodes[1].childCount = 9; }, false, after},
    };
    for (const SearchTreeFormat& format : kFormats)
        for (const Case& c : cases)
            for (bool buffered : {true, false})
            {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(format.descriptorBytes) + " bytes" +
                             (buffered ? " (buffered)" : " (straight)"));
                TreeFile file = TwoLevels(format);
                c.change(file);
                Recorder recorder;
                // Starts as the opposite of the expected value, so a reader that never writes the
                // flag fails the next check.
                bool wrongVersion = !c.wrongVersion;
                EXPECT_FALSE(Read(Write(file), format, buffered, recorder, &wrongVersion));
                EXPECT_EQ(wrongVersion, c.wrongVersion);
                if (c.reserve != either)
                {
                    EXPECT_EQ(recorder.reserved, c.reserve == after);
                }
            }
}

TEST(SearchTreeFiles, HandsOnEveryRecordAsWrittenInBothModes)
{
    for (const SearchTreeFormat& format : kFormats)
        for (bool buffered : {true, false})
        {
            SCOPED_TRACE(std::to_string(format.descriptorBytes) + (buffered ? " (buffered)" : " (straight)"));
            const TreeFile file = TwoLevels(format);
            Recorder recorder;
            bool wrongVersion = true;
            ASSERT_TRUE(Read(Write(file), format, buffered, recorder, &wrongVersion));
            EXPECT_FALSE(wrongVersion);
            // Asserted rather than expected, because the loops below index these vectors.
            ASSERT_EQ(recorder.nodes.size(), 3u);
            ASSERT_EQ(recorder.leaves.size(), 6u);
            for (uint32_t i = 0; i < 3; ++i)
            {
                const SearchTreeRecord& node = recorder.nodes[i];
                // The last byte is compared, which a descriptor cut short or read at the wrong
                // length would get wrong.
                EXPECT_EQ(node.descriptor[format.descriptorBytes - 1], DescriptorByte(i, format.descriptorBytes - 1));
                EXPECT_EQ(node.radius, 0.25f);
                ASSERT_EQ(node.childCount, file.nodes[i].children.size());
                // Runs over all slots, not just the used ones: those past childCount must come out
                // as 0 in the listed layout too, where the file holds nothing for them.
                for (uint32_t c = 0; c < kSearchTreeMaxChildren; ++c)
                    EXPECT_EQ(node.children[c], c < node.childCount ? file.nodes[i].children[c] : 0);
            }
            for (uint32_t i = 0; i < 6; ++i)
            {
                EXPECT_EQ(recorder.leaves[i].descriptor[0], DescriptorByte(1000 + i, 0));
                EXPECT_EQ(recorder.leaves[i].radius, 0.125f);
                EXPECT_EQ(recorder.leaves[i].childCount, 0u);
            }
        }
    // A descriptor length the reader has no room for is refused outright.
    Recorder recorder;
    EXPECT_FALSE(Read(Write(TwoLevels({36, false})), {kSearchTreeMaxDescriptorBytes + 1, false}, true, recorder,
                      nullptr));
    EXPECT_FALSE(recorder.reserved);
}

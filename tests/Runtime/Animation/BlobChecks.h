#pragma once
// Checks the clip and avatar blob tests share: the nodes of a stored tree,
// round trips through every reader, and the recorded size as a hint.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "Runtime/Animation/BlobTransfer.h"
#include "tests/support/AnimationFixtures.h"

namespace blob_checks
{
inline std::vector<uint8_t> Bytes(const dynamic_array<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct StoredNodeCase
{
    const char* path;
    const char* type;
    int version;
};

inline void ExpectStoredNodes(const TypeTree& tree, std::initializer_list<StoredNodeCase> cases)
{
    for (const StoredNodeCase& c : cases)
    {
        TypeTreeIterator node = FindNodeByPath(tree.Root(), c.path);
        ASSERT_FALSE(node.IsNull()) << c.path;
        EXPECT_STREQ(c.type, node.GetTypeName()) << c.path;
        EXPECT_EQ(c.version, node->m_Version) << c.path;
    }
}

// Every reader (and the converting reader's same-layout road) reads what the
// holder stored back into one block, and writes the same bytes again;
// check sees each holder read.
template<class Holder, class Check>
void ExpectRoundTrips(Holder& holder, const char* what, Check check)
{
    orvex::test::StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    const std::vector<uint8_t> original = Bytes(stored.bytes);
    for (orvex::test::Reader kind : orvex::test::kAllReaders)
        for (bool sameLayout : {false, true})
        {
            if (sameLayout && kind != orvex::test::Reader::Converting)
                continue;
            SCOPED_TRACE(std::string(what) + ", " + orvex::test::ReaderName(kind) + (sameLayout ? ", same layout" : ""));
            Holder read;
            orvex::test::BlobReadOptions options;
            options.sameLayout = sameLayout;
            ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind, options));
            EXPECT_EQ(original, Bytes(orvex::test::WriteValueBytes(read)));
            // The recorded size put the whole constant into one block.
            EXPECT_EQ(1u, orvex::test::BlockCount(read.allocator));
            check(read);
        }
}

// A recorded size of 0 reserves nothing (the constant opens a block of the
// block size); 4 GiB in a small object reserve no more than its stored bytes
// can make.
template<class Holder>
void ExpectTheRecordedSizeIsAHint(Holder& holder)
{
    for (uint32_t size : {0u, 0xFFFFFFFFu})
    {
        holder.size = size;
        orvex::test::StoredBlob stored = orvex::test::StoreBlobHolder(holder);
        for (orvex::test::Reader kind : orvex::test::kAllReaders)
        {
            Holder read;
            ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind));
            ASSERT_NE(nullptr, read.constant);
            EXPECT_EQ(size, read.size);
            const uint64_t first = read.allocator.GetFirstBlock()->capacity;
            const uint64_t bound =
                galvrin::kBlobBytesPerStoredByte * stored.bytes.size() + galvrin::kBlobReserveSlack;
            EXPECT_EQ(true, size == 0 ? first == 4096u : first <= bound)
                << orvex::test::ReaderName(kind) << " size " << size << " first block " << first;
        }
    }
}
}

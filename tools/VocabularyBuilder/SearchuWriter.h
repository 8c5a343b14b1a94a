#pragma once
// "SEARCHU" vocabulary streams, written from chosen records: the vocabulary
// builder writes the natural-feature detector's built-in one (36-value
// descriptors) and the BlurD tree file (128 values, in `wide`), and tests
// write streams whose header fields can miscount what follows.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::training
{
struct Descriptor36
{
    int8_t v[36] = {};
};

struct SearchuNode
{
    Descriptor36 descriptor;
    float radius = 0.1f;
    std::vector<int32_t> children;  // top bit set: a word
    std::vector<int8_t> wide;       // a longer descriptor, written in its place when not empty
};
struct SearchuWord
{
    Descriptor36 descriptor;
    float radius = 0.05f;
    std::vector<int8_t> wide;  // as the node's
};
struct SearchuStream
{
    int32_t format = 9;
    int32_t version = 4;
    int32_t descriptorLength = 36;
    int32_t maxChildren = 8;
    std::vector<SearchuNode> nodes;
    std::vector<SearchuWord> words;
    // Header values other than the true ones (-1: the true one).
    int64_t nodeCount = -1, wordCount = -1, nodeBytes = -1, wordBytes = -1;
};
std::vector<uint8_t> WriteSearchu(const SearchuStream& stream);
constexpr int32_t kWordReference = static_cast<int32_t>(0x80000000u);

// Bytes appended in the machine's order, as the detector's streams store them.
struct StreamBytes
{
    std::vector<uint8_t> bytes;
    void raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    template<class T>
    void value(T v)
    {
        raw(&v, sizeof v);
    }
    void name(const char* seven) { raw(seven, 7); }
    void descriptor(const Descriptor36& d) { raw(d.v, 36); }
    void descriptor(const Descriptor36& d, const std::vector<int8_t>& wide)
    {
        if (wide.empty())
            descriptor(d);
        else
            raw(wide.data(), wide.size());
    }
};
}

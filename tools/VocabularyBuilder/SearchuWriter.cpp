/*
 * Serialises nodes and words into separate buffers first, because the header that precedes them in
 * the result carries their byte sizes.
 */
#include "tools/VocabularyBuilder/SearchuWriter.h"

namespace orvex::training
{
std::vector<uint8_t> WriteSearchu(const SearchuStream& s)
{
    StreamBytes nodes, words;
    for (const SearchuNode& n : s.nodes)
    {
        nodes.descriptor(n.descriptor, n.wide);
        nodes.value(n.radius);
        // The count precedes the children because node records vary in length.
        nodes.value(static_cast<uint32_t>(n.children.size()));
        for (int32_t c : n.children)
            nodes.value(c);
    }
    for (const SearchuWord& w : s.words)
    {
        words.descriptor(w.descriptor, w.wide);
        words.value(w.radius);
    }
    StreamBytes out;
    out.name("SEARCHU");
    out.value(s.format);
    out.value(s.version);
    out.value(s.descriptorLength);
    out.value(s.maxChildren);
    // Any negative override selects the real figure, so 0 is written as 0: with two nodes,
    // nodeCount -1 writes 2 and nodeCount 5 writes 5, the records staying the same.
    out.value(static_cast<uint32_t>(s.nodeCount >= 0 ? s.nodeCount : static_cast<int64_t>(s.nodes.size())));
    out.value(static_cast<uint32_t>(s.wordCount >= 0 ? s.wordCount : static_cast<int64_t>(s.words.size())));
    out.value(static_cast<uint32_t>(s.nodeBytes >= 0 ? s.nodeBytes : static_cast<int64_t>(nodes.bytes.size())));
    out.value(static_cast<uint32_t>(s.wordBytes >= 0 ? s.wordBytes : static_cast<int64_t>(words.bytes.size())));
    out.raw(nodes.bytes.data(), nodes.bytes.size());
    out.raw(words.bytes.data(), words.bytes.size());
    return out.bytes;
}

}

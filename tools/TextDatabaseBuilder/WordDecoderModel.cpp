// The "WordDecoder" model writer.
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

#include <cstring>
#include <map>
#include <set>

namespace orvex::textdb
{
namespace
{
// An outgoing arc of a trie node. The final state's number is known only once every node exists,
// so WordDecoderBytes replaces the -1 while writing.
struct Arc
{
    char16_t label;
    int32_t target;  // a trie node, or -1 for the final state
    uint32_t output;
};

template<class T>
void Put(std::vector<uint8_t>& out, T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

std::u16string Lowered(const std::u16string& word)
{
    for (char16_t unit : word)
        if (unit > 127)
            return word;
    std::u16string lower = word;
    for (char16_t& unit : lower)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + 32);
    return lower;
}
}

std::vector<uint8_t> WordDecoderBytes(const std::vector<std::u16string>& words)
{
    return WordDecoderBytes(words, {});
}

std::vector<uint8_t> WordDecoderBytes(const std::vector<std::u16string>& words, const std::vector<uint8_t>& categories)
{
    // Trie nodes in order of creation: node 0 is the start state, and a
    // node's children are made after it, so numbering them in that order
    // keeps every state's arcs together.
    std::vector<std::vector<Arc>> nodes(1);
    // Both vectors grow in step with nodes. children finds the inner arc for a unit; ends records
    // the units on which a word has already finished at that node.
    std::vector<std::map<char16_t, int32_t>> children(1);
    std::vector<std::map<char16_t, bool>> ends(1);
    for (size_t w = 0; w < words.size(); ++w)
    {
        const std::u16string word = Lowered(words[w]);
        // A skipped word still uses up its index, so identifiers keep matching the caller's list:
        // in {"a", "", "b"} the last word is 3.
        if (word.empty())
            continue;
        int32_t node = 0;
        // The last unit is left out of the walk because its arc goes to the final state. A prefix
        // of another word thus gives a node two arcs with one label: "to" and "ton" leave the node
        // after "t" with an "o" arc to the final state and another to the node that holds "n".
        for (size_t i = 0; i + 1 < word.size(); ++i)
        {
            auto found = children[static_cast<size_t>(node)].find(word[i]);
            if (found == children[static_cast<size_t>(node)].end())
            {
                const int32_t child = static_cast<int32_t>(nodes.size());
                nodes.emplace_back();
                children.emplace_back();
                ends.emplace_back();
                nodes[static_cast<size_t>(node)].push_back({word[i], child, 0});
                found = children[static_cast<size_t>(node)].emplace(word[i], child).first;
            }
            node = found->second;
        }
        // The first of two equal words wins, with its identifier and category. The identifier
        // fills the low 24 bits and the category the 8 above: index 4 with category 0x06 gives
        // 0x06000005.
        if (ends[static_cast<size_t>(node)].emplace(word.back(), true).second)
            nodes[static_cast<size_t>(node)].push_back({word.back(), -1, (static_cast<uint32_t>(w + 1) & 0xFFFFFFu) |
                                                                         (static_cast<uint32_t>(w < categories.size() ? categories[w] : 0) << 24)});
    }
    const int32_t finalState = static_cast<int32_t>(nodes.size());
    std::vector<uint8_t> out;
    int32_t arcCount = 0;
    for (const auto& arcs : nodes)
        arcCount += static_cast<int32_t>(arcs.size());
    Put<int32_t>(out, arcCount);
    for (const auto& arcs : nodes)
        for (const Arc& a : arcs)
        {
            Put<int32_t>(out, a.target < 0 ? finalState : a.target);
            Put<uint16_t>(out, a.label);
            Put<uint8_t>(out, 0);
            Put<uint8_t>(out, 0);
            Put<uint32_t>(out, a.output);
        }
    Put<int32_t>(out, finalState + 1);
    // A state names its first arc and its number of arcs, so this loop must visit the nodes in the
    // order the arcs were written: with 2, 1 and 3 arcs the states start at 0, 2 and 3, and the
    // final state at 6.
    int32_t first = 0;
    for (const auto& arcs : nodes)
    {
        Put<int32_t>(out, first);
        Put<uint16_t>(out, static_cast<uint16_t>(arcs.size()));
        Put<uint16_t>(out, 0);
        first += static_cast<int32_t>(arcs.size());
    }
    Put<int32_t>(out, first);  // the final state, without arcs
    Put<uint16_t>(out, 0);
    Put<uint16_t>(out, 0);
    Put<int32_t>(out, 1);
    Put<int32_t>(out, finalState);
    return out;
}
}

namespace orvex::textdb
{
WordListBytes WordListModelBytes(const std::vector<std::u16string>& entries)
{
    constexpr uint8_t kNewPart = 0x02, kPhrasePart = 0x04, kPhraseStart = 0x08;
    std::set<std::u16string> singles;
    std::vector<std::vector<std::u16string>> phrases;
    for (const std::u16string& entry : entries)
    {
        std::vector<std::u16string> pieces;
        std::u16string piece;
        for (const char16_t unit : Lowered(entry) + u' ')
            if (unit == u' ')
            {
                if (!piece.empty())
                    pieces.push_back(piece);
                piece.clear();
            }
            else
                piece += unit;
        if (pieces.size() == 1)
            singles.insert(pieces[0]);
        else if (pieces.size() > 1)
            phrases.push_back(pieces);
    }
    std::map<std::u16string, uint8_t> category;
    for (const std::u16string& w : singles)
        category[w] = 0;
    std::vector<std::u16string> joined;
    for (const auto& pieces : phrases)
    {
        std::u16string text;
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            // singles is complete before this loop, so a word is new only if it stands alone
            // nowhere in the list, not even after the phrase. For "new york" and "new", "new" gets
            // 0x04 | 0x08 = 0x0C and "york" 0x04 | 0x02 = 0x06.
            uint8_t& c = category[pieces[i]];
            c |= kPhrasePart;
            if (i == 0)
                c |= kPhraseStart;
            if (singles.count(pieces[i]) == 0)
                c |= kNewPart;
            text += (i ? u" " : u"") + pieces[i];
        }
        joined.push_back(text);
    }
    WordListBytes out;
    std::vector<std::u16string> words;
    std::vector<uint8_t> categories;
    // The map yields each word once and in sorted order, which fixes the identifiers; both vectors
    // are filled together so that their indexes agree.
    for (const auto& [w, c] : category)
    {
        words.push_back(w);
        categories.push_back(c);
    }
    out.words = WordDecoderBytes(words, categories);
    if (!joined.empty())
        out.compound = WordDecoderBytes(joined);
    return out;
}
}

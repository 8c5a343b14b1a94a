#pragma once
// "WordDecoder" models of the text database: a word list as the lexicon
// automaton's model file.
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::textdb
{
// A trie over the words' lower-cased units (A-Z; a word with a unit above
// 127 as it is) whose every word ends in one shared final state, finals[0]:
// arc costs 0, each word's last arc carrying its identifier (its index + 1)
// and category 0. Words of a "compound" model are phrases whose blanks are
// units like any other. Empty and repeated words add nothing.
std::vector<uint8_t> WordDecoderBytes(const std::vector<std::u16string>& words);
// The same, each word's last arc carrying its category byte (categories[i]
// for words[i]; 0 beyond the list).
std::vector<uint8_t> WordDecoderBytes(const std::vector<std::u16string>& words, const std::vector<uint8_t>& categories);

// A word list's two models: every single word and every word of a phrase
// (entries holding blanks) in the word model, a phrase's words with the
// categories the kit's run-time additions give them (phrase part, the
// first one phrase start, a word listed only inside phrases a new part);
// the phrases themselves, lower-cased, in the compound model (empty when
// the list has none).
struct WordListBytes
{
    std::vector<uint8_t> words;
    std::vector<uint8_t> compound;
};
WordListBytes WordListModelBytes(const std::vector<std::u16string>& entries);
}

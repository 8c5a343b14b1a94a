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
}

#pragma once
#include <cstdint>

// The detector's built-in vocabulary: a "SEARCHU" stream of 208,339 bytes
// (585 nodes, 4,096 words) trained at build time by tools/VocabularyBuilder.
namespace VRIX
{
const uint8_t* BuiltInVocabulary();
uint64_t BuiltInVocabularySize();
}

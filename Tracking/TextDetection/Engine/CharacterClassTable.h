#pragma once
#include <cstdint>

namespace VRIX
{
// The nine fixed groups of characters the recogniser stages ask about
// (look-alikes of "o", punctuation, slashes and brackets, ...). Process-wide
// and unguarded: built on first use and used on the text-recognition worker
// thread only; released by the word recogniser's unload while the tracker
// is stopped.
class CharacterClassTable
{
public:
    static constexpr int32_t kClasses = 9;
    static const CharacterClassTable& instance();
    static void release();
    // Whether the unit is in the class (binary search); false for a class
    // outside 0-8.
    static bool contains(int32_t classIndex, uint16_t unit);

    const uint16_t* units[kClasses];
    int32_t counts[kClasses];
};
}

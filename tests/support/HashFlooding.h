#pragma once
// Hash flooding at the runtime's dictionary: names that all share one value
// of the plain string hash h * 31 + unit (and keep it upper-cased, as header
// names are), and the longest bucket chain a dictionary ended with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

namespace orvex::test
{
// count distinct names, each made of the pairs "AP" and "B1" (65 * 31 + 80 ==
// 66 * 31 + 49), so every one hashes alike under h * 31 + unit.
inline std::vector<std::string> CollidingNames(size_t count)
{
    size_t pairs = 1;
    while ((size_t{1} << pairs) < count)
        ++pairs;
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        std::string name;
        for (size_t bit = 0; bit < pairs; ++bit)
            name += (i >> bit) & 1 ? "B1" : "AP";
        names.push_back(name);
    }
    return names;
}

// The most entries one bucket's chain holds.
inline size_t LongestDictionaryChain(mrt::DictionaryObject* dictionary)
{
    if (dictionary->_buckets == nullptr)
        return 0;
    const int32_t* buckets = reinterpret_cast<const int32_t*>(mrt::ArrayData(dictionary->_buckets));
    const int32_t* next = reinterpret_cast<const int32_t*>(mrt::ArrayData(dictionary->_next));
    size_t longest = 0;
    for (uint32_t b = 0; b < mrt::ArrayLength(dictionary->_buckets); ++b)
    {
        size_t length = 0;
        for (int32_t slot = buckets[b]; slot >= 0; slot = next[slot])
            ++length;
        longest = length > longest ? length : longest;
    }
    return longest;
}
}

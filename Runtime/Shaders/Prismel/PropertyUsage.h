#pragma once
#include <cstdint>
#include <set>

namespace Prismel
{
// The ordinary (not built-in) property ids a pass reads, with the bytes their
// values take. Built while the pass is built, kept with it.
struct PropertyUsage
{
    // Sorted, no duplicates (a tree: a text may name many properties).
    std::set<int32_t> ids;
    int32_t byteSize = 0;

    // Ids -1 and built-in ids are ignored; an id already listed adds nothing.
    void Add(int32_t id, int32_t size);
    void Clear()
    {
        ids.clear();
        byteSize = 0;
    }
};
}

#pragma once
// In-place quicksort without recursion: an explicit stack of pending
// ranges, the shorter range always handled first, so the stack never holds
// more than about log2(n) + 1 ranges (64 entries are room for any int32 n).
#include <cstdint>
#include <utility>

#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
template<class T, class Less>
void KitQuickSort(T* items, int32_t n, Less less)
{
    constexpr int32_t kStack = 64;
    int32_t begin[kStack], end[kStack];
    if (items == nullptr || n < 2)
        return;
    begin[0] = 0;
    end[0] = n;
    int32_t i = 0;
    while (i >= 0)
    {
        int32_t L = begin[i], R = end[i] - 1;
        if (L < R)
        {
            // The pivot holds its own copy (a reference of its own) for the pass.
            T pivot = items[L];
            while (L < R)
            {
                while (!less(items[R], pivot) && L < R)
                    --R;
                if (L < R)
                    items[L++] = items[R];
                while (!less(pivot, items[L]) && L < R)
                    ++L;
                if (L < R)
                    items[R--] = items[L];
            }
            items[L] = pivot;
            begin[i + 1] = L + 1;
            end[i + 1] = end[i];
            end[i++] = L;
            if (end[i] - begin[i] > end[i - 1] - begin[i - 1])
            {
                std::swap(begin[i], begin[i - 1]);
                std::swap(end[i], end[i - 1]);
            }
        }
        else
            --i;
    }
}

// Counted references compare by emptiness alone: an empty reference is less
// than a set one, set ones are equal. A list without empty references keeps
// its order; empty ones move to the front.
template<class T>
void KitQuickSort(SmartPtr<T>* items, int32_t n)
{
    KitQuickSort(items, n, [](const SmartPtr<T>& a, const SmartPtr<T>& b) { return !a && b; });
}
}

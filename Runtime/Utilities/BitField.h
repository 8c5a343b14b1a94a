#pragma once
#include <cstdint>

// A set of 32 flags held as one word (layer masks: bit n stands for layer n).
// Serialized as "BitField" (version 2) with the one field "m_Bits".
struct BitField
{
    uint32_t m_Bits = 0;

    constexpr BitField() = default;
    constexpr explicit BitField(uint32_t bits) : m_Bits(bits) {}

    bool IsSet(int bit) const { return (m_Bits >> bit) & 1u; }

    friend bool operator==(const BitField& a, const BitField& b) { return a.m_Bits == b.m_Bits; }
    friend bool operator!=(const BitField& a, const BitField& b) { return a.m_Bits != b.m_Bits; }
};
static_assert(sizeof(BitField) == 4, "a layer mask's stored and managed form");

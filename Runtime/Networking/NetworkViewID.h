#pragma once
#include <cstdint>
#include <string>

namespace orvex::raknet
{
class BitStream;
}

// The identifier of a network view: a scene identifier (m_Type 1, given to
// views saved in a level, with the level prefix of its load) or an allocated
// one (m_Type 0). All zero is the unassigned identifier. Written into bit
// streams in a compact form of 16 or 32 bits: two or three header bits, then
// the fields as the stream lays out the low bits of a little-endian value.
struct NetworkViewID
{
    uint32_t m_LevelPrefix = 0;
    uint32_t m_ID = 0;
    uint32_t m_Type = 0;

    bool operator==(const NetworkViewID& other) const
    {
        return m_LevelPrefix == other.m_LevelPrefix && m_ID == other.m_ID && m_Type == other.m_Type;
    }
    bool operator!=(const NetworkViewID& other) const { return !(*this == other); }

    // {0, number, 1}.
    static NetworkViewID MakeSceneID(uint32_t number) { return NetworkViewID{0, number, 1}; }
    void SetLevelPrefix(uint32_t prefix) { m_LevelPrefix = prefix; }
    // "SceneID: %u Level Prefix: %u" or "AllocatedID: %u", as log lines name views.
    std::string ToString() const;

    // Appends the compact form; an identifier no form can carry (a scene
    // identifier from 16384 or with a prefix above 32767, an allocated one from
    // 2^29) writes nothing.
    void Write(orvex::raknet::BitStream& stream) const;
    // Sets all fields to 0, then reads the compact form: false when fewer
    // than 16 bits are unread or the form's bits are not all there. The
    // 64-bit form is recognised by its header and only its type bit is read.
    bool Read(orvex::raknet::BitStream& stream);
};
static_assert(sizeof(NetworkViewID) == 12, "three 32-bit fields");

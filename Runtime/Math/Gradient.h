#pragma once
#include <cstdint>

#include "Runtime/Math/Color.h"

// A colour over time in [0, 1] (particle colour over lifetime, by speed, ...):
// up to eight colour keys and up to eight alpha keys, each with a 16-bit time
// (0 ... 65535 for 0.0 ... 1.0), evaluated with integer arithmetic. The red,
// green and blue bytes of key i are colour key i, its alpha byte alpha key i.
// Keys are expected in ascending time order.
class Gradient
{
public:
    static constexpr int kMaxKeys = 8;

    // Two white, opaque colour and alpha keys at times 0 and 65535.
    Gradient();

    // The colour at time t; t below 0 counts as 0, above 1 as 1.
    ColorRGBA32 Evaluate(float t) const;

    // After a read: fewer than two keys of a kind become two (the second
    // taking the first's value, at times 0 and 65535); more than eight are
    // limited to eight, the keys there are.
    void ValidateKeyCounts();

    // Serialized as type "GradientNEW": key0-key7 ("ColorRGBA"), ctime0-ctime7,
    // atime0-atime7 ("UInt16"), m_NumColorKeys, m_NumAlphaKeys ("UInt8"),
    // all with kHideInEditorMask, aligned. Colours keep their file byte order in every reader. Defined
    // with the serialization traits of the object model
    // (Runtime/Serialize/FoundationTransfers.h).
    static const char* GetTypeString() { return "GradientNEW"; }
    // The stored bytes: 32 of keys, 32 of times, the counts and two of alignment.
    static constexpr size_t kMinimumByteSize = 68;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    ColorRGBA32 m_Keys[kMaxKeys];
    uint16_t m_ColorTimes[kMaxKeys];
    uint16_t m_AlphaTimes[kMaxKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
};

// A gradient prepared for sampling per particle: its colour at every key time
// of either kind, merged and sorted, with the reciprocal of each segment.
struct PackedGradient
{
    static constexpr int kMaxTimes = 16;

    uint32_t colors[kMaxTimes];  // ColorRGBA32 words, red in the lowest byte
    uint32_t times[kMaxTimes];   // ascending, no duplicates
    uint32_t rcp[kMaxTimes];     // rcp[k] = 2^24 / (times[k] - times[k - 1]) + 1; rcp[0] unused
    uint32_t count;

    void Build(const Gradient& gradient);
};

#pragma once
// A mixer's stored bytes with a constant of the test's making, as a bundle
// holds them (source files only: it includes the transfers). Header only.
#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
// The constant alone, written as a mixer's transfer writes it.
struct StoredMixerConstant
{
    audio::mixer::AudioMixerConstant* constant = nullptr;
    static const char* GetTypeString() { return "StoredMixerConstant"; }
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferMixerConstant(constant, transfer);
    }
};

// The mixer's fields as it writes them without a constant (an empty one of
// eleven empty arrays and a zero count, 48 bytes, with an error logged),
// then the constant in that one's place; native byte order.
inline dynamic_array<uint8_t> MixerBytesWithConstant(AudioMixer& mixer, audio::mixer::AudioMixerConstant& constant)
{
    constexpr size_t kEmptyConstantBytes = 48;
    dynamic_array<uint8_t> bytes = WriteObjectBytes(mixer);
    StoredMixerConstant stored{&constant};
    const dynamic_array<uint8_t> tail = WriteValueBytes(stored);
    bytes.resize_uninitialized(bytes.size() - kEmptyConstantBytes);
    for (uint8_t b : tail)
        bytes.push_back(b);
    return bytes;
}
}

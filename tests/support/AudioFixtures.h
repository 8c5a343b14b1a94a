#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod_headless.h"

// Sound data made at test time: tones, banks and WAV files, and the kit's
// manual output that tests mix by hand.
namespace orvex::test
{
// count frames of a mono sine of the given frequency, rate and amplitude.
inline std::vector<float> SineTone(size_t count, double frequency, int rate, float amplitude = 0.5f)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    return samples;
}

// A constant mono signal: every sample is value.
inline std::vector<float> ConstantTone(size_t count, float value)
{
    return std::vector<float>(count, value);
}

inline bool WriteBytesFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A bank of mono float sub-sounds at rate, written to path.
inline bool WriteToneBank(const std::string& path, const std::vector<std::vector<float>>& subSounds, int rate)
{
    std::vector<FMOD::data::BankEntry> entries;
    for (const std::vector<float>& samples : subSounds)
    {
        FMOD::data::BankEntry e;
        e.format = 5;
        e.rate = rate;
        e.samples = samples;
        entries.push_back(e);
    }
    return WriteBytesFile(path, FMOD::data::EncodeBank(entries));
}

// The kit's device for the next system: manual mixing, 48 kHz stereo.
class ManualAudioDevice
{
public:
    explicit ManualAudioDevice(FMOD::Headless::DeviceConfig config = {})
    {
        m_Previous = FMOD::Headless::GetDeviceConfig();
        config.manual = true;
        FMOD::Headless::SetDeviceConfig(config);
    }
    ~ManualAudioDevice() { FMOD::Headless::SetDeviceConfig(m_Previous); }
    ManualAudioDevice(const ManualAudioDevice&) = delete;
    ManualAudioDevice& operator=(const ManualAudioDevice&) = delete;

private:
    FMOD::Headless::DeviceConfig m_Previous;
};
}

#pragma once
#include <cmath>
#include <algorithm>
#include <cstdint>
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

// A four-channel ProTracker module ("M.K."): one looping square-wave sample
// played at C-3 on the first row of its one pattern; 64 rows at speed 6 and
// 125 BPM last 7.68 s.
inline std::vector<uint8_t> MakeSquareWaveMod()
{
    std::vector<uint8_t> mod(20, 0);
    const char title[] = "square";
    std::copy(title, title + 6, mod.begin());
    for (int sample = 0; sample < 31; ++sample)
    {
        std::vector<uint8_t> header(30, 0);
        if (sample == 0)
        {
            header[22] = 0;  // length in words, big-endian
            header[23] = 32;
            header[25] = 64;  // volume
            header[28] = 0;   // repeat length in words
            header[29] = 32;
        }
        mod.insert(mod.end(), header.begin(), header.end());
    }
    mod.push_back(1);    // song length
    mod.push_back(127);  // restart
    mod.insert(mod.end(), 128, 0);
    mod.insert(mod.end(), {'M', '.', 'K', '.'});
    std::vector<uint8_t> pattern(64 * 4 * 4, 0);
    const int period = 428;
    pattern[0] = static_cast<uint8_t>((1 & 0xf0) | (period >> 8));
    pattern[1] = static_cast<uint8_t>(period & 0xff);
    pattern[2] = static_cast<uint8_t>((1 & 0x0f) << 4);
    mod.insert(mod.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < 64; ++i)
        mod.push_back(static_cast<uint8_t>(i < 32 ? 100 : -100));
    return mod;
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

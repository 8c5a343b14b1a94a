/*
 * Records by the clock: while recording runs only elapsed time is counted, and the samples are
 * produced when it stops. PrepareToRecord writes a WAVE file without samples, Record and Pause add
 * up the running spans by the main run loop's time, and Stop fills the file with that many seconds
 * from the microphone source named in the device settings. Stopping is final, while pausing can be
 * followed by another Record. The object has no lock of its own.
 */
#include "Platform/Media/AudioRecorder.h"

#include <cmath>
#include <limits>

#include "Platform/Media/WavFile.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/UIKit.h"

namespace orvex::media
{
const char* const kAudioSampleRateKey = "AVSampleRateKey";
const char* const kAudioFormatIDKey = "AVFormatIDKey";
const char* const kAudioLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
const char* const kAudioNumberOfChannelsKey = "AVNumberOfChannelsKey";

namespace
{
// The largest microphone file taken as a source.
constexpr uint64_t kMaxSourceBytes = uint64_t(64) << 20;

// Always false, so a caller can set the reason and return in one statement; Create uses the comma
// operator to return null instead.
bool Fail(std::string* error, const std::string& reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

// A file URL's path, its escapes decoded; empty for anything else.
std::string FilePath(const std::string& url)
{
    const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return std::string();
    std::string path;
    for (size_t i = scheme.size(); i < url.size(); ++i)
    {
        const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
        // Both digits must be present and valid, otherwise the percent sign is kept as it is. In
        // "a%20b" the digits give 2 * 16 + 0 = 32, a space.
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0)
        {
            path.push_back(char(hex(url[i + 1]) * 16 + hex(url[i + 2])));
            i += 2;
        }
        else
            path.push_back(url[i]);
    }
    // The path must be absolute, and a decoded "%00" is refused because C file calls would end the
    // name there.
    return path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ? std::string() : path;
}

// A missing setting is no error and leaves the caller's default in value. False means an entry
// that is not a number or not finite.
bool NumberSetting(const foundation::ValuePtr& settings, const char* key, double& value)
{
    if (settings == nullptr)
        return true;
    foundation::ValuePtr entry = settings->Find(key);
    if (entry == nullptr)
        return true;
    if (entry->GetKind() != foundation::Value::kInteger && entry->GetKind() != foundation::Value::kDouble)
        return false;
    value = entry->DoubleValue();
    return std::isfinite(value);
}

// The microphone's samples (mono) for a recording of count samples at rate.
std::vector<int16_t> MicrophoneSamples(size_t count, uint32_t rate)
{
    // Starts as silence, which stays for an empty or "silence" source and for a file that cannot
    // be used.
    std::vector<int16_t> samples(count, 0);
    const std::string& source = ui::GetDeviceSettings().microphone;
    if (source == "tone")
    {
        // A 440 Hz sine with a peak of 8192, a quarter of the 16-bit range; at 44100 Hz one wave
        // takes about 100 samples.
        for (size_t k = 0; k < count; ++k)
            samples[k] = int16_t(std::lround(8192 * std::sin(2 * M_PI * 440 * double(k) / rate)));
    }
    else if (!source.empty() && source != "silence")
    {
        std::vector<uint8_t> bytes;
        WavFormat format;
        // There is no resampling or mixing down: the file must be mono and at the recording's own
        // rate.
        std::vector<int16_t> recorded;
        std::string error;
        if (!orvex::platform::ReadRegularFile(source, bytes, kMaxSourceBytes) ||
            !ParseWav(bytes.data(), bytes.size(), format, recorded, &error) || format.channels != 1 ||
            format.sampleRate != rate)
            ui::SystemLog("The microphone's file %s gives no %u Hz mono samples: silence recorded\n", source.c_str(), rate);
        else if (!recorded.empty())
            for (size_t k = 0; k < count; ++k)
                samples[k] = recorded[k % recorded.size()];
    }
    return samples;
}
}

std::shared_ptr<AudioRecorder> AudioRecorder::Create(const std::string& url, const foundation::ValuePtr& settings,
                                                     std::string* error)
{
    const std::string path = FilePath(url);
    if (path.empty())
        return Fail(error, "not a file URL: " + url), nullptr;
    double rate = 44100, format = kAudioFormatLinearPCM, depth = 16, channels = 1;
    // Rates must be whole numbers, so 44100.5 is refused and the conversions to integers below
    // lose nothing.
    if (!NumberSetting(settings, kAudioSampleRateKey, rate) || !NumberSetting(settings, kAudioFormatIDKey, format) ||
        !NumberSetting(settings, kAudioLinearPCMBitDepthKey, depth) ||
        !NumberSetting(settings, kAudioNumberOfChannelsKey, channels) || format != kAudioFormatLinearPCM ||
        depth != 16 || (channels != 1 && channels != 2) || rate < 8000 || rate > 192000 || rate != std::floor(rate))
        return Fail(error, "settings this recorder cannot record"), nullptr;
    return std::shared_ptr<AudioRecorder>(new AudioRecorder(path, uint32_t(rate), uint16_t(channels)));
}

AudioRecorder::~AudioRecorder()
{
    // Released while recording or paused, it stops and keeps what it recorded.
    if (m_Started && !m_Stopped)
        Stop();
}

// Nothing is recorded yet, so Write makes a file with no samples, which shows early whether the
// path can be written. A failure is tried again at the next call; after a success the file is left
// alone until Stop.
bool AudioRecorder::PrepareToRecord()
{
    if (!m_Prepared)
        m_Prepared = Write();
    return m_Prepared;
}

// Also resumes after a pause: m_Recorded keeps the earlier spans and only the start of the new one
// is set.
bool AudioRecorder::Record()
{
    if (m_Recording || m_Stopped || !PrepareToRecord())
        return false;
    m_Recording = true;
    m_Started = true;
    m_ResumedAt = ui::RunLoop::Main().Now();
    return true;
}

void AudioRecorder::Pause()
{
    if (!m_Recording)
        return;
    // Spans of 2 s and 3 s with a pause between them add up to 5 s; the pause itself does not
    // count.
    m_Recorded += ui::RunLoop::Main().Now() - m_ResumedAt;
    m_Recording = false;
}

void AudioRecorder::Stop()
{
    if (m_Stopped || !m_Started)
        return;
    // Closes the running span first, because Write looks only at m_Recorded.
    Pause();
    m_Stopped = true;
    Write();
}

double AudioRecorder::GetCurrentTime() const
{
    return m_Recorded + (m_Recording ? ui::RunLoop::Main().Now() - m_ResumedAt : 0);
}

bool AudioRecorder::Write()
{
    // A WAVE file holds at most 4 GB of samples.
    const double most = double((std::numeric_limits<uint32_t>::max() - 36) / 2 / m_Channels);
    // 1.5 s at 44100 Hz makes 66150 frames. A negative time counts as zero, and longer recordings
    // are cut at the limit.
    const size_t frames = size_t(std::min(most, std::max(0.0, std::round(m_Recorded * m_Rate))));
    const std::vector<int16_t> mono = MicrophoneSamples(frames, m_Rate);
    std::vector<int16_t> interleaved;
    interleaved.reserve(frames * m_Channels);
    // Each channel gets the same mono sample: a, b becomes a, a, b, b in stereo.
    for (int16_t sample : mono)
        for (uint16_t c = 0; c < m_Channels; ++c)
            interleaved.push_back(sample);
    WavFormat format;
    format.channels = m_Channels;
    format.sampleRate = m_Rate;
    // Replaces the whole file each time, so the version from PrepareToRecord does not remain in
    // front of the samples.
    return ui::WriteFileAtomically(m_Path, MakeWav(format, interleaved.data(), interleaved.size()));
}
}

#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/FoundationValue.h"

// The microphone recorder stand-in: records 16-bit linear PCM for the time
// it records on the main run loop's clock (pauses excluded) into a WAVE file
// at a file URL. The microphone is the device settings' source: silence, a
// 440 Hz tone, or the samples of a 16-bit mono WAVE file of the recording's
// rate (repeated). The file is written whole when the recording stops, or
// when the recorder goes while it records or is paused. Main thread only.
namespace orvex::media
{
extern const char* const kAudioSampleRateKey;          // "AVSampleRateKey", a number
extern const char* const kAudioFormatIDKey;            // "AVFormatIDKey", the format's code
extern const char* const kAudioLinearPCMBitDepthKey;   // "AVLinearPCMBitDepthKey"
extern const char* const kAudioNumberOfChannelsKey;    // "AVNumberOfChannelsKey"
constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'

class AudioRecorder
{
public:
    // Null, with the reason, for a URL that is no file URL or settings this
    // recorder cannot record (linear PCM of 16 bits, 1 or 2 channels, 8 to
    // 192 kHz); absent keys take 44.1 kHz, 16 bits, mono.
    static std::shared_ptr<AudioRecorder> Create(const std::string& url, const foundation::ValuePtr& settings,
                                                 std::string* error);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    const std::string& GetPath() const { return m_Path; }
    void SetMeteringEnabled(bool enabled) { m_Metering = enabled; }
    bool IsMeteringEnabled() const { return m_Metering; }
    // Creates the file (empty of samples); false when it cannot be written.
    bool PrepareToRecord();
    // Starts or resumes; false when the file cannot be written.
    bool Record();
    void Pause();
    // Ends the recording and writes the file; a stopped recorder stays stopped.
    void Stop();
    bool IsRecording() const { return m_Recording; }
    // Seconds recorded so far.
    double GetCurrentTime() const;

private:
    AudioRecorder(std::string path, uint32_t rate, uint16_t channels) : m_Path(std::move(path)), m_Rate(rate), m_Channels(channels) {}
    bool Write();

    std::string m_Path;
    uint32_t m_Rate;
    uint16_t m_Channels;
    bool m_Metering = true;
    bool m_Prepared = false;
    bool m_Recording = false;
    bool m_Started = false;
    bool m_Stopped = false;
    double m_Recorded = 0;
    double m_ResumedAt = 0;
};
}

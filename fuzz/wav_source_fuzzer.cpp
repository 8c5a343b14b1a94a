#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Media/AudioRecorder.h"
#include "Platform/Media/WavFile.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/UIKit.h"
#include "fuzz/FuzzFiles.h"

// The microphone stand-in's WAVE file from bytes: parsed, then used as the
// device's microphone for a short recording on the fixed-step run loop,
// whose output must parse as 44.1 kHz 16-bit mono of the recorded length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "/tmp/wav_source_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    RemoveFuzzFolderAtExit(folder);
    orvex::media::WavFormat format;
    std::vector<int16_t> samples;
    std::string error;
    const bool parsed = orvex::media::ParseWav(data, size, format, samples, &error);
    if (parsed && (format.bitsPerSample != 16 || samples.size() > size / 2))
        __builtin_trap();

    const std::string source = folder + "/heard.wav";
    if (!orvex::ui::WriteFileAtomically(source, std::vector<uint8_t>(data, data + size)))
        return 0;
    orvex::ui::DeviceSettings settings;
    settings.microphone = source;
    orvex::ui::SetDeviceSettings(settings);
    orvex::ui::RunLoop::Main().SetFixedStep(true);
    std::shared_ptr<orvex::media::AudioRecorder> recorder =
        orvex::media::AudioRecorder::Create("file://" + folder + "/out.wav", nullptr, nullptr);
    if (recorder == nullptr || !recorder->Record())
        __builtin_trap();
    for (int k = 0; k < 6; ++k)
        orvex::ui::RunLoop::Main().RunOnce();
    recorder->Stop();
    std::vector<uint8_t> written;
    orvex::media::WavFormat out;
    std::vector<int16_t> recorded;
    FILE* file = std::fopen((folder + "/out.wav").c_str(), "rb");
    if (file == nullptr)
        __builtin_trap();
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        written.insert(written.end(), buffer, buffer + n);
    std::fclose(file);
    if (!orvex::media::ParseWav(written.data(), written.size(), out, recorded, &error) || out.sampleRate != 44100 ||
        out.channels != 1 || recorded.size() != size_t(recorder->GetCurrentTime() * 44100 + 0.5))
        __builtin_trap();
    return 0;
}

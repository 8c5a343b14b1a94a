/*
 * Renders a tracker module to interleaved stereo floats through libopenmpt. DecodeTracker loads
 * the module from memory and pulls blocks of up to 1024 frames until the song ends or the frame
 * limit is reached, while ModuleHandle destroys the module on return.
 */
#include <algorithm>

#include "Platform/FMOD/SoundData.h"

#include <libopenmpt/libopenmpt.h>

namespace FMOD::data
{
namespace
{
// At most ten minutes of a module are rendered: a song that loops for
// ever (or claims hours) stops there.
constexpr uint64_t kMaxTrackerFrames = 10ull * 60 * 48000;

struct ModuleHandle
{
    openmpt_module* module = nullptr;
    ~ModuleHandle()
    {
        if (module != nullptr)
            openmpt_module_destroy(module);
    }
};
}

Result DecodeTracker(const uint8_t* bytes, size_t size, int rate, DecodedSound& out)
{
    if (size == 0 || rate < 8000 || rate > 192000)
        return Result::kBad;
    int error = 0;
    ModuleHandle handle;
    handle.module = openmpt_module_create_from_memory2(bytes, size, &openmpt_log_func_silent, nullptr,
                                                       &openmpt_error_func_ignore, nullptr, &error, nullptr, nullptr);
    if (handle.module == nullptr)
        return Result::kBad;
    // A repeat count of 0 plays the song once.
    openmpt_module_set_repeat_count(handle.module, 0);
    out = DecodedSound();
    out.channels = 2;
    out.rate = rate;
    out.format = 5;
    // Counted in frames of two values, hence half of kMaxSampleValues: the smaller of 28800000 and
    // 33554432.
    const uint64_t limit = std::min<uint64_t>(kMaxTrackerFrames, kMaxSampleValues / 2);
    std::vector<float> block(2 * 1024);
    uint64_t frames = 0;
    while (frames < limit)
    {
        // The last request is shortened so that frames never passes limit.
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(1024, limit - frames));
        const size_t got = openmpt_module_read_interleaved_float_stereo(handle.module, rate, ask, block.data());
        if (got == 0)
            break;
        for (size_t i = 0; i < 2 * got; ++i)
        {
            const float v = block[i];
            // NaN fails v == v and becomes silence.
            out.samples.push_back(v == v ? std::clamp(v, -16.0f, 16.0f) : 0.0f);
        }
        frames += got;
    }
    return frames > 0 ? Result::kOk : Result::kBad;
}
}

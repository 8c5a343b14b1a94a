// Sound data downloading into a stream: the kit opens what has arrived and
// reads the rest as it comes, decoding the growing file again. The first
// byte sets the piece the download grows by each frame, the second the type
// the caller expects (none, MPEG or WAV); the rest is the file. Each frame
// the kit updates and mixes a block, which must stay finite.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/SoundKitFuzzing.h"

namespace
{
struct Download
{
    const uint8_t* bytes;
    size_t size;
    size_t received;
    size_t position;
};

FMOD::FMOD_RESULT Open(const char* name, int, unsigned int* fileSize, void** handle, void** userData)
{
    Download* download = reinterpret_cast<Download*>(const_cast<char*>(name));
    if (download->received == 0)
        return FMOD::FMOD_ERR_NOTREADY;
    *fileSize = static_cast<unsigned int>(download->size);
    *handle = download;
    *userData = download;
    return FMOD::FMOD_OK;
}
FMOD::FMOD_RESULT Close(void*, void*)
{
    return FMOD::FMOD_OK;
}
FMOD::FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void*)
{
    Download* download = static_cast<Download*>(handle);
    *bytesRead = 0;
    if (download->received < download->position)
        return FMOD::FMOD_ERR_NOTREADY;
    const size_t n = std::min<size_t>(download->received - download->position, size);
    std::memcpy(buffer, download->bytes + download->position, n);
    download->position += n;
    *bytesRead = static_cast<unsigned int>(n);
    return n < size ? FMOD::FMOD_ERR_FILE_EOF : FMOD::FMOD_OK;
}
FMOD::FMOD_RESULT Seek(void* handle, unsigned int position, void*)
{
    Download* download = static_cast<Download*>(handle);
    if (position > download->received)
        return FMOD::FMOD_ERR_FILE_COULDNOTSEEK;
    download->position = position;
    return FMOD::FMOD_OK;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int kTypes[] = {0, FMOD::FMOD_SOUND_TYPE_MPEG, FMOD::FMOD_SOUND_TYPE_WAV};
    Download download{data + 2, size - 2, 0, 0};
    // At most 64 frames to arrive whole.
    const size_t piece = std::max<size_t>(download.size / 64 + 1, static_cast<size_t>(data[0]) * 16 + 1);
    download.received = std::min(download.size, piece);

    FMOD::System* system = StartFuzzSoundKit();
    FMOD::FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.decodebuffersize = 16384;
    info.suggestedsoundtype = kTypes[data[1] % 3];
    info.useropen = &Open;
    info.userclose = &Close;
    info.userread = &Read;
    info.userseek = &Seek;
    FMOD::Sound* sound = nullptr;
    if (system->createSound(reinterpret_cast<const char*>(&download),
                            FMOD::FMOD_CREATESTREAM | FMOD::FMOD_SOFTWARE | FMOD::FMOD_LOOP_OFF, &info,
                            &sound) == FMOD::FMOD_OK)
    {
        FMOD::Channel* channel = nullptr;
        if (system->playSound(FMOD::FMOD_CHANNEL_FREE, sound, false, &channel) == FMOD::FMOD_OK)
            channel->setFrequency(96000.0f);
        while (download.received < download.size)
        {
            download.received = std::min(download.size, download.received + piece);
            system->update();
            MixFiniteBlocks(system, 1);
        }
        system->update();
        MixFiniteBlocks(system, 1);
        sound->release();
    }
    StopFuzzSoundKit(system);
    return 0;
}

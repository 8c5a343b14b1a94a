// Clips whose samples do not come from a bank: a web request's data read as
// it downloads, a movie's decoded audio queued by its decoder, and samples a
// script's reader callback makes. Their kit callbacks run on the kit's
// threads (and on the main thread while the kit opens a sample).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/AudioWebRequests.h"
#include "Runtime/Audio/ScriptBufferPool.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Utilities/Word.h"

using namespace FMOD;

// One lock serves the audio queues of all clips, since the static is built once, on the first
// call. It is recursive, so a thread that holds it may take it again.
std::recursive_mutex& GetAudioQueueMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace
{
const AudioWebRequestCalls* g_WebRequestCalls = nullptr;
}

void SetAudioWebRequestCalls(const AudioWebRequestCalls* calls)
{
    // Only the pointer is kept, so the table must outlive its use. Close, Read, Seek and
    // ReleaseWebStream call through it without a null test: it has to stay set while a kit file is
    // open or a clip holds a request.
    g_WebRequestCalls = calls;
}

const AudioWebRequestCalls* GetAudioWebRequestCalls()
{
    return g_WebRequestCalls;
}

// ---- the web request as a file

namespace
{
// One opened sound's view of the request.
struct WWWStreamFile
{
    WWW* request;
    uint32_t position;
    // The size told to the kit at open. It is not updated as more data arrives, and Seek refuses
    // positions beyond it.
    uint32_t estimatedSize;
};

// Brackets the request's data for one access.
class PartialDataAccess
{
public:
    PartialDataAccess(const AudioWebRequestCalls& calls, WWW* request) : m_Calls(calls), m_Request(request)
    {
        // Begin and end are paired by this object's lifetime, so an early return in Open, Read or
        // Seek still ends the access. A copy would end it twice, hence the deleted copying.
        m_Calls.beginPartialDataAccess(m_Request);
    }
    ~PartialDataAccess() { m_Calls.endPartialDataAccess(m_Request); }
    PartialDataAccess(const PartialDataAccess&) = delete;
    PartialDataAccess& operator=(const PartialDataAccess&) = delete;

    uint32_t Received() const
    {
        // Missing data and a zero or negative size all count as nothing received, so the cast
        // cannot turn a negative size into a huge one.
        const int size = m_Calls.partialData(m_Request) != nullptr ? m_Calls.partialDataSize(m_Request) : 0;
        return size > 0 ? static_cast<uint32_t>(size) : 0u;
    }
    const uint8_t* Data() const { return m_Calls.partialData(m_Request); }

private:
    const AudioWebRequestCalls& m_Calls;
    WWW* m_Request;
};
}

namespace WWWStream
{
FMOD_RESULT Open(const char* name, int, unsigned int* fileSize, void** handle, void** userData)
{
    const AudioWebRequestCalls* calls = g_WebRequestCalls;
    if (name == nullptr || fileSize == nullptr || handle == nullptr || userData == nullptr || calls == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The name is not text: CreateFMODSoundFromWWW passes the request's address as the kit's file
    // name, and it is cast back here.
    WWW* request = reinterpret_cast<WWW*>(const_cast<char*>(name));
    PartialDataAccess access(*calls, request);
    const uint32_t received = access.Received();
    // Refused before anything is allocated or retained, so a failed open leaves nothing for Close
    // to undo.
    if (received == 0)
        return FMOD_ERR_NOTREADY;
    // The whole size from the share received so far, in 64 bits; an unknown
    // length (progress 0) gives what arrived, and nothing wraps.
    const float progress = calls->progress(request);
    uint64_t estimate = received;
    if (std::isfinite(progress) && progress > 0.0f)
    {
        // 25000 bytes at progress 0.25 give 100000. 5000000 bytes at progress 0.001 would give
        // about 5000000000, which does not fit 32 bits and is held at 4294967295. The maximum
        // keeps a progress above 1 from reporting less than has already arrived.
        const double whole = static_cast<double>(received) / static_cast<double>(progress);
        estimate = whole >= 4294967295.0 ? 0xffffffffull : std::max<uint64_t>(received, static_cast<uint64_t>(whole));
    }
    WWWStreamFile* file =
        new (NewWithLabel(sizeof(WWWStreamFile), kMemAudio, true, alignof(WWWStreamFile), "", __LINE__))
            WWWStreamFile{request, 0, static_cast<uint32_t>(estimate)};
    // The kit may read after the clip let go of the request (a sound is
    // released a frame later): the file holds a reference of its own.
    calls->retain(request);
    *fileSize = file->estimatedSize;
    *handle = request;
    *userData = file;
    return FMOD_OK;
}

FMOD_RESULT Close(void* handle, void* userData)
{
    if (handle == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    WWWStreamFile* file = static_cast<WWWStreamFile*>(userData);
    if (file != nullptr)
    {
        // Copied out first, since the file that names the request is destroyed before the
        // reference is dropped.
        WWW* request = file->request;
        DestroyWithLabel(file, kMemAudio);
        g_WebRequestCalls->release(request);
    }
    return FMOD_OK;
}

// Copies what has arrived without waiting for more. With 1500 bytes received, position 1000 and
// 1024 asked for, 500 bytes are copied, the position becomes 1500 and the result is end of file. A
// short read reports this even while the download is still running.
FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void* userData)
{
    WWWStreamFile* file = static_cast<WWWStreamFile*>(userData);
    if (handle == nullptr || file == nullptr || bytesRead == nullptr || (buffer == nullptr && size != 0))
        return FMOD_ERR_INVALID_PARAM;
    *bytesRead = 0;
    PartialDataAccess access(*g_WebRequestCalls, file->request);
    const uint32_t received = access.Received();
    // Tested before the unsigned subtraction below, which would wrap if the data were shorter than
    // the position.
    if (received < file->position)
        return FMOD_ERR_NOTREADY;
    const uint32_t n = std::min<uint32_t>(received - file->position, size);
    if (n != 0)
        std::memcpy(buffer, access.Data() + file->position, n);
    *bytesRead = n;
    file->position += n;
    return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT Seek(void* handle, unsigned int position, void* userData)
{
    WWWStreamFile* file = static_cast<WWWStreamFile*>(userData);
    if (handle == nullptr || file == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    PartialDataAccess access(*g_WebRequestCalls, file->request);
    // A seek ahead of the download fails at once and leaves the position where it was. Seeking
    // exactly to the end of the received data is allowed.
    if (position > access.Received() || position > file->estimatedSize)
        return FMOD_ERR_FILE_COULDNOTSEEK;
    file->position = position;
    return FMOD_OK;
}
}

// ---- the manager's kit sounds

FMOD::Sound* AudioManager::CreateFMODSoundFromWWW(WWW* webStream, int type, int format, int frequency, int channels,
                                                  bool stream, bool compressed)
{
    if (m_FMODSystem == nullptr || webStream == nullptr)
        return nullptr;
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(FMOD_CREATESOUNDEXINFO);
    info.decodebuffersize = 16384;
    info.suggestedsoundtype = type;
    info.defaultfrequency = frequency;
    info.format = static_cast<FMOD_SOUND_FORMAT>(format);
    info.numchannels = channels;
    info.useropen = &WWWStream::Open;
    info.userclose = &WWWStream::Close;
    info.userread = &WWWStream::Read;
    info.userseek = &WWWStream::Seek;
    info.userdata = webStream;
    // MPEG data is searched for a valid frame. Other types skip the tag checks and the extra seeks
    // these cost; a seek beyond the received bytes would fail.
    FMOD_MODE mode = (type == FMOD_SOUND_TYPE_MPEG ? FMOD_MPEGSEARCH : FMOD_IGNORETAGS) | FMOD_SOFTWARE | FMOD_3D |
                     FMOD_LOOP_NORMAL;
    if (stream)
        mode |= FMOD_CREATESTREAM;
    else if (compressed)
        mode |= FMOD_CREATECOMPRESSEDSAMPLE | FMOD_CREATESAMPLE;
    else
        mode |= FMOD_CREATESAMPLE;
    // Raw data has no header, so the kit relies on the format, rate and channel count given above.
    if (type == FMOD_SOUND_TYPE_RAW)
        mode |= FMOD_OPENRAW;
    return CreateFeedSound(reinterpret_cast<const char*>(webStream), mode, info);
}

FMOD::Sound* AudioManager::CreateFMODSoundFromMovie(AudioClip* clip)
{
    if (m_FMODSystem == nullptr || clip == nullptr)
        return nullptr;
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(FMOD_CREATESOUNDEXINFO);
    info.length = 0xffffffffu;
    info.decodebuffersize = 4096;
    // These three fix what QueueAudioData must be given, as nothing here converts the queued
    // bytes: 16-bit mono at 22050 Hz, so one second is 22050 * 2 = 44100 bytes.
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.defaultfrequency = 22050;
    info.numchannels = 1;
    info.pcmreadcallback = &AudioClip::pcmread;
    info.userdata = clip;
    return CreateFeedSound(clip->GetName(), 0x20004D2, info);
}

// Both callers have checked m_FMODSystem, which is used here without a test. On failure the kit's
// error is kept in the manager and null is returned; a success leaves the last error as it was.
FMOD::Sound* AudioManager::CreateFeedSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO& info)
{
    FMOD::Sound* sound = nullptr;
    const FMOD_RESULT r = m_FMODSystem->createSound(name, mode, &info, &sound);
    if (r != FMOD_OK)
    {
        m_LastErrorString = FMOD_ErrorString(r);
        m_LastFMODErrorResult = r;
        return nullptr;
    }
    // Played once unless a source loops it.
    FMOD_CHECKED(sound->setMode(FMOD_LOOP_OFF));
    return sound;
}

// Makes the pool on the first call. Test and creation are not under a lock, so that call belongs
// on the main thread; the kit callbacks use FindScriptBufferPool and cope with null.
ScriptBufferPool& AudioManager::GetScriptBufferPool()
{
    if (m_ScriptBufferPool == nullptr)
    {
        // A filter's block: the kit's block length times the channels its
        // effects are handed (its output's).
        unsigned int blockLength = 0;
        int channels = 0;
        if (m_FMODSystem != nullptr && !m_DisableAudio)
        {
            FMOD_CHECKED(m_FMODSystem->getDSPBufferSize(&blockLength, nullptr));
            FMOD_CHECKED(m_FMODSystem->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr));
        }
        // A block of 1024 frames with 2 channels gives 2048 floats. The product is taken in 64
        // bits and capped at 1048576 before it is narrowed; without a kit it is 0.
        const int filterLength = static_cast<int>(std::min<uint64_t>(
            static_cast<uint64_t>(blockLength) * static_cast<uint64_t>(std::max(channels, 0)), 1u << 20));
        ScriptBufferPool* pool = ORVEX_NEW(ScriptBufferPool, kMemAudio)(m_DisableAudio, filterLength);
        // Stored with release order once the pool is built, so a thread that loads the pointer
        // with acquire order sees it complete.
        m_ScriptBufferPool.store(pool, std::memory_order_release);
    }
    return *m_ScriptBufferPool;
}

// ---- clips

AudioClipExtra& AudioClip::GetOrCreateExtra()
{
    if (m_Extra == nullptr)
        m_Extra = ORVEX_NEW(AudioClipExtra, kMemAudio)();
    return *m_Extra;
}

// The refusals all come before a stream field is set, so a rejected request leaves the earlier one
// attached. Without a call table the request is passed over and only the movie is taken.
bool AudioClip::InitWithWebStream(WWW* webStream, void* movie, bool stream, bool compressed, int audioType)
{
    AudioClipExtra& extra = GetOrCreateExtra();
    const AudioWebRequestCalls* calls = g_WebRequestCalls;
    if (webStream != nullptr && calls != nullptr)
    {
        const std::string url = calls->url(webStream);
        std::string extension;
        const size_t dot = url.rfind('.');
        const size_t slash = url.rfind('/');
        // The dot counts only in the last path segment. In "a.b/clip" the dot at 1 lies before the
        // slash at 3, so the extension stays empty; "a.b/clip.WAV" gives "wav".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            extension = ToLowerASCII(url.substr(dot + 1));
        if (audioType == 0)
            audioType = GetAudioTypeFromExtension(extension.c_str());
        if (audioType == 0)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "Unable to determine the audio type from the URL (%s) . Please specify the type.",
                             url.c_str());
            return false;
        }
        if (stream && (audioType == FMOD_SOUND_TYPE_IT || audioType == FMOD_SOUND_TYPE_MOD ||
                       audioType == FMOD_SOUND_TYPE_S3M || audioType == FMOD_SOUND_TYPE_XM))
        {
            LogMessage("Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded "
                       "before they can play.",
                       0, "", __LINE__, kLogModeError, GetInstanceID());
            return false;
        }
        if (audioType == FMOD_SOUND_TYPE_OGGVORBIS)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "Streaming of '%s' on this platform is not supported", extension.c_str());
            return false;
        }
        // The new request is retained before the old one is released. If both are the same, its
        // count cannot reach zero in between, and the link to the clip, cleared first, is set
        // again below.
        calls->retain(webStream);
        if (extra.webStream != nullptr)
        {
            calls->setStreamingAudioClip(extra.webStream, nullptr);
            calls->release(extra.webStream);
        }
        extra.webStream = webStream;
        calls->setStreamingAudioClip(webStream, this);
        extra.audioType = audioType;
        extra.needsWebOrMovie = true;
        extra.stream = stream;
        extra.compressed = compressed;
        {
            std::lock_guard<std::recursive_mutex> queue(GetAudioQueueMutex());
            extra.queue.reserve(65536);
        }
        ReloadSound();
    }
    extra.movie = movie;
    if (movie != nullptr)
    {
        extra.needsWebOrMovie = true;
        ReloadSound();
    }
    return true;
}

bool AudioClip::InitWithScriptCallbacks(int channels, int frequency, int lengthFrames, bool stream)
{
    // The size in bytes must fit the kit's 32-bit length: 2 channels of 44100 frames take 352800,
    // and 8 channels allow at most 134217727 frames. CreateSound narrows the same product and
    // relies on this test.
    if (channels < 1 || channels > 8 || frequency < 1 || lengthFrames < 1 ||
        static_cast<uint64_t>(lengthFrames) * static_cast<uint64_t>(channels) * 4 > 0xffffffffull)
        return false;
    AudioClipExtra& extra = GetOrCreateExtra();
    m_Channels = channels;
    m_Frequency = frequency;
    m_Length = static_cast<float>(lengthFrames) / static_cast<float>(frequency);
    extra.scriptFed = 1;
    extra.lengthFrames = lengthFrames;
    extra.stream = stream;
    extra.audioType = FMOD_SOUND_TYPE_USER;
    extra.format = FMOD_SOUND_FORMAT_PCMFLOAT;
    // The managed side is reached from the kit's threads: its object, its
    // two methods and the lent arrays are all made here, on the main thread.
    ScriptingObjectPtr wrapper = GetScriptingWrapper(this);
    // Looked up once and kept, so the callbacks do no search by name. They accept a null method:
    // the read gives silence and a position change is ignored.
    extra.readMethod = ScriptingInvocation(wrapper, "InvokePCMReaderCallback_Internal").GetMethod();
    extra.setPositionMethod = ScriptingInvocation(wrapper, "InvokePCMSetPositionCallback_Internal").GetMethod();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->GetScriptBufferPool();
    return ReloadSound();
}

// Picks the source by how the clip was set up: a web request, then a movie, then a script's
// callback, and LoadSound otherwise. A clip with the web or movie flag set does not reach the
// script branch.
SoundHandle AudioClip::CreateSound()
{
    if (IsAudioDisabledForClips())
        return SoundHandle();
    AudioManager& manager = GetAudioManager();
    SoundManager* sounds = manager.GetSoundManager();
    if (m_Extra != nullptr && m_Extra->needsWebOrMovie)
    {
        FMOD::Sound* sound = nullptr;
        if (m_Extra->webStream != nullptr)
        {
            // A sound that is not streamed needs the whole download, so an empty handle is
            // returned until progress is exactly 1, and the sound has to be asked for again.
            if (!m_Extra->stream && g_WebRequestCalls->progress(m_Extra->webStream) != 1.0f)
                return SoundHandle();
            sound = manager.CreateFMODSoundFromWWW(m_Extra->webStream, m_Extra->audioType, m_Extra->format, m_Frequency,
                                                   m_Channels, m_Extra->stream, m_Extra->compressed);
        }
        else if (m_Extra->movie != nullptr)
            sound = manager.CreateFMODSoundFromMovie(this);
        else
            return m_Sound;
        return sounds != nullptr ? sounds->GetHandleFromFMODSound(sound, 0, this) : SoundHandle();
    }
    if (m_Extra != nullptr && m_Extra->scriptFed != 0)
    {
        if (sounds == nullptr)
            return SoundHandle();
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof(FMOD_CREATESOUNDEXINFO);
        info.suggestedsoundtype = m_Extra->audioType;
        info.format = static_cast<FMOD_SOUND_FORMAT>(m_Extra->format);
        info.defaultfrequency = m_Frequency;
        info.numchannels = m_Channels;
        info.length = static_cast<unsigned int>(static_cast<uint64_t>(m_Channels) *
                                                static_cast<uint64_t>(m_Extra->lengthFrames) * 4);
        info.pcmreadcallback = &AudioClip::ScriptPCMReadCallback;
        info.pcmsetposcallback = &AudioClip::ScriptPCMSetPositionCallback;
        const FMOD_MODE mode = m_Extra->stream ? 0x4D2 : 0x552;
        CheckFMODResult(sounds->createSound(GetName(), mode, &info, m_Sound, 0, this), __FILE__, __LINE__,
                        "GetSoundManager()->createSound(GetName(), mode, &exinfo, m_Sound, 0, this)", GetInstanceID());
        return m_Sound;
    }
    LoadSound();
    return m_Sound;
}

void AudioClip::QueueAudioData(const void* bytes, size_t count)
{
    if (bytes == nullptr || count == 0)
        return;
    AudioClipExtra& extra = GetOrCreateExtra();
    std::lock_guard<std::recursive_mutex> queue(GetAudioQueueMutex());
    const uint8_t* begin = static_cast<const uint8_t*>(bytes);
    extra.queue.insert(extra.queue.end(), begin, begin + count);
}

// Takes exactly n bytes from the front of the queue or none. With 3000 bytes queued, a request for
// 4096 returns false and leaves them there; with 5000 it succeeds and 904 remain.
bool AudioClip::GetQueuedAudioData(void** destination, unsigned int n)
{
    if (IsAudioDisabledForClips())
        return false;
    if (m_Extra == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "Trying to call %s on non-legacy AudioClip!",
                         "bool AudioClip::GetQueuedAudioData(void **, unsigned int)");
        return false;
    }
    if (destination == nullptr || (*destination == nullptr && n != 0))
        return false;
    std::lock_guard<std::recursive_mutex> queue(GetAudioQueueMutex());
    std::vector<uint8_t>& bytes = m_Extra->queue;
    if (bytes.size() < n)
        return false;
    std::memcpy(*destination, bytes.data(), n);
    bytes.erase(bytes.begin(), bytes.begin() + n);
    return true;
}

FMOD_RESULT AudioClip::pcmread(FMOD_SOUND* sound, void* data, unsigned int length)
{
    void* userData = nullptr;
    if (sound == nullptr || sound->getUserData(&userData) != FMOD_OK || userData == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    AudioClip* clip = static_cast<AudioClip*>(userData);
    if (clip->m_Extra == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, clip->GetInstanceID(),
                         "Trying to call %s on non-legacy AudioClip!",
                         "static FMOD_RESULT AudioClip::pcmread(FMOD_SOUND *, void *, unsigned int)");
        return FMOD_ERR_FILE_NOTFOUND;
    }
    return clip->GetQueuedAudioData(&data, length) ? FMOD_OK : FMOD_ERR_NOTREADY;
}

namespace
{
// The clip a script-fed sound was opened for, from its handle instance.
AudioClip* ScriptFedClip(FMOD_SOUND* sound)
{
    void* userData = nullptr;
    if (sound == nullptr || sound->getUserData(&userData) != FMOD_OK || userData == nullptr)
        return nullptr;
    SoundHandleInstance* instance = static_cast<SoundUserDataGeneric*>(userData)->Get<SoundHandleInstance>();
    if (instance == nullptr)
        return nullptr;
    // The instance knows its clip by the base type; one that is not an AudioClip becomes null,
    // which both callbacks answer with an error.
    return dynamic_cast<AudioClip*>(const_cast<SoundClipInfo*>(instance->GetClip()));
}
}

// Lends the pool's array to the script's read method, then copies the result to the kit. Without a
// pool, array, object or method the block is filled with zeros and the sound goes on.
FMOD_RESULT AudioClip::ScriptPCMReadCallback(FMOD_SOUND* sound, void* data, unsigned int length)
{
    AudioClip* clip = ScriptFedClip(sound);
    if (clip == nullptr)
        return FMOD_ERR_FILE_EOF;
    if (clip->m_Extra == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, clip->GetInstanceID(),
                         "Trying to call %s on non-legacy AudioClip!",
                         "static FMOD_RESULT AudioClip::ScriptPCMReadCallback(FMOD_SOUND *, void *, unsigned int)");
        return FMOD_ERR_FILE_EOF;
    }
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || data == nullptr)
        return FMOD_OK;
    ScriptBufferPool* made = manager->FindScriptBufferPool();
    if (made == nullptr)
    {
        std::memset(data, 0, length);
        return FMOD_OK;
    }
    // Attached before managed objects are touched. Declared before the lock, it is destroyed after
    // it, so the mutex is released while the thread is still attached.
    ScopedThreadAttach attach;
    ScriptBufferPool& pool = *made;
    const unsigned int floats = length / 4;
    const size_t copied = static_cast<size_t>(floats) * 4;
    // Kept until the samples are copied out: letting go right after the call would allow another
    // clip's read to overwrite the lent array.
    MutexLock held(pool.GetClipMutex());
    ScriptingArrayPtr buffer = pool.GetClipBuffer(static_cast<int>(floats));
    ScriptingObjectPtr wrapper = clip->GetCachedScriptingObject();
    if (buffer == nullptr || wrapper == nullptr || clip->m_Extra->readMethod == nullptr)
    {
        std::memset(data, 0, length);
        return FMOD_OK;
    }
    ScriptingInvocation invocation(clip->m_Extra->readMethod);
    invocation.SetObject(wrapper);
    invocation.SetObjectInstanceID(clip->GetInstanceID());
    invocation.AddArray(buffer);
    invocation.Invoke();
    if (invocation.HasException())
        return FMOD_OK;
    // Whole floats from the array, never past it; a partial float is silence.
    const size_t available = static_cast<size_t>(ScriptingArrayLength(buffer)) * 4;
    // If 4096 bytes are wanted and the array holds 1000 floats, 4000 bytes are copied and 96 are
    // zeroed.
    const size_t take = std::min(copied, available);
    std::memcpy(data, ScriptingArrayElementAddress(buffer, 0, sizeof(float)), take);
    std::memset(static_cast<uint8_t*>(data) + take, 0, length - take);
    return FMOD_OK;
}

// Passes the kit's new position to the script. No lent array is involved, so the clip mutex is not
// taken. Without a method the move still succeeds.
FMOD_RESULT AudioClip::ScriptPCMSetPositionCallback(FMOD_SOUND* sound, int, unsigned int position, FMOD_TIMEUNIT)
{
    AudioClip* clip = ScriptFedClip(sound);
    if (clip == nullptr)
        return FMOD_ERR_FILE_COULDNOTSEEK;
    if (clip->m_Extra == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, clip->GetInstanceID(),
                         "Trying to call %s on non-legacy AudioClip!",
                         "static FMOD_RESULT AudioClip::ScriptPCMSetPositionCallback(FMOD_SOUND *, int, unsigned int, "
                         "FMOD_TIMEUNIT)");
        return FMOD_ERR_FILE_COULDNOTSEEK;
    }
    ScopedThreadAttach attach;
    ScriptingObjectPtr wrapper = clip->GetCachedScriptingObject();
    if (wrapper == nullptr || clip->m_Extra->setPositionMethod == nullptr)
        return FMOD_OK;
    ScriptingInvocation invocation(clip->m_Extra->setPositionMethod);
    invocation.SetObject(wrapper);
    invocation.SetObjectInstanceID(clip->GetInstanceID());
    invocation.AddInt(static_cast<int32_t>(position));
    invocation.Invoke();
    return FMOD_OK;
}

// Drops the clip's reference; a second call does nothing. Open kit files hold their own and can go
// on reading. The web or movie flag stays set, so CreateSound then uses the movie, or returns the
// sound the clip already has.
void AudioClip::ReleaseWebStream()
{
    if (m_Extra == nullptr || m_Extra->webStream == nullptr)
        return;
    // Only web requests' own code gives a clip one, so their calls are here.
    g_WebRequestCalls->setStreamingAudioClip(m_Extra->webStream, nullptr);
    // Comes after the link to this clip is cleared, since this may be the last reference to the
    // request.
    g_WebRequestCalls->release(m_Extra->webStream);
    m_Extra->webStream = nullptr;
}

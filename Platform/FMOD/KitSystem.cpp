/*
 * Runs the sound system from creation to release: bytes are read and decoded into PCM, channels
 * are started on the resulting sounds, and a graph of DSP units leads from channels through groups
 * to one output unit. A system is made with System_Create, configured, started with init, driven
 * by regular calls to update, stopped with close and freed with release. Two threads work beside
 * the caller: one loads non-blocking sounds from a queue, the other mixes stereo blocks in real
 * time, unless the device configuration asks for manual mixing through MixBlocks. They meet the
 * caller at the system lock, and a second, smaller lock covers the load queue and the stop flag.
 * End callbacks run with the system lock released, so that they can call back into the system.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Platform/FMOD/KitInternal.h"

namespace FMOD
{
namespace
{
// Guards the process-wide configuration below. System_Create copies it into each new system, so a
// later SetDeviceConfig changes only systems created afterwards.
std::mutex g_DeviceConfigLock;
Headless::DeviceConfig g_DeviceConfig;

// Indexed directly by the result code in FMOD_ErrorString, so the order of the entries is part of
// the contract: a text added or removed in the middle shifts the message of each code after it.
// The assertion below catches a wrong count, but not a wrong order.
const char* const kErrorTexts[] = {
    "No errors.",
    "Tried to call lock a second time before unlock was called.",
    "Tried to call a function on a data type that does not allow this type of functionality.",
    "Error trying to initialize the CD drive.",
    "The CD drive is in use by another application.",
    "The CD drive has no disc in it.",
    "A read error occurred on the CD drive.",
    "Tried to create a sound with 3D flags on a 2D only channel.",
    "Tried to play a 3D-only channel without setting its 3D attributes.",
    "Unused.",
    "No free channel to play on.",
    "The channel is busy or stolen.",
    "A DSP connection error occurred.",
    "A DSP unit is already in use elsewhere.",
    "A DSP error occurred in the mixing graph.",
    "A DSP has been inserted in an invalid position.",
    "A DSP parameter is out of range.",
    "A DSP callback gave an error.",
    "A DSP type is not supported.",
    "The file is damaged or could not be read.",
    "The file could not be seeked.",
    "A media on the file system was removed.",
    "End of file reached before the data was complete.",
    "File not found.",
    "Unsupported file or sound format (unique).",
    "Unsupported file or sound format.",
    "A header version is not supported.",
    "Unused.",
    "The HTTP server refused access.",
    "The HTTP server needs authentication.",
    "The HTTP proxy needs authentication.",
    "An HTTP server error occurred.",
    "The HTTP request timed out.",
    "An internal sound-system error occurred.",
    "A value is not a finite number.",
    "The operation is not allowed during this callback.",
    "An invalid object handle was used.",
    "An invalid parameter was passed to this function.",
    "An invalid seek position was passed.",
    "An invalid speaker was passed.",
    "An invalid sync point was used.",
    "The vector is not of unit length or not perpendicular.",
    "Maximum channels reached.",
    "Not enough memory or resources.",
    "The memory pool was given too late.",
    "A sound group was not found.",
    "The system is initialised: this cannot change now.",
    "A network error occurred.",
    "Not connected to a network.",
    "A network operation would block.",
    "Tried to connect to a non-networked resource.",
    "A network socket error occurred.",
    "A network URL is not valid.",
    "A non-blocking operation is not finished.",
    "The sound or stream is not ready yet.",
    "The output could not be allocated.",
    "The output could not be created.",
    "The output driver could not be used.",
    "The output format is not supported.",
    "The output buffer could not be made.",
    "The output could not be initialised.",
    "The output is not available.",
    "The output device is in use.",
    "The output driver answered an error.",
    "The plug-in could not be loaded.",
    "A plug-in resource is missing.",
    "A plug-in version does not match.",
    "Unused.",
    "Unused.",
    "Unused.",
    "Unused.",
    "The reverb instance is not valid.",
    "The subsound is already used elsewhere.",
    "The subsound is not allocated.",
    "A subsound operation was given a parent.",
    "A tag was not found.",
    "Too many channels for the format.",
    "Unused.",
    "Unused.",
    "Unused.",
    "An operation is not supported.",
    "Unused.",
    "The system is not initialised yet.",
    "Unused.",
    "Unused.",
    "The version does not match.",
    "An event error occurred.",
    "Unused.",
    "Unused.",
    "Unused.",
    "The system is not initialised.",
    "Unused.",
    "Unused.",
    "Unused.",
    "Unused.",
    "Unused.",
};
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == FMOD_RESULT_COUNT);

// Set as a pair by Memory_Initialize: both are null or neither is.
FMOD_MEMORY_ALLOCCALLBACK g_Alloc = nullptr;
FMOD_MEMORY_FREECALLBACK g_Free = nullptr;

// Provides the storage of the system object; sounds, units, groups and channels use plain new. The
// callback takes its size as an unsigned int, hence the range test before the cast. The fallback
// uses the nothrow form, so that failure arrives as null and System_Create can answer
// FMOD_ERR_MEMORY instead of letting an exception out.
void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type)
{
    if (g_Alloc != nullptr && size <= 0xffffffffu)
        return g_Alloc(static_cast<unsigned int>(size), type, "kit");
    return ::operator new(size, std::nothrow);
}
// The way to free is chosen by the callbacks set now, not by those in force when the block was
// taken. The callbacks must therefore stay the same from System_Create until that system's
// release.
void KitFree(void* p, FMOD_MEMORY_TYPE type)
{
    if (p == nullptr)
        return;
    if (g_Free != nullptr)
        g_Free(p, type, "kit");
    else
        ::operator delete(p);
}

// The unit is owned by system->dsps from here on and must be freed through DestroyUnit, which also
// takes it out of that list. Setting state.instance lets code that is handed only the state find
// its way back to the unit.
DSPImpl* NewUnit(SystemImpl* system, DSPKind kind, const char* name)
{
    DSPImpl* unit = new DSPImpl();
    unit->system = system;
    unit->kind = kind;
    std::snprintf(unit->description.name, sizeof unit->description.name, "%s", name);
    unit->state.instance = unit;
    system->dsps.push_back(unit);
    return unit;
}

// Sound flows from input to output. The one connection object is listed at both ends, in the
// inputs of the receiving unit and the outputs of the feeding one, so the graph can be walked
// either way; both entries must be removed together, which is what Disconnect does.
void Connect(DSPImpl* output, DSPImpl* input, DSPConnectionImpl** made = nullptr)
{
    DSPConnectionImpl* c = new DSPConnectionImpl();
    c->input = input;
    c->output = output;
    output->inputs.push_back(c);
    input->outputs.push_back(c);
    if (made != nullptr)
        *made = c;
}

// Removes the connection from both ends before deleting it, so neither unit keeps a dangling
// pointer. Because the lists shrink, callers that cut several links take the last one until the
// list is empty instead of iterating over it.
void Disconnect(DSPConnectionImpl* c)
{
    auto& in = c->output->inputs;
    in.erase(std::remove(in.begin(), in.end(), c), in.end());
    auto& out = c->input->outputs;
    out.erase(std::remove(out.begin(), out.end(), c), out.end());
    delete c;
}

// A group is a pair of units: channels and child groups feed mix, mix feeds head, and head is what
// gets connected to the parent's mix (or, for the master, to the output unit). The caller makes
// that last connection. A null name becomes an empty one.
ChannelGroupImpl* NewGroup(SystemImpl* system, const char* name)
{
    ChannelGroupImpl* g = new ChannelGroupImpl();
    g->system = system;
    g->name = name != nullptr ? name : "";
    g->head = NewUnit(system, DSPKind::kGroupHead, "ChannelGroup");
    g->mix = NewUnit(system, DSPKind::kGroupMix, "ChannelGroup target");
    g->head->group = g;
    g->mix->group = g;
    Connect(g->head, g->mix);
    system->groups.push_back(g);
    return g;
}

// Cuts the links first, since the neighbouring units still point at them, then drops the unit from
// the system's list and frees it. The description's release callback is not called here: a caller
// whose unit was created successfully has to run it beforehand, as close does for the reverb unit.
void DestroyUnit(SystemImpl* system, DSPImpl* unit)
{
    while (!unit->inputs.empty())
        Disconnect(unit->inputs.back());
    while (!unit->outputs.empty())
        Disconnect(unit->outputs.back());
    system->dsps.erase(std::remove(system->dsps.begin(), system->dsps.end(), unit), system->dsps.end());
    delete unit;
}

// Builds a unit from a description and gives each parameter its default value before the create
// callback runs, so the callback already finds a complete unit. Expects numparameters to be
// non-negative and paramdesc to be usable for that many entries; createDSP checks this for
// descriptions from outside.
DSPImpl* NewEffectUnit(SystemImpl* system, const FMOD_DSP_DESCRIPTION& description, FMOD_RESULT* result)
{
    DSPImpl* unit = NewUnit(system, DSPKind::kEffect, "");
    unit->description = description;
    // The copied name may fill the whole array without a terminator, so the last byte is forced to
    // zero.
    unit->description.name[sizeof unit->description.name - 1] = 0;
    unit->userData = description.userdata;
    unit->parameters.resize(static_cast<size_t>(description.numparameters));
    for (int i = 0; i < description.numparameters; ++i)
        unit->parameters[static_cast<size_t>(i)] = description.paramdesc[i].defaultval;
    if (description.create != nullptr)
    {
        const FMOD_RESULT r = description.create(&unit->state);
        if (r != FMOD_OK)
        {
            // A unit whose create callback failed is taken apart without calling release, and the
            // callback's own error goes back to the caller through result. A null result pointer
            // means the caller only cares about the null return, as init does.
            DestroyUnit(system, unit);
            if (result != nullptr)
                *result = r;
            return nullptr;
        }
    }
    return unit;
}

// Frees a sound's samples and every sub-sound; lock held.
void DestroySound(SystemImpl* system, SoundImpl* sound)
{
    // Sub-sounds are owned by their parent's list and DecodeInto does not enter them in
    // system->sounds, so for them the erase below finds nothing. The parent's list is not changed
    // during the loop; it goes away with the parent.
    for (SoundImpl* sub : sound->subSounds)
        DestroySound(system, sub);
    // A stream whose file was still arriving holds an open handle, which has to be closed here
    // because GrowStream will not run for it again.
    if (sound->growing != nullptr && sound->growing->close != nullptr)
        sound->growing->close(sound->growing->handle, sound->growing->userData);
    system->sounds.erase(std::remove(system->sounds.begin(), system->sounds.end(), sound), system->sounds.end());
    delete sound;
}

void StopAndCallBack(SystemImpl* system, std::unique_lock<KitMutex>& held, ChannelImpl* c);

struct FileData
{
    std::vector<uint8_t> bytes;
};

// Reads what a sound is made from: memory, or a file through the caller's
// file callbacks (or the C library), from an offset and for a length when
// the extended info gives them.
// With `growing`, a file that ends before the size it reported at open is
// still arriving: it is left open there for the caller to read on.
FMOD_RESULT ReadSource(SystemImpl* system, const char* name, bool fromMemory, const FMOD_CREATESOUNDEXINFO* info,
                       std::vector<uint8_t>& out, SoundImpl::GrowingFile* growing = nullptr)
{
    // An offset of 0 means the start of the file and a length of 0 means up to its end. With a
    // file of 1000 bytes and an offset of 200, a length of 0 takes 800 bytes, and a length of 900
    // is also cut to 800.
    const uint64_t offset = info != nullptr ? info->fileoffset : 0;
    const uint64_t length = info != nullptr ? info->length : 0;
    if (fromMemory)
    {
        // A memory block carries no size of its own, so the extended info is required for its
        // length. The offset is not applied to memory.
        if (name == nullptr || info == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        out.assign(reinterpret_cast<const uint8_t*>(name), reinterpret_cast<const uint8_t*>(name) + length);
        return FMOD_OK;
    }
    if (name == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    FMOD_FILE_OPENCALLBACK open = system->fileOpen;
    FMOD_FILE_CLOSECALLBACK close = system->fileClose;
    FMOD_FILE_READCALLBACK read = system->fileRead;
    FMOD_FILE_SEEKCALLBACK seek = system->fileSeek;
    // The callbacks of the extended info replace the system's as a whole set, never one by one,
    // because a handle opened by one set means nothing to another. If the chosen set lacks open or
    // read, the C library is used.
    if (info != nullptr && info->useropen != nullptr)
    {
        open = info->useropen;
        close = info->userclose;
        read = info->userread;
        seek = info->userseek;
    }
    void* userData = info != nullptr ? info->userdata : nullptr;
    if (open == nullptr || read == nullptr)
    {
        FILE* f = std::fopen(name, "rb");
        if (f == nullptr)
            return FMOD_ERR_FILE_NOTFOUND;
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        if (size < 0 || static_cast<uint64_t>(size) < offset)
        {
            std::fclose(f);
            return FMOD_ERR_FILE_BAD;
        }
        const uint64_t take = length != 0 ? std::min<uint64_t>(length, static_cast<uint64_t>(size) - offset)
                                          : static_cast<uint64_t>(size) - offset;
        // Bounds the buffer before it is allocated, so that a huge file gives FMOD_ERR_MEMORY
        // instead of a huge allocation.
        if (take > data::kMaxSampleValues * 4)
        {
            std::fclose(f);
            return FMOD_ERR_MEMORY;
        }
        out.resize(static_cast<size_t>(take));
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        const size_t got = take != 0 ? std::fread(out.data(), 1, out.size(), f) : 0;
        std::fclose(f);
        // Keeps the bytes that were really read; a short read does not leave zeros at the end for
        // the decoder.
        out.resize(got);
        return FMOD_OK;
    }
    unsigned int fileSize = 0;
    void* handle = nullptr;
    FMOD_RESULT r = open(name, 0, &fileSize, &handle, &userData);
    if (r != FMOD_OK)
        return r;
    // Checked before the subtraction further down: fileSize - offset is unsigned and would wrap to
    // a giant length. The handle is open from here on, so each early return closes it when a close
    // callback exists.
    if (offset > fileSize)
    {
        if (close != nullptr)
            close(handle, userData);
        return FMOD_ERR_FILE_BAD;
    }
    if (offset != 0 && (seek == nullptr || (r = seek(handle, static_cast<unsigned int>(offset), userData)) != FMOD_OK))
    {
        if (close != nullptr)
            close(handle, userData);
        return r != FMOD_OK ? r : FMOD_ERR_FILE_COULDNOTSEEK;
    }
    const uint64_t take = length != 0 ? std::min<uint64_t>(length, fileSize - offset) : fileSize - offset;
    if (take > data::kMaxSampleValues * 4)
    {
        if (close != nullptr)
            close(handle, userData);
        return FMOD_ERR_MEMORY;
    }
    out.resize(static_cast<size_t>(take));
    size_t done = 0;
    while (done < out.size())
    {
        unsigned int got = 0;
        // Asks for at most 1 MiB at a time. The count that comes back is limited to what was
        // asked, so that a callback reporting too much cannot push done past the end of the
        // buffer.
        const unsigned int ask = static_cast<unsigned int>(std::min<size_t>(out.size() - done, 1u << 20));
        r = read(handle, out.data() + done, ask, &got, userData);
        done += std::min<unsigned int>(got, ask);
        // A read that delivers nothing would otherwise repeat forever. FMOD_ERR_NOTREADY ends the
        // loop quietly only when the caller passed growing and can therefore carry on later;
        // without it, a not-ready answer that came with data is returned as an error below.
        if (r == FMOD_ERR_FILE_EOF || got == 0 || (r == FMOD_ERR_NOTREADY && growing != nullptr))
            break;
        if (r != FMOD_OK)
        {
            if (close != nullptr)
                close(handle, userData);
            return r;
        }
    }
    // Ownership of the open handle passes to the caller here: the file is not closed, and expected
    // records how many bytes are due in all. The caller recognises this case by a handle that is
    // not null.
    if (growing != nullptr && done < out.size())
    {
        growing->handle = handle;
        growing->userData = userData;
        growing->read = read;
        growing->close = close;
        growing->expected = take;
        out.resize(done);
        return FMOD_OK;
    }
    out.resize(done);
    if (close != nullptr)
        close(handle, userData);
    return FMOD_OK;
}

FMOD_RESULT DecodeInto(SoundImpl* sound, const std::vector<uint8_t>& bytes, FMOD_MODE mode,
                       const FMOD_CREATESOUNDEXINFO* info);

// Reads what arrived of a growing stream's file since the last update and
// decodes the samples again once it grew by a quarter (so a download in
// small pieces costs linear work) or is complete; lock held.
void GrowStream(SystemImpl* system, SoundImpl* sound)
{
    SoundImpl::GrowingFile& file = *sound->growing;
    std::vector<uint8_t>& bytes = file.bytes;
    bool complete = false;
    // Reads pieces of up to 1 MiB until everything expected is there, the file breaks, or a read
    // gives less than was asked, which means nothing more is available for now. The buffer is
    // enlarged before each read and cut back to what arrived, so its size is always the number of
    // real bytes.
    for (;;)
    {
        if (bytes.size() >= file.expected)
        {
            complete = true;
            break;
        }
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(file.expected - bytes.size(), 1u << 20));
        const size_t at = bytes.size();
        bytes.resize(at + ask);
        unsigned int got = 0;
        const FMOD_RESULT r = file.read(file.handle, bytes.data() + at, static_cast<unsigned int>(ask), &got, file.userData);
        bytes.resize(at + std::min<size_t>(got, ask));
        if (r != FMOD_OK && r != FMOD_ERR_FILE_EOF && r != FMOD_ERR_NOTREADY)
        {
            complete = true;  // the file broke: keep what decoded
            break;
        }
        if (got < ask)
            break;
    }
    const size_t grown = bytes.size() - file.decodedBytes;
    // The threshold is a quarter of what was decoded last time, but at least 16384 bytes. After a
    // decode at 100000 bytes the next one waits for 25000 more; after one at 40000 bytes it waits
    // for 16384, not 10000. The first bytes and the last ones are decoded whatever their number.
    if (grown > 0 && (complete || file.decodedBytes == 0 || grown >= std::max<size_t>(16384, file.decodedBytes / 4)))
    {
        // Decodes into a temporary sound, so that a failed attempt on a partial file leaves the
        // samples that are already playing untouched.
        SoundImpl decoded;
        decoded.system = system;
        const FMOD_RESULT r = DecodeInto(&decoded, bytes, sound->mode, file.hasInfo ? &file.info : nullptr);
        const bool bank = !decoded.subSounds.empty();
        for (SoundImpl* sub : decoded.subSounds)
            delete sub;
        // The result replaces the old samples only if it is no shorter, because channels may
        // already be positioned inside them. A bank is not taken over, and its sub-sounds were
        // freed just above.
        if (r == FMOD_OK && !bank && decoded.pcm.Frames() >= sound->pcm.Frames())
        {
            const bool wasEmpty = sound->pcm.rate == 0;
            sound->type = decoded.type;
            sound->pcm = std::move(decoded.pcm);
            sound->loopStart = 0;
            sound->loopEnd = sound->pcm.Frames() > 0 ? static_cast<uint32_t>(sound->pcm.Frames() - 1) : 0;
            // A channel started before anything was decoded got a frequency of 0 from playSound,
            // as the rate was still 0. The first successful decode gives such channels the real
            // rate; a channel whose frequency was set to something else in the meantime keeps it.
            if (wasEmpty)
                for (ChannelImpl* c : system->channels)
                    if (c->inUse && c->sound == sound && c->frequency == 0.0f)
                        c->frequency = static_cast<float>(sound->pcm.rate);
        }
        // Moves forward even when the decode failed, so the same bytes are not tried again at each
        // update.
        file.decodedBytes = bytes.size();
    }
    if (complete)
    {
        if (file.close != nullptr)
            file.close(file.handle, file.userData);
        // Destroys the object that file and bytes refer to, so neither may be used after this
        // line.
        sound->growing.reset();
    }
}

// Fills a sound from its bytes; FMOD_ERR_FORMAT for data it cannot play.
FMOD_RESULT DecodeInto(SoundImpl* sound, const std::vector<uint8_t>& bytes, FMOD_MODE mode,
                       const FMOD_CREATESOUNDEXINFO* info)
{
    // Raw data has no header to recognise, so format, channel count and rate must come from the
    // extended info, and the type check below is skipped.
    if ((mode & FMOD_OPENRAW) != 0)
    {
        if (info == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if (data::DecodeRaw(bytes.data(), bytes.size(), info->format, info->numchannels, info->defaultfrequency,
                            sound->pcm) != data::Result::kOk)
            return FMOD_ERR_FORMAT;
        sound->type = FMOD_SOUND_TYPE_RAW;
        return FMOD_OK;
    }
    // A suggested type does not steer the decoder: the type found in the data decides, and a
    // suggestion that disagrees with it is refused. 0 means no suggestion.
    const int suggested = info != nullptr ? info->suggestedsoundtype : 0;
    const int sniffed = data::SniffSoundType(bytes.data(), bytes.size());
    if (suggested != 0 && suggested != sniffed)
        return FMOD_ERR_FORMAT;
    if (sniffed == FMOD_SOUND_TYPE_FSB)
    {
        std::vector<data::DecodedSound> subs;
        if (data::DecodeBank(bytes.data(), bytes.size(), subs) != data::Result::kOk)
            return FMOD_ERR_FORMAT;
        // A bank fills only the sub-sounds and leaves the parent's own samples empty; playSound
        // uses that to refuse the parent. Each sub-sound points to its parent, which owns it.
        sound->type = FMOD_SOUND_TYPE_FSB;
        for (data::DecodedSound& d : subs)
        {
            SoundImpl* sub = new SoundImpl();
            sub->system = sound->system;
            sub->parent = sound;
            // The sub-sounds are complete as soon as they exist, so they do not inherit the
            // non-blocking flag.
            sub->mode = mode & ~FMOD_NONBLOCKING;
            sub->type = FMOD_SOUND_TYPE_FSB;
            sub->loopStart = d.loopStart;
            // Loop ends name the last frame played, not the one after it. A stored end of 0 is
            // taken as the whole sound: 1000 frames give 999. An empty sound keeps 0, since 0 - 1
            // would wrap.
            sub->loopEnd = d.loopEnd != 0 ? d.loopEnd : (d.Frames() > 0 ? static_cast<uint32_t>(d.Frames() - 1) : 0);
            sub->pcm = std::move(d);
            sound->subSounds.push_back(sub);
        }
        return FMOD_OK;
    }
    if (sniffed == FMOD_SOUND_TYPE_WAV)
    {
        if (data::DecodeWav(bytes.data(), bytes.size(), sound->pcm) != data::Result::kOk)
            return FMOD_ERR_FORMAT;
        sound->type = FMOD_SOUND_TYPE_WAV;
        return FMOD_OK;
    }
    if (sniffed == FMOD_SOUND_TYPE_MPEG)
    {
        if (data::DecodeMpeg(bytes.data(), bytes.size(), sound->pcm) != data::Result::kOk)
            return FMOD_ERR_FORMAT;
        sound->type = FMOD_SOUND_TYPE_MPEG;
        return FMOD_OK;
    }
    if (sniffed == FMOD_SOUND_TYPE_IT || sniffed == FMOD_SOUND_TYPE_MOD || sniffed == FMOD_SOUND_TYPE_S3M ||
        sniffed == FMOD_SOUND_TYPE_XM)
    {
        // Rendered at the mix rate, so that the module plays at pitch 1.
        if (data::DecodeTracker(bytes.data(), bytes.size(), sound->system->rate, sound->pcm) != data::Result::kOk)
            return FMOD_ERR_FORMAT;
        sound->type = sniffed;
        return FMOD_OK;
    }
    // Ogg Vorbis has no decoder here: nothing in the engine opens it.
    return FMOD_ERR_FORMAT;
}

// Brings the loop points inside the samples. With 1000 frames, a start of 5000 becomes 999, and an
// end of 0, 1000 or more becomes 999. Without frames it does nothing, because the last frame's
// index would wrap.
void FinishLoad(SoundImpl* sound)
{
    if (sound->pcm.Frames() > 0)
    {
        sound->loopStart = std::min<uint32_t>(sound->loopStart, static_cast<uint32_t>(sound->pcm.Frames() - 1));
        if (sound->loopEnd == 0 || sound->loopEnd >= sound->pcm.Frames())
            sound->loopEnd = static_cast<uint32_t>(sound->pcm.Frames() - 1);
    }
}

FMOD_RESULT OpenUserSound(SoundImpl* sound, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* info)
{
    if (info == nullptr || info->numchannels < 1 || info->numchannels > data::kMaxChannels ||
        info->defaultfrequency < 1 || (info->format != FMOD_SOUND_FORMAT_PCM16 && info->format != FMOD_SOUND_FORMAT_PCMFLOAT))
        return FMOD_ERR_INVALID_PARAM;
    sound->type = FMOD_SOUND_TYPE_USER;
    sound->pcm.channels = info->numchannels;
    sound->pcm.rate = info->defaultfrequency;
    sound->pcm.format = info->format;
    sound->pcmRead = info->pcmreadcallback;
    sound->pcmSetPos = info->pcmsetposcallback;
    const uint64_t width = info->format == FMOD_SOUND_FORMAT_PCM16 ? 2 : 4;
    // The length is given in bytes and kept in frames; a partial frame at the end is dropped. For
    // 16-bit stereo, 8000 bytes are 8000 / (2 * 2) = 2000 frames.
    sound->userLengthFrames = info->length / (width * static_cast<uint64_t>(info->numchannels));
    // A user stream stores only its callbacks and length here; the read callback is not called at
    // creation.
    if ((mode & FMOD_CREATESTREAM) != 0)
    {
        sound->userStream = true;
        return FMOD_OK;
    }
    // A user sample is read whole at creation.
    if (sound->userLengthFrames * static_cast<uint64_t>(info->numchannels) > data::kMaxSampleValues)
        return FMOD_ERR_MEMORY;
    // The buffer starts as zeros, which is silence in both accepted formats. If there is no read
    // callback, or it fails partway, the rest of the sample stays silent and the sound still keeps
    // its full length.
    std::vector<uint8_t> raw(static_cast<size_t>(sound->userLengthFrames * width * static_cast<uint64_t>(info->numchannels)));
    if (sound->pcmRead != nullptr && !raw.empty())
    {
        // The decode buffer size counts frames, so it is turned into bytes: 1024 frames of 16-bit
        // stereo are 4096 bytes per call. Without one the callback is asked for 16384 bytes at a
        // time, and the last call gets what is left.
        const size_t chunk = info->decodebuffersize != 0 ? info->decodebuffersize * width * info->numchannels : 16384;
        for (size_t done = 0; done < raw.size();)
        {
            const size_t n = std::min(chunk, raw.size() - done);
            if (sound->pcmRead(sound, raw.data() + done, static_cast<unsigned int>(n)) != FMOD_OK)
                break;
            done += n;
        }
    }
    data::DecodeRaw(raw.data(), raw.size(), info->format, info->numchannels, info->defaultfrequency, sound->pcm);
    return FMOD_OK;
}

// Body of the loader thread. It takes one job at a time, reads its file without the system lock,
// so that slow storage does not hold up mixing or the caller, and takes the lock only to decode
// and publish the result.
void LoaderMain(SystemImpl* system)
{
    for (;;)
    {
        SystemImpl::PendingLoad job;
        {
            std::unique_lock<std::mutex> wait(system->threadLock);
            system->threadWake.wait(wait, [&] { return system->stopThreads || !system->pendingLoads.empty(); });
            // Tests the queue and not the stop flag: when asked to stop, the thread first finishes
            // the loads that are already queued and leaves once none remain.
            if (system->pendingLoads.empty())
                return;
            job = std::move(system->pendingLoads.front());
            system->pendingLoads.pop_front();
        }
        std::vector<uint8_t> bytes;
        const FMOD_CREATESOUNDEXINFO* info = job.hasInfo ? &job.info : nullptr;
        FMOD_RESULT r = job.fromMemory ? FMOD_OK : ReadSource(system, job.name.c_str(), false, info, bytes);
        if (job.fromMemory)
            bytes = std::move(job.memory);
        // The queue lock was released above before this one is taken. createSound nests them the
        // other way, queue lock inside system lock, so holding both here would risk a deadlock.
        std::lock_guard<KitMutex> held(system->lock);
        if (r == FMOD_OK)
            r = DecodeInto(job.sound, bytes, job.sound->mode, info);
        if (r == FMOD_OK)
            FinishLoad(job.sound);
        // Set last and under the lock, so playSound accepts the sound only once its samples and
        // loop points are in place.
        job.sound->openState = r == FMOD_OK ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_ERROR;
    }
}

// Writes the 44-byte header of a stereo WAV file with 32-bit float samples, 8 bytes per frame. It
// is written twice: at init with 0 frames to reserve the space, and at close with the real count.
// 48000 frames give 384000 data bytes and a RIFF size of 384036. The integers go out in the
// machine's byte order, which has to be little-endian for WAV.
void WriteWavHeader(FILE* f, uint64_t frames, int rate)
{
    // The RIFF size field is 32 bits and holds this value plus 36, so the cap keeps that sum from
    // wrapping.
    const uint32_t dataBytes = static_cast<uint32_t>(std::min<uint64_t>(frames * 8, 0xffffffffu - 36));
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);
    u16(2);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 8);
    u16(8);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
}

// Body of the mixer thread. It mixes one block, then sleeps until the next is due. Deadlines are
// advanced from the previous deadline and not from the current time, so the time spent mixing does
// not add up to a drift.
void MixerMain(SystemImpl* system)
{
    std::vector<float> block;
    auto next = std::chrono::steady_clock::now();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> wait(system->threadLock);
            // Doubles as the sleep between blocks: a timeout with the flag still clear returns
            // false and mixing goes on, while a stop request wakes it at once.
            if (system->threadWake.wait_until(wait, next, [&] { return system->stopThreads; }))
                return;
        }
        std::lock_guard<KitMutex> held(system->lock);
        block.assign(static_cast<size_t>(system->blockLength) * 2, 0.0f);
        system->MixBlock(block.data());
        if (system->wavFile != nullptr)
        {
            std::fwrite(block.data(), sizeof(float), block.size(), system->wavFile);
            system->wavFrames += system->blockLength;
        }
        // A block lasts its length divided by the rate: 1024 frames at 48000 Hz are 21333
        // microseconds, with the fraction dropped.
        next += std::chrono::microseconds(static_cast<int64_t>(1e6 * system->blockLength / system->rate));
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(200))
            next = now;  // a stalled process does not mix a burst to catch up
    }
}

// Must be called without the system lock, since both threads may need it before they can see the
// stop flag. The flag is set under the queue lock, so a thread that is just about to wait cannot
// miss the wake-up.
void StopThreads(SystemImpl* system)
{
    {
        std::lock_guard<std::mutex> flags(system->threadLock);
        system->stopThreads = true;
    }
    system->threadWake.notify_all();
    if (system->mixerThread.joinable())
        system->mixerThread.join();
    if (system->loaderThread.joinable())
        system->loaderThread.join();
    std::lock_guard<std::mutex> flags(system->threadLock);
    // Clears the flag so that a later init can start fresh threads. A job queued after the loader
    // had left would never run, so its sound is marked as failed instead of staying in the loading
    // state.
    system->stopThreads = false;
    for (auto& job : system->pendingLoads)
        job.sound->openState = FMOD_OPENSTATE_ERROR;
    system->pendingLoads.clear();
}
}

SystemImpl* ImplOf(System* system)
{
    return static_cast<SystemImpl*>(system);
}

const char* FMOD_ErrorString(FMOD_RESULT result)
{
    if (result < 0 || result >= FMOD_RESULT_COUNT)
        return "Unknown error.";
    return kErrorTexts[result];
}

FMOD_RESULT Memory_Initialize(void* poolmem, int poollen, FMOD_MEMORY_ALLOCCALLBACK useralloc,
                              FMOD_MEMORY_REALLOCCALLBACK, FMOD_MEMORY_FREECALLBACK userfree, FMOD_MEMORY_TYPE)
{
    // A fixed memory pool is not supported. The allocation callbacks must come both or not at all,
    // since a block from one allocator cannot go back to another.
    if (poolmem != nullptr || poollen != 0)
        return FMOD_ERR_UNSUPPORTED;
    if ((useralloc == nullptr) != (userfree == nullptr))
        return FMOD_ERR_INVALID_PARAM;
    g_Alloc = useralloc;
    g_Free = userfree;
    return FMOD_OK;
}

FMOD_RESULT Debug_SetLevel(unsigned int)
{
    return FMOD_OK;
}

FMOD_RESULT System_Create(System** system)
{
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    void* memory = KitAlloc(sizeof(SystemImpl), 0);
    if (memory == nullptr)
        return FMOD_ERR_MEMORY;
    // Constructed in place in memory from KitAlloc, so it must be ended by an explicit destructor
    // call and KitFree, as release does, and not by delete.
    SystemImpl* impl = new (memory) SystemImpl();
    impl->device = Headless::GetDeviceConfig();
    impl->speakerMode = impl->device.driverSpeakerMode;
    impl->rate = impl->device.driverRate > 0 ? impl->device.driverRate : 48000;
    *system = impl;
    return FMOD_OK;
}

// Works on a running system as well as a closed one, since close returns early when nothing is
// initialised. close comes first so that no thread or channel still uses the sounds, which survive
// a close and are freed only here. The object is gone on return.
FMOD_RESULT System::release()
{
    SystemImpl* self = ImplOf(this);
    close();
    std::unique_lock<KitMutex> held(self->lock);
    while (!self->sounds.empty())
    {
        SoundImpl* s = self->sounds.back();
        // Starts from the topmost parent, because destroying a parent also destroys its
        // sub-sounds; freeing a sub-sound first would leave the parent with a dangling entry.
        while (s->parent != nullptr)
            s = s->parent;
        DestroySound(self, s);
    }
    // Reverbs their owners did not release go with the system.
    for (ReverbImpl* r : self->reverbs)
        delete r;
    self->reverbs.clear();
    // The mutex is a member of the object about to be destroyed, so it has to be unlocked before
    // the destructor runs.
    held.unlock();
    self->~SystemImpl();
    KitFree(self, 0);
    return FMOD_OK;
}

// Opens a method: it declares self and held in the method's own scope, so the lock lasts until
// return, and logs the call before any argument is checked, so refused calls are logged too. The
// name must be a string literal, as it is joined to the prefix at compile time.
#define KIT_LOCK(name)                                                                                                 \
    SystemImpl* self = ImplOf(this);                                                                                   \
    std::unique_lock<KitMutex> held(self->lock);                                                           \
    self->Log("System::" name)

FMOD_RESULT System::setOutput(FMOD_OUTPUTTYPE output)
{
    KIT_LOCK("setOutput");
    if (self->initialised)
        return FMOD_ERR_INITIALIZED;
    self->output = output;
    return FMOD_OK;
}

FMOD_RESULT System::getOutput(FMOD_OUTPUTTYPE* output)
{
    KIT_LOCK("getOutput");
    if (output == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *output = self->output;
    return FMOD_OK;
}

FMOD_RESULT System::getNumDrivers(int* numdrivers)
{
    KIT_LOCK("getNumDrivers");
    if (numdrivers == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *numdrivers = self->output == FMOD_OUTPUTTYPE_NOSOUND ? 1 : std::max(0, self->device.driverCount);
    return FMOD_OK;
}

FMOD_RESULT System::getDriver(int* driver)
{
    KIT_LOCK("getDriver");
    if (driver == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *driver = self->driver;
    return FMOD_OK;
}

FMOD_RESULT System::setDriver(int driver)
{
    KIT_LOCK("setDriver");
    if (self->deviceSelectFails)
        return FMOD_ERR_OUTPUT_INIT;
    const int count = self->output == FMOD_OUTPUTTYPE_NOSOUND ? 1 : self->device.driverCount;
    if (driver < -1 || driver >= count)
        return FMOD_ERR_INVALID_PARAM;
    // An index of -1 is accepted as a request for the default and stored as driver 0.
    self->driver = std::max(driver, 0);
    return FMOD_OK;
}

FMOD_RESULT System::getDriverCaps(int id, FMOD_CAPS* caps, int* controlpaneloutputrate,
                                  FMOD_SPEAKERMODE* controlpanelspeakermode)
{
    KIT_LOCK("getDriverCaps");
    const int count = self->output == FMOD_OUTPUTTYPE_NOSOUND ? 1 : self->device.driverCount;
    if (id < 0 || id >= count)
        return FMOD_ERR_INVALID_PARAM;
    if (caps != nullptr)
        *caps = self->device.driverCaps;
    if (controlpaneloutputrate != nullptr)
        *controlpaneloutputrate = self->device.driverRate;
    if (controlpanelspeakermode != nullptr)
        *controlpanelspeakermode = self->output == FMOD_OUTPUTTYPE_NOSOUND ? 2 : self->device.driverSpeakerMode;
    return FMOD_OK;
}

FMOD_RESULT System::setSpeakerMode(FMOD_SPEAKERMODE mode)
{
    KIT_LOCK("setSpeakerMode");
    if (self->initialised)
        return FMOD_ERR_INITIALIZED;
    // refusedSpeakerModes is a bit mask with one bit per mode: mode 3 is refused when the bit of
    // value 8 is set. The range test must come first, since it keeps the shift within 32 bits.
    if (mode < 0 || mode > 31 || (self->device.refusedSpeakerModes & (1u << mode)) != 0)
        return FMOD_ERR_INVALID_PARAM;
    self->speakerMode = mode;
    return FMOD_OK;
}

FMOD_RESULT System::getSpeakerMode(FMOD_SPEAKERMODE* mode)
{
    KIT_LOCK("getSpeakerMode");
    if (mode == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *mode = self->speakerMode;
    return FMOD_OK;
}

FMOD_RESULT System::setDSPBufferSize(unsigned int bufferlength, int numbuffers)
{
    KIT_LOCK("setDSPBufferSize");
    // The block length is fixed once running, because init sizes the reverb send buffers from it.
    if (self->initialised)
        return FMOD_ERR_INITIALIZED;
    if (bufferlength < 16 || bufferlength > 16384 || numbuffers < 2 || numbuffers > 16)
        return FMOD_ERR_INVALID_PARAM;
    self->blockLength = bufferlength;
    self->blockCount = numbuffers;
    return FMOD_OK;
}

FMOD_RESULT System::getDSPBufferSize(unsigned int* bufferlength, int* numbuffers)
{
    KIT_LOCK("getDSPBufferSize");
    if (bufferlength != nullptr)
        *bufferlength = self->blockLength;
    if (numbuffers != nullptr)
        *numbuffers = self->blockCount;
    return FMOD_OK;
}

FMOD_RESULT System::setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int, int, int resamplemethod)
{
    KIT_LOCK("setSoftwareFormat");
    if (self->initialised)
        return FMOD_ERR_INITIALIZED;
    // The rate cannot change after init: tracker modules are rendered at it, the mixer paces its
    // blocks by it and the WAV header records it. The channel arguments are ignored, as the mix is
    // stereo.
    if (samplerate < 8000 || samplerate > 192000 || samplerate == self->device.refusedRate)
        return FMOD_ERR_INVALID_PARAM;
    self->rate = samplerate;
    self->format = format;
    self->resampler = resamplemethod;
    return FMOD_OK;
}

FMOD_RESULT System::getSoftwareFormat(int* samplerate, FMOD_SOUND_FORMAT* format, int* numoutputchannels,
                                      int* maxinputchannels, int* resamplemethod, int* bits)
{
    KIT_LOCK("getSoftwareFormat");
    // Each pointer may be null when the caller does not want that value. The channel counts and
    // the bit depth are fixed answers and do not follow what was passed to setSoftwareFormat.
    if (samplerate != nullptr)
        *samplerate = self->rate;
    if (format != nullptr)
        *format = self->format;
    if (numoutputchannels != nullptr)
        *numoutputchannels = 2;
    if (maxinputchannels != nullptr)
        *maxinputchannels = 8;
    if (resamplemethod != nullptr)
        *resamplemethod = self->resampler;
    if (bits != nullptr)
        *bits = 16;
    return FMOD_OK;
}

FMOD_RESULT System::setSoftwareChannels(int numsoftwarechannels)
{
    KIT_LOCK("setSoftwareChannels");
    if (self->initialised)
        return FMOD_ERR_INITIALIZED;
    if (numsoftwarechannels < 0 || numsoftwarechannels > 4095)
        return FMOD_ERR_INVALID_PARAM;
    // Does not limit how many channels can play; TakeChannel goes by the maximum given to init.
    self->softwareChannels = numsoftwarechannels;
    return FMOD_OK;
}

FMOD_RESULT System::setStreamBufferSize(unsigned int, FMOD_TIMEUNIT)
{
    KIT_LOCK("setStreamBufferSize");
    return FMOD_OK;
}

FMOD_RESULT System::setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                                  FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek, void*, void*, int)
{
    KIT_LOCK("setFileSystem");
    // Null for open or read sends later loads back to the C library, unless a sound's extended
    // info brings its own callbacks.
    self->fileOpen = useropen;
    self->fileClose = userclose;
    self->fileRead = userread;
    self->fileSeek = userseek;
    return FMOD_OK;
}

FMOD_RESULT System::setCallback(FMOD_SYSTEM_CALLBACK callback)
{
    KIT_LOCK("setCallback");
    self->systemCallback = callback;
    return FMOD_OK;
}

FMOD_RESULT System::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback)
{
    KIT_LOCK("set3DRolloffCallback");
    self->rolloffCallback = callback;
    return FMOD_OK;
}

FMOD_RESULT System::set3DSettings(float dopplerscale, float distancefactor, float rolloffscale)
{
    KIT_LOCK("set3DSettings");
    // A NaN or infinity would spread through the distance and Doppler arithmetic of Compute3D. The
    // distance factor must be above zero because it scales the speed of sound there.
    if (!std::isfinite(dopplerscale) || !std::isfinite(distancefactor) || !std::isfinite(rolloffscale) ||
        distancefactor <= 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    self->dopplerScale = dopplerscale;
    self->distanceFactor = distancefactor;
    self->rolloffScale = rolloffscale;
    return FMOD_OK;
}

FMOD_RESULT System::set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                            const FMOD_VECTOR* forward, const FMOD_VECTOR* up)
{
    KIT_LOCK("set3DListenerAttributes");
    // There is one listener, number 0. A null pointer leaves that attribute as it was, so the
    // position can be moved alone. Playing channels follow at the next update.
    if (listener != 0)
        return FMOD_ERR_INVALID_PARAM;
    if (pos != nullptr)
        self->listenerPos = *pos;
    if (vel != nullptr)
        self->listenerVel = *vel;
    if (forward != nullptr)
        self->listenerForward = *forward;
    if (up != nullptr)
        self->listenerUp = *up;
    return FMOD_OK;
}

FMOD_RESULT System::get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward,
                                            FMOD_VECTOR* up)
{
    KIT_LOCK("get3DListenerAttributes");
    if (listener != 0)
        return FMOD_ERR_INVALID_PARAM;
    if (pos != nullptr)
        *pos = self->listenerPos;
    if (vel != nullptr)
        *vel = self->listenerVel;
    if (forward != nullptr)
        *forward = self->listenerForward;
    if (up != nullptr)
        *up = self->listenerUp;
    return FMOD_OK;
}

FMOD_RESULT System::init(int maxchannels, uint32_t flags, void*)
{
    KIT_LOCK("init");
    // The checks run from caller errors to simulated device errors, and all of them come before
    // anything is built, so a failed init leaves nothing to undo and can simply be tried again.
    if (self->initialised)
        return FMOD_ERR_INITIALIZED;
    if (maxchannels < 0 || maxchannels > 4095)
        return FMOD_ERR_INVALID_PARAM;
    if (self->device.failEveryInit)
        return FMOD_ERR_OUTPUT_INIT;
    if ((flags & FMOD_INIT_ENABLE_PROFILE) != 0 && self->device.profilerPortBusy)
        return FMOD_ERR_NET_SOCKET_ERROR;
    if (self->output != FMOD_OUTPUTTYPE_NOSOUND && self->device.failingOutputInits > 0)
    {
        // Counts down once per attempt: with a value of 2 the first two inits on a real output
        // fail here and the third gets past this check.
        --self->device.failingOutputInits;
        return FMOD_ERR_OUTPUT_INIT;
    }
    if (self->output != FMOD_OUTPUTTYPE_NOSOUND && self->device.driverCount <= 0)
        return FMOD_ERR_OUTPUT_INIT;
    self->maxChannels = maxchannels;
    self->outputUnit = NewUnit(self, DSPKind::kOutput, "SoundCard Unit");
    self->master = NewGroup(self, "ChannelGroup");
    Connect(self->outputUnit, self->master->head);
    // The global reverb's unit, silent until reverbs exist; it sits beside
    // the master group so that callers can route it where they want.
    self->sfxReverb = NewEffectUnit(self, kit::DescribeEffect(FMOD_DSP_TYPE_SFXREVERB), nullptr);
    // If the reverb effect's create callback fails, a bare unit takes its place, so code that
    // reaches for sfxReverb while the system runs does not have to allow for null.
    if (self->sfxReverb == nullptr)
        self->sfxReverb = NewUnit(self, DSPKind::kEffect, "SFX Reverb");
    self->reverbPresence = 0.0f;
    // Two floats per frame, for left and right: a block of 1024 frames needs 2048.
    self->reverbSend.assign(static_cast<size_t>(self->blockLength) * 2, 0.0f);
    self->reverbSendNext = self->reverbSend;
    Connect(self->outputUnit, self->sfxReverb);
    self->initialised = true;
    // The threads start last, when the graph is complete. The mixer thread also needs the system
    // lock, which is held until this method returns, so it cannot mix before then.
    self->stopThreads = false;
    self->loaderThread = std::thread(LoaderMain, self);
    // In manual mode no mixer thread is started, and blocks are produced only when MixBlocks is
    // called. The WAV capture belongs to the mixer thread, so manual mode opens no file; if the
    // file cannot be opened, the system runs without capture.
    if (!self->device.manual)
    {
        if (!self->device.wavPath.empty())
        {
            self->wavFile = std::fopen(self->device.wavPath.c_str(), "wb");
            if (self->wavFile != nullptr)
                WriteWavHeader(self->wavFile, 0, self->rate);
        }
        self->mixerThread = std::thread(MixerMain, self);
    }
    return FMOD_OK;
}

FMOD_RESULT System::close()
{
    SystemImpl* self = ImplOf(this);
    {
        // Held only for the check and the log entry, and released at the end of this scope because
        // of the joins that follow.
        std::lock_guard<KitMutex> held(self->lock);
        self->Log("System::close");
        if (!self->initialised)
            return FMOD_OK;
    }
    // The threads take the mixer lock: join them without holding it.
    StopThreads(self);
    std::unique_lock<KitMutex> held(self->lock);
    if (self->wavFile != nullptr)
    {
        // Now that the mixer thread has stopped, the frame count is final and replaces the 0
        // written at init.
        WriteWavHeader(self->wavFile, self->wavFrames, self->rate);
        std::fclose(self->wavFile);
        self->wavFile = nullptr;
        self->wavFrames = 0;
    }
    // Channels are stopped while groups and units still exist, because StopAndCallBack disconnects
    // the channel's unit and its callback may still look at the graph. The objects are deleted in
    // a second pass, after the callbacks have run.
    for (ChannelImpl* c : self->channels)
        if (c->inUse)
            StopAndCallBack(self, held, c);
    for (ChannelImpl* c : self->channels)
        delete c;
    self->channels.clear();
    self->freeChannels.clear();
    self->liveChannels = 0;
    for (ChannelGroupImpl* g : self->groups)
        delete g;
    self->groups.clear();
    self->master = nullptr;
    // Units of the caller's stay (their owners release them); the kit's own go.
    if (self->sfxReverb != nullptr && self->sfxReverb->description.release != nullptr)
        self->sfxReverb->description.release(&self->sfxReverb->state);
    // A copy, because DestroyUnit erases from the list being walked.
    std::vector<DSPImpl*> units = self->dsps;
    for (DSPImpl* d : units)
        if (d->kind != DSPKind::kEffect || d == self->sfxReverb)
            DestroyUnit(self, d);
    // The effect units that remain belong to the caller and may still be linked to each other.
    // Those links are cut too, so they enter the next init unconnected.
    for (DSPImpl* d : self->dsps)
    {
        while (!d->inputs.empty())
            Disconnect(d->inputs.back());
        while (!d->outputs.empty())
            Disconnect(d->outputs.back());
    }
    self->outputUnit = nullptr;
    self->sfxReverb = nullptr;
    self->initialised = false;
    return FMOD_OK;
}

namespace
{
float Length(const FMOD_VECTOR& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The 3D gain, pan and Doppler factor of one channel against listener 0.
void Compute3D(SystemImpl* s, ChannelImpl* c)
{
    // A 2D channel gets neutral values instead of being skipped, so that none left from an earlier
    // 3D mode remain in force.
    if ((c->mode & FMOD_3D) == 0)
    {
        c->gain3D = 1.0f;
        c->pan3D = 0.0f;
        c->doppler3D = 1.0f;
        return;
    }
    const FMOD_VECTOR d{c->position3D.x - s->listenerPos.x, c->position3D.y - s->listenerPos.y,
                        c->position3D.z - s->listenerPos.z};
    const float distance = Length(d);
    float gain;
    if (s->rolloffCallback != nullptr)
        gain = s->rolloffCallback(c, distance);
    else
    {
        // Inside the minimum distance the gain is 1, and beyond the maximum it stops falling. With
        // a minimum of 1, a maximum of 100 and a rolloff scale of 1, a distance of 10 gives 1 / (1
        // + 9) = 0.1. The small floor avoids dividing 0 by 0, and the inner max keeps the clamp's
        // bounds in order.
        const float minD = std::max(c->minDistance, 1e-6f);
        const float clamped = std::clamp(distance, minD, std::max(c->maxDistance, minD));
        gain = minD / (minD + s->rolloffScale * (clamped - minD));
    }
    // Also covers a rolloff callback that returns something out of range; a value that is not
    // finite becomes silence.
    c->gain3D = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;
    // Right = up x forward (left-handed: x right, y up, z forward).
    const FMOD_VECTOR& f = s->listenerForward;
    const FMOD_VECTOR& u = s->listenerUp;
    const FMOD_VECTOR right{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
    const float rl = Length(right);
    float pan = 0.0f;
    // The cosine of the angle between the source's direction and the listener's right: 1 is fully
    // right, -1 fully left, 0 ahead, behind, above or below. It stays 0 when the source sits on
    // the listener or when forward and up are parallel and define no right.
    if (distance > 1e-6f && rl > 1e-6f)
        pan = (d.x * right.x + d.y * right.y + d.z * right.z) / (distance * rl);
    c->pan3D = std::clamp(pan, -1.0f, 1.0f);
    float doppler = 1.0f;
    if (distance > 1e-6f && s->dopplerScale > 0.0f && c->dopplerLevel > 0.0f)
    {
        const float speed = 340.0f * s->distanceFactor;
        // Speeds toward each other along the line between them.
        const float vl = (s->listenerVel.x * d.x + s->listenerVel.y * d.y + s->listenerVel.z * d.z) / distance;
        // The vector d points from listener to source, so a source that approaches moves against
        // it; the minus sign makes approaching positive, as it already is for the listener. With a
        // speed of sound of 340 and both scales at 1, a source approaching at 34 gives 340 / (340
        // - 34), about 1.11.
        const float vs = -(c->velocity3D.x * d.x + c->velocity3D.y * d.y + c->velocity3D.z * d.z) / distance;
        const float k = s->dopplerScale * c->dopplerLevel;
        const float num = speed + k * vl;
        const float den = speed - k * vs;
        // At or beyond the speed of sound the divisor reaches zero or turns negative, so the
        // factor is set to its upper limit of 4. The lower limit of 0 stops a listener who outruns
        // the sound from getting a negative pitch.
        doppler = den > 1e-3f ? std::clamp(num / den, 0.0f, 4.0f) : 4.0f;
    }
    c->doppler3D = doppler;
}
}

// Does the work that belongs on the caller's thread, so it must be called regularly: growing
// streams get their new data, 3D values follow the listener, and ended channels are delivered.
// Without it a finished channel stays in use and keeps counting against the channel limit.
FMOD_RESULT System::update()
{
    SystemImpl* self = ImplOf(this);
    std::unique_lock<KitMutex> held(self->lock);
    self->Log("System::update");
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    for (size_t i = 0; i < self->sounds.size(); ++i)
        if (self->sounds[i]->growing != nullptr)
            GrowStream(self, self->sounds[i]);
    for (ChannelImpl* c : self->channels)
        if (c->inUse && !c->ended)
            Compute3D(self, c);
    kit::BlendReverbs(self);
    // End callbacks, on this thread, without the lock; a callback may stop
    // or start other channels.
    for (size_t i = 0; i < self->channels.size(); ++i)
    {
        ChannelImpl* c = self->channels[i];
        // The loop goes by index because the lock is released during the callback and a sound
        // started there may enlarge the channel list, which would invalidate an iterator.
        if (c->inUse && c->ended)
            StopAndCallBack(self, held, c);
    }
    if (self->deviceChangePending)
    {
        // Cleared before the lock is released, so that a further device change reported during the
        // callback stays pending for the next update. The callback pointer is copied for the same
        // reason: it may be replaced meanwhile.
        self->deviceChangePending = false;
        FMOD_SYSTEM_CALLBACK callback = self->systemCallback;
        if (callback != nullptr)
        {
            held.unlock();
            callback(this, FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED, nullptr, nullptr);
            held.lock();
        }
    }
    return FMOD_OK;
}

FMOD_RESULT System::getDSPClock(unsigned int* hi, unsigned int* lo)
{
    SystemImpl* self = ImplOf(this);
    // Read without the system lock, so a caller does not wait for a block being mixed. Both halves
    // come from a single load and therefore belong together: a clock of 0x100000005 gives hi 1 and
    // lo 5.
    const uint64_t clock = self->dspClock.load();
    if (hi != nullptr)
        *hi = static_cast<unsigned int>(clock >> 32);
    if (lo != nullptr)
        *lo = static_cast<unsigned int>(clock);
    return FMOD_OK;
}

FMOD_RESULT System::createSound(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    KIT_LOCK("createSound");
    if (sound == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *sound = nullptr;
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    // The size stored by the caller shows whether its structure has the same layout as this one;
    // no other field is read before this check.
    if (exinfo != nullptr && exinfo->cbsize != static_cast<int>(sizeof(FMOD_CREATESOUNDEXINFO)))
        return FMOD_ERR_INVALID_PARAM;
    SoundImpl* s = new SoundImpl();
    s->system = self;
    s->mode = mode;
    s->userData = exinfo != nullptr ? exinfo->userdata : nullptr;
    if ((mode & FMOD_OPENUSER) != 0)
    {
        const FMOD_RESULT r = OpenUserSound(s, mode, exinfo);
        if (r != FMOD_OK)
        {
            delete s;
            return r;
        }
        // A sample's loop spans what was read (a loop end of 0 would repeat
        // its first frame).
        FinishLoad(s);
        self->sounds.push_back(s);
        *sound = s;
        return FMOD_OK;
    }
    const bool fromMemory = (mode & FMOD_OPENMEMORY) != 0;
    if ((mode & FMOD_NONBLOCKING) != 0)
    {
        // The job keeps its own copies of the name, the extended info and, below, the memory
        // block, because the caller may free them as soon as this call returns.
        SystemImpl::PendingLoad job{s, fromMemory ? std::string() : std::string(name_or_data != nullptr ? name_or_data : ""),
                                    {}, fromMemory, exinfo != nullptr ? *exinfo : FMOD_CREATESOUNDEXINFO{}, exinfo != nullptr};
        if (fromMemory)
        {
            if (name_or_data == nullptr || exinfo == nullptr)
            {
                delete s;
                return FMOD_ERR_INVALID_PARAM;
            }
            job.memory.assign(reinterpret_cast<const uint8_t*>(name_or_data),
                              reinterpret_cast<const uint8_t*>(name_or_data) + exinfo->length);
        }
        else if (name_or_data == nullptr)
        {
            delete s;
            return FMOD_ERR_INVALID_PARAM;
        }
        // The sound is handed out while it is still loading. playSound answers FMOD_ERR_NOTREADY
        // until the loader thread has set the final state; a load that fails shows up only in that
        // state, not in this call's result.
        s->openState = FMOD_OPENSTATE_LOADING;
        self->sounds.push_back(s);
        {
            std::lock_guard<std::mutex> queue(self->threadLock);
            self->pendingLoads.push_back(std::move(job));
        }
        self->threadWake.notify_all();
        *sound = s;
        return FMOD_OK;
    }
    std::vector<uint8_t> bytes;
    SoundImpl::GrowingFile growing;
    // Only a file opened as a stream in blocking mode may go on arriving. For other sounds a short
    // file is simply decoded as it is.
    const bool mayGrow = (mode & FMOD_CREATESTREAM) != 0 && !fromMemory;
    FMOD_RESULT r = ReadSource(self, name_or_data, fromMemory, exinfo, bytes, mayGrow ? &growing : nullptr);
    if (r == FMOD_OK && growing.handle != nullptr)
    {
        // Still arriving: what came so far may not decode yet; updates go on.
        s->growing = std::make_unique<SoundImpl::GrowingFile>(growing);
        s->growing->bytes = std::move(bytes);
        if (exinfo != nullptr)
        {
            s->growing->info = *exinfo;
            s->growing->hasInfo = true;
        }
        // A rate of 0 marks that nothing has been decoded yet, and GrowStream looks for it. That
        // first call happens before the sound is listed, so whatever can already be decoded is
        // playable on return.
        s->pcm.rate = 0;
        GrowStream(self, s);
        self->sounds.push_back(s);
        *sound = s;
        return FMOD_OK;
    }
    if (r == FMOD_OK)
        r = DecodeInto(s, bytes, mode, exinfo);
    if (r != FMOD_OK)
    {
        // The sound is not in system->sounds yet, so it and its sub-sounds are deleted directly
        // and not through DestroySound.
        for (SoundImpl* sub : s->subSounds)
            delete sub;
        delete s;
        return r;
    }
    FinishLoad(s);
    self->sounds.push_back(s);
    *sound = s;
    return FMOD_OK;
}

FMOD_RESULT System::createStream(const char* name_or_data, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    return createSound(name_or_data, mode | FMOD_CREATESTREAM, exinfo, sound);
}

namespace
{
ChannelImpl* TakeChannel(SystemImpl* s)
{
    // The limit counts channels in use. Ended channels that wait for reuse are not part of it, so
    // more objects can exist than maxChannels.
    if (s->liveChannels >= s->maxChannels)
        return nullptr;
    ChannelImpl* c;
    // A channel object is reused only after many others ended, so that a
    // caller still holding an ended channel is unlikely to reach a new one.
    if (s->freeChannels.size() > 256)
    {
        c = s->freeChannels.front();
        s->freeChannels.pop_front();
        DSPImpl* unit = c->unit;
        // Rebuilt in place: the address stays valid in system->channels while the state starts
        // afresh. The DSP unit is carried over, since it is already registered with the system.
        // The oldest ended channel is taken, and only while more than 256 are waiting.
        c->~ChannelImpl();
        new (c) ChannelImpl();
        c->unit = unit;
    }
    else
    {
        c = new ChannelImpl();
        c->unit = NewUnit(s, DSPKind::kChannelUnit, "Channel");
        s->channels.push_back(c);
    }
    c->system = s;
    c->unit->channel = c;
    c->inUse = true;
    ++s->liveChannels;
    return c;
}

void AttachToGroup(ChannelImpl* c, ChannelGroupImpl* g)
{
    // Attaching to the same group changes nothing and keeps the existing connection. A null group
    // leaves the unit unconnected, which is how a stopped channel drops out of the mix.
    if (c->group == g)
        return;
    while (!c->unit->outputs.empty())
        Disconnect(c->unit->outputs.back());
    c->group = g;
    if (g != nullptr)
        Connect(g->mix, c->unit);
}
}

FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel)
{
    KIT_LOCK("playSound");
    if (channel != nullptr)
        *channel = nullptr;
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    if (sound == nullptr || channelid != FMOD_CHANNEL_FREE)
        return FMOD_ERR_INVALID_PARAM;
    SoundImpl* s = static_cast<SoundImpl*>(sound);
    if (s->openState != FMOD_OPENSTATE_READY)
        return s->openState == FMOD_OPENSTATE_LOADING ? FMOD_ERR_NOTREADY : FMOD_ERR_FORMAT;
    if (!s->subSounds.empty() && s->pcm.channels == 0)
        return FMOD_ERR_FORMAT;  // a bank plays through its sub-sounds
    // Taken after all the other checks, so that no error return has to give a channel back.
    ChannelImpl* c = TakeChannel(self);
    if (c == nullptr)
        return FMOD_ERR_CHANNEL_ALLOC;
    c->sound = s;
    // Balanced by the decrement in StopAndCallBack.
    ++s->playingChannels;
    c->frequency = static_cast<float>(s->pcm.rate);
    c->mode = s->mode;
    c->paused = paused;
    c->panLevel3D = (s->mode & FMOD_3D) != 0 ? 1.0f : 0.0f;
    AttachToGroup(c, self->master);
    // Computed at once, so that the first block is mixed with the right gain and pan and does not
    // wait for the next update.
    Compute3D(self, c);
    if (channel != nullptr)
        *channel = c;
    return FMOD_OK;
}

FMOD_RESULT System::createChannelGroup(const char* name, ChannelGroup** channelgroup)
{
    KIT_LOCK("createChannelGroup");
    if (channelgroup == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    ChannelGroupImpl* g = NewGroup(self, name);
    // A new group plays into the master until it is added elsewhere.
    g->parent = self->master;
    // The tree of groups and the graph of units are two separate structures that describe the same
    // parent, so both have to be changed together.
    self->master->children.push_back(g);
    Connect(self->master->mix, g->head);
    *channelgroup = g;
    return FMOD_OK;
}

FMOD_RESULT System::getMasterChannelGroup(ChannelGroup** channelgroup)
{
    KIT_LOCK("getMasterChannelGroup");
    if (channelgroup == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    *channelgroup = self->master;
    return FMOD_OK;
}

FMOD_RESULT System::createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp)
{
    KIT_LOCK("createDSP");
    if (description == nullptr || dsp == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = nullptr;
    // The count sizes the parameter array and the loop over paramdesc in NewEffectUnit, so it is
    // bounded here. No init is needed: effect units may be created beforehand and also outlive a
    // close.
    if (description->numparameters < 0 || description->numparameters > 1024 ||
        (description->numparameters > 0 && description->paramdesc == nullptr))
        return FMOD_ERR_INVALID_PARAM;
    FMOD_RESULT r = FMOD_OK;
    DSPImpl* unit = NewEffectUnit(self, *description, &r);
    if (unit == nullptr)
        return r;
    *dsp = unit;
    return FMOD_OK;
}

FMOD_RESULT System::createReverb(Reverb** reverb)
{
    KIT_LOCK("createReverb");
    if (reverb == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *reverb = nullptr;
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    ReverbImpl* r = new ReverbImpl();
    r->system = self;
    // Listed so that release can free the reverbs their owners left behind; a close does not touch
    // them.
    self->reverbs.push_back(r);
    *reverb = r;
    return FMOD_OK;
}

FMOD_RESULT System::playDSP(FMOD_CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel)
{
    KIT_LOCK("playDSP");
    if (channel != nullptr)
        *channel = nullptr;
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    // The unit must be an effect of this same system and not the built-in reverb. It must also
    // feed nothing else: the channel drives it as its source, and it would otherwise be used in
    // two places.
    if (unit == nullptr || channelid != FMOD_CHANNEL_FREE || unit->system != self || unit->kind != DSPKind::kEffect ||
        unit == self->sfxReverb || !unit->outputs.empty())
        return FMOD_ERR_INVALID_PARAM;
    ChannelImpl* c = TakeChannel(self);
    if (c == nullptr)
        return FMOD_ERR_CHANNEL_ALLOC;
    c->generator = unit;
    // A generator produces samples at the mix rate, so this frequency means it runs at its natural
    // pitch.
    c->frequency = static_cast<float>(self->rate);
    c->mode = FMOD_2D | FMOD_LOOP_NORMAL;
    c->paused = paused;
    c->panLevel3D = 0.0f;
    AttachToGroup(c, self->master);
    Compute3D(self, c);
    if (channel != nullptr)
        *channel = c;
    return FMOD_OK;
}

FMOD_RESULT System::getChannelsPlaying(int* channels)
{
    KIT_LOCK("getChannelsPlaying");
    if (channels == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    int n = 0;
    // Leaves out channels that have ended but whose end update has not delivered yet, so the
    // result can be lower than liveChannels.
    for (ChannelImpl* c : self->channels)
        n += c->inUse && !c->ended ? 1 : 0;
    *channels = n;
    return FMOD_OK;
}

FMOD_RESULT System::setUserData(void* userdata)
{
    KIT_LOCK("setUserData");
    self->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT System::getUserData(void** userdata)
{
    KIT_LOCK("getUserData");
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = self->userData;
    return FMOD_OK;
}

namespace
{
// Delivers a channel's end: it leaves its group and the end callback runs
// with the lock released; the channel object then waits for reuse.
void StopAndCallBack(SystemImpl* system, std::unique_lock<KitMutex>& held, ChannelImpl* c)
{
    // Clearing inUse first makes a second stop of the same channel, for instance from its own
    // callback, return here, so the callback runs once and the counts go down once.
    if (!c->inUse)
        return;
    c->inUse = false;
    c->ended = false;
    AttachToGroup(c, nullptr);
    if (c->sound != nullptr)
        --c->sound->playingChannels;
    c->sound = nullptr;
    c->generator = nullptr;
    // Lowered before the callback, so that a callback can start the next sound even when the limit
    // had been reached.
    --system->liveChannels;
    FMOD_CHANNEL_CALLBACK callback = c->callback;
    if (callback != nullptr)
    {
        // While the lock is down the channel is not in freeChannels yet, so TakeChannel cannot
        // give it away, and its userData can still be read by the callback. Both are dealt with
        // after the lock is taken again. Callers must allow for system state having changed across
        // this call.
        held.unlock();
        callback(c, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr);
        held.lock();
    }
    c->userData = nullptr;
    c->callback = nullptr;
    system->freeChannels.push_back(c);
}
}

namespace Headless
{
void SetDeviceConfig(const DeviceConfig& config)
{
    std::lock_guard<std::mutex> held(g_DeviceConfigLock);
    g_DeviceConfig = config;
}

DeviceConfig GetDeviceConfig()
{
    std::lock_guard<std::mutex> held(g_DeviceConfigLock);
    return g_DeviceConfig;
}

FMOD_RESULT MixBlocks(System* system, int blocks, std::vector<float>* out)
{
    SystemImpl* self = ImplOf(system);
    std::lock_guard<KitMutex> held(self->lock);
    if (!self->initialised)
        return FMOD_ERR_UNINITIALIZED;
    // The mixer thread and this function would both advance the same stream of blocks, so manual
    // mixing is refused while that thread exists.
    if (self->mixerThread.joinable())
        return FMOD_ERR_UNSUPPORTED;
    std::vector<float> block;
    for (int i = 0; i < blocks; ++i)
    {
        block.assign(static_cast<size_t>(self->blockLength) * 2, 0.0f);
        self->MixBlock(block.data());
        // Appends to what the vector already holds, as interleaved stereo: 3 blocks of 1024 frames
        // add 6144 floats. With a null vector the blocks are mixed and dropped, which just moves
        // time forward.
        if (out != nullptr)
            out->insert(out->end(), block.begin(), block.end());
    }
    return FMOD_OK;
}

void SimulateDeviceListChange(System* system, int driverCount, bool failSelect)
{
    SystemImpl* self = ImplOf(system);
    std::lock_guard<KitMutex> held(self->lock);
    // Changes only this system's copy of the configuration. The caller's callback is not run here
    // but by the next update, on the thread that calls it.
    self->device.driverCount = driverCount;
    self->deviceSelectFails = failSelect;
    self->deviceChangePending = true;
}

void SetCallLogging(System* system, bool enabled)
{
    SystemImpl* self = ImplOf(system);
    std::lock_guard<KitMutex> held(self->lock);
    self->logging = enabled;
}

std::vector<std::string> TakeCallLog(System* system)
{
    SystemImpl* self = ImplOf(system);
    std::lock_guard<KitMutex> held(self->lock);
    std::vector<std::string> log;
    // The swap hands over the entries and leaves an empty log, so each entry is returned once.
    log.swap(self->callLog);
    return log;
}
}
}

namespace FMOD::kit
{
// The functions behind these wrappers have internal linkage, so other source files reach them
// through this namespace. The FMOD:: qualification is needed: a plain call would find the wrapper
// itself and recurse without end. The locking rules stay those of the wrapped functions; nothing
// is locked here.
void Connect(DSPImpl* output, DSPImpl* input, DSPConnectionImpl** made)
{
    FMOD::Connect(output, input, made);
}
void Disconnect(DSPConnectionImpl* connection)
{
    FMOD::Disconnect(connection);
}
void DestroyUnit(SystemImpl* system, DSPImpl* unit)
{
    FMOD::DestroyUnit(system, unit);
}
void DestroySound(SystemImpl* system, SoundImpl* sound)
{
    FMOD::DestroySound(system, sound);
}
void StopAndCallBack(SystemImpl* system, std::unique_lock<KitMutex>& held, ChannelImpl* channel)
{
    FMOD::StopAndCallBack(system, held, channel);
}
void AttachToGroup(ChannelImpl* channel, ChannelGroupImpl* group)
{
    FMOD::AttachToGroup(channel, group);
}
}

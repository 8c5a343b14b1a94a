/*
 * Owns the FMOD system and drives everything that plays through it. OnAfterLoad starts the kit,
 * restarts it when a setting differs from the active copy, and applies volume and 3D settings;
 * Update then advances mixers, scheduled sources, listeners, sources and zones before the kit's
 * own update. Sources, listeners, zones and mixers register themselves in plain pointer lists that
 * own nothing, so each must unlink itself before it dies. A restart is CloseFMOD, which strips
 * every user of its kit objects, then InitFMOD, then a rebuild in ReloadFMODSounds. The device
 * callback only raises flags, which Update acts on later.
 */
#include "Runtime/Audio/AudioManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioEffect.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/ScriptBufferPool.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/FindObjectsOfTypes.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/FloatMath.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/Argv.h"

IMPLEMENT_REGISTER_CLASS(AudioManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioManager)

namespace
{
using namespace FMOD;

// Picks the memory label for a kit allocation. Only the low 16 bits are compared, so a type with
// higher flag bits set still finds its case; whatever matches none goes to the general label.
MemLabelId KitLabel(FMOD_MEMORY_TYPE type)
{
    switch (type & 0xffff)
    {
    case FMOD_MEMORY_STREAM_FILE:
    case FMOD_MEMORY_STREAM_DECODE: return kMemFMODStream;
    case FMOD_MEMORY_SAMPLEDATA: return kMemFMODSample;
    case FMOD_MEMORY_DSP_OUTPUTBUFFER: return kMemFMODExtraDSP;
    default: return kMemFMOD;
    }
}

void* KitAllocate(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    return AllocateWithLabel(size, 16, KitLabel(type), kAllocateOptionNone, "", __LINE__);
}
void* KitReallocate(void* ptr, unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    return ReallocateWithLabel(ptr, size, 16, KitLabel(type), kAllocateOptionNone, "", __LINE__);
}
// Derives the label from the type just as KitAllocate does, so a block is freed under the label it
// was allocated with as long as the kit passes the same type. A change to KitLabel therefore
// affects all three callbacks together.
void KitFree(void* ptr, FMOD_MEMORY_TYPE type, const char*)
{
    FreeWithLabel(ptr, KitLabel(type));
}

// The kit reads files through the engine's file system.
FMOD_RESULT KitFileOpen(const char* name, int, unsigned int* filesize, void** handle, void**)
{
    if (name == nullptr || handle == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    const std::string path = PathToAbsolutePath(name);
    // Sound data comes from bundles and downloads: a local path must name a
    // regular file (a pipe or device would block or never end).
    struct stat info;
    // Only paths that start with '/' are tested; any other path goes straight to the accessor.
    // stat follows symbolic links, so a link to a regular file passes.
    if (!path.empty() && path[0] == '/' && (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
        return FMOD_ERR_FILE_NOTFOUND;
    // The nothrow form lets a failed allocation reach the kit as an error code instead of an
    // exception thrown through its C callback.
    FileAccessor* accessor = new (std::nothrow) FileAccessor();
    if (accessor == nullptr)
        return FMOD_ERR_MEMORY;
    if (!accessor->Open(path.c_str(), kFileRead))
    {
        delete accessor;
        return FMOD_ERR_FILE_NOTFOUND;
    }
    // The kit takes a 32-bit size, so a larger file is reported as 4294967295 bytes rather than a
    // wrapped, much smaller number.
    const uint64_t size = accessor->Size();
    if (filesize != nullptr)
        *filesize = static_cast<unsigned int>(std::min<uint64_t>(size, 0xffffffffu));
    *handle = accessor;
    // From here the kit holds the accessor as its handle, and KitFileClose is what deletes it.
    return FMOD_OK;
}
FMOD_RESULT KitFileClose(void* handle, void*)
{
    if (handle == nullptr)
        return FMOD_ERR_FILE_BAD;
    FileAccessor* accessor = static_cast<FileAccessor*>(handle);
    // The accessor is deleted even when closing fails, so the handle must not be used again
    // whatever this returns.
    const bool closed = accessor->Close();
    delete accessor;
    return closed ? FMOD_OK : FMOD_ERR_FILE_BAD;
}
FMOD_RESULT KitFileRead(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void*)
{
    if (handle == nullptr)
        return FMOD_ERR_INTERNAL;
    uint64_t got = 0;
    if (!static_cast<FileAccessor*>(handle)->Read(size, buffer, &got))
        return FMOD_ERR_FILE_BAD;
    // The count is written before the end-of-file result is chosen: asking for 4096 bytes with
    // 1000 left yields FMOD_ERR_FILE_EOF together with a count of 1000, and those bytes are valid.
    if (bytesRead != nullptr)
        *bytesRead = static_cast<unsigned int>(got);
    return got < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
}
FMOD_RESULT KitFileSeek(void* handle, unsigned int position, void*)
{
    if (handle == nullptr)
        return FMOD_ERR_INTERNAL;
    // Positions are absolute from the start of the file, not relative to the last read.
    return static_cast<FileAccessor*>(handle)->Seek(position, kSeekBegin) ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

// "MasterDSP": counts the mixer's blocks into the clock record and passes
// the mix through.
int32_t MasterDSPProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                         int32_t)
{
    // length counts sample frames, not floats, so a 1024-frame stereo block advances the clock by
    // 1024 while the copy below moves 1024 * 2 * 4 = 8192 bytes. Relaxed order suffices for the
    // count itself; it says nothing about the order of other data.
    GetAudioDSPClockRecord().tick.fetch_add(length, std::memory_order_relaxed);
    std::memcpy(output, input, sizeof(float) * length * static_cast<size_t>(inChannels));
    return 0;
}

// Puts an item at the end of a list and drops any earlier entry of it, so a list never holds
// duplicates made here: adding A to [A, B] gives [B, A]. The listener list depends on this, as its
// last entry is the current one.
template<class T>
void AppendMoving(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
    list.push_back(item);
}
// Removes an item and keeps the order of the others; an item that is not in the list changes
// nothing, so callers need not check first.
template<class T>
void Unlink(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}

AudioManager::AudioManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

// The strings are the names the settings are stored under, and some differ from the members'
// names. Keep names and order in step with stored data when editing here.
template<class TransferFunction>
void AudioManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Volume, "m_Volume", kPlainEditorMask);
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_DefaultSpeakerMode, "Default Speaker Mode");
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_VirtualVoiceCount, "m_VirtualVoiceCount");
    transfer.Transfer(m_RealVoiceCount, "m_RealVoiceCount");
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
    transfer.Align();
}

// Brings settings from storage or from scripts into range before the kit sees them. Zero stays
// legal for sample rate and DSP buffer size, because InitOutput reads it as "keep the kit's own
// value"; a sample rate of 200000 becomes 96000.
void AudioManager::CheckConsistency()
{
    m_Volume = ClampedOrLow(m_Volume, 0.0f, 1.0f);
    m_RolloffScale = ClampedOrLow(m_RolloffScale, 0.0f, 10.0f);
    m_DopplerFactor = ClampedOrLow(m_DopplerFactor, 0.0f, 10.0f);
    m_DefaultSpeakerMode = std::clamp(m_DefaultSpeakerMode, 1, 7);
    m_SampleRate = std::clamp(m_SampleRate, 0, 96000);
    m_DSPBufferSize = std::clamp(m_DSPBufferSize, 0, 8192);
    m_VirtualVoiceCount = std::clamp(m_VirtualVoiceCount, 1, 4095);
    m_RealVoiceCount = std::clamp(m_RealVoiceCount, 1, 255);
}

// Uses the same path as loading, so it also starts a kit that is not running, and restarts one if
// settings stored earlier by SetSettings still differ from the active copies.
void AudioManager::SetVolume(float volume)
{
    m_Volume = volume;
    CheckConsistency();
    OnAfterLoad(0);
}

// Only stores and clamps. The kit keeps its old configuration until OnAfterLoad compares these
// values with the active ones.
void AudioManager::SetSettings(int speakerMode, int sampleRate, int dspBufferSize, int virtualVoices, int realVoices)
{
    m_DefaultSpeakerMode = speakerMode;
    m_SampleRate = sampleRate;
    m_DSPBufferSize = dspBufferSize;
    m_VirtualVoiceCount = virtualVoices;
    m_RealVoiceCount = realVoices;
    CheckConsistency();
}

// Turns a kit result into a bool and remembers the failure. Success leaves the last error as it
// was, so m_LastFMODErrorResult tells of the latest failure, not of the latest call.
bool AudioManager::ValidateFMODResult(FMOD_RESULT result, const char* message)
{
    if (result == FMOD_OK)
        return true;
    m_LastErrorString = GetFMODErrorText(result);
    m_LastFMODErrorResult = result;
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "%s%s", message, m_LastErrorString.c_str());
    return false;
}

int AudioManager::GetOutputSpeakerMode() const
{
    FMOD_SPEAKERMODE mode = 0;
    if (m_FMODSystem != nullptr)
        FMOD_CHECKED(m_FMODSystem->getSpeakerMode(&mode));
    return mode;
}

// The kit hands out its sample clock in two halves: hi = 1 and lo = 5 give 4294967301. Without a
// system the clock reads 0.
uint64_t AudioManager::GetDSPClock() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    unsigned int hi = 0, lo = 0;
    FMOD_CHECKED(m_FMODSystem->getDSPClock(&hi, &lo));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Brings the kit from nothing, or from the closed state CloseFMOD leaves, to a running mixer with
// its group tree. The system object is created once and reused across restarts, so only the part
// in the null test is skipped the second time. Steps run in dependency order, and the first
// failing checked step ends the start with false.
bool AudioManager::InitFMOD()
{
    if (m_DisableAudio)
        return false;
    Debug_SetLevel(static_cast<unsigned int>(std::atoi(GetFirstValueForARGV("fmoddebuglevel").c_str())));
    if (m_FMODSystem == nullptr)
    {
        // The allocator hooks have to be in place before the first system is created, as the kit
        // allocates during creation and must free through the same hooks.
        Memory_Initialize(nullptr, 0, &KitAllocate, &KitReallocate, &KitFree, FMOD_MEMORY_ALL);
        if (!ValidateFMODResult(System_Create(&m_FMODSystem), "FMOD failed to initialize ... "))
        {
            m_FMODSystem = nullptr;
            return false;
        }
        m_FMODSystem->setFileSystem(&KitFileOpen, &KitFileClose, &KitFileRead, &KitFileSeek, nullptr, nullptr, -1);
        m_FMODSystem->setUserData(this);
    }
    // This opens the device; the master group, software format and clock read below belong to the
    // initialized system.
    if (!InitOutput())
        return false;
    if (!ValidateFMODResult(m_FMODSystem->setStreamBufferSize(64000, FMOD_TIMEUNIT_RAWBYTES),
                            "FMOD failed to initialize ... "))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->setCallback(&AudioManager::DeviceChangedCallback),
                            "FMOD failed to setup system callbacks ... "))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->set3DRolloffCallback(&AudioSource::RolloffCallback), "FMOD failed to setup channel callbacks ... "))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->getMasterChannelGroup(&m_ChannelGroup_FMODMaster),
                            "FMOD failed to setup channel groups ... "))
        return false;

    // The clock record is seeded from the kit's clock before the MasterDSP unit joins the graph.
    // Seeding it afterwards could overwrite blocks the mixer had already counted. From a seed of
    // 4096, one 1024-frame block leads to 5120.
    AudioDSPClockRecord& clock = GetAudioDSPClockRecord();
    int rate = 0;
    m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    clock.sampleRate.store(static_cast<uint32_t>(rate));
    clock.tick.store(GetDSPClock());

    AudioEffectDefinition definition{};
    definition.structSize = sizeof(AudioEffectDefinition);
    definition.parameterSize = sizeof(AudioEffectParameterDefinition);
    // The definition starts zeroed and at most size - 1 characters are copied, so the name keeps
    // its terminating zero.
    std::strncpy(definition.name, "MasterDSP", sizeof definition.name - 1);
    definition.process = &MasterDSPProcess;
    {
        // The holder lives only for this block, while the unit it makes stays in m_MasterDSP until
        // CloseFMOD releases it.
        AudioEffectHolder holder(definition, false);
        m_MasterDSP = holder.CreateDSP(m_FMODSystem, &clock, nullptr);
    }
    if (m_MasterDSP != nullptr)
        FMOD_CHECKED(m_ChannelGroup_FMODMaster->addDSP(m_MasterDSP, NULL));

    const char* kGroups = "FMOD failed to setup channel groups ... ";
    // Builds two branches under the master group, one with effects and one without, each an
    // IgnoreVol group with a UseVol group inside it. Master volume is set on the UseVol groups
    // alone, so sources placed directly in an IgnoreVol group keep their level. Listener filters
    // sit on FX_IgnoreVol and therefore also process what FX_UseVol feeds into it, but nothing of
    // the NoFX branch. The chain stops at the first failure, so no group is linked before all four
    // exist.
    if (!ValidateFMODResult(m_FMODSystem->createChannelGroup("FX_IgnoreVol", &m_ChannelGroup_FX_IgnoreVolume), kGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("FX_UseVol", &m_ChannelGroup_FX_UseVolume), kGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("NoFX_IgnoreVol", &m_ChannelGroup_NoFX_IgnoreVolume),
                            kGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("NoFX_UseVol", &m_ChannelGroup_NoFX_UseVolume), kGroups) ||
        !ValidateFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_FX_IgnoreVolume), kGroups) ||
        !ValidateFMODResult(m_ChannelGroup_FX_IgnoreVolume->addGroup(m_ChannelGroup_FX_UseVolume), kGroups) ||
        !ValidateFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_NoFX_IgnoreVolume), kGroups) ||
        !ValidateFMODResult(m_ChannelGroup_NoFX_IgnoreVolume->addGroup(m_ChannelGroup_NoFX_UseVolume), kGroups))
        return false;
    // Has to follow the group setup, because it finds its target by walking down from the master
    // group's head.
    RouteSFXReverbUnits();
    // Records what was asked for, not what the driver granted. InitOutput may have lowered the
    // speaker mode, and if that value stayed here OnAfterLoad would see a difference on each call
    // and restart the kit again and again.
    m_ActiveSpeakerMode = m_DefaultSpeakerMode;
    m_ActiveSampleRate = m_SampleRate;
    m_ActiveDSPBufferSize = m_DSPBufferSize;
    m_ActiveVirtualVoiceCount = m_VirtualVoiceCount;
    m_ActiveRealVoiceCount = m_RealVoiceCount;
    m_SoundManager = ORVEX_NEW(SoundManager, kMemAudio)();
    return true;
}

// Chooses the device and format, then initializes the system. Output type, speaker mode, buffer
// size, software format and voice count must be set before init, which is why they all come ahead
// of it.
bool AudioManager::InitOutput()
{
    int drivers = 0;
    if (!ValidateFMODResult(m_FMODSystem->getNumDrivers(&drivers), "FMOD failed to get number of drivers ... "))
        return false;
    // With no device the kit runs on its silent output, so clocks, sources and callbacks keep
    // working.
    if (drivers == 0 || m_DisableAudio)
    {
        if (!ValidateFMODResult(m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND),
                                "FMOD failed to initialize nosound device ... "))
            return false;
    }
    int driver = 0;
    m_FMODSystem->getDriver(&driver);
    if (!ValidateFMODResult(m_FMODSystem->getDriverCaps(driver, &m_DriverCaps, nullptr, &m_DriverSpeakerMode),
                            "FMOD failed to get driver capabilities ... "))
        return false;
    m_ActiveSpeakerMode = m_DefaultSpeakerMode;
    m_ActiveSampleRate = m_SampleRate;
    m_ActiveDSPBufferSize = m_DSPBufferSize;
    m_ActiveVirtualVoiceCount = m_VirtualVoiceCount;
    m_ActiveRealVoiceCount = m_RealVoiceCount;
    // Lowers the request to what the driver reports, by plain number: asking for 6 on a driver at
    // 2 gives 2, and asking for 1 on a driver at 6 stays 1. A request of 7 is passed on whatever
    // the driver reports.
    if (m_DriverSpeakerMode < m_ActiveSpeakerMode && m_ActiveSpeakerMode != 7)
        m_ActiveSpeakerMode = m_DriverSpeakerMode;
    bool profiler = HasARGV("fmodprofiler");
    // The platform's audio category: the kit here has no platform session,
    // so the three values only choose nothing audible.
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    const int category = settings != nullptr && settings->prepareIOSForRecording ? 4
                         : settings != nullptr && settings->overrideIPodMusic   ? 2
                                                                                : 1;
    (void)category;
    if (m_FMODSystem->setSpeakerMode(m_ActiveSpeakerMode) != FMOD_OK)
    {
        ORVEX_LOG_WARNING(
            "FMOD could not set speaker mode to the one specified in the project settings. Falling back to stereo.");
        m_ActiveSpeakerMode = 2;
        if (!ValidateFMODResult(m_FMODSystem->setSpeakerMode(2), "FMOD failed to set speaker mode ... "))
            return false;
    }
    // The kit sets buffer length and buffer count in one call, so the current count is read first
    // and handed back unchanged. A size of 0 skips the whole step.
    if (m_DSPBufferSize != 0)
    {
        unsigned int length = 0;
        int count = 0;
        if (!ValidateFMODResult(m_FMODSystem->getDSPBufferSize(&length, &count), "FMOD failed to get DSP Buffer size ... "))
            return false;
        if (!ValidateFMODResult(m_FMODSystem->setDSPBufferSize(static_cast<unsigned int>(m_DSPBufferSize), count),
                                "FMOD failed to set DSP Buffer size ... "))
            return false;
    }
    int rate = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int resampler = 0;
    // The present format and resampler are read so that the call below can change the rate and
    // keep the rest.
    if (!ValidateFMODResult(m_FMODSystem->getSoftwareFormat(&rate, &format, nullptr, nullptr, &resampler, nullptr),
                            "FMOD failed to get driver capabilities ... "))
        return false;
    FMOD_RESULT r = m_FMODSystem->setSoftwareFormat(m_SampleRate != 0 ? m_SampleRate : rate, format, 0, 8, resampler);
    // The configured rate was refused, so the rate the kit reported itself is tried; any other
    // error goes straight to the check.
    if (r == FMOD_ERR_INVALID_PARAM)
        r = m_FMODSystem->setSoftwareFormat(rate, format, 0, 8, resampler);
    if (!ValidateFMODResult(r, "FMOD failed to get driver capabilities ... "))
        return false;
    // Real voices are those the software mixer plays at once; the virtual count passed to init is
    // the total number of channels, of which the others run unheard.
    m_FMODSystem->setSoftwareChannels(m_RealVoiceCount);
    uint32_t flags = profiler ? FMOD_INIT_ENABLE_PROFILE : FMOD_INIT_NORMAL;
    r = m_FMODSystem->init(m_VirtualVoiceCount, flags, nullptr);
    // The profiler listens on a network socket. If that cannot be opened, the start is repeated
    // without profiling rather than losing sound over it.
    if (r == FMOD_ERR_NET_SOCKET_ERROR)
    {
        flags = FMOD_INIT_NORMAL;
        profiler = false;
        r = m_FMODSystem->init(m_VirtualVoiceCount, flags, nullptr);
    }
    // Last resort after a device failure: the silent output. flags may have lost the profiler bit
    // above, and the retry keeps that choice.
    if (r != FMOD_OK)
    {
        ORVEX_LOG_ERROR("FMOD failed to initialize the output device, attempting to initialize the null output.");
        m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
        r = m_FMODSystem->init(m_VirtualVoiceCount, flags, nullptr);
    }
    return ValidateFMODResult(r, "FMOD failed to initialize ... ");
}

// Moves each "SFX Reverb" unit from beside the master group to an input two levels below its head,
// so the reverb's output passes through the master chain. A failed step ends the walk and leaves
// units already moved where they are.
void AudioManager::RouteSFXReverbUnits()
{
    if (m_FMODSystem == nullptr || m_ChannelGroup_FMODMaster == nullptr)
        return;
    FMOD_CHECKED(m_FMODSystem->update());
    DSP* dspMaster = nullptr;
    DSP* dspMasterParent = nullptr;
    DSP* dspTarget = nullptr;
    // getOutput finds the unit the master feeds. dspTarget is then stepped down twice: first to
    // the head's input 0, then to that unit's own input 0. Short-circuiting keeps a failed step
    // from being followed through a null pointer.
    if (!FMOD_CHECKED(m_ChannelGroup_FMODMaster->getDSPHead(&dspMaster)) ||
        !FMOD_CHECKED(dspMaster->getOutput(0, &dspMasterParent, nullptr)) ||
        !FMOD_CHECKED(dspMaster->getInput(0, &dspTarget, nullptr)) ||
        !FMOD_CHECKED(dspTarget->getInput(0, &dspTarget, nullptr)))
        return;
    int inputs = 0;
    if (!FMOD_CHECKED(dspMasterParent->getNumInputs(&inputs)))
        return;
    for (int n = 0; n < inputs; ++n)
    {
        DSP* dspToBeRerouted = nullptr;
        if (!FMOD_CHECKED(dspMasterParent->getInput(n, &dspToBeRerouted, nullptr)))
            return;
        char name[32] = {0};
        if (!FMOD_CHECKED(dspToBeRerouted->getInfo(name, nullptr, nullptr, nullptr, nullptr)))
            return;
        if (std::strncmp(name, "SFX Reverb", sizeof name) != 0)
            continue;
        // Only the outputs are cut; the reverb keeps its own inputs and gets its new output from
        // addInput.
        if (!FMOD_CHECKED(dspToBeRerouted->disconnectAll(false, true)) ||
            !FMOD_CHECKED(dspTarget->addInput(dspToBeRerouted, nullptr)))
            return;
        // The removed input closes the gap, so the same index must be looked at again. With 3
        // inputs and a reverb at 1, n goes to 0 and inputs to 2; the loop then returns to 1, where
        // the former input 2 now sits.
        --n;
        --inputs;
    }
}

// Takes the kit down from its users inward: sources, listeners, filters, mixers and zones let go
// before groups, sounds and the master unit are released. The system object itself is kept,
// closed, so that InitFMOD can start it again.
void AudioManager::CloseFMOD()
{
    if (m_FMODSystem == nullptr)
        return;
    // Releasing may take a source out of the lists: walk copies.
    // Script filters keep their bypass across a restart.
    for (AudioCustomFilter* filter : AudioCustomFilter::GetLiveFilters())
    {
        // Has to be read while the unit still exists, since the releases below destroy it.
        // ReloadFMODSounds uses the pair to recreate only the units that were there and to restore
        // their bypass.
        filter->m_HadDSPAtShutdown = filter->GetDSP() != nullptr;
        if (filter->m_HadDSPAtShutdown)
            FMOD_CHECKED(filter->GetDSP()->getBypass(&filter->m_SavedBypassState));
    }
    // Scheduled sources wait outside m_Sources, so both lists are joined or their kit resources
    // would be missed.
    std::vector<AudioManagedSource*> sources = m_Sources;
    sources.insert(sources.end(), m_PendingSources.begin(), m_PendingSources.end());
    for (AudioManagedSource* source : sources)
        source->ReleaseKitResources();
    for (AudioManagedListener* listener : std::vector<AudioManagedListener*>(m_Listeners))
        listener->ReleaseKitResources();
    // A stopped or disabled source keeps its groups and any filter its unit:
    // neither may outlive the kit. The five kinds come from one walk of the
    // instance-ID map: releasing kit resources makes and destroys no object,
    // so the lists hold what a walk before each kind would find.
    enum { kSources, kFilters, kMixers, kZones, kClips, kKinds };
    const int kinds[kKinds] = {AudioSource::kClassID, AudioFilter::kClassID, AudioMixer::kClassID,
                               AudioReverbZone::kClassID, AudioClip::kClassID};
    std::vector<Object*> kitUsers[kKinds];
    FindObjectsOfTypes(kinds, kKinds, kitUsers);
    for (Object* source : kitUsers[kSources])
        static_cast<AudioSource*>(source)->Cleanup();
    for (Object* filter : kitUsers[kFilters])
        static_cast<AudioFilter*>(filter)->ReleaseDSP();
    for (AudioCustomFilter* filter : AudioCustomFilter::GetLiveFilters())
        filter->ReleaseDSP();
    for (Object* mixer : kitUsers[kMixers])
        static_cast<AudioMixer*>(mixer)->ReleaseRuntime();
    // Disabled zones keep their reverb too.
    for (Object* zone : kitUsers[kZones])
        static_cast<AudioReverbZone*>(zone)->ReleaseReverb();
    FMOD::ChannelGroup** groups[] = {&m_ChannelGroup_FX_IgnoreVolume, &m_ChannelGroup_NoFX_IgnoreVolume,
                                     &m_ChannelGroup_FX_UseVolume, &m_ChannelGroup_NoFX_UseVolume};
    for (FMOD::ChannelGroup** group : groups)
    {
        if (*group != nullptr)
            FMOD_CHECKED((*group)->release());
        *group = nullptr;
    }
    // The master group belongs to the system and is not ours to release; only the pointer is
    // dropped.
    m_ChannelGroup_FMODMaster = nullptr;
    // Sounds go after the sources have been cleaned up, so none is freed under a channel that
    // plays it.
    for (Object* clip : kitUsers[kClips])
        static_cast<AudioClip*>(clip)->ReleaseSound();
    if (m_SoundManager != nullptr)
    {
        ORVEX_DELETE(m_SoundManager, kMemAudio);
        m_SoundManager = nullptr;
    }
    if (m_MasterDSP != nullptr)
    {
        // The unit is unlinked from the graph before it is released, as the kit does not release a
        // unit that is still in use.
        FMOD_CHECKED(m_MasterDSP->remove());
        FMOD_CHECKED(m_MasterDSP->release());
        m_MasterDSP = nullptr;
    }
    FMOD_CHECKED(m_FMODSystem->close());
}

// Restarts the kit and rebuilds what CloseFMOD took away. Clips come back before sources, which
// need a sound to play, and script filter units are remade only where one existed before. Scripts
// are told at the end, when all of it is in place.
void AudioManager::ReloadFMODSounds()
{
    if (m_FMODSystem == nullptr)
        return;
    CloseFMOD();
    InitFMOD();
    std::vector<Object*> clips;
    FindObjectsOfType(AudioClip::kClassID, &clips);
    for (Object* clip : clips)
        static_cast<AudioClip*>(clip)->ReloadSound();
    for (AudioManagedSource* source : std::vector<AudioManagedSource*>(m_Sources))
        source->ReloadAfterRestart();
    for (AudioManagedListener* listener : std::vector<AudioManagedListener*>(m_Listeners))
        listener->ReapplyFilters();
    for (AudioCustomFilter* filter : AudioCustomFilter::GetLiveFilters())
        if (filter->m_HadDSPAtShutdown)
        {
            filter->CreateDSP();
            filter->SetBypass(filter->m_SavedBypassState);
        }
    for (AudioReverbZone* zone : std::vector<AudioReverbZone*>(m_ReverbZones))
        zone->CreateReverb();
    m_ConfigurationChanged = true;
    NotifyConfigurationChanged();
}

// Applies the stored settings, by a first start, a restart or neither. It is both the load hook
// and the tail of SetVolume, so it must be cheap when nothing has changed: then only volume and 3D
// settings are sent again.
void AudioManager::OnAfterLoad(int mode)
{
    if (m_DisableAudio)
        return;
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
    {
        if (m_FMODSystem == nullptr)
        {
            InitFMOD();
            m_ListenerPaused = false;
        }
        if (m_FMODSystem == nullptr)
            return;
    }
    // The active copies hold the settings of the last start. A sample rate of 48000 against an
    // active 44100 forces a full restart, as these values cannot be changed on a running system.
    if (m_DefaultSpeakerMode != m_ActiveSpeakerMode || m_SampleRate != m_ActiveSampleRate ||
        m_DSPBufferSize != m_ActiveDSPBufferSize || m_VirtualVoiceCount != m_ActiveVirtualVoiceCount ||
        m_RealVoiceCount != m_ActiveRealVoiceCount)
    {
        ReloadFMODSounds();
        if (m_FMODSystem == nullptr)
            return;
    }
    m_AppliedVolume = m_Volume;
    if (m_ChannelGroup_FX_UseVolume != nullptr)
        FMOD_CHECKED(m_ChannelGroup_FX_UseVolume->setVolume(m_Volume));
    if (m_ChannelGroup_NoFX_UseVolume != nullptr)
        FMOD_CHECKED(m_ChannelGroup_NoFX_UseVolume->setVolume(m_Volume));
    FMOD_CHECKED(m_FMODSystem->set3DSettings(m_DopplerFactor, 1.0f, m_RolloffScale));
}

// One frame of audio. Each list is walked as a copy, because the calls may add or remove entries
// and would otherwise invalidate the iteration. Listeners go before sources, so a position taken
// this frame is ready when sources update.
void AudioManager::Update()
{
    if (m_FMODSystem == nullptr)
        return;
    TimeManager* time = GetTimeManagerPtr();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
    for (AudioMixer* mixer : std::vector<AudioMixer*>(m_Mixers))
        mixer->Update(deltaTime);
    ProcessScheduledSources();
    for (AudioManagedListener* listener : std::vector<AudioManagedListener*>(m_Listeners))
        listener->AudioUpdate();
    for (AudioManagedSource* source : std::vector<AudioManagedSource*>(m_Sources))
        source->AudioUpdate();
    for (AudioReverbZone* zone : std::vector<AudioReverbZone*>(m_ReverbZones))
        zone->Update();
    AudioDSPClockRecord& clock = GetAudioDSPClockRecord();
    int rate = 0;
    m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    clock.sampleRate.store(static_cast<uint32_t>(rate));
    // Bit 1 is set once the manager has updated and bit 2 follows m_IsPaused: 1 becomes 3 on pause
    // and returns to 1 afterwards. A listener pause on its own leaves bit 2 clear.
    uint32_t flags = clock.flags.load() | 1u;
    // The player pause logic sets the manager's pause for every paused state.
    flags = m_IsPaused ? flags | 2u : flags & ~2u;
    clock.flags.store(flags);
    FMOD_CHECKED(m_FMODSystem->update());
    // The device callback asks for a restart instead of doing it, so the kit is closed here,
    // outside its own call. The flag is cleared first, so a request raised during the restart
    // survives to the next frame.
    if (m_RestartRequested)
    {
        m_RestartRequested = false;
        ReloadFMODSounds();
    }
    NotifyConfigurationChanged();
}

void AudioManager::FixedUpdate()
{
    if (m_FMODSystem == nullptr)
        return;
    for (AudioManagedListener* listener : std::vector<AudioManagedListener*>(m_Listeners))
        listener->AudioFixedUpdate();
    for (AudioManagedSource* source : std::vector<AudioManagedSource*>(m_Sources))
        source->AudioFixedUpdate();
}

// Moves waiting sources into m_Sources and gives them their start on the sample clock. A positive
// time is in seconds on the clock without pauses, a negative one is a delay from now, and zero
// sets no start time at all.
void AudioManager::ProcessScheduledSources()
{
    // Read once for the whole batch, so two sources with the same delay start on the same sample.
    const uint64_t clockAtStart = GetDSPClock();
    std::vector<AudioManagedSource*> pending;
    // Swapping empties the member list first: a source scheduled again during the loop lands in
    // the new list and waits for the next update.
    pending.swap(m_PendingSources);
    for (AudioManagedSource* source : pending)
    {
        const double t = source->scheduledStartTime;
        if (t != 0.0)
        {
            int rate = 0;
            m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
            // At 48000 Hz a time of 2 with 4800 paused ticks starts at 96000 + 4800 = 100800; a
            // time of -0.5 at clock 100000 starts at 124000.
            const double start = t > 0.0 ? t * rate + static_cast<double>(m_PausedTicks)
                                         : -t * rate + static_cast<double>(clockAtStart);
            // A start beyond the clock's range (a stored time of 1e300) waits
            // for ever rather than wrapping to now.
            const uint64_t clock = start >= 18446744073709549568.0 ? ~0ull
                                   : start > 0.0                  ? static_cast<uint64_t>(start)
                                                                  : 0ull;
            // The upper bound is the largest double below 2^64, so the integer cast stays in
            // range. A NaN time fails both comparisons and ends up as 0.
            source->ApplyScheduledStart(clock);
        }
        AppendMoving(m_Sources, source);
        // ApplyPauseState visits only m_Sources, so a pause that changed while the source was
        // waiting has to be applied now.
        source->UpdatePauseState();
    }
}

void AudioManager::SetListenerPause(bool paused)
{
    if (m_ListenerPaused == paused)
        return;
    m_ListenerPaused = paused;
    ApplyPauseState();
}

void AudioManager::SetPause(bool paused)
{
    if (m_IsPaused == paused)
        return;
    m_IsPaused = paused;
    ApplyPauseState();
}

// Keeps the total of paused ticks and passes the new state to the sources. Overlapping pauses
// count as one: a player pause at 1000, a listener pause at 1500, the first lifted at 2000 and the
// second at 3000 add 2000 ticks. m_PauseStartTicks is 0 while no pause is being timed.
void AudioManager::ApplyPauseState()
{
    if (m_FMODSystem == nullptr)
        return;
    const uint64_t clock = GetDSPClock();
    if ((m_IsPaused || m_ListenerPaused) && m_PauseStartTicks == 0)
        m_PauseStartTicks = clock;
    else if (!m_IsPaused && !m_ListenerPaused && m_PauseStartTicks != 0)
    {
        m_PausedTicks += clock - m_PauseStartTicks;
        m_PauseStartTicks = 0;
    }
    for (AudioManagedSource* source : std::vector<AudioManagedSource*>(m_Sources))
        source->UpdatePauseState();
}

// A source can opt out of the listener's pause only; the manager's own pause holds for everyone.
bool AudioManager::IsPaused(bool ignoresListenerPause) const
{
    return m_IsPaused || (m_ListenerPaused && !ignoresListenerPause);
}

// Adding a listener that is already listed moves it to the end, which makes it the current one.
void AudioManager::AddAudioListener(AudioManagedListener* listener)
{
    AppendMoving(m_Listeners, listener);
}

void AudioManager::RemoveAudioListener(AudioManagedListener* listener)
{
    Unlink(m_Listeners, listener);
}

void AudioManager::AddReverbZone(AudioReverbZone* zone)
{
    AppendMoving(m_ReverbZones, zone);
}

void AudioManager::RemoveReverbZone(AudioReverbZone* zone)
{
    Unlink(m_ReverbZones, zone);
}

AudioManagedListener* AudioManager::GetAudioListener() const
{
    return m_Listeners.empty() ? nullptr : m_Listeners.back();
}

// Takes the source out of the updated list until ProcessScheduledSources puts it back, so it is in
// one list at a time. Scheduling it again replaces the earlier time.
void AudioManager::ScheduleSource(AudioManagedSource* source, double time)
{
    source->scheduledStartTime = time;
    Unlink(m_Sources, source);
    AppendMoving(m_PendingSources, source);
}

// Searches both lists because a source may be playing or still waiting; one left behind would be a
// dangling pointer at the next update.
void AudioManager::RemoveSource(AudioManagedSource* source)
{
    Unlink(m_Sources, source);
    Unlink(m_PendingSources, source);
}

// Cancels only a start that is still waiting. A source already moved to m_Sources stays there.
void AudioManager::UnscheduleSource(AudioManagedSource* source)
{
    Unlink(m_PendingSources, source);
}

void AudioManager::ReassignAllOutputs()
{
    if (m_DisableAudio)
        return;
    for (AudioManagedSource* source : std::vector<AudioManagedSource*>(m_Sources))
        source->ReassignChannelGroups();
    for (AudioMixer* mixer : std::vector<AudioMixer*>(m_Mixers))
        mixer->RouteOutput();
}

void AudioManager::AddMixer(AudioMixer* mixer)
{
    AppendMoving(m_Mixers, mixer);
}

void AudioManager::RemoveMixer(AudioMixer* mixer)
{
    Unlink(m_Mixers, mixer);
}

// Releases the mixers whose output group belongs to the given one, then those that feed them: with
// C into B and B into A, a call for A releases B and the recursion releases C. A null mixer is
// matched as instance ID 0. Working on a copy keeps the walk valid if a release alters m_Mixers.
void AudioManager::ReleaseMixersRoutedTo(AudioMixer* mixer)
{
    const int32_t id = mixer != nullptr ? mixer->GetInstanceID() : 0;
    for (AudioMixer* listed : std::vector<AudioMixer*>(m_Mixers))
    {
        AudioMixerGroup* output = listed->m_OutputGroup;
        if (listed != mixer && output != nullptr && output->m_AudioMixer.GetInstanceID() == id)
        {
            listed->ReleaseRuntimeAndConstant();
            ReleaseMixersRoutedTo(listed);  // and down the chain
        }
    }
}

// Returns 1, the fixed step, if the object or any ancestor has a rigid body, and 2, the frame
// step, otherwise. Bodies move in fixed steps, so velocity measured per frame would jump between
// zero and too much. Without a transform there is no chain to climb, and only the object itself is
// asked.
int AudioManager::GetAutomaticVelocityUpdateMode(GameObject& gameObject)
{
    for (Transform* t = gameObject.GetTransformComponent(); t != nullptr; t = t->GetParent())
        if (t->GetGameObject().QueryComponentByClassID(kRigidbodyClassID) != nullptr)
            return 1;
    return gameObject.GetTransformComponent() == nullptr &&
                   gameObject.QueryComponentByClassID(kRigidbodyClassID) != nullptr
               ? 1
               : 2;
}

void AudioManager::SetListenerAttributes(const FMOD_VECTOR& position, const FMOD_VECTOR& velocity,
                                         const FMOD_VECTOR& up, const FMOD_VECTOR& forward)
{
    if (m_FMODSystem == nullptr)
        return;
    // The kit takes forward before up, the reverse of this method's parameters.
    FMOD_CHECKED(m_FMODSystem->set3DListenerAttributes(0, &position, &velocity, &forward, &up));
}

// Approximates 1 - (1 - a)^(1/b): the share to apply per step so that b steps together cover a.
// With a = 0.75 and b = 2, x is 0.25, L is -2, y is -1 and the result is 0.5; two halvings leave a
// quarter. Expects a from 0 to 1.
float AudioManager::SmoothingCoefficient(float a, float b)
{
    // Written as a negated test so that NaN also takes this exit, besides zero and negative
    // values.
    if (!(b > 0.0f))
        return 1.0f;
    const float x = 1.0f - a;
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    // Splits x into a power of two and a mantissa from 1 up to 2; the cubic in m then approximates
    // the mantissa's base-2 logarithm.
    const int32_t e = static_cast<int32_t>(bits >> 23) - 127;
    const uint32_t mantissaBits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mantissaBits, 4);
    m -= 1.0f;
    const float L = static_cast<float>(e) + 1.4379071f * m + m * m * (0.19438113f * m - 0.6322882f);
    // The limit keeps the exponent field below from going negative. At -127 the field is 0, so the
    // power is 0 and the result exactly 1, as when a and b are both 1.
    const float y = std::max(L / b, -127.0f);
    const float i = std::floor(y);
    // The whole part i goes into the exponent bits, and the quadratic in f covers the fraction,
    // running from 1 at f = 0 to 2 at f = 1.
    const float f = y - i;
    const uint32_t powBits = static_cast<uint32_t>(static_cast<int32_t>(i) + 127) << 23;
    float pow2;
    std::memcpy(&pow2, &powBits, 4);
    return 1.0f - (0.31772992f * f * f + 0.6822701f * f + 1.0f) * pow2;
}

// Follows a changed device list by selecting driver 0. It sets flags and leaves the rest to
// Update, and it copes with there being no manager. With no driver left, the current one is not
// touched.
FMOD_RESULT AudioManager::DeviceChangedCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void*, void*)
{
    if (type != FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
        return FMOD_OK;
    int drivers = 0;
    FMOD_RESULT r = system->getNumDrivers(&drivers);
    if (r != FMOD_OK || drivers < 1)
        return r;
    r = system->setDriver(0);
    AudioManager* manager = GetAudioManagerPtr();
    if (manager != nullptr)
    {
        manager->m_ConfigurationChanged = true;
        manager->m_DeviceWasChanged = true;
        if (r != FMOD_OK)
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, 0,
                             "Default audio device was changed, but the audio system failed to initialize it (%s). "
                             "Attempting to reset sound system.",
                             GetFMODErrorText(r));
            manager->m_RestartRequested = true;
        }
    }
    return r;
}

// Tells scripts once about any changes gathered since the last call. A script may change the
// configuration from inside the event, which comes back here nested, so the depth is limited:
// depths 0 and 1 invoke the event, depth 2 logs an error instead.
void AudioManager::NotifyConfigurationChanged()
{
    if (!m_ConfigurationChanged)
        return;
    // Both flags are cleared before the call, so a change made by the script is seen as new and
    // not wiped afterwards.
    m_ConfigurationChanged = false;
    const bool deviceWasChanged = m_DeviceWasChanged;
    m_DeviceWasChanged = false;
    const int depth = m_NotificationDepth++;
    if (depth < 2)
    {
        ScriptingInvocation invocation("OrvexEngine.dll", "OrvexEngine", "AudioSettings",
                                       "InvokeOnAudioConfigurationChanged");
        invocation.AddBoolean(deviceWasChanged);
        invocation.Invoke();
    }
    else
        ORVEX_LOG_ERROR(
            "It appears that OnAudioConfigurationChanged is being called recursively and therefore the calls have "
            "been aborted after two recursions. Use the deviceWasChanged argument to only call "
            "AudioSettings.SetConfiguration in response to device changes.");
    --m_NotificationDepth;
}

// Final teardown. The lists are emptied first, so CloseFMOD makes no calls through them; it still
// finds objects by type. The system is released only after it has been closed.
void AudioManager::CleanupBeforeDelete()
{
    m_Sources.clear();
    m_Listeners.clear();
    m_PendingSources.clear();
    m_ReverbZones.clear();
    m_Mixers.clear();
    if (m_FMODSystem != nullptr)
    {
        CloseFMOD();
        FMOD_CHECKED(m_FMODSystem->release());
        m_FMODSystem = nullptr;
    }
    ReleaseAudioEffectDefinitions();
    // The exchange takes the pool out of the member in one atomic step, so no other reader can
    // pick up the pointer once it is about to be deleted.
    if (ScriptBufferPool* pool = m_ScriptBufferPool.exchange(nullptr))
    {
        ORVEX_DELETE(pool, kMemAudio);
    }
    Super::CleanupBeforeDelete();
}

// Requires that the manager exists; code that may run before or after its lifetime has to use
// GetAudioManagerPtr and test the result.
AudioManager& GetAudioManager()
{
    return *GetAudioManagerPtr();
}

AudioManager* GetAudioManagerPtr()
{
    return static_cast<AudioManager*>(GetManagerFromContext(kAudioManager));
}

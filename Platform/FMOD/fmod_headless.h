#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/FMOD/fmod.h"

// The kit's headless device: what the machine reports and refuses, and how
// the mix leaves it. Systems read the configuration when they are created.
namespace FMOD::Headless
{
struct DeviceConfig
{
    int driverCount = 1;
    FMOD_SPEAKERMODE driverSpeakerMode = 2;
    FMOD_CAPS driverCaps = 0;
    int driverRate = 48000;
    // Speaker modes setSpeakerMode refuses (bit n: mode n).
    uint32_t refusedSpeakerModes = 0;
    // A rate setSoftwareFormat refuses with FMOD_ERR_INVALID_PARAM (0: none).
    int refusedRate = 0;
    // init with the profiler flag answers FMOD_ERR_NET_SOCKET_ERROR.
    bool profilerPortBusy = false;
    // The first that many inits on a sounding output fail.
    int failingOutputInits = 0;
    // Every init fails, the no-sound output's too.
    bool failEveryInit = false;
    // Manual: the mix advances only through MixBlocks; otherwise a mixer
    // thread runs it in real time from init to close.
    bool manual = false;
    // Not empty: the mixer thread also writes the mix to this WAV file
    // (32-bit float, stereo), completed at close.
    std::string wavPath;
};
void SetDeviceConfig(const DeviceConfig& config);
DeviceConfig GetDeviceConfig();

// Mixes blocks on a manual output; the interleaved stereo frames are
// appended to out when it is given. FMOD_ERR_UNINITIALIZED before init.
FMOD_RESULT MixBlocks(System* system, int blocks, std::vector<float>* out);
// The device list changes: the next update calls the device callback with
// the new driver count; failSelect makes selecting driver 0 fail.
void SimulateDeviceListChange(System* system, int driverCount, bool failSelect);
// Calls of the system and its channels, one "Class::call" line each.
void SetCallLogging(System* system, bool enabled);
std::vector<std::string> TakeCallLog(System* system);
}

#pragma once
#include <cstdint>
#include <string>

class WWW;

// What web-stream clips need of a web request. The requests' own code
// (Runtime/Network/WWW.cpp, above this library) installs the calls when it
// is linked in, so that this library reads requests without depending on
// their implementation; without web requests no clip can have one.
struct AudioWebRequestCalls
{
    void (*retain)(WWW* request);
    void (*release)(WWW* request);
    // Bracket every read of the data below.
    void (*beginPartialDataAccess)(WWW* request);
    void (*endPartialDataAccess)(WWW* request);
    const uint8_t* (*partialData)(WWW* request);
    int (*partialDataSize)(WWW* request);
    float (*progress)(WWW* request);
    std::string (*url)(WWW* request);
    void (*setStreamingAudioClip)(WWW* request, void* clip);
};
void SetAudioWebRequestCalls(const AudioWebRequestCalls* calls);
// Null until web requests are linked in.
const AudioWebRequestCalls* GetAudioWebRequestCalls();

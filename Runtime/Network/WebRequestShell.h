#pragma once
#include <cstdint>

namespace orvex::net
{
class HeaderFields;
}

// The shell's flat web-request functions, as the engine calls them. The shell
// registers them at start-up (OrvexRegisterWebRequestFunctions); a request
// made before that fails at once.
struct WebRequestShellFunctions
{
    void* (*startGet)(void* request, const orvex::net::HeaderFields& headers, const char* url);
    void* (*startPost)(void* request, const orvex::net::HeaderFields& headers, const char* url, const void* body,
                       int length);
    void (*destroy)(void* delegate);
    const uint8_t* (*dataBytes)(void* delegate);
    int (*dataLength)(void* delegate);
    const char* (*url)(void* delegate);
    void (*abort)(void* delegate);
};

void SetWebRequestShellFunctions(const WebRequestShellFunctions* functions);
const WebRequestShellFunctions* GetWebRequestShellFunctions();

// Engine callbacks the shell's connection delegate calls on the main thread,
// each with the request first.
void OrvexWebRequestHTTPError(void* request, int status, const char* statusText);
void OrvexWebRequestResponse(void* request, int status, uint32_t expectedLength, const char* headerText);
void OrvexWebRequestReceived(void* request, int32_t receivedLength, int32_t expectedLength);
void OrvexWebRequestFinished(void* request);
void OrvexWebRequestFailed(void* request, const char* errorText);
void OrvexWebRequestSent(void* request, uint32_t totalBytesWritten, uint32_t totalBytesExpectedToWrite);

// (received, expected, start) → seconds remaining at the current rate, by
// the engine's start-up clock (GetTimeSinceStartup).
double EstimateSecondsRemaining(int32_t received, int32_t expected, double startTime);

#pragma once
#include <cstddef>
#include <cstdint>

struct PLLocatedPath;

// HTTP requests of the platform layer. A request is a record filled by these
// functions and sent once; its connection runs the transfer on a thread of its
// own (after the start delay) and calls the request's callback there, exactly
// once per finished or failed transfer and never after a cancellation. Results
// follow the platform core's rules (0 or -1, last-error codes).

// The largest response body a request takes unless it is given another
// limit: room for the services' largest answers many times over.
constexpr uint64_t kPLHttpDefaultResponseLimit = uint64_t(64) << 20;

// Method codes.
constexpr uint32_t kPLHttpPostBody = 0;   // POST with the body or multipart parts set on the request
constexpr uint32_t kPLHttpPostEmpty = 1;  // POST of an empty form
constexpr uint32_t kPLHttpGet = 2;

// Status (0 without an answer), body as received (null and 0 when none), the
// answer's media type and "Content-Encoding" (null when absent), error (0 for
// an answer, -1 for a failure or time-out) and the request's user data. The
// bytes and texts are the connection's, valid during the call only. A callback
// may cancel or destroy its own request.
using PLHttpCallback = void (*)(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                                const char* contentEncoding, int32_t error, void* userData);

struct ARHttpRequest_t;

// Method 3 or more: kPLErrorOutOfRange; null URL: kPLErrorInvalidArgument.
// The transfer gives up (kPLErrorTimedOut, a callback with error -1) when
// it has not ended timeoutMilliseconds after it started; 0: no time limit.
ARHttpRequest_t* PLHttpRequestCreate(const char* url, uint32_t method, uint32_t timeoutMilliseconds,
                                     uint32_t startDelayMilliseconds, PLHttpCallback callback, void* userData);
// Cancels a transfer still running (waiting for a callback in progress on
// another thread), then frees the record.
int PLHttpRequestDestroy(ARHttpRequest_t* request);
int PLHttpRequestAddHeader(ARHttpRequest_t* request, const char* name, const char* value);
// Removes the newest header of exactly that name; none: kPLErrorFailed.
int PLHttpRequestRemoveHeader(ARHttpRequest_t* request, const char* name);
int PLHttpRequestClearHeaders(ARHttpRequest_t* request);
int PLHttpRequestSetBody(ARHttpRequest_t* request, const void* bytes, uint64_t length, const char* contentType);
// The file cannot be opened: kPLErrorInvalidArgument; it cannot be sized or
// read whole: kPLErrorFailed. Either way the request is left without a body.
int PLHttpRequestSetBodyFromFile(ARHttpRequest_t* request, const PLLocatedPath* file, const char* contentType);
int PLHttpRequestAddMultipartPart(ARHttpRequest_t* request, const void* data, uint64_t length, const char* name,
                                  const char* contentType, const char* transferEncoding);
// The multipart body and its content type. A null body buffer asks for the
// body's size in *bodySize (a buffer smaller than the body: its size written
// back, kPLErrorInvalidArgument). The content type follows the two-call size
// protocol; a null size pointer leaves it out.
int PLHttpRequestGetMultipartBody(ARHttpRequest_t* request, void* body, uint64_t* bodySize, char* contentType,
                                  uint32_t* contentTypeSize);
// The largest response body the request takes (whatever its time-out): an
// answer declaring a longer "Content-Length", one whose length does not
// parse or contradicts the body that came, and a body growing past the limit
// end the transfer as a failure (kPLErrorFailed, a callback with error -1).
int PLHttpRequestSetResponseLimit(ARHttpRequest_t* request, uint64_t bytes);
int PLHttpRequestSend(ARHttpRequest_t* request);
// No callback comes after this returns.
int PLHttpRequestCancel(ARHttpRequest_t* request);

// For tests: the request's content type (null when none) and its boundary.
const char* PLHttpRequestContentType(const ARHttpRequest_t* request);
// Connection threads still running (process-wide).
int32_t PLHttpRunningConnections();

#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"

// The usage service's answer, {"result_code": <int>, "data": <text>}: its
// code, its data text and the HTTP status each code stands for.
namespace VRIX
{
class ServiceResultParser : public ServiceResponseParser
{
public:
    // 0 and 2 → 200, 1 → 450, 3 → 500, 4 → 400, any other → 500.
    int32_t statusFor(int32_t resultCode) override;
    // The text's result code, and with a data buffer wanted and "data" a
    // string, a new buffer of its bytes (else the buffer stays). False for
    // text that is not JSON, a root that is not an object, and a code that is
    // missing or not an integer of 32 bits; lastResult is the code, or -1.
    bool parse(const char* text, uint64_t length, int32_t* resultCode, SmartPtr<KitMemoryBuffer>* data);
    // The HTTP client's form, the data always wanted.
    bool parse(const uint8_t* body, uint64_t length, SmartPtr<KitMemoryBuffer>& payload,
               int32_t& parseResult) override;
    // The body of a finished response (null: no response, false).
    bool parseResponse(const KitMemoryBuffer* body, int32_t* resultCode, SmartPtr<KitMemoryBuffer>* data);

    int32_t lastResult() const { return m_LastResult; }

    virtual ~ServiceResultParser() = default;

private:
    int32_t m_LastResult = -1;
};
}

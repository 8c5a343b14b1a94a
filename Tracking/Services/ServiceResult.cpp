#include "Tracking/Services/ServiceResult.h"

#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Services/JsonAnswers.h"

namespace VRIX
{
int32_t ServiceResultParser::statusFor(int32_t resultCode)
{
    switch (resultCode)
    {
        case 0:
        case 2:
            return 200;
        case 1:
            return 450;
        case 4:
            return 400;
        default:
            return 500;
    }
}

bool ServiceResultParser::parse(const char* text, uint64_t length, int32_t* resultCode,
                                SmartPtr<KitMemoryBuffer>* data)
{
    m_LastResult = -1;
    if ((text == nullptr && length != 0) || resultCode == nullptr || length >= SIZE_MAX)
        return false;
    ParsedJson parsed;
    ParseJsonText(text, length, 0, parsed);
    if (parsed.root == nullptr || parsed.root->type != json_object)
        return false;
    const json_value* code = JsonMember(*parsed.root, "result_code");
    // Integers beyond 64 bits come out of json-parser as doubles and are
    // refused with them; a code beyond 32 bits is refused, never cut down.
    if (code == nullptr || code->type != json_integer || code->u.integer < INT32_MIN || code->u.integer > INT32_MAX)
        return false;
    const json_value* dataText = JsonMember(*parsed.root, "data");
    if (data != nullptr && dataText != nullptr && dataText->type == json_string)
    {
        SmartPtr<KitMemoryBuffer> bytes(new KitMemoryBuffer(dataText->u.string.length, 16));
        if (dataText->u.string.length != 0 && bytes->data() == nullptr)
            return false;
        if (dataText->u.string.length != 0)
            std::memcpy(bytes->data(), dataText->u.string.ptr, dataText->u.string.length);
        *data = bytes;
    }
    *resultCode = static_cast<int32_t>(code->u.integer);
    m_LastResult = *resultCode;
    return true;
}

bool ServiceResultParser::parse(const uint8_t* body, uint64_t length, SmartPtr<KitMemoryBuffer>& payload,
                                int32_t& parseResult)
{
    return parse(reinterpret_cast<const char*>(body), length, &parseResult, &payload);
}

bool ServiceResultParser::parseResponse(const KitMemoryBuffer* body, int32_t* resultCode,
                                        SmartPtr<KitMemoryBuffer>* data)
{
    if (body == nullptr)
    {
        m_LastResult = -1;
        return false;
    }
    return parse(reinterpret_cast<const char*>(body->data()), body->size(), resultCode, data);
}
}

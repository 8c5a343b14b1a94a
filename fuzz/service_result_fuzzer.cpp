#include <json-parser/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/ServiceResult.h"
#include "Tracking/Services/UsageEvents.h"

// A usage-service answer as the sender meets it. The first three bytes
// choose the HTTP status, the content type (and the transport's error flag)
// and how many events wait; the rest is the body, and its first bytes also
// name one waiting trackable (names come from data sets). The body is parsed
// as the sender reads a finished response, then goes through the sender's
// completion over its pending list; the next body is built and must parse
// back as JSON with the events still waiting.
namespace
{
const int32_t kStatuses[] = {0, 200, 204, 400, 404, 450, 500, 503};
const char* const kContentTypes[] = {"application/json", "application/json; charset=utf-8", "text/plain", nullptr};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size < 3)
        return 0;
    const int32_t status = kStatuses[data[0] % 8];
    const char* contentType = kContentTypes[data[1] % 4];
    const int32_t error = (data[1] & 0x80) != 0 ? -1 : 0;
    const uint32_t waiting = data[2];
    const uint8_t* body = data + 3;
    const size_t length = size - 3;

    SmartPtr<KitMemoryBuffer> copy(new KitMemoryBuffer(length, 16));
    for (size_t i = 0; i < length; ++i)
        copy->data()[i] = body[i];
    ServiceResultParser parser;
    int32_t code = 0;
    SmartPtr<KitMemoryBuffer> text;
    if (parser.parseResponse(copy.get(), &code, &text))
    {
        volatile uint64_t seen = static_cast<uint64_t>(parser.statusFor(code)) + static_cast<uint32_t>(parser.lastResult());
        if (text)
            for (uint64_t i = 0; i < text->size(); ++i)
                seen = seen + text->data()[i];
        (void)seen;
    }

    UsageEventSender sender;
    KitVector<SmartPtr<UsageEvent>> events;
    const std::string name(reinterpret_cast<const char*>(body), length < 64 ? length : 64);
    for (uint32_t i = 0; i <= waiting; ++i)
    {
        SmartPtr<UsageEvent> event(new UsageEvent(1, KitTimestamp::fromNanoseconds(i)));
        event->setField("ti", i == 0 ? KitString(name.c_str()) : KitString(std::to_string(i).c_str()));
        event->setField("tt", KitString("2"));
        events.pushBack(event);
    }
    sender.filter(events);
    const uint64_t before = sender.pendingCount();
    sender.buildBody();
    sender.complete(status, body, length, contentType, error);
    if (sender.pendingCount() > before)
        __builtin_trap();  // an answer never adds events
    const KitString next = sender.buildBody();
    json_value* parsed = json_parse(next.c_str(), next.length());
    if (parsed == nullptr || parsed->type != json_object)
        __builtin_trap();  // every body is JSON
    const json_value* list = nullptr;
    for (unsigned int i = 0; i < parsed->u.object.length; ++i)
        if (std::string(parsed->u.object.values[i].name) == "EventList")
            list = parsed->u.object.values[i].value;
    const json_value* array = list != nullptr && list->type == json_object && list->u.object.length == 1
                                  ? list->u.object.values[0].value
                                  : nullptr;
    if (array == nullptr || array->type != json_array || array->u.array.length != sender.sentCount())
        __builtin_trap();
    json_value_free(parsed);
    return 0;
}

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/Diagnostics.h"

// A catalogue document loaded into a catalogue of its own, then every event
// it declares encoded with parameters of the declared types (values and
// texts from the input's bytes) into one block, which is read back with the
// catalogue: each event that encodes decodes again, unless a RAW value is
// followed by others (a RAW value has no length: it runs to the record's end).
// Number 0 is the time base, whose layout is fixed whatever a catalogue
// declares: a declaration of it is not encoded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    TiXmlDocument* document = ParseXmlText(reinterpret_cast<const char*>(data), size);
    if (document == nullptr)
        return 0;
    DiagEventCatalogue catalogue;
    catalogue.load(*document);
    DeleteXmlDocument(&document);
    const KitVector<DiagEventDefinition> definitions = catalogue.definitions();
    KitVector<uint8_t> block;
    uint64_t encoded = 0;
    bool rawInside = false;
    uint64_t cursor = 0;
    auto next = [&]() -> uint8_t { return size == 0 ? 0 : data[cursor++ % size]; };
    char text[300];
    for (const DiagEventDefinition& definition : definitions)
    {
        const uint64_t count = definition.parameters.size();
        if (count > 64 || definition.id == 0)
            continue;
        DiagParameter values[64];
        const DiagParameter* list[64];
        for (uint64_t i = 0; i < count; ++i)
        {
            DiagParameter& value = values[i];
            value = DiagParameter{static_cast<int32_t>(definition.parameters[i].type)};
            value.value = static_cast<uint32_t>(next()) << 24 | static_cast<uint32_t>(next()) << 16 | next();
            value.number = static_cast<double>(value.value) / 3.0;
            const size_t length = next() % sizeof text;
            for (size_t c = 0; c < length; ++c)
                text[c] = static_cast<char>(next() | 1);
            text[length] = 0;
            value.text = text;
            value.bytes = data;
            value.byteCount = static_cast<uint32_t>(size < 64 ? size : 64);
            if (value.type == kDiagRaw && i + 1 < count)
                rawInside = true;
            list[i] = &value;
        }
        KitVector<uint8_t> record;
        if (!encodeDiagEvent(&catalogue, record, definition.id, list, static_cast<int32_t>(count)))
            continue;
        if (record.size() > 4095 || ((record[0] << 16 | record[1] << 8 | record[2]) & 0xFFF) != record.size())
            __builtin_trap();
        for (uint8_t byte : record)
            block.pushBack(byte);
        ++encoded;
    }
    KitVector<DiagRecord> decoded;
    const bool read = DecodeDiagRecords(catalogue, block.data(), block.size(), decoded);
    if (!rawInside && (!read || decoded.size() != encoded))
        __builtin_trap();
    return 0;
}

/*
 * Sends the input through LoadXmlFromBuffer and ParseXmlText in turn, walking and deleting each
 * document before the next is made. Text that parses must also pass XmlWithinLimits, or the run
 * traps. Walk accepts the null of a refused document, so neither caller tests for it first.
 */
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitXml.h"

// Kit XML from bytes: parsed from a buffer and from text, then every node and
// attribute of the document walked (iteratively) as the graph's loaders do.
namespace
{
void Walk(TiXmlDocument* document)
{
    if (document == nullptr)
        return;
    // Volatile keeps the compiler from dropping the string reads, whose sum nobody uses.
    volatile size_t seen = 0;
    const TiXmlNode* node = document->FirstChild();
    while (node != nullptr)
    {
        seen = seen + std::strlen(node->Value());
        if (const TiXmlElement* element = node->ToElement())
        {
            for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
                 attribute = attribute->Next())
            {
                int value = 0;
                attribute->QueryIntValue(&value);
                seen = seen + std::strlen(attribute->Name()) + std::strlen(attribute->Value());
            }
            if (const char* text = element->GetText())
                seen = seen + std::strlen(text);
        }
        if (node->FirstChild() != nullptr)
        {
            node = node->FirstChild();
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling; reaching the document ends the walk.
        // In <r><a><b/></a><c/></r>, b climbs to a, then steps to c; c climbs through r to the
        // end.
        while (node != nullptr && node->NextSibling() == nullptr)
            node = node->Parent() == document ? nullptr : node->Parent();
        if (node != nullptr)
            node = node->NextSibling();
    }
    TiXmlPrinter printer;
    document->Accept(&printer);
    seen = seen + printer.Size();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(size, 1));
    // Empty input may come with a null pointer, which memcpy must not get.
    if (size != 0)
        std::memcpy(buffer->data(), data, size);
    TiXmlDocument* fromBuffer = LoadXmlFromBuffer(buffer);
    Walk(fromBuffer);
    DeleteXmlDocument(&fromBuffer);

    TiXmlDocument* fromText = ParseXmlText(reinterpret_cast<const char*>(data), size);
    if (fromText != nullptr && !XmlWithinLimits(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
    Walk(fromText);
    DeleteXmlDocument(&fromText);
    return 0;
}

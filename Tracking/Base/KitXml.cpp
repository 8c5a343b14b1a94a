#include "Tracking/Base/KitXml.h"

#include <tinyxml.h>

#include "Platform/Xml/GuardedXml.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitStorage.h"

namespace VRIX
{
// The guard and the parse are the platform's one road into XML.
static_assert(kXmlMaxDepth == orvex::xml::kMaxDepth && kXmlMaxAttributes == orvex::xml::kMaxAttributes,
              "the kit's limits are the guarded loader's");

bool XmlWithinLimits(const char* text, uint64_t length)
{
    return orvex::xml::WithinLimits(text, length);
}

TiXmlDocument* ParseXmlText(const char* text, uint64_t length)
{
    return orvex::xml::Parse(text, length);
}

TiXmlDocument* LoadXmlFromBuffer(const SmartPtr<KitMemoryBuffer>& buffer)
{
    if (!buffer || buffer->data() == nullptr || buffer->size() == 0)
        return nullptr;
    return ParseXmlText(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

TiXmlDocument* LoadXmlFromFile(KitInputFile* file)
{
    if (file == nullptr)
        return nullptr;
    const uint64_t size = file->size();
    if (size == 0 || size > SIZE_MAX - 8 || !file->seek(0))
        return nullptr;
    char* text = static_cast<char*>(CountedMalloc(static_cast<size_t>(size)));
    if (text == nullptr)
        return nullptr;
    const uint64_t read = file->read(text, size);
    TiXmlDocument* document = read == 0 ? nullptr : ParseXmlText(text, read);
    CountedFree(text);
    return document;
}

TiXmlDocument* LoadXmlDocument(const StoragePath& path, uint32_t openFlags)
{
    KitInputFile* file = StorageManager::instance().openFile(path, openFlags);
    if (file == nullptr)
        return nullptr;
    TiXmlDocument* document = LoadXmlFromFile(file);
    KitInputFile::destroy(file);
    return document;
}

void DeleteXmlDocument(TiXmlDocument** document)
{
    if (document == nullptr)
        return;
    delete *document;
    *document = nullptr;
}
}

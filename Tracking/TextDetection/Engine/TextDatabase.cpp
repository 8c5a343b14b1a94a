/*
 * Reads model files out of a mounted ZIP archive, answers queries on its index and supplies the
 * bounds-checked cursor for parsing. An index query reads and parses wordlist.xml afresh through
 * ReadWhole and WordListElement, walks the elements while the document lives, then deletes it. The
 * storage pointer is the shared state: open sets it and close clears it. While it is null, file
 * reads give null, the version check gives false and the name list comes back empty.
 */
#include "Tracking/TextDetection/Engine/TextDatabase.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
// ---- MemoryIO ----------------------------------------------------------------------

void MemoryIO::init(const void* data, uint64_t size)
{
    // A null block leaves end null as well, whatever the size, so read refuses it and remaining
    // reports 0.
    start = cursor = static_cast<const uint8_t*>(data);
    end = cursor != nullptr ? cursor + size : nullptr;
}

bool MemoryIO::read(void* destination, uint64_t elementSize, uint64_t count)
{
    if (cursor == nullptr || end == nullptr)
    {
        PLLog(kPLLogError, "TextReco", "MemoryIO instance is not initialized");
        return false;
    }
    // The product in 64 bits against what is left: a pointer sum can wrap.
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(elementSize, count, &bytes) || bytes > static_cast<uint64_t>(end - cursor))
    {
        PLLog(kPLLogError, "TextReco", "memory read overflow");
        return false;
    }
    if (bytes != 0)
        std::memcpy(destination, cursor, static_cast<size_t>(bytes));
    // Advancing only after the check keeps cursor at or below end, which the unsigned cast of end
    // - cursor relies on. A read of 0 bytes succeeds even at the very end.
    cursor += bytes;
    return true;
}

void MemoryIO::reset()
{
    cursor = nullptr;
    end = nullptr;
}

// ---- the database -----------------------------------------------------------------

namespace
{
// Indexed by TextDatabaseSection, so the order must follow the values 0, 1 and 2.
const char* const kSectionElements[] = {"CharDecoder", "WordDecoder", "TextDetector"};

// The whole entry, read in chunks so that what is allocated follows what
// really arrives, not the size the archive's directory declares.
SmartPtr<KitMemoryBuffer> ReadWhole(ZipStorage* storage, const KitString& name)
{
    if (storage == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    KitInputFile* file = storage->openFile(StoragePath(name, 0), 0);
    if (file == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    const uint64_t size = file->size();
    KitVector<uint8_t> bytes;
    // An empty entry counts as a failure, and the size limit is applied before anything is
    // allocated.
    bool complete = size > 0 && size <= kTextModelMaxBytes;
    while (complete && bytes.size() < size)
    {
        const uint64_t chunk = size - bytes.size() < 65536 ? size - bytes.size() : 65536;
        const uint64_t had = bytes.size();
        // The storage doubles (never past the entry's size, nor past twice
        // what was read): growing it by one chunk at a time copies the
        // bytes read so far on every chunk.
        const uint64_t want = had + chunk, doubled = bytes.capacity() * 2;
        // With 131072 bytes read and as much capacity for a 200000-byte entry, want is 196608 and
        // doubled 262144, so 200000 is reserved.
        if (want > bytes.capacity() && !bytes.reserve(doubled > want ? (doubled < size ? doubled : size) : want))
        {
            complete = false;
            break;
        }
        if (!bytes.resize(had + chunk))
        {
            complete = false;
            break;
        }
        // A short read is accepted and the next round goes on from there. Getting nothing, or more
        // than was asked for, ends the loop as a failure.
        const uint64_t got = file->read(bytes.data() + had, chunk);
        if (got == 0 || got > chunk)
            complete = false;
        bytes.resize(had + (complete ? got : 0));
    }
    KitInputFile::destroy(file);
    if (!complete || bytes.size() != size)
        return SmartPtr<KitMemoryBuffer>();
    return CopyToMemoryBuffer(bytes.data(), bytes.size());
}

// "VRIXWordListConfig" > "WordList" of the index, or null (the document is
// the caller's to delete).
TiXmlElement* WordListElement(TextDatabase& database, TiXmlDocument*& document)
{
    document = nullptr;
    const SmartPtr<KitMemoryBuffer> text = ReadWhole(database.storage, KitString("wordlist.xml"));
    if (!text)
        return nullptr;
    // From here the caller has a document to delete even if the elements below are missing and the
    // result is null.
    document = LoadXmlFromBuffer(text);
    if (document == nullptr)
        return nullptr;
    TiXmlElement* root = document->FirstChildElement("VRIXWordListConfig");
    return root != nullptr ? root->FirstChildElement("WordList") : nullptr;
}
}

void TextDatabase::open(TextDatabase& database, const StoragePath& path)
{
    // The storage pointer is replaced below, so a database that is already open has to go through
    // close first.
    database.names.clear();
    database.storage = new ZipStorage();
    if (!database.storage->mountArchive(StoragePath(path), ZipStorage::kMountReadOnly))
    {
        delete database.storage;
        database.storage = nullptr;
    }
}

void TextDatabase::close(TextDatabase& database)
{
    delete database.storage;
    database.storage = nullptr;
    database.names.clear();
}

bool TextDatabase::checkVersion(TextDatabase& database)
{
    TiXmlDocument* document = nullptr;
    bool accepted = false;
    if (TiXmlElement* wordList = WordListElement(database, document))
    {
        if (const char* version = wordList->Attribute("version"))
        {
            int major = 0, minor = 0;
            std::sscanf(version, "%i.%i", &major, &minor);
            if (major >= 3)
                KitLogger::instance().error("This version of the Vesprin SDK is not compatible with this Device "
                                            "Database. Please upgrade to a newer version of the Vesprin SDK ");
            else
                accepted = true;
        }
    }
    // The element and its version text belong to the document, so it is deleted after their last
    // use. The call stands outside the if because a document can exist without a WordList element.
    DeleteXmlDocument(&document);
    return accepted;
}

const KitVector<KitString>& TextDatabase::modelNames(TextDatabase& database, int32_t section)
{
    // Cleared before the range check, so a bad section or an unreadable index gives an empty list
    // and not the names of the previous call.
    database.names.clear();
    if (section < 0 || section > 2)
        return database.names;
    TiXmlDocument* document = nullptr;
    if (TiXmlElement* wordList = WordListElement(database, document))
    {
        for (TiXmlElement* element = wordList->FirstChildElement(kSectionElements[section]); element != nullptr;
             element = element->NextSiblingElement(kSectionElements[section]))
        {
            if (const char* name = element->Attribute("name"))
                database.names.pushBack(KitString(name));
        }
    }
    DeleteXmlDocument(&document);
    return database.names;
}

SmartPtr<KitMemoryBuffer> TextDatabase::readFile(TextDatabase& database, const KitString& name)
{
    return ReadWhole(database.storage, name);
}
}

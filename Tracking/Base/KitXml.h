#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"

class TiXmlDocument;

// XML documents of the kit, parsed with TinyXML (automatic encoding
// detection, no previous parse state) into documents the caller owns. Every
// failure answers null without a message.
//
// Every text goes through the platform's guarded loader
// (Platform/Xml/GuardedXml.h): TinyXML descends recursively into nested
// elements and checks attribute names for duplicates by a linear walk, so a
// document nesting elements deeper than kXmlMaxDepth, or giving one element
// more than kXmlMaxAttributes attributes, is refused as not well-formed.
namespace VRIX
{
class KitInputFile;
class StoragePath;

constexpr int32_t kXmlMaxDepth = 256;
constexpr int32_t kXmlMaxAttributes = 256;

// Parses the buffer's bytes as text (a copy is parsed, so the buffer is left
// as it is whether or not it ends in a zero). Null for an empty or missing
// buffer or a parse error.
TiXmlDocument* LoadXmlFromBuffer(const SmartPtr<KitMemoryBuffer>& buffer);
// Reads the whole file from its start and parses it.
TiXmlDocument* LoadXmlFromFile(KitInputFile* file);
// Opens the path through the storage manager, parses it and deletes the file;
// null when the file is missing or the text is not well-formed.
TiXmlDocument* LoadXmlDocument(const StoragePath& path, uint32_t openFlags);
// Deletes the document and sets the pointer to null (either may be null).
void DeleteXmlDocument(TiXmlDocument** document);

// The parser of the bytes of length (zero-terminated or not): true when the
// text stays within the limits as TinyXML would read it.
bool XmlWithinLimits(const char* text, uint64_t length);
// Parses length bytes of text; null for errors and texts beyond the limits.
TiXmlDocument* ParseXmlText(const char* text, uint64_t length);
}

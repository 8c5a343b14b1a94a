#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class TiXmlDocument;

// The one guarded road into XML for the kit and the platform stand-ins that
// read outside documents (recordings, property lists, configuration).
// TinyXML descends recursively into nested elements and checks attribute
// names for duplicates by a linear walk, so before it runs the text is
// scanned along TinyXML's own grammar: a document nesting elements deeper
// than kMaxDepth, or giving one element more than kMaxAttributes attributes,
// is refused as not well-formed. Parsing uses TinyXML's automatic encoding
// detection and no earlier parse state. Nothing here throws.
namespace orvex::xml
{
constexpr int kMaxDepth = 256;
constexpr int kMaxAttributes = 256;
// The largest document a file load reads.
constexpr uint64_t kMaxFileBytes = uint64_t(64) << 20;

// True when the length bytes of text (zero-terminated or not) stay within
// the limits as TinyXML would read them.
bool WithinLimits(const char* text, uint64_t length);
// A new document of length bytes of text (the caller deletes it); null for
// an empty text, a parse error or a text beyond the limits.
TiXmlDocument* Parse(const char* text, uint64_t length);
// The same for a regular file of at most kMaxFileBytes; null for a
// directory, a FIFO, a missing or unreadable file.
TiXmlDocument* LoadFile(const std::string& path);
}

#include "Platform/Xml/GuardedXml.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "Platform/RegularFiles.h"

namespace orvex::xml
{
namespace
{
bool SameIgnoringCase(const std::string& text, const char* other)
{
    const size_t length = std::strlen(other);
    if (text.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

// TinyXML reads a multi-byte sequence of UTF-8 as one character, skipping
// its bytes whatever they are, once it knows the document is UTF-8 (a byte
// order mark, or a declaration naming UTF-8 or no encoding). The pre-scan
// reads byte by byte, so it refuses a text in which such a skip would swallow
// a byte that ends a text run or a quoted value.
constexpr int kUtf8Length[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};

class XmlScanner
{
public:
    XmlScanner(const char* text, uint64_t length) : m_P(text), m_End(text + length) {}

    bool run();

private:
    bool more() const { return m_P < m_End && *m_P != '\0'; }
    char at(uint64_t offset) const { return m_P + offset < m_End ? m_P[offset] : '\0'; }
    static bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    static bool isNameStart(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 127 || std::isalpha(u) != 0 || c == '_';
    }
    static bool isNameChar(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 127 || std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
    }
    bool startsWith(const char* prefix, bool ignoreCase = false) const
    {
        for (uint64_t i = 0; prefix[i] != '\0'; ++i)
        {
            const char c = at(i);
            if (ignoreCase ? std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(prefix[i]))
                           : c != prefix[i])
                return false;
        }
        return true;
    }
    // TinyXML's blank skipping: in UTF-8 it also skips the byte-order mark
    // and the two non-characters EF BF BE and EF BF BF.
    void skipSpace()
    {
        while (more())
        {
            if (m_Utf8 && (startsWith("\xEF\xBB\xBF") || startsWith("\xEF\xBF\xBE") || startsWith("\xEF\xBF\xBF")))
                m_P += 3;
            else if (isSpace(*m_P))
                ++m_P;
            else
                break;
        }
    }
    void skipName()
    {
        while (more() && isNameChar(*m_P))
            ++m_P;
    }
    // Moves past the next occurrence of the text; false (at the end) when none.
    bool skipPast(const char* text)
    {
        const uint64_t length = std::strlen(text);
        for (; more(); ++m_P)
            if (startsWith(text))
            {
                m_P += length;
                return true;
            }
        return false;
    }
    // A character read as TinyXML reads characters of text and quoted values:
    // false when, in UTF-8, the byte's sequence would swallow the stop byte
    // or a zero.
    bool characterIsPlain(char stop) const
    {
        const unsigned char lead = static_cast<unsigned char>(*m_P);
        if (!m_Utf8 || lead < 0xC0)
            return true;
        // Sequence lengths as TinyXML's table gives them; the bytes it leaves
        // single (C0, C1, F5-FF) are refused like the others if a stop follows.
        const int length = (lead <= 0xC1 || lead >= 0xF5) ? 4 : kUtf8Length[lead >> 4];
        for (int i = 1; i < length; ++i)
        {
            const char c = at(static_cast<uint64_t>(i));
            if (c == stop || c == '\0' || m_P + i >= m_End)
                return false;
        }
        return true;
    }
    // A run of text up to the next '<'.
    bool skipText()
    {
        for (; more() && *m_P != '<'; ++m_P)
            if (!characterIsPlain('<'))
                return false;
        return true;
    }
    enum class Step
    {
        Ok,
        End,    // the text ends here (TinyXML stops too)
        Refuse  // beyond the limits or not read the way TinyXML reads it
    };
    Step attribute(std::string* value);
    Step declaration(bool topLevel);
    Step element();

    const char* m_P;
    const char* m_End;
    int m_Depth = 0;
    bool m_Utf8 = false;
    bool m_EncodingKnown = false;
};

// name, '=', then a quoted or unquoted value (TinyXML's attribute grammar).
XmlScanner::Step XmlScanner::attribute(std::string* value)
{
    if (!more() || !isNameStart(*m_P))
        return Step::Refuse;
    skipName();
    skipSpace();
    if (!more() || *m_P != '=')
        return Step::Refuse;
    ++m_P;
    skipSpace();
    if (!more())
        return Step::Refuse;
    const char* start = m_P;
    if (*m_P == '\'' || *m_P == '"')
    {
        const char quote = *m_P++;
        start = m_P;
        for (; more() && *m_P != quote; ++m_P)
            if (!characterIsPlain(quote))
                return Step::Refuse;
        if (!more())
            return Step::End;
        if (value != nullptr)
            value->assign(start, static_cast<size_t>(m_P - start));
        ++m_P;
        return Step::Ok;
    }
    for (; more() && !isSpace(*m_P) && *m_P != '/' && *m_P != '>'; ++m_P)
        if (*m_P == '\'' || *m_P == '"')
            return Step::Refuse;
    if (value != nullptr)
        value->assign(start, static_cast<size_t>(m_P - start));
    return Step::Ok;
}

// "<?xml" up to its '>': version, encoding and standalone are attributes,
// anything else is skipped to the next blank or '>'. The first declaration
// of the top level decides the encoding.
XmlScanner::Step XmlScanner::declaration(bool topLevel)
{
    m_P += 5;
    std::string encoding;
    bool namesEncoding = false;
    while (more())
    {
        if (*m_P == '>')
        {
            ++m_P;
            if (topLevel && !m_EncodingKnown)
            {
                m_EncodingKnown = true;
                m_Utf8 = !namesEncoding || encoding.empty() || SameIgnoringCase(encoding, "UTF-8") ||
                         SameIgnoringCase(encoding, "UTF8") || encoding.find('&') != std::string::npos;
            }
            return Step::Ok;
        }
        skipSpace();
        if (startsWith("encoding", true))
        {
            namesEncoding = true;
            const Step step = attribute(&encoding);
            if (step != Step::Ok)
                return step;
        }
        else if (startsWith("version", true) || startsWith("standalone", true))
        {
            const Step step = attribute(nullptr);
            if (step != Step::Ok)
                return step;
        }
        else
        {
            while (more() && *m_P != '>' && !isSpace(*m_P))
                ++m_P;
        }
    }
    return Step::End;
}

// After '<' and a name start: the attributes, then "/>" or '>'.
XmlScanner::Step XmlScanner::element()
{
    ++m_P;
    skipName();
    int attributes = 0;
    for (;;)
    {
        skipSpace();
        if (!more())
            return Step::End;
        if (*m_P == '/')
        {
            if (at(1) != '>')
                return Step::Refuse;
            m_P += 2;
            return Step::Ok;
        }
        if (*m_P == '>')
        {
            ++m_P;
            return ++m_Depth > kMaxDepth ? Step::Refuse : Step::Ok;
        }
        if (++attributes > kMaxAttributes)
            return Step::Refuse;
        const Step step = attribute(nullptr);
        if (step != Step::Ok)
            return step;
    }
}

bool XmlScanner::run()
{
    skipSpace();
    if (startsWith("\xEF\xBB\xBF"))
    {
        m_Utf8 = true;
        m_EncodingKnown = true;
    }
    while (more())
    {
        if (*m_P != '<')
        {
            // Text ends the document at the top level; inside an element it
            // runs to the next '<'.
            if (m_Depth == 0)
            {
                const char* before = m_P;
                skipSpace();
                if (m_P == before)
                    return true;
                continue;
            }
            if (!skipText())
                return false;
            continue;
        }
        Step step = Step::Ok;
        if (startsWith("<?xml", true))
            step = declaration(m_Depth == 0);
        else if (startsWith("<!--"))
        {
            m_P += 4;
            step = skipPast("-->") ? Step::Ok : Step::End;
        }
        else if (startsWith("<![CDATA["))
        {
            m_P += 9;
            step = skipPast("]]>") ? Step::Ok : Step::End;
        }
        else if (startsWith("</") && m_Depth > 0)
        {
            --m_Depth;
            step = skipPast(">") ? Step::Ok : Step::End;
        }
        else if (isNameStart(at(1)))
            step = element();
        else
            step = skipPast(">") ? Step::Ok : Step::End;  // other "<!", "<?" and the like
        if (step == Step::Refuse)
            return false;
        if (step == Step::End)
            return true;
    }
    return true;
}
}

bool WithinLimits(const char* text, uint64_t length)
{
    if (text == nullptr)
        return false;
    try
    {
        XmlScanner scanner(text, length);
        return scanner.run();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

TiXmlDocument* Parse(const char* text, uint64_t length)
{
    if (text == nullptr || length == 0 || length > SIZE_MAX - 8 || !WithinLimits(text, length))
        return nullptr;
    TiXmlDocument* document = nullptr;
    try
    {
        // TinyXML may step up to three bytes past a zero inside a UTF-8
        // sequence: the copy ends in four zeros.
        std::vector<char> copy(static_cast<size_t>(length) + 4, '\0');
        std::memcpy(copy.data(), text, static_cast<size_t>(length));
        document = new TiXmlDocument();
        document->Parse(copy.data(), nullptr, TIXML_DEFAULT_ENCODING);
    }
    catch (const std::bad_alloc&)
    {
        delete document;
        return nullptr;
    }
    if (document->Error())
    {
        delete document;
        return nullptr;
    }
    return document;
}

TiXmlDocument* LoadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!platform::ReadRegularFile(path, bytes, kMaxFileBytes))
        return nullptr;
    return Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}

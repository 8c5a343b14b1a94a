#pragma once
#include <cstdint>
#include <set>
#include <string>

// One message of a shader's scan, parse or build. Entries made by Add have no
// details, no file and program index -1.
struct ShaderDiagnostic
{
    std::string message;
    std::string details;
    std::string file;
    int32_t programIndex = -1;
    // The scanner's line counter when the message arose; 0 or -1 where the
    // reporter has no line.
    int32_t line = 0;
    bool warning = false;
    // Survives ShaderDiagnostics::ClearUnkept.
    bool keep = false;
};

// Errors first, then by file, line, program index and message (texts byte
// by byte, a prefix first). Entries equal in these five are one entry,
// whatever their details and keep flags.
struct ShaderDiagnosticLess
{
    bool operator()(const ShaderDiagnostic& a, const ShaderDiagnostic& b) const;
};

// The messages of one shader, ordered and free of duplicates, owned by the
// caller of the parse. A set holding an error fails the load; warnings never
// do.
class ShaderDiagnostics
{
public:
    typedef std::set<ShaderDiagnostic, ShaderDiagnosticLess> Set;
    typedef Set::const_iterator const_iterator;

    // Unchanged when an equal entry exists.
    void Add(const std::string& message, int32_t line, bool warning, bool keep);
    void Add(const ShaderDiagnostic& diagnostic) { m_Entries.insert(diagnostic); }
    // Drops every entry not kept (those of the previous parse of the shader).
    void ClearUnkept();
    bool HasErrors() const;

    const_iterator begin() const { return m_Entries.begin(); }
    const_iterator end() const { return m_Entries.end(); }
    size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    void clear() { m_Entries.clear(); }

private:
    Set m_Entries;
};

#pragma once
#include <string>

#include "Runtime/Mono/TextAsset.h"

// Program text kept as a text asset so that data files holding such objects
// load; nothing asks it for more than a text asset answers.
class CGProgram : public TextAsset
{
    REGISTER_DERIVED_CLASS(CGProgram, TextAsset, 109)
    DECLARE_OBJECT_SERIALIZE()
public:
    CGProgram(MemLabelId label, ObjectCreationMode mode) : TextAsset(label, mode) {}
    // Never filled in this build: empty.
    const std::string& GetDeclaredName() const { return m_DeclaredName; }

private:
    std::string m_ProgramName;
    std::string m_DeclaredName;
};

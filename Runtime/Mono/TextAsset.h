#pragma once
#include <string>

#include "Runtime/BaseClasses/NamedObject.h"

// An asset holding a block of text or bytes read from a serialized file
// (embedded zero bytes kept: strings travel with their length). Script
// assets derive from it, and the engine's shader classes keep their source in
// the same field, so the virtual operations it adds stay in this order.
class TextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(TextAsset, NamedObject, 49)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    void OnAfterLoad(int) override {}

    // Replaces the whole content; answers true (the flag is not used here).
    virtual bool SetScriptText(const std::string& text, bool flag);
    virtual bool SetScriptText(const std::string& text);
    // One shared empty string here; subclasses name what they hold.
    virtual const std::string& GetScriptClassName() const;

    const std::string& GetScriptText() const { return m_Script; }
    const std::string& GetPathName() const { return m_PathName; }
    void SetPathName(const std::string& path) { m_PathName = path; }

protected:
    std::string m_PathName;
    std::string m_Script;
};

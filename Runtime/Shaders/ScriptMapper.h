#pragma once
#include <map>
#include <string>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"

class Shader;

// Shaders by the names their texts declare: the stored map from shader to
// name, and the index by name made from it after every read.
class NameToObjectMap
{
public:
    typedef std::map<PPtr<Shader>, std::string> ObjectToName;
    typedef std::multimap<std::string, PPtr<Shader>> NameToObject;

    // Among the live shaders of that exact name, the last one not hidden as
    // the engine hides its own objects (hide flags holding all of 0x3D); a
    // hidden one only when it is the first live one.
    Shader* FindObject(const char* name) const;
    void RebuildNameIndex();
    void Add(Shader* shader, const std::string& name);

    ObjectToName& GetObjectToName() { return m_ObjectToName; }
    const NameToObject& GetNameIndex() const { return m_NameIndex; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "NameToObjectMap"; }
    static constexpr bool kMightContainPPtr = true;

private:
    ObjectToName m_ObjectToName;
    NameToObject m_NameIndex;
};

// The project's shader name map (manager 4): every shader of the build by
// name, and the old names of built-in shaders. Filled from the settings only.
// Main thread.
class ScriptMapper : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ScriptMapper, GlobalGameManager, 94)
    DECLARE_OBJECT_SERIALIZE()
public:
    ScriptMapper(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

    // By name, else by the current name of an old built-in name.
    Shader* FindShader(const char* name) const;
    NameToObjectMap& GetShaders() { return m_Shaders; }
    bool GetPreloadShaders() const { return m_PreloadShaders; }
    void SetPreloadShaders(bool preload) { m_PreloadShaders = preload; }

private:
    NameToObjectMap m_Shaders;
    bool m_PreloadShaders = false;
};

ScriptMapper* GetScriptMapperPtr();

// The current name of an old built-in shader name (exact, case-sensitive,
// leading spaces counting); null for any other text.
const char* GetCurrentBuiltinShaderName(const char* name);

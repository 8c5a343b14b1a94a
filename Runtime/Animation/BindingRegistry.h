#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

#include "Runtime/Mono/ScriptingTypes.h"

class IAnimationBinding;
class MonoBehaviour;
class Object;
class Transform;
struct CurveTarget;
struct GenericBinding;

// The process's registry of what curves can animate: the pluggable binding
// kinds (the registrations in the order they came, and per kind 0-24 the
// interface that binds and reads its values; not owned), and per class the
// sorted list of its animatable fields (float and bool fields by byte
// offset), built from the first bound component of the class and kept.
// Main thread only.
class BindingRegistry
{
public:
    enum
    {
        kBindingKindCount = 25,
        // Every class ID of the engine is below this.
        kClassCount = 303
    };
    struct Registration
    {
        int32_t classID;
        int32_t kind;
    };
    // One animatable field of a class: the CRC-32 of its dotted property
    // path, its byte offset in the object, its kind (5 float, 6 bool) and
    // the class an object reference refers to (-1 here).
    struct BindableField
    {
        uint32_t attribute;
        uint32_t offset;
        int32_t kind;
        int32_t referencedClassID;
    };

    BindingRegistry();
    ~BindingRegistry();
    BindingRegistry(const BindingRegistry&) = delete;
    BindingRegistry& operator=(const BindingRegistry&) = delete;

    // A later registration of a kind replaces the earlier one's interface. A
    // kind outside the table is refused: kinds come from class registration
    // here, and from clip data where they are looked up.
    void RegisterBinding(int classID, int kind, IAnimationBinding* binding);
    // The kind's interface; null for an unregistered kind or one outside the table.
    IAnimationBinding* GetBinding(int kind) const;
    const dynamic_array<Registration>& GetRegistrations() const { return m_Registrations; }

    // Binds one float or reference binding against the game object of the
    // transform its path resolved to; the caller zeroed target's kind and
    // owner. The value's type code (100001 bool, 100002 float, or a
    // referenced class ID), or -1 with the target unbound. A kind or class
    // ID outside the tables (clip data sets them) binds nothing.
    int BindCurve(const GenericBinding& binding, Transform& transform, CurveTarget& target);
    // The class's sorted fields, built from owner when first asked (null
    // for a class ID outside the table).
    const dynamic_array<BindableField>* GetClassFields(Object& owner);
    // The sorted fields of the script component's managed class (floats and
    // bools anywhere in its fields, engine-object references directly under
    // them; offsets from the managed instance's start), built from the
    // first component of that class bound; null without a managed instance.
    const dynamic_array<BindableField>* GetScriptFields(MonoBehaviour& owner);
    // Frees the script classes' lists (the managed classes may change).
    void ClearScriptFields();
    size_t GetScriptClassCount() const { return m_ScriptFields.size(); }

    // Reads and writes through a target (unbound ones are skipped); a write
    // reports whether a field's value changed (the active state and the
    // pluggable kinds report no change).
    static float ReadFloat(const CurveTarget& target);
    static bool WriteFloat(const CurveTarget& target, float value);
    static int32_t ReadReference(const CurveTarget& target);
    static bool WriteReference(const CurveTarget& target, int32_t instanceID);

private:
    dynamic_array<Registration> m_Registrations;
    dynamic_array<IAnimationBinding*> m_Interfaces;
    dynamic_array<dynamic_array<BindableField>*> m_ClassFields;
    struct ScriptFields
    {
        ScriptingClassPtr klass;
        dynamic_array<BindableField>* fields;
    };
    // Searched linearly: one entry per script class bound so far.
    dynamic_array<ScriptFields> m_ScriptFields;
    // CRC-32 of "m_IsActive".
    uint32_t m_ActiveStateAttribute;
};

// The process's registry: made by the engine's init pass (order 0), which
// also hooks ClearScriptFields into global callback list 1, and destroyed
// by its cleanup. A process that binds before the init pass (or after the
// cleanup) gets one made then.
BindingRegistry& GetBindingRegistry();

#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The attributes scripts put on their classes and members, and
// AttributeHelperEngine, which the scripting bridge asks about a script
// class. Compiled code declares an attribute with arguments as a
// mrt::CustomAttributeDef whose construct function runs the constructor:
//
//   mrt::Object* RequiresRigidbody() { return RequireComponent::New(TypeOf(Rigidbody)); }
//   const mrt::CustomAttributeDef kAttributes[] = {{&RequireComponent::kClassDef, &RequiresRigidbody}};
namespace OrvexEngine
{
struct RequireComponent : mrt::Object
{
    mrt::Object* m_Type0;  // System.Type objects
    mrt::Object* m_Type1;
    mrt::Object* m_Type2;
    static const mrt::ClassDef kClassDef;
    static RequireComponent* New(mrt::Object* requiredComponent);
};

struct AddComponentMenu : mrt::Object
{
    mrt::String* m_AddComponentMenu;
    int32_t m_Ordering;
    static const mrt::ClassDef kClassDef;
    static AddComponentMenu* New(mrt::String* menuName);
};

// Attributes without fields.
extern const mrt::ClassDef kDisallowMultipleComponentClass;
extern const mrt::ClassDef kExecuteInEditModeClass;
extern const mrt::ClassDef kHideInInspectorClass;
extern const mrt::ClassDef kWrapperlessIcallClass;
extern const mrt::ClassDef kWritableAttributeClass;
extern const mrt::ClassDef kAssemblyIsEditorAssemblyClass;
extern const mrt::ClassDef kSharedBetweenAnimatorsAttributeClass;
extern const mrt::ClassDef kExcludeFromDocsAttributeClass;  // OrvexEngine.Internal

struct TARSELStructAlignmentAttribute : mrt::Object
{
    int32_t Align;
    static const mrt::ClassDef kClassDef;
    // Align 1.
    static TARSELStructAlignmentAttribute* New();
};

// OrvexEngine.Internal.DefaultValueAttribute.
struct DefaultValueAttribute : mrt::Object
{
    mrt::Object* DefaultValue;
    static const mrt::ClassDef kClassDef;
    static DefaultValueAttribute* New(mrt::String* value);
    static mrt::Object* get_Value(DefaultValueAttribute* self) { return self->DefaultValue; }
    // Only another DefaultValueAttribute can be equal: both values null, or
    // the value's Equals of the other's.
    static bool Equals(DefaultValueAttribute* self, mrt::Object* obj);
    // The attribute base's hash for a null value, else the value's.
    static int32_t GetHashCode(DefaultValueAttribute* self);
};

// OrvexEngine.Serialization.FormerlySerializedAsAttribute.
struct FormerlySerializedAsAttribute : mrt::Object
{
    mrt::String* m_oldName;
    static const mrt::ClassDef kClassDef;
    static FormerlySerializedAsAttribute* New(mrt::String* oldName);
};

// OrvexEngineInternal.TypeInferenceRules and its attribute.
enum class TypeInferenceRules : int32_t
{
    TypeReferencedByFirstArgument = 0,
    TypeReferencedBySecondArgument = 1,
    ArrayOfTypeReferencedByFirstArgument = 2,
    TypeOfFirstArgument = 3,
};
extern const mrt::ClassDef kTypeInferenceRulesClass;
struct TypeInferenceRuleAttribute : mrt::Object
{
    mrt::String* _rule;
    static const mrt::ClassDef kClassDef;
    // The member's name (the boxed value's text: the number for a value
    // that names no member).
    static TypeInferenceRuleAttribute* New(TypeInferenceRules rule);
    static TypeInferenceRuleAttribute* New(mrt::String* rule);
    static mrt::String* ToString(TypeInferenceRuleAttribute* self) { return self->_rule; }
};

struct AttributeHelperEngine
{
    struct Statics
    {
        mrt::Array* _disallowMultipleComponentArray;
        mrt::Array* _executeInEditModeArray;
        mrt::Array* _requireComponentArray;
    };
    static const mrt::ClassDef kClassDef;

    // The base-most class from type up to (not including) MonoBehaviour that
    // itself carries DisallowMultipleComponent; null when none does.
    static mrt::Object* GetParentTypeDisallowingMultipleInclusion(mrt::Object* type);
    // The types the RequireComponent attributes of klass and its bases up
    // to MonoBehaviour name: a class directly over MonoBehaviour with one
    // such attribute gives its three slots as they are (nulls included);
    // otherwise every non-null slot in order; null when there are none.
    static mrt::Array* GetRequiredComponents(mrt::Object* klass);
    // Whether klass or a base up to MonoBehaviour carries ExecuteInEditMode.
    static bool CheckIsEditorScript(mrt::Object* klass);
};
}

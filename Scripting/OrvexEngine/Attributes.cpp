/*
 * Defines the engine's attribute classes for the managed runtime, makes instances of several of
 * them, and answers questions about which attributes a script class carries. The attribute
 * definitions are built by one constexpr helper, so they differ only in name, size and member
 * tables. DefaultValueAttribute compares and hashes by the value it wraps, calling into managed
 * code when that value's class has its own methods. AttributeHelperEngine climbs a class's parent
 * chain, stopping below MonoBehaviour, and asks the runtime for custom attributes at each level.
 * Its static arrays are set up by a class constructor that the runtime reaches through the class
 * definition.
 */
#include "Scripting/OrvexEngine/Attributes.h"

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
constexpr uint32_t kSealedPublic = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed;

// The defaults describe a marker attribute: no members and an instance of just the object header.
// An attribute with fields must pass the sizeof of its struct, or ObjectNew would allocate too
// little for what its New writes.
constexpr mrt::ClassDef AttributeClass(const char* nameSpace, const char* name, int32_t size = kObjectHeaderSize,
                                       const mrt::FieldDef* fields = nullptr, int32_t fieldCount = 0,
                                       const mrt::MethodDef* methods = nullptr, int32_t methodCount = 0)
{
    return mrt::ClassDef{.nameSpace = nameSpace,
                         .name = name,
                         .parent = &mrt::kAttributeClass,
                         .flags = kSealedPublic,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = size,
                         .fields = fields,
                         .fieldCount = fieldCount,
                         .methods = methods,
                         .methodCount = methodCount,
                         .image = &kImage};
}

const mrt::FieldDef kRequireComponentFields[] = {MRT_FIELD(RequireComponent, m_Type0), MRT_FIELD(RequireComponent, m_Type1),
                                                 MRT_FIELD(RequireComponent, m_Type2)};
const mrt::FieldDef kAddComponentMenuFields[] = {
    MRT_FIELD_FLAGS(AddComponentMenu, m_AddComponentMenu, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(AddComponentMenu, m_Ordering, mrt::kFieldAttrPrivate)};
const mrt::FieldDef kAlignmentFields[] = {MRT_FIELD(TARSELStructAlignmentAttribute, Align)};
const mrt::FieldDef kDefaultValueFields[] = {MRT_FIELD_FLAGS(DefaultValueAttribute, DefaultValue, mrt::kFieldAttrPrivate)};
// Equals and GetHashCode are flagged virtual because they override the System.Object methods of
// the same names. They need to change together, since hashed collections use both.
const mrt::MethodDef kDefaultValueMethods[] = {
    mrt::InstanceMethod<&DefaultValueAttribute::get_Value>("get_Value"),
    mrt::InstanceMethod<&DefaultValueAttribute::Equals>("Equals", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&DefaultValueAttribute::GetHashCode>("GetHashCode",
                                                             mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
const mrt::FieldDef kFormerlyFields[] = {
    MRT_FIELD_FLAGS(FormerlySerializedAsAttribute, m_oldName, mrt::kFieldAttrPrivate)};
const mrt::FieldDef kTypeInferenceFields[] = {
    MRT_FIELD_FLAGS(TypeInferenceRuleAttribute, _rule, mrt::kFieldAttrPrivate)};
const mrt::MethodDef kTypeInferenceMethods[] = {
    mrt::InstanceMethod<&TypeInferenceRuleAttribute::ToString>("ToString",
                                                               mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
}

const mrt::ClassDef RequireComponent::kClassDef = AttributeClass(
    "OrvexEngine", "RequireComponent", sizeof(RequireComponent), kRequireComponentFields, MRT_COUNT(kRequireComponentFields));
const mrt::ClassDef AddComponentMenu::kClassDef = AttributeClass(
    "OrvexEngine", "AddComponentMenu", sizeof(AddComponentMenu), kAddComponentMenuFields, MRT_COUNT(kAddComponentMenuFields));
// The classes defined with two names alone hold no data: what counts is whether one is present,
// which is the question Carries asks.
const mrt::ClassDef kDisallowMultipleComponentClass = AttributeClass("OrvexEngine", "DisallowMultipleComponent");
const mrt::ClassDef kExecuteInEditModeClass = AttributeClass("OrvexEngine", "ExecuteInEditMode");
const mrt::ClassDef kHideInInspectorClass = AttributeClass("OrvexEngine", "HideInInspector");
const mrt::ClassDef kWrapperlessIcallClass = AttributeClass("OrvexEngine", "WrapperlessIcall");
const mrt::ClassDef kWritableAttributeClass = AttributeClass("OrvexEngine", "WritableAttribute");
const mrt::ClassDef kAssemblyIsEditorAssemblyClass = AttributeClass("OrvexEngine", "AssemblyIsEditorAssembly");
const mrt::ClassDef kSharedBetweenAnimatorsAttributeClass =
    AttributeClass("OrvexEngine", "SharedBetweenAnimatorsAttribute");
const mrt::ClassDef kExcludeFromDocsAttributeClass = AttributeClass("OrvexEngine.Internal", "ExcludeFromDocsAttribute");
const mrt::ClassDef TARSELStructAlignmentAttribute::kClassDef =
    AttributeClass("OrvexEngine", "TARSELStructAlignmentAttribute", sizeof(TARSELStructAlignmentAttribute),
                   kAlignmentFields, MRT_COUNT(kAlignmentFields));
const mrt::ClassDef DefaultValueAttribute::kClassDef =
    AttributeClass("OrvexEngine.Internal", "DefaultValueAttribute", sizeof(DefaultValueAttribute), kDefaultValueFields,
                   MRT_COUNT(kDefaultValueFields), kDefaultValueMethods, MRT_COUNT(kDefaultValueMethods));
const mrt::ClassDef FormerlySerializedAsAttribute::kClassDef =
    AttributeClass("OrvexEngine.Serialization", "FormerlySerializedAsAttribute", sizeof(FormerlySerializedAsAttribute),
                   kFormerlyFields, MRT_COUNT(kFormerlyFields));
const mrt::ClassDef TypeInferenceRuleAttribute::kClassDef =
    AttributeClass("OrvexEngineInternal", "TypeInferenceRuleAttribute", sizeof(TypeInferenceRuleAttribute),
                   kTypeInferenceFields, MRT_COUNT(kTypeInferenceFields), kTypeInferenceMethods,
                   MRT_COUNT(kTypeInferenceMethods));
// A managed enum over Int32: the instance size is the object header plus the 4 bytes of the value
// when boxed. The definition lists no fields, so the rule names used by New come from that
// method's own table.
const mrt::ClassDef kTypeInferenceRulesClass = {.nameSpace = "OrvexEngineInternal",
                                                .name = "TypeInferenceRules",
                                                .parent = &mrt::kEnumClass,
                                                .flags = kSealedPublic | mrt::kTypeAttrSerializable,
                                                .elementType = mrt::kTypeValueType,
                                                .instanceSize = kObjectHeaderSize + 4,
                                                .image = &kImage,
                                                .elementClass = &mrt::kInt32Class};

// Takes one type and fills the first slot; the other two stay as ObjectNew made them.
// GetRequiredComponents reads all three and takes null to mean an unused slot.
RequireComponent* RequireComponent::New(mrt::Object* requiredComponent)
{
    RequireComponent* self = static_cast<RequireComponent*>(mrt::ObjectNew(&kClassDef));
    self->m_Type0 = requiredComponent;
    return self;
}

AddComponentMenu* AddComponentMenu::New(mrt::String* menuName)
{
    AddComponentMenu* self = static_cast<AddComponentMenu*>(mrt::ObjectNew(&kClassDef));
    self->m_AddComponentMenu = menuName;
    self->m_Ordering = 0;
    return self;
}

TARSELStructAlignmentAttribute* TARSELStructAlignmentAttribute::New()
{
    TARSELStructAlignmentAttribute* self = static_cast<TARSELStructAlignmentAttribute*>(mrt::ObjectNew(&kClassDef));
    // An alignment of 1 asks for nothing, as every address is a multiple of 1.
    self->Align = 1;
    return self;
}

DefaultValueAttribute* DefaultValueAttribute::New(mrt::String* value)
{
    DefaultValueAttribute* self = static_cast<DefaultValueAttribute*>(mrt::ObjectNew(&kClassDef));
    self->DefaultValue = value;
    return self;
}

// Two attributes are equal when their wrapped values are. Strings compare by content, other values
// by their class's own Equals if it has one, and the rest by identity. Two separate string objects
// holding "1" are therefore equal, while the string "1" and a boxed integer 1 are not.
bool DefaultValueAttribute::Equals(DefaultValueAttribute* self, mrt::Object* obj)
{
    NotNull(self);
    // The null test must come first because obj->klass is read next. Once past this line the cast
    // to DefaultValueAttribute holds; an object of an unrelated class gives false and does not
    // raise.
    if (obj == nullptr || !mrt::ClassIsSubclassOf(obj->klass, &kClassDef))
        return false;
    mrt::Object* other = static_cast<DefaultValueAttribute*>(obj)->DefaultValue;
    // Settles the null case, since the code below reads value->klass.
    if (self->DefaultValue == nullptr)
        return other == nullptr;
    mrt::Object* value = self->DefaultValue;
    // Strings are compared here without a managed call. Both sides must be strings, so a string
    // against null or another kind of object is false.
    if (value->klass == &mrt::kStringClass)
        return other != nullptr && other->klass == &mrt::kStringClass &&
               mrt::StringView(static_cast<mrt::String*>(value)) == mrt::StringView(static_cast<mrt::String*>(other));
    if (const mrt::MethodDef* equals = mrt::ClassFindMethod(value->klass, "Equals", 1, 1))
    {
        // other may be null here; the value's own Equals decides what that means.
        void* arguments[1] = {other};
        mrt::Object* exception = nullptr;
        // The lookup finds a declaration, and ObjectGetVirtualMethod turns it into the method that
        // applies to this object.
        mrt::Object* result = mrt::Invoke(mrt::ObjectGetVirtualMethod(value, equals), value, arguments, &exception);
        // Invoke hands a managed exception back through the pointer. It has to be raised again
        // before result is unboxed, as a call that threw has no boxed bool to read.
        if (exception != nullptr)
            mrt::Raise(exception);
        return *static_cast<bool*>(mrt::Unbox(result));
    }
    // System.Object.Equals: the same object.
    return value == other;
}

// Follows the branches of Equals for a non-null value: string content, then the value's own
// GetHashCode, then the address. Two attributes wrapping separate copies of the same text thus
// hash alike.
int32_t DefaultValueAttribute::GetHashCode(DefaultValueAttribute* self)
{
    mrt::Object* value = NotNull(self)->DefaultValue;
    // The attribute base's hash: one per object (the collector never moves
    // objects, so the address serves).
    mrt::Object* hashed = value != nullptr ? value : static_cast<mrt::Object*>(self);
    // When the value is null, hashed is the attribute itself, whose class is not the string class,
    // so only a string value gets in here.
    if (hashed->klass == &mrt::kStringClass)
        return mrt::StringGetHashCode(static_cast<mrt::String*>(hashed));
    if (value != nullptr)
        if (const mrt::MethodDef* hash = mrt::ClassFindMethod(value->klass, "GetHashCode", 0, 1))
        {
            mrt::Object* exception = nullptr;
            mrt::Object* result = mrt::Invoke(mrt::ObjectGetVirtualMethod(value, hash), value, nullptr, &exception);
            // Raised again before the unboxing, for the same reason as in Equals.
            if (exception != nullptr)
                mrt::Raise(exception);
            return *static_cast<int32_t*>(mrt::Unbox(result));
        }
    // The shift drops the low four bits, which differ little between aligned objects: addresses
    // 0x12340 and 0x12350 give 0x1234 and 0x1235. The cast then keeps the low 32 bits, so on a
    // 64-bit platform distinct objects can still share a hash.
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(hashed) >> 4);
}

FormerlySerializedAsAttribute* FormerlySerializedAsAttribute::New(mrt::String* oldName)
{
    FormerlySerializedAsAttribute* self = static_cast<FormerlySerializedAsAttribute*>(mrt::ObjectNew(&kClassDef));
    self->m_oldName = oldName;
    return self;
}

// Turns the rule into its text and passes it to the string overload. Value 1 becomes
// "TypeReferencedBySecondArgument"; a value outside the table, such as 7, becomes its decimal
// digits "7", as .NET prints an enum value that has no name.
TypeInferenceRuleAttribute* TypeInferenceRuleAttribute::New(TypeInferenceRules rule)
{
    // Indexed by the enum's number, so the order must follow TypeInferenceRules, and the bound of
    // 4 below must follow the length.
    static const char* const kNames[] = {"TypeReferencedByFirstArgument", "TypeReferencedBySecondArgument",
                                         "ArrayOfTypeReferencedByFirstArgument", "TypeOfFirstArgument"};
    const int32_t value = static_cast<int32_t>(rule);
    // The range test guards the index on both sides, so -1 gives "-1". The temporary made by
    // std::to_string lives to the end of the full expression, which keeps its c_str() valid during
    // StringNew.
    return New(mrt::StringNew(value >= 0 && value < 4 ? kNames[value] : std::to_string(value).c_str()));
}

TypeInferenceRuleAttribute* TypeInferenceRuleAttribute::New(mrt::String* rule)
{
    TypeInferenceRuleAttribute* self = static_cast<TypeInferenceRuleAttribute*>(mrt::ObjectNew(&kClassDef));
    self->_rule = rule;
    return self;
}

// ---- AttributeHelperEngine ----

namespace
{
// Run as the class constructor named in kClassDef; EnsureClassConstructed is what the methods
// below call to have it done. Each array gets a length of one, and its element is left as ArrayNew
// made it.
void ConstructAttributeHelperEngine()
{
    AttributeHelperEngine::Statics* statics =
        static_cast<AttributeHelperEngine::Statics*>(mrt::ClassGetStatics(&AttributeHelperEngine::kClassDef));
    statics->_disallowMultipleComponentArray = mrt::ArrayNew(&kDisallowMultipleComponentClass, 1);
    statics->_executeInEditModeArray = mrt::ArrayNew(&kExecuteInEditModeClass, 1);
    statics->_requireComponentArray = mrt::ArrayNew(&RequireComponent::kClassDef, 1);
}

// The upper end of the three walks below, which compare it by address with the parent pointers. If
// it were null they would simply run on to the root of the chain.
const mrt::ClassDef* MonoBehaviourClass()
{
    return EngineClassDef("MonoBehaviour");
}

// Asks about one class at a time; the callers climb the parent chain themselves.
bool Carries(const mrt::ClassDef* klass, const mrt::ClassDef* attribute)
{
    return mrt::ArrayLength(mrt::ClassGetCustomAttributes(klass, attribute)) != 0;
}

const mrt::FieldDef kAttributeHelperFields[] = {
    MRT_STATIC_FIELD(AttributeHelperEngine::Statics, _disallowMultipleComponentArray),
    MRT_STATIC_FIELD(AttributeHelperEngine::Statics, _executeInEditModeArray),
    MRT_STATIC_FIELD(AttributeHelperEngine::Statics, _requireComponentArray),
};
constexpr uint16_t kPrivateStatic = mrt::kFieldAttrPrivate;
const mrt::MethodDef kAttributeHelperMethods[] = {
    mrt::StaticMethod<&AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion>(
        "GetParentTypeDisallowingMultipleInclusion", kPrivateStatic),
    mrt::StaticMethod<&AttributeHelperEngine::GetRequiredComponents>("GetRequiredComponents", kPrivateStatic),
    mrt::StaticMethod<&AttributeHelperEngine::CheckIsEditorScript>("CheckIsEditorScript", kPrivateStatic),
};
}

// staticsSize and classConstructor belong together: the constructor writes its arrays into the
// block of that size. Without the public flag the type is internal to its assembly.
const mrt::ClassDef AttributeHelperEngine::kClassDef = {.nameSpace = "OrvexEngine",
                                                        .name = "AttributeHelperEngine",
                                                        .parent = &mrt::kObjectClass,
                                                        .flags = mrt::kTypeAttrSealed,
                                                        .elementType = mrt::kTypeClass,
                                                        .instanceSize = kObjectHeaderSize,
                                                        .fields = kAttributeHelperFields,
                                                        .fieldCount = MRT_COUNT(kAttributeHelperFields),
                                                        .methods = kAttributeHelperMethods,
                                                        .methodCount = MRT_COUNT(kAttributeHelperMethods),
                                                        .staticsSize = sizeof(AttributeHelperEngine::Statics),
                                                        .classConstructor = &ConstructAttributeHelperEngine,
                                                        .image = &kImage};

// Finds the class nearest to MonoBehaviour that carries DisallowMultipleComponent, and returns its
// type object. With Boss deriving from Enemy and Enemy from MonoBehaviour, both marked, asking
// about Boss gives Enemy; with only Boss marked it gives Boss. Null means that no class on the
// chain is marked.
mrt::Object* AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(mrt::Object* type)
{
    mrt::EnsureClassConstructed(&kClassDef);
    const mrt::ClassDef* monoBehaviour = MonoBehaviourClass();
    // The chain from the class to below MonoBehaviour, searched base-most
    // first (the bases of a class are a chain of static definitions, so
    // this walk is bounded by the class's own depth).
    std::vector<const mrt::ClassDef*> stack;
    // Pushes the asked class first and its topmost base last, so taking from the back below
    // reverses the walk. A null class, or MonoBehaviour itself, leaves the stack empty and the
    // result null.
    for (const mrt::ClassDef* klass = mrt::ClassFromTypeObject(type); klass != nullptr && klass != monoBehaviour;
         klass = klass->parent)
        stack.push_back(klass);
    while (!stack.empty())
    {
        const mrt::ClassDef* klass = stack.back();
        stack.pop_back();
        if (Carries(klass, &kDisallowMultipleComponentClass))
            return mrt::TypeObjectOf(klass);
    }
    return nullptr;
}

// The result has three shapes. It is null when no class on the chain has a RequireComponent. It is
// a three-slot array, nulls included, when the only attribute found sits on a direct child of
// MonoBehaviour. Otherwise it is a packed array without nulls. One attribute naming only Rigidbody
// in its first slot gives Rigidbody, null, null on a direct child, but just Rigidbody on a class
// one level further down. Callers must accept null elements.
mrt::Array* AttributeHelperEngine::GetRequiredComponents(mrt::Object* klassType)
{
    mrt::EnsureClassConstructed(&kClassDef);
    const mrt::ClassDef* klass = mrt::ClassFromTypeObject(klassType);
    if (klass == nullptr)
        return nullptr;
    const mrt::ClassDef* monoBehaviour = MonoBehaviourClass();
    std::vector<mrt::Object*> list;
    // Kept apart from list.empty(): an attribute whose three types are all null still counts as
    // found, and then gives an empty array where no attribute at all gives null.
    bool listMade = false;
    for (; klass != nullptr && klass != monoBehaviour; klass = klass->parent)
    {
        mrt::Array* attributes = mrt::ClassGetCustomAttributes(klass, &RequireComponent::kClassDef);
        const uint32_t count = mrt::ArrayLength(attributes);
        for (uint32_t i = 0; i < count; ++i)
        {
            const RequireComponent* attribute =
                static_cast<const RequireComponent*>(reinterpret_cast<mrt::Object**>(mrt::ArrayData(attributes))[i]);
            // The shortcut is taken only when nothing was collected from a more derived class,
            // this class has a single attribute, and the next step up would end the walk. Nothing
            // else can then add to the result, so the three slots are copied as they are.
            if (!listMade && count == 1 && klass->parent == monoBehaviour)
            {
                mrt::Array* three = mrt::ArrayNew(&mrt::kSystemTypeClass, 3);
                mrt::Object** slots = reinterpret_cast<mrt::Object**>(mrt::ArrayData(three));
                slots[0] = attribute->m_Type0;
                slots[1] = attribute->m_Type1;
                slots[2] = attribute->m_Type2;
                return three;
            }
            listMade = true;
            // Collects from the asked class towards its bases, and in slot order within an
            // attribute. Duplicates stay: a type required by both a class and its base appears
            // twice.
            for (mrt::Object* type : {attribute->m_Type0, attribute->m_Type1, attribute->m_Type2})
                if (type != nullptr)
                    list.push_back(type);
        }
    }
    if (!listMade)
        return nullptr;
    // Sized after the nulls were dropped, so the copy below fills it exactly.
    mrt::Array* types = mrt::ArrayNew(&mrt::kSystemTypeClass, static_cast<int64_t>(list.size()));
    std::copy(list.begin(), list.end(), reinterpret_cast<mrt::Object**>(mrt::ArrayData(types)));
    return types;
}

// One ExecuteInEditMode anywhere between the class and MonoBehaviour is enough, so a script
// inherits it from its base. Only a yes or no is wanted, so the walk goes straight up and needs no
// stack as the base-most search does.
bool AttributeHelperEngine::CheckIsEditorScript(mrt::Object* klassType)
{
    const mrt::ClassDef* monoBehaviour = MonoBehaviourClass();
    for (const mrt::ClassDef* klass = mrt::ClassFromTypeObject(klassType); klass != nullptr && klass != monoBehaviour;
         klass = klass->parent)
        if (Carries(klass, &kExecuteInEditModeClass))
            return true;
    // Also the answer for MonoBehaviour itself and for a null class, as the loop body does not run
    // for either.
    return false;
}
}

/*
 * Defines the managed classes behind the engine's events and builds their objects.
 * ConstructOrvexEvent works out an event's argument count from its class, allocates an invoke
 * array of that length, then has OrvexEventBase::Construct make the call list, the persistent call
 * group and the type name. After deserialization the event empties its list of persistent
 * invokable calls and sets m_CallsDirty, so those calls count as out of date while the runtime
 * ones stay. Construction must come before the deserialization callback, which needs m_Calls to
 * exist.
 */
#include "Scripting/OrvexEngine/Events.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
// Interface methods carry no code, so they are marked abstract as well as virtual; the classes
// that implement the interface supply the bodies.
constexpr uint16_t kInterfaceMethod = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract;
const mrt::MethodDef kReceiverMethods[] = {
    mrt::MethodWithoutCode<void()>("OnBeforeSerialize", kInterfaceMethod),
    mrt::MethodWithoutCode<void()>("OnAfterDeserialize", kInterfaceMethod),
};
// Ends with a null entry because the list is passed on without a count. ArgumentCache and
// OrvexEventBase share it, and both list the two callbacks in their method tables.
const mrt::ClassDef* const kReceiverInterfaces[] = {&kSerializationCallbackReceiverClass, nullptr};
// Virtual lets a method fill the interface's slot, and final keeps derived classes from overriding
// it.
constexpr uint16_t kCallback = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrFinal;
}

// An interface has no base class, so the parent is null rather than System.Object.
const mrt::ClassDef kSerializationCallbackReceiverClass = {
    .nameSpace = "OrvexEngine",
    .name = "ISerializationCallbackReceiver",
    .parent = nullptr,
    .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract,
    .elementType = mrt::kTypeClass,
    .instanceSize = kObjectHeaderSize,
    .methods = kReceiverMethods,
    .methodCount = MRT_COUNT(kReceiverMethods),
    .image = &kImage};

namespace Events
{
namespace
{
mrt::String* Empty()
{
    return mrt::StringNew("");
}

const mrt::FieldDef kArgumentCacheFields[] = {
    MRT_FIELD_FLAGS(ArgumentCache, m_ObjectArgumentAssemblyTypeName, mrt::kFieldAttrPrivate)};
const mrt::MethodDef kArgumentCacheMethods[] = {
    mrt::InstanceMethod<&ArgumentCache::OnBeforeSerialize>("OnBeforeSerialize", kCallback),
    mrt::InstanceMethod<&ArgumentCache::OnAfterDeserialize>("OnAfterDeserialize", kCallback),
};

// m_CallState is written out by hand so that its type is the managed enum class. No header size is
// added to the offset, unlike for a value type such as LayerMask, because this struct is the whole
// object with its header.
const mrt::FieldDef kPersistentCallFields[] = {
    MRT_FIELD_FLAGS(PersistentCall, m_Arguments, mrt::kFieldAttrPrivate),
    mrt::FieldDef{"m_CallState", mrt::TypeRef{&kOrvexEventCallStateClass, 0},
                  static_cast<int32_t>(offsetof(PersistentCall, m_CallState)), mrt::kFieldAttrPrivate, nullptr},
};
// A List field by its class: an untyped one reads as a native pointer, and a
// holder without another reference field would be allocated unscanned.
#define ORVEX_LIST_FIELD(Struct, member)                                                                           \
    mrt::FieldDef{#member, mrt::TypeRef{&mrt::kListClass, 0}, static_cast<int32_t>(offsetof(Struct, member)),      \
                  mrt::kFieldAttrPrivate, nullptr}
const mrt::FieldDef kPersistentCallGroupFields[] = {ORVEX_LIST_FIELD(PersistentCallGroup, m_Calls)};
const mrt::FieldDef kInvokableCallListFields[] = {
    ORVEX_LIST_FIELD(InvokableCallList, m_PersistentCalls),
    ORVEX_LIST_FIELD(InvokableCallList, m_RuntimeCalls),
    ORVEX_LIST_FIELD(InvokableCallList, m_ExecutingCalls),
};
#undef ORVEX_LIST_FIELD
const mrt::FieldDef kEventBaseFields[] = {
    MRT_FIELD_FLAGS(OrvexEventBase, m_Calls, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(OrvexEventBase, m_PersistentCalls, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(OrvexEventBase, m_TypeName, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(OrvexEventBase, m_CallsDirty, mrt::kFieldAttrPrivate),
};
// The two callbacks are final, while ToString stays open to overriding by derived event classes.
const mrt::MethodDef kEventBaseMethods[] = {
    mrt::InstanceMethod<&OrvexEventBase::OnBeforeSerialize>("OnBeforeSerialize", kCallback),
    mrt::InstanceMethod<&OrvexEventBase::OnAfterDeserialize>("OnAfterDeserialize", kCallback),
    mrt::InstanceMethod<&OrvexEventBase::ToString>("ToString", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
// Every event class has its own invoke array at the same place.
const mrt::FieldDef kEventFields[] = {MRT_FIELD_FLAGS(OrvexEvent, m_InvokeArray, mrt::kFieldAttrPrivate)};
// kEventFields is made from OrvexEvent but serves all five event classes, and ConstructOrvexEvent
// writes the array through an OrvexEvent pointer whatever the arity. Both depend on this offset
// being shared; the check compares the struct without arguments with the one for four.
static_assert(offsetof(OrvexEvent, m_InvokeArray) == offsetof(OrvexEvent4, m_InvokeArray), "one layout");

// Fills in what the classes of this namespace have in common and adds the serializable flag, so
// callers pass only visibility, abstract or sealed. Methods and interfaces default to none.
constexpr mrt::ClassDef EventClass(const char* name, const mrt::ClassDef* parent, uint32_t flags, int32_t size,
                                   const mrt::FieldDef* fields, int32_t fieldCount,
                                   const mrt::MethodDef* methods = nullptr, int32_t methodCount = 0,
                                   const mrt::ClassDef* const* interfaces = nullptr)
{
    return mrt::ClassDef{.nameSpace = "OrvexEngine.Events",
                         .name = name,
                         .parent = parent,
                         .flags = flags | mrt::kTypeAttrSerializable,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = size,
                         .fields = fields,
                         .fieldCount = fieldCount,
                         .methods = methods,
                         .methodCount = methodCount,
                         .interfaces = interfaces,
                         .image = &kImage};
}
constexpr uint32_t kPublic = mrt::kTypeAttrPublic;
constexpr uint32_t kAbstract = mrt::kTypeAttrPublic | mrt::kTypeAttrAbstract;
}

// The size is the header plus four bytes, and elementClass names Int32 as the underlying type.
// Both must go on matching the C++ enum stored in PersistentCall::m_CallState.
const mrt::ClassDef kOrvexEventCallStateClass = {.nameSpace = "OrvexEngine.Events",
                                                 .name = "OrvexEventCallState",
                                                 .parent = &mrt::kEnumClass,
                                                 .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed |
                                                          mrt::kTypeAttrSerializable,
                                                 .elementType = mrt::kTypeValueType,
                                                 .instanceSize = kObjectHeaderSize + 4,
                                                 .image = &kImage,
                                                 .elementClass = &mrt::kInt32Class};
const mrt::ClassDef ArgumentCache::kClassDef =
    EventClass("ArgumentCache", &mrt::kObjectClass, mrt::kTypeAttrSealed, sizeof(ArgumentCache), kArgumentCacheFields,
               MRT_COUNT(kArgumentCacheFields), kArgumentCacheMethods, MRT_COUNT(kArgumentCacheMethods),
               kReceiverInterfaces);
const mrt::ClassDef PersistentCall::kClassDef =
    EventClass("PersistentCall", &mrt::kObjectClass, mrt::kTypeAttrSealed, sizeof(PersistentCall),
               kPersistentCallFields, MRT_COUNT(kPersistentCallFields));
const mrt::ClassDef PersistentCallGroup::kClassDef =
    EventClass("PersistentCallGroup", &mrt::kObjectClass, mrt::kTypeAttrSealed, sizeof(PersistentCallGroup),
               kPersistentCallGroupFields, MRT_COUNT(kPersistentCallGroupFields));
// Has no fields and is abstract; here it serves as the element class of the three lists that
// InvokableCallList::New creates.
const mrt::ClassDef kBaseInvokableCallClass =
    EventClass("BaseInvokableCall", &mrt::kObjectClass, kAbstract, kObjectHeaderSize, nullptr, 0);
const mrt::ClassDef InvokableCallList::kClassDef =
    EventClass("InvokableCallList", &mrt::kObjectClass, mrt::kTypeAttrSealed, sizeof(InvokableCallList),
               kInvokableCallListFields, MRT_COUNT(kInvokableCallListFields));
const mrt::ClassDef OrvexEventBase::kClassDef =
    EventClass("OrvexEventBase", &mrt::kObjectClass, kAbstract, sizeof(OrvexEventBase), kEventBaseFields,
               MRT_COUNT(kEventBaseFields), kEventBaseMethods, MRT_COUNT(kEventBaseMethods), kReceiverInterfaces);
// The one event class that is not abstract, so OrvexEvent::New can create it directly.
const mrt::ClassDef OrvexEvent::kClassDef = EventClass("OrvexEvent", &OrvexEventBase::kClassDef, kPublic,
                                                       sizeof(OrvexEvent), kEventFields, MRT_COUNT(kEventFields));
// The number after the backquote is the count of type parameters, as managed generic names have
// it. The class is abstract, as are the next three, so an event with arguments is an instance of a
// derived class.
const mrt::ClassDef OrvexEvent1::kClassDef = EventClass("OrvexEvent`1", &OrvexEventBase::kClassDef, kAbstract,
                                                        sizeof(OrvexEvent1), kEventFields, MRT_COUNT(kEventFields));
const mrt::ClassDef OrvexEvent2::kClassDef = EventClass("OrvexEvent`2", &OrvexEventBase::kClassDef, kAbstract,
                                                        sizeof(OrvexEvent2), kEventFields, MRT_COUNT(kEventFields));
const mrt::ClassDef OrvexEvent3::kClassDef = EventClass("OrvexEvent`3", &OrvexEventBase::kClassDef, kAbstract,
                                                        sizeof(OrvexEvent3), kEventFields, MRT_COUNT(kEventFields));
const mrt::ClassDef OrvexEvent4::kClassDef = EventClass("OrvexEvent`4", &OrvexEventBase::kClassDef, kAbstract,
                                                        sizeof(OrvexEvent4), kEventFields, MRT_COUNT(kEventFields));

ArgumentCache* ArgumentCache::New()
{
    return static_cast<ArgumentCache*>(mrt::ObjectNew(&kClassDef));
}

// The same trimming runs before saving and after loading, so a full name is shortened whichever
// side it enters from. On an ordinary name a second run finds nothing left to remove.
void ArgumentCache::OnBeforeSerialize(ArgumentCache* self)
{
    TidyAssemblyTypeName(self);
}

void ArgumentCache::OnAfterDeserialize(ArgumentCache* self)
{
    TidyAssemblyTypeName(self);
}

void ArgumentCache::TidyAssemblyTypeName(ArgumentCache* self)
{
    NotNull(self);
    // An unset name is null and must not have its length read; an empty one has nothing to cut.
    if (self->m_ObjectArgumentAssemblyTypeName == nullptr || self->m_ObjectArgumentAssemblyTypeName->length == 0)
        return;
    // Each pass stores its result back, so the next pattern works on the already shortened name
    // and the current string stays reachable from self.
    for (const char* pattern : {", Version=\\d+.\\d+.\\d+.\\d+", ", Culture=\\w+", ", PublicKeyToken=\\w+"})
        self->m_ObjectArgumentAssemblyTypeName =
            mrt::RegexReplace(self->m_ObjectArgumentAssemblyTypeName, pattern, Empty());
}

PersistentCall* PersistentCall::New()
{
    PersistentCall* self = static_cast<PersistentCall*>(mrt::ObjectNew(&kClassDef));
    self->m_Arguments = ArgumentCache::New();
    // The state is set explicitly, so a new call does not depend on what zeroed memory would mean
    // for the enum.
    self->m_CallState = OrvexEventCallState::RuntimeOnly;
    return self;
}

PersistentCallGroup* PersistentCallGroup::New()
{
    PersistentCallGroup* self = static_cast<PersistentCallGroup*>(mrt::ObjectNew(&kClassDef));
    self->m_Calls = mrt::ListNew(&PersistentCall::kClassDef);
    return self;
}

InvokableCallList* InvokableCallList::New()
{
    InvokableCallList* self = static_cast<InvokableCallList*>(mrt::ObjectNew(&kClassDef));
    self->m_PersistentCalls = mrt::ListNew(&kBaseInvokableCallClass);
    self->m_RuntimeCalls = mrt::ListNew(&kBaseInvokableCallClass);
    self->m_ExecutingCalls = mrt::ListNew(&kBaseInvokableCallClass);
    return self;
}

// Empties m_PersistentCalls alone. Calls in m_RuntimeCalls survive, and marking the event dirty is
// left to the caller, as DirtyPersistentCalls does.
void InvokableCallList::ClearPersistent(InvokableCallList* self)
{
    mrt::ListClear(NotNull(self)->m_PersistentCalls);
}

// Builds the parts that all events share but not the invoke array, so a complete event has to go
// through ConstructOrvexEvent.
void OrvexEventBase::Construct(OrvexEventBase* self)
{
    NotNull(self);
    // A new event starts dirty, because its call list is empty and has not yet been filled from
    // the persistent calls.
    self->m_CallsDirty = true;
    self->m_Calls = InvokableCallList::New();
    self->m_PersistentCalls = PersistentCallGroup::New();
    // The name comes from the object's own class, so a derived event records itself and not the
    // base.
    self->m_TypeName = mrt::StringNew(mrt::TypeGetAssemblyQualifiedName(mrt::TypeRef{self->klass, 0}).c_str());
}

// Nothing has to be prepared for saving; the method exists because the interface requires both
// callbacks.
void OrvexEventBase::OnBeforeSerialize(OrvexEventBase*)
{
}

// The first call also does the null check that the read of self->klass below relies on. The type
// name that was loaded is then replaced by that of the present class, so an outdated saved name
// does not last.
void OrvexEventBase::OnAfterDeserialize(OrvexEventBase* self)
{
    DirtyPersistentCalls(self);
    self->m_TypeName = mrt::StringNew(mrt::TypeGetAssemblyQualifiedName(mrt::TypeRef{self->klass, 0}).c_str());
}

void OrvexEventBase::DirtyPersistentCalls(OrvexEventBase* self)
{
    // An event without a call list raises here, before the flag is changed.
    InvokableCallList::ClearPersistent(NotNull(self)->m_Calls);
    self->m_CallsDirty = true;
}

mrt::String* OrvexEventBase::ToString(OrvexEventBase* self)
{
    // System.Object's text is the type's name.
    const mrt::TypeRef type{NotNull(self)->klass, 0};
    return mrt::StringNew((mrt::TypeGetName(type) + " " + mrt::TypeGetFullName(type)).c_str());
}

// Finds the argument count by testing the object's class against the five event classes. A class
// deriving from OrvexEvent2 fails at 0 and 1, matches at 2 and gets an array of two object slots.
// OrvexEvent::New relies on a class counting as a subclass of itself here.
void ConstructOrvexEvent(OrvexEventBase* self)
{
    NotNull(self);
    int64_t arity = -1;
    // The position in this table is the argument count, so the order must not change.
    const mrt::ClassDef* events[] = {&OrvexEvent::kClassDef, &OrvexEvent1::kClassDef, &OrvexEvent2::kClassDef,
                                     &OrvexEvent3::kClassDef, &OrvexEvent4::kClassDef};
    // The five classes are siblings under OrvexEventBase, so no more than one can match, and the
    // loop stops as soon as arity is set.
    for (int64_t i = 0; i < 5 && arity < 0; ++i)
        if (mrt::ClassIsSubclassOf(self->klass, events[i]))
            arity = i;
    // Raised before any field is written, which leaves a foreign object unchanged.
    if (arity < 0)
        mrt::RaiseByName("System", "InvalidCastException", "The object is not an event of the engine.");
    // The cast to OrvexEvent is only a way to the shared field offset; the object may be an event
    // of any arity. With no arguments the array is empty, not null.
    static_cast<OrvexEvent*>(self)->m_InvokeArray = mrt::ArrayNew(&mrt::kObjectClass, arity);
    OrvexEventBase::Construct(self);
}

OrvexEvent* OrvexEvent::New()
{
    OrvexEvent* self = static_cast<OrvexEvent*>(mrt::ObjectNew(&kClassDef));
    ConstructOrvexEvent(self);
    return self;
}
}
}

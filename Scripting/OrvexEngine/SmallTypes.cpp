/*
 * Describes a handful of small managed classes to the runtime and gives their few bodies. Each
 * ClassDef ties a managed name to a C++ struct, and its size, parent and field offsets must agree
 * with that struct. The New functions allocate from the ClassDef and then set what a zeroed object
 * does not already hold. TrackedReference adds comparison by native address, and
 * StateMachineBehaviour a table of empty virtual methods for script classes to override.
 */
#include "Scripting/OrvexEngine/SmallTypes.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
// The size is the object header plus one byte, which must agree with both the byte element class
// and the uint8_t underlying type of TextEditor::DblClickSnapping. Widening the enumeration means
// changing all three.
const mrt::ClassDef kTextEditorSnappingClass = {.nameSpace = "",
                                              .name = "DblClickSnapping",
                                              .parent = &mrt::kEnumClass,
                                              .flags = mrt::kTypeAttrNestedPublic | mrt::kTypeAttrSealed |
                                                       mrt::kTypeAttrSerializable,
                                              .elementType = mrt::kTypeValueType,
                                              .instanceSize = kObjectHeaderSize + 1,
                                              .nestedIn = &TextEditor::kClassDef,
                                              .image = &kImage,
                                              .elementClass = &mrt::kByteClass};

namespace
{
const mrt::FieldDef kTrackedReferenceFields[] = {MRT_FIELD_FLAGS(TrackedReference, m_Ptr, mrt::kFieldAttrPrivate)};
// Equals and GetHashCode carry the virtual flag because they override the methods of
// System.Object; the two operators are static and chosen at compile time by the calling code.
const mrt::MethodDef kTrackedReferenceMethods[] = {
    mrt::StaticMethod<&TrackedReference::op_Equality>("op_Equality"),
    mrt::StaticMethod<&TrackedReference::op_Inequality>("op_Inequality"),
    mrt::InstanceMethod<&TrackedReference::Equals>("Equals", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&TrackedReference::GetHashCode>("GetHashCode", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};

#define ORVEX_EDITOR_FIELD(member) MRT_FIELD(TextEditor, member)
// A member of TextEditor is known to the runtime by its row here, so a new member needs a row of
// its own. The row of m_DblClickSnap is written out by hand to name the nested enumeration's class
// as its type; offsetof keeps its offset in step with the struct. The last row describes a static,
// whose offset counts from TextEditor::Statics and not from the object.
const mrt::FieldDef kTextEditorFields[] = {
    ORVEX_EDITOR_FIELD(keyboardOnScreen),
    ORVEX_EDITOR_FIELD(pos),
    ORVEX_EDITOR_FIELD(selectPos),
    ORVEX_EDITOR_FIELD(controlID),
    ORVEX_EDITOR_FIELD(content),
    ORVEX_EDITOR_FIELD(style),
    ORVEX_EDITOR_FIELD(position),
    ORVEX_EDITOR_FIELD(multiline),
    ORVEX_EDITOR_FIELD(hasHorizontalCursorPos),
    ORVEX_EDITOR_FIELD(isPasswordField),
    MRT_FIELD_FLAGS(TextEditor, m_HasFocus, mrt::kFieldAttrPrivate),
    ORVEX_EDITOR_FIELD(scrollOffset),
    MRT_FIELD_FLAGS(TextEditor, m_TextHeightPotentiallyChanged, mrt::kFieldAttrPrivate),
    ORVEX_EDITOR_FIELD(graphicalCursorPos),
    ORVEX_EDITOR_FIELD(graphicalSelectCursorPos),
    MRT_FIELD_FLAGS(TextEditor, m_MouseDragSelectsWholeWords, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(TextEditor, m_DblClickInitPos, mrt::kFieldAttrPrivate),
    mrt::FieldDef{"m_DblClickSnap", mrt::TypeRef{&kTextEditorSnappingClass, 0},
                  static_cast<int32_t>(offsetof(TextEditor, m_DblClickSnap)), mrt::kFieldAttrPrivate, nullptr},
    MRT_FIELD_FLAGS(TextEditor, m_bJustSelected, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(TextEditor, m_iAltCursorPos, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(TextEditor, oldText, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(TextEditor, oldPos, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(TextEditor, oldSelectPos, mrt::kFieldAttrPrivate),
    MRT_STATIC_FIELD(TextEditor::Statics, s_Keyactions),
};
#undef ORVEX_EDITOR_FIELD

const mrt::FieldDef kSliderStateFields[] = {MRT_FIELD(SliderState, dragStartPos), MRT_FIELD(SliderState, dragStartValue),
                                            MRT_FIELD(SliderState, isDragging)};
}

const mrt::ClassDef TrackedReference::kClassDef = {.nameSpace = "OrvexEngine",
                                                   .name = "TrackedReference",
                                                   .parent = &mrt::kObjectClass,
                                                   .flags = mrt::kTypeAttrPublic,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(TrackedReference),
                                                   .fields = kTrackedReferenceFields,
                                                   .fieldCount = MRT_COUNT(kTrackedReferenceFields),
                                                   .methods = kTrackedReferenceMethods,
                                                   .methodCount = MRT_COUNT(kTrackedReferenceMethods),
                                                   .image = &kImage};
// The instance and the statics are sized apart: s_Keyactions lies in a block of its own of
// staticsSize bytes and takes no room in each editor.
const mrt::ClassDef TextEditor::kClassDef = {.nameSpace = "OrvexEngine",
                                             .name = "TextEditor",
                                             .parent = &mrt::kObjectClass,
                                             .flags = mrt::kTypeAttrPublic,
                                             .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(TextEditor),
                                             .fields = kTextEditorFields,
                                             .fieldCount = MRT_COUNT(kTextEditorFields),
                                             .staticsSize = sizeof(TextEditor::Statics),
                                             .image = &kImage};
const mrt::ClassDef SliderState::kClassDef = {.nameSpace = "OrvexEngine",
                                              .name = "SliderState",
                                              .parent = &mrt::kObjectClass,
                                              .flags = mrt::kTypeAttrPublic,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = sizeof(SliderState),
                                              .fields = kSliderStateFields,
                                              .fieldCount = MRT_COUNT(kSliderStateFields),
                                              .image = &kImage};
// Has no field or method table because it adds nothing to its parent, the runtime's stack class,
// from which it inherits its behaviour. Its namespace differs from that of the other classes here,
// and a lookup by name must use it.
const mrt::ClassDef GenericStack::kClassDef = {.nameSpace = "OrvexEngineInternal",
                                               .name = "GenericStack",
                                               .parent = &mrt::kStackClass,
                                               .flags = mrt::kTypeAttrPublic,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = sizeof(GenericStack),
                                               .image = &kImage};

// Works by cases, so that a null reference and a reference to a null pointer count as the same
// thing. With x null, a y whose m_Ptr is null gives true and one whose m_Ptr is 0x10 gives false.
// Two separate handles of one native record are equal.
bool TrackedReference::op_Equality(TrackedReference* x, TrackedReference* y)
{
    if (x == nullptr && y == nullptr)
        return true;
    // The test above has ruled out that both are null, so x can be read here, and y in the next
    // case.
    if (y == nullptr)
        return x->m_Ptr == nullptr;
    if (x == nullptr)
        return y->m_Ptr == nullptr;
    return x->m_Ptr == y->m_Ptr;
}

// An object of an unrelated class is turned into null before the comparison. A reference whose
// pointer is null therefore equals null and also, say, a string, while one with a live pointer
// equals neither.
bool TrackedReference::Equals(TrackedReference* self, mrt::Object* o)
{
    // Checked here because op_Equality accepts null on either side and would give an answer for a
    // null self instead of raising.
    NotNull(self);
    TrackedReference* other =
        o != nullptr && mrt::ClassIsSubclassOf(o->klass, &kClassDef) ? static_cast<TrackedReference*>(o) : nullptr;
    return op_Equality(other, self);
}

// Equal references get equal hashes, as both operations read m_Ptr alone. Different addresses may
// share a hash: 0x100000010 and 0x10 both give 16.
int32_t TrackedReference::GetHashCode(TrackedReference* self)
{
    // IntPtr's conversion to int: the low 32 bits (the managed conversion
    // would raise for an address beyond them; a hash has no reason to).
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(NotNull(self)->m_Ptr));
}

TextEditor* TextEditor::New()
{
    // The object comes zeroed, so the fields not named below start as zero, false or null. Content
    // and m_iAltCursorPos are the two whose start differs from that; the assignments to style and
    // scrollOffset spell out the zero state.
    TextEditor* self = static_cast<TextEditor*>(mrt::ObjectNew(&kClassDef));
    self->content = GUIContent::New();
    self->style = nullptr;
    self->scrollOffset = Vector2{0, 0};
    self->m_iAltCursorPos = -1;
    return self;
}

SliderState* SliderState::New()
{
    // No constructor body is needed: zero positions and isDragging false are the state of a slider
    // at rest.
    return static_cast<SliderState*>(mrt::ObjectNew(&kClassDef));
}

GenericStack* GenericStack::New()
{
    GenericStack* self = static_cast<GenericStack*>(mrt::ObjectNew(&kClassDef));
    // ObjectNew makes the bare object without running a constructor. The base stack's own state is
    // set up here, before anyone can push to it.
    mrt::StackConstruct(self);
    return self;
}

// ---- StateMachineBehaviour ----

StateMachineBehaviour* StateMachineBehaviour::New(const mrt::ClassDef* klass)
{
    // The class passed in is the one allocated, not StateMachineBehaviour itself. The cast is
    // unchecked, so klass must derive from StateMachineBehaviour.
    return static_cast<StateMachineBehaviour*>(ScriptableObject::New(klass));
}

// These seven are plain functions taking self first. Their parameters after self must stay in step
// with the two parameter tables below, which the runtime reads in place of the C++ signature.
void StateMachineBehaviour::OnStateEnter(StateMachineBehaviour*, Animator*, AnimatorStateInfo, int32_t) {}
void StateMachineBehaviour::OnStateUpdate(StateMachineBehaviour*, Animator*, AnimatorStateInfo, int32_t) {}
void StateMachineBehaviour::OnStateExit(StateMachineBehaviour*, Animator*, AnimatorStateInfo, int32_t) {}
void StateMachineBehaviour::OnStateMove(StateMachineBehaviour*, Animator*, AnimatorStateInfo, int32_t) {}
void StateMachineBehaviour::OnStateIK(StateMachineBehaviour*, Animator*, AnimatorStateInfo, int32_t) {}
void StateMachineBehaviour::OnStateMachineEnter(StateMachineBehaviour*, Animator*, int32_t) {}
void StateMachineBehaviour::OnStateMachineExit(StateMachineBehaviour*, Animator*, int32_t) {}

namespace
{
constexpr char kAnimatorName[] = "Animator";
// The animator parameter is the engine's made class, which no C++ type names.
constexpr mrt::TypeRef kStateInfoParameters[] = {mrt::TypeRef{EngineClassShell<kAnimatorName>(), 0},
                                                 mrt::TypeRef{&AnimatorStateInfo::kClassDef, 0},
                                                 mrt::TypeRef{&mrt::kInt32Class, 0}};
// Follows the order of the C++ parameters after self: the animator, then the path hash. Both
// tables have static storage because their addresses are used as template arguments.
constexpr mrt::TypeRef kStateMachineParameters[] = {mrt::TypeRef{EngineClassShell<kAnimatorName>(), 0},
                                                    mrt::TypeRef{&mrt::kInt32Class, 0}};

// Builds by hand the record of a public virtual method returning void, taking the managed
// parameter types from a table where mrt::InstanceMethod is given none. The function goes in
// twice: as a bare address, and as the Invoke adapter made for its signature.
template<auto Fn, const mrt::TypeRef* Parameters, int32_t Count>
constexpr mrt::MethodDef StateMethod(const char* name)
{
    using Call = mrt::detail::InstanceCall<Fn, decltype(Fn)>;
    // Compares counts and not types. It stops the three-entry table from being paired with
    // OnStateMachineEnter, which has two parameters after self, but two entries in the wrong order
    // would still compile.
    static_assert(Call::kCount == Count, "one managed parameter per C++ parameter");
    return mrt::MethodDef{name,
                          mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual,
                          Count,
                          Parameters,
                          mrt::TypeRef{&mrt::kVoidClass, 0},
                          reinterpret_cast<const void*>(Fn),
                          &Call::Invoke,
                          nullptr,
                          false};
}
using SMB = StateMachineBehaviour;
// Serves an object that has been allocated already, as when a derived class's constructor calls
// its base. It then needs just the native half, which this call makes.
void StateMachineBehaviour_ctor(SMB* self)
{
    ScriptableObject::Internal_CreateScriptableObject(self);
}
// An override in a script class has to match a row by name and parameters. The constructor goes
// through InstanceMethod, as it has no parameter whose class must be named by hand.
const mrt::MethodDef kStateMachineBehaviourMethods[] = {
    mrt::InstanceMethod<&StateMachineBehaviour_ctor>(".ctor"),
    StateMethod<&SMB::OnStateEnter, kStateInfoParameters, 3>("OnStateEnter"),
    StateMethod<&SMB::OnStateUpdate, kStateInfoParameters, 3>("OnStateUpdate"),
    StateMethod<&SMB::OnStateExit, kStateInfoParameters, 3>("OnStateExit"),
    StateMethod<&SMB::OnStateMove, kStateInfoParameters, 3>("OnStateMove"),
    StateMethod<&SMB::OnStateIK, kStateInfoParameters, 3>("OnStateIK"),
    StateMethod<&SMB::OnStateMachineEnter, kStateMachineParameters, 2>("OnStateMachineEnter"),
    StateMethod<&SMB::OnStateMachineExit, kStateMachineParameters, 2>("OnStateMachineExit"),
};
}

// The size is that of the scripting base object, since the class adds no fields of its own; a
// field added to the struct would need a new size and a field table.
const mrt::ClassDef StateMachineBehaviour::kClassDef = {.nameSpace = "OrvexEngine",
                                                        .name = "StateMachineBehaviour",
                                                        .parent = &ScriptableObject::kClassDef,
                                                        .flags = mrt::kTypeAttrPublic,
                                                        .elementType = mrt::kTypeClass,
                                                        .instanceSize = sizeof(ScriptingObjectWithCachedPtr),
                                                        .methods = kStateMachineBehaviourMethods,
                                                        .methodCount = MRT_COUNT(kStateMachineBehaviourMethods),
                                                        .image = &kImage};
}

// The visit of the engine-object references held in script fields: directly,
// inside GUI styles, arrays, lists and nested classes. Each reaches the
// visitor's functor as an instance ID with the meta flags in force (the
// field's pushed onto the visitor's stack); in a read-write visit the answer
// replaces it. Reference fields and styles are stored back in every visit,
// arrays and lists only in read-write ones.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/ScriptSerialization/ScriptFieldRunning.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"

namespace
{
using namespace script_running_detail;

// The field's meta flags in force while its references are visited.
class ScopedMetaFlags
{
public:
    // Pushes in the constructor and pops in the destructor, so the stack stays balanced on every
    // way out of the block, early returns included.
    ScopedMetaFlags(PPtrVisitTransfer& visitor, uint32_t metaFlags)
        : m_Visitor(visitor)
    {
        m_Visitor.PushMetaFlag(static_cast<TransferMetaFlags>(metaFlags));
    }
    ~ScopedMetaFlags() { m_Visitor.PopMetaFlag(); }
    // A copy would pop the same entry a second time.
    ScopedMetaFlags(const ScopedMetaFlags&) = delete;
    ScopedMetaFlags& operator=(const ScopedMetaFlags&) = delete;

private:
    PPtrVisitTransfer& m_Visitor;
};

struct PPtrVisitOps
{
    typedef PPtrVisitTransfer Transfer;
    static constexpr uint16_t kModeKey = kScriptModePPtrVisit;
    // A null array visited read-write ends as an empty one.
    static constexpr bool kMakesMissingArrays = true;
    static constexpr bool kMakesNullLists = false;
    static constexpr bool kReadsWordRuns = false;

    static bool Stops(PPtrVisitTransfer&) { return false; }
    static bool StoresArrayBack(PPtrVisitTransfer& visitor) { return visitor.IsWritingBack(); }

    // Decided at compile time: for other element types, such as numbers and strings, the bodies of
    // Field and Array are empty and the values are left untouched.
    template<class T>
    static constexpr bool kHoldsReferences = kIsScriptReference<T> || std::is_same_v<T, GUIStyle>;

    template<class T>
    static void Field(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if constexpr (kHoldsReferences<T>)
        {
            if (context.holder == nullptr)
                return;
            PPtrVisitTransfer& visitor = TransferOf<PPtrVisitOps>(context);
            uint8_t* address = context.FieldAddress(command);
            if constexpr (kIsScriptReference<T>)
            {
                // A null field is visited too, as instance ID 0.
                InstanceID instanceID = ScriptingObjectGetInstanceID(LoadValue<ScriptingObjectPtr>(address));
                {
                    // The inner block pops the flags before the ID is turned back into an object,
                    // so they cover the visitor's call alone.
                    ScopedMetaFlags scope(visitor, command.metaFlags);
                    visitor.TransferPPtr(instanceID);
                }
                // Stored whether or not the functor changed the ID; the object is looked up again
                // from the ID.
                StoreValue(address, ScriptingObjectFromInstanceID(instanceID, static_cast<int>(visitor.GetFlags())));
            }
            else
            {
                // A copy of the field's reference: a null field gives a
                // default style's references.
                ScriptingObjectPtr wrapper = LoadValue<ScriptingObjectPtr>(address);
                GUIStyle style;
                // Receives the address of the local, so a wrapper put there for a null field does
                // not reach the field at this point.
                EngineClassToNative(command.klass, &wrapper, style);
                {
                    ScopedMetaFlags scope(visitor, command.metaFlags);
                    style.Transfer(visitor);
                }
                // Unlike the read above, this works on the field's own slot, so a null field can
                // end up holding a new wrapper.
                EngineClassToManaged(command.klass, style, ReferenceSlot(address));
                // The field is loaded again because the previous call may have put another wrapper
                // in it.
                CallOnAfterDeserialize(LoadValue<ScriptingObjectPtr>(address));
            }
        }
    }

    template<class T>
    static void Array(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if constexpr (kHoldsReferences<T>)
        {
            PPtrVisitTransfer& visitor = TransferOf<PPtrVisitOps>(context);
            ScriptArrayValue& value = *context.arrayValue;
            if (value.array == nullptr)
                return;
            LabelledVector<T> vector;
            // The visitor works on native copies of the first value.count elements. Nothing below
            // resizes the vector, so the visit keeps the number of elements.
            ManagedArrayToVector(vector, value, command.klass);
            {
                // One push covers the whole array; its elements share the field's flags.
                ScopedMetaFlags scope(visitor, command.metaFlags);
                for (T& element : vector)
                {
                    if constexpr (kIsScriptReference<T>)
                        visitor.TransferPPtr(element.instanceID);
                    else
                        element.Transfer(visitor);
                }
            }
            StoreVectorInManagedArray(vector, value, command.klass, visitor.GetFlags());
        }
    }

    static void Nested(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        // Comes before the early returns, so the nested class's commands are taken from the
        // context even when there is nothing to visit.
        const auto range = TakeOwnedCommands(command, context);
        if (context.holder == nullptr)
            return;
        // As in the converting read, a null class field receives a new object here, so even a
        // visit that does not write back can change the holder.
        const ScriptFieldHolder target = GetNestedFieldTarget(command, context);
        if (target.address == nullptr)
            return;
        // Stays in force while the nested fields run, and they push their own flags on top: for a
        // reference b inside a class field a, the order is push a, push b, visit, pop b, pop a.
        ScopedMetaFlags scope(TransferOf<PPtrVisitOps>(context), command.metaFlags);
        RunNestedFieldCommands<PPtrVisitOps>(range, context, target);
    }

    static void ClassArray(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        ScopedMetaFlags scope(TransferOf<PPtrVisitOps>(context), command.metaFlags);
        // No vector is needed here: structs are visited in the array's own memory and class
        // elements through their objects, so changes land directly. A value without an array gives
        // a count of 0 and the loop does not run.
        const ArrayElementCursor cursor(*context.arrayValue, command.klass);
        for (int32_t i = 0; i < cursor.GetCount(); ++i)
        {
            // In an array of three class elements whose second slot is null, At(1) stores a new
            // object there and its fields are visited like the others, even when the visit does
            // not write back.
            const ScriptFieldHolder element = cursor.At(i);
            if (element.address != nullptr)
                RunNestedFieldCommands<PPtrVisitOps>(range, context, element);
        }
    }

    static void Callback(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        // Callbacks marked before run in every visit; those marked after run only when writing
        // back, since only then can the visitor's answers have replaced IDs.
        if (command.before || (command.after && TransferOf<PPtrVisitOps>(context).IsWritingBack()))
            InvokeSerializationCallback(command, context);
    }
};
}

// A const object at namespace scope has internal linkage by default; extern makes this table
// reachable from other source files.
extern const ScriptBackendRoutines kScriptPPtrVisitRoutines = MakeScriptBackendRoutines<PPtrVisitOps>();

template<>
void TransferScriptData<PPtrVisitTransfer>(PPtrVisitTransfer& transfer, ScriptingObjectPtr instance,
                                           ScriptingClassPtr klass, MonoScriptCache* cache)
{
    TransferScriptDataWith<PPtrVisitOps>(transfer, instance, klass, cache);
}

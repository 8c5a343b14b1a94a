// The type tree of script fields: one node per selected field, named after
// the field, with the field's meta flags, and the nodes of its value inside.
// No value is read or written. A node is begun with the address of the field
// inside its holder where there is one (so the tree records its offset in
// the script data), else with a local value's.
#include <cstdint>

#include "Runtime/ScriptSerialization/ScriptFieldRunning.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"

namespace
{
using namespace script_running_detail;

struct TypeTreeOps
{
    typedef TypeTreeTransfer Transfer;
    static constexpr uint16_t kModeKey = kScriptModeTypeTree;
    static constexpr bool kMakesMissingArrays = false;
    static constexpr bool kMakesNullLists = false;
    static constexpr bool kReadsWordRuns = false;

    static bool Stops(TypeTreeTransfer&) { return false; }
    static bool StoresArrayBack(TypeTreeTransfer&) { return false; }

    // The node of one value named name: of the field in place when there is
    // one of the type's alignment, else of a default local value.
    template<class T>
    static void ValueNode(TypeTreeTransfer& tree, uint8_t* address, const char* name, TransferMetaFlags metaFlags)
    {
        if constexpr (kIsScriptPlainValue<T>)
            if (address != nullptr && reinterpret_cast<uintptr_t>(address) % alignof(T) == 0)
            {
                tree.Transfer(*reinterpret_cast<T*>(address), name, metaFlags);
                return;
            }
        T local{};
        tree.Transfer(local, name, metaFlags);
    }

    // An element (or reference field) value of a command's class.
    static ScriptPPtr ReferenceOf(const TempString& typeName)
    {
        ScriptPPtr reference;
        reference.typeName = typeName.c_str();
        return reference;
    }

    template<class T>
    static void Field(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        TypeTreeTransfer& tree = TransferOf<TypeTreeOps>(context);
        uint8_t* address = context.holder != nullptr ? context.FieldAddress(command) : nullptr;
        const TransferMetaFlags metaFlags = static_cast<TransferMetaFlags>(command.metaFlags);
        if constexpr (kIsScriptReference<T>)
        {
            const TempString typeName = ScriptReferenceTypeName(command.klass);
            ScriptPPtr reference = ReferenceOf(typeName);
            tree.TransferWithTypeString(reference, command.info.name, typeName.c_str(), metaFlags);
        }
        else if constexpr (kIsScriptPlainValue<T>)
            ValueNode<T>(tree, address, command.info.name,
                         static_cast<TransferMetaFlags>(metaFlags | kScriptAlignAfter<T>));
        else
            ValueNode<T>(tree, nullptr, command.info.name, metaFlags);
    }

    template<class T>
    static void Array(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        TypeTreeTransfer& tree = TransferOf<TypeTreeOps>(context);
        tree.BeginField(command.info.name, CommonString(vector), nullptr,
                        static_cast<TransferMetaFlags>(command.metaFlags));
        tree.BeginArray(CommonString(Array), CommonString(Array), nullptr, kNoTransferFlags);
        if constexpr (kIsScriptReference<T>)
        {
            const TempString typeName = ScriptReferenceTypeName(command.klass);
            ScriptPPtr element = ReferenceOf(typeName);
            tree.TransferWithTypeString(element, CommonString(data), typeName.c_str());
        }
        else
            ValueNode<T>(tree, nullptr, CommonString(data), kNoTransferFlags);
        tree.EndArray();
        // Bytes align after their "Array" and after the "vector"; the other
        // values of one or two bytes after the "vector" only.
        if constexpr (std::is_same_v<T, uint8_t>)
            tree.Align();
        tree.EndField();
        if constexpr (kIsScriptSmallValue<T>)
            tree.Align();
    }

    static void Nested(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        TypeTreeTransfer& tree = TransferOf<TypeTreeOps>(context);
        // With a holder, a null class field receives its new instance here.
        ScriptFieldHolder target{command.info.typeKind == mrt::kTypeValueType ? uint8_t(0) : uint8_t(1), nullptr,
                                 command.info.typeClass};
        uint8_t* address = nullptr;
        if (context.holder != nullptr)
        {
            address = context.FieldAddress(command);
            target = GetNestedFieldTarget(command, context);
        }
        tree.BeginField(command.info.name, command.info.typeClassName, address,
                        static_cast<TransferMetaFlags>(command.metaFlags));
        RunNestedFieldCommands<TypeTreeOps>(range, context, target);
        tree.EndField();
    }

    static void ClassArray(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        TypeTreeTransfer& tree = TransferOf<TypeTreeOps>(context);
        tree.BeginField(command.info.name, command.elementClassName, nullptr,
                        static_cast<TransferMetaFlags>(command.metaFlags));
        tree.BeginArray(CommonString(Array), CommonString(Array), nullptr, kNoTransferFlags);
        tree.BeginField(CommonString(data), CommonString(Generic_Mono), nullptr, kNoTransferFlags);
        // The element's nodes, described with no holder.
        RunNestedFieldCommands<TypeTreeOps>(range, context, ScriptFieldHolder{0, nullptr, command.klass});
        tree.EndField();
        tree.EndArray();
        tree.EndField();
    }

    // Neither callback is called while a tree is built.
    static void Callback(const ScriptFieldCommand&, ScriptFieldContext&) {}
};
}

extern const ScriptBackendRoutines kScriptTypeTreeRoutines = MakeScriptBackendRoutines<TypeTreeOps>();

template<>
void TransferScriptData<TypeTreeTransfer>(TypeTreeTransfer& transfer, ScriptingObjectPtr instance,
                                          ScriptingClassPtr klass, MonoScriptCache* cache)
{
    TransferScriptDataWith<TypeTreeOps>(transfer, instance, klass, cache);
}

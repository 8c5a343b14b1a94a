#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Mono/ScriptingTypes.h"

// The records every transfer backend of script fields runs: one command per
// serialized field (or serialization callback) in a flat list, the commands
// of a nested class inline right after the command that owns them, and the
// context a list runs against. Lists never change once built.

struct ScriptFieldCommand;
struct ScriptFieldContext;
struct ScriptArrayValue;

// Mode keys: the transfer kind in the low byte, the references-only byte in
// the high one (a list of that mode keeps only fields that can hold object
// references).
enum ScriptFieldModeKey : uint16_t
{
    kScriptModeStreamRead = 1,
    kScriptModeSwappedStreamRead = 2,
    kScriptModeStreamWrite = 3,
    kScriptModeConvertingRead = 5,
    kScriptModeTypeTree = 6,
    kScriptModePPtrVisit = 7 | (1 << 8),
};
inline bool IsReferencesOnlyMode(uint16_t modeKey)
{
    return (modeKey >> 8) != 0;
}

// What a command does: transfers its field of the context's holder through
// the context's transfer (or calls its callback). It may move context.next
// forward past commands that belong to it.
typedef void (*ScriptFieldExecute)(const ScriptFieldCommand& command, ScriptFieldContext& context);

// The part of a command filled from its managed field.
struct ScriptFieldInfo
{
    ScriptingFieldPtr field;
    const char* name;
    // The name of the class of the field's type, and that class.
    const char* typeClassName;
    ScriptingClassPtr typeClass;
    uint32_t typeKind;
    // From the start of a boxed object, its 16-byte header included.
    int32_t offset;
};

struct ScriptFieldCommand
{
    ScriptFieldExecute execute;
    ScriptFieldInfo info;
    uint32_t metaFlags;
    // What the command transfers: the field's own class and kind, or an array
    // or list field's element class and kind.
    ScriptingClassPtr klass;
    uint32_t kind;
    // The value kind of the transfer (ScriptValueKind), for the sizes below.
    uint8_t valueKind;
    // Array and list fields: whether the field holds a list; the element
    // transfer that the array command hands the field's value.
    uint8_t isList;
    // Single 4-byte number fields (int, uint, float): how many commands from
    // this one on are such fields side by side in the holder (1 for this one
    // alone, 0 for another command). A reader may take such a run in one copy.
    uint16_t wordRun;
    ScriptFieldExecute elementRoutine;
    // Nested classes and nested-class arrays: how many of the following
    // commands are the class's.
    uint32_t count;
    // Nested-class arrays: the element class's name, and the fewest bytes one
    // element takes in a stream.
    const char* elementClassName;
    uint32_t elementMinimumSize;
    // Serialization callbacks: the method and which of the two it is.
    ScriptingMethodPtr method;
    uint8_t before;
    uint8_t after;
};

// A growable list of commands under a memory label (61 for the lists of the
// class walks). The storage may be borrowed: then it is never reallocated or
// freed by the list (the capacity's top bit says so).
class ScriptFieldCommandList
{
public:
    explicit ScriptFieldCommandList(MemLabelId label = kMemDynamicArray);
    // A list over storage it does not own (count records in use).
    ScriptFieldCommandList(ScriptFieldCommand* borrowed, uint32_t count, uint32_t capacity,
                           MemLabelId label = kMemDynamicArray);
    ~ScriptFieldCommandList() { Release(); }
    ScriptFieldCommandList(const ScriptFieldCommandList&) = delete;
    ScriptFieldCommandList& operator=(const ScriptFieldCommandList&) = delete;

    // A new record at the end (zeroed); grows to twice the capacity, or 1.
    ScriptFieldCommand& Append()
    {
        if (m_Count == capacity())
            Reserve(m_Count == 0 ? 1 : m_Count * 2);
        ScriptFieldCommand& command = m_Storage[m_Count++];
        command = ScriptFieldCommand{};
        return command;
    }
    void Append(const ScriptFieldCommand& command)
    {
        if (m_Count == capacity())
            Reserve(m_Count == 0 ? 1 : m_Count * 2);
        m_Storage[m_Count++] = command;
    }
    ScriptFieldCommand& At(uint32_t index) { return m_Storage[index]; }
    // Drops the records from index on; the storage stays.
    void Truncate(uint32_t index)
    {
        if (index < m_Count)
            m_Count = index;
    }
    // Room for n records: owned storage grows in place, borrowed storage is
    // copied into new owned storage.
    void Reserve(uint32_t n);
    // Frees owned storage; borrowed storage is left alone.
    void Release();
    // Copies of the other list's commands appended.
    void AppendAll(const ScriptFieldCommandList& other);

    const ScriptFieldCommand* begin() const { return m_Storage; }
    const ScriptFieldCommand* end() const { return m_Storage + m_Count; }
    uint32_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    uint32_t capacity() const { return m_Capacity & ~kBorrowedBit; }
    bool IsBorrowed() const { return (m_Capacity & kBorrowedBit) != 0; }
    MemLabelId GetMemoryLabel() const { return m_Label; }

    // Some command of the list holds engine-object references.
    uint8_t holdsReferences = 0;
    // The depth error was reported while this list was built (carried from
    // list to list during one build).
    uint8_t depthErrorReported = 0;
    // Building the list met what a build reports (the depth limit, an
    // unsupported enum, a callback probe that failed): a list for one call
    // is then walked afresh, not replayed from this one, so it reports again.
    uint8_t reportsOnBuild = 0;

private:
    static constexpr uint32_t kBorrowedBit = 0x80000000u;

    ScriptFieldCommand* m_Storage;
    MemLabelId m_Label;
    uint32_t m_Count;
    uint32_t m_Capacity;
};

// What a command runs against: the holder (a managed object starting with its
// 16-byte header, or raw value memory, the inside of a struct), the running
// cursor, the transfer, for array commands the field's value, and for the
// reads the elements the object's read may still make (shared by every
// nested level; null: no limit).
struct ScriptFieldContext
{
    uint8_t isObject;
    uint8_t* holder;
    ScriptingClassPtr holderClass;
    const ScriptFieldCommand* current;
    const ScriptFieldCommand* next;
    const ScriptFieldCommand* end;
    void* transfer;
    ScriptArrayValue* arrayValue;
    uint64_t* elementBudget;

    // Takes count elements from the budget; false, nothing taken, when it
    // holds fewer.
    bool TakeElements(uint64_t count) const
    {
        if (elementBudget == nullptr)
            return true;
        if (count > *elementBudget)
            return false;
        *elementBudget -= count;
        return true;
    }

    // Holder address + offset, less the object header in raw value memory.
    uint8_t* FieldAddress(const ScriptFieldCommand& command) const
    {
        return holder + command.info.offset - (isObject ? 0 : 16);
    }
};

// A holder for commands: the object or value memory and its class.
struct ScriptFieldHolder
{
    uint8_t isObject;
    uint8_t* address;
    ScriptingClassPtr klass;
};

#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;

// A native handler, called as (receiver, message index, message data); a
// will-handle query answers whether the receiver handles the message.
typedef void (*MessageHandlerFunction)(void* receiver, int messageIndex, MessageData& data);
typedef bool (*WillHandleMessageFunction)(void* receiver, int messageIndex, MessageData& data);

// The message registry: every message numbered by name, the handlers of each
// class with inheritance, and the support matrix (class x message) that makes
// "does this class handle this message" one bit test on the sending path.
// Built once at start-up; read-only afterwards, so sending never allocates.
class EngineMessageTable
{
public:
    explicit EngineMessageTable(MemLabelId label = kMemNewDelete);
    ~EngineMessageTable();
    EngineMessageTable(const EngineMessageTable&) = delete;
    EngineMessageTable& operator=(const EngineMessageTable&) = delete;

    // Numbers the identifiers (skipping those not in the registry) in the
    // byte-wise order of their names and writes each identifier's index.
    // Conflicting definitions of one name are reported; the first one stays.
    void NumberMessages(MessageIdentifier* const* identifiers, size_t count);
    void RegisterMessageHandler(int classID, const MessageIdentifier& message, MessageHandlerFunction handler,
                                int parameterKind);
    void RegisterAllMessagesHandler(int classID, MessageHandlerFunction handler, WillHandleMessageFunction willHandle);
    // Inheritance, the parameter check and the support matrix.
    void Build();

    int GetClassCount() const { return m_ClassCount; }
    int GetMessageCount() const { return static_cast<int>(m_Messages.size()); }

    bool HasMessageCallback(int classID, int messageIndex) const
    {
        if (static_cast<unsigned>(classID) >= static_cast<unsigned>(m_ClassCount) ||
            static_cast<unsigned>(messageIndex) >= static_cast<unsigned>(m_Messages.size()))
            return false;
        const size_t bit = static_cast<size_t>(classID) + static_cast<size_t>(m_ClassCount) * static_cast<size_t>(messageIndex);
        return (m_SupportBits[bit >> 5] >> (bit & 31)) & 1u;
    }
    // Sets or clears the class's support bit for the message (its handler
    // stays); a cleared bit keeps the message from the class's objects until
    // it is set again. Main thread only.
    void SetMessageSupport(int classID, int messageIndex, bool supported)
    {
        if (static_cast<unsigned>(classID) >= static_cast<unsigned>(m_ClassCount) ||
            static_cast<unsigned>(messageIndex) >= static_cast<unsigned>(m_Messages.size()))
            return;
        const size_t bit = static_cast<size_t>(classID) + static_cast<size_t>(m_ClassCount) * static_cast<size_t>(messageIndex);
        if (supported)
            m_SupportBits[bit >> 5] |= 1u << (bit & 31);
        else
            m_SupportBits[bit >> 5] &= ~(1u << (bit & 31));
    }
    // Calls the class's handler for the message (its own, else the catch-all).
    void HandleMessage(void* receiver, int classID, int messageIndex, MessageData& data) const;
    // The handler's own answer, the catch-all's query for script messages, else false.
    bool WillHandleMessage(void* receiver, int classID, int messageIndex) const;

    const char* MessageIDToName(int messageIndex) const;
    int MessageIDToParameterKind(int messageIndex) const;
    MessageIdentifier MessageIDToMessageIdentifier(int messageIndex) const;
    // The index of a message name, -1 when none.
    int MessageNameToIndex(const char* name) const;

private:
    struct ClassHandlers;
    struct NameIndex;
    ClassHandlers& GetClassHandlers(int classID);
    MessageHandlerFunction FindHandler(const ClassHandlers& handlers, int messageIndex) const;

    MemLabelId m_Label;
    dynamic_array<MessageIdentifier> m_Messages;
    NameIndex* m_NameToIndex;
    dynamic_array<ClassHandlers*> m_Classes;
    dynamic_array<uint32_t> m_SupportBits;
    int m_ClassCount;
};

// ---- the engine's registry
// Start-up: after the classes are registered and before any handler.
void CreateEngineMessageTable();
// From a class's post-initialisation callback.
void RegisterMessageHandler(int classID, const MessageIdentifier& message, MessageHandlerFunction handler,
                            int parameterKind);
void RegisterAllMessagesHandler(int classID, MessageHandlerFunction handler, WillHandleMessageFunction willHandle);
// Once, after every post-initialisation callback, during graphics start-up.
void BuildEngineMessageTable();
// Shutdown; does nothing when there is no registry.
void DestroyEngineMessageTable();
EngineMessageTable& GetMessageHandler();
bool HasEngineMessageTable();

// Calls the object's handler for the message when its class handles it.
void SendMessageDirect(Object& object, const MessageIdentifier& message, MessageData& data);

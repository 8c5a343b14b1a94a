/*
 * Builds and serves a dispatch table from class ID and message index to a native handler.
 * NumberMessages turns names into dense indexes, registration stores handlers under those indexes,
 * and Build then copies inherited handlers down and computes one support bit per class and
 * message. The order is fixed: handlers sit at the index a message has when they are registered,
 * and the bits reflect just what was registered before Build. The free functions work on one
 * global registry, whose identifier list is linked and freed by an init/cleanup pair.
 * SendMessageDirect is the sending path: it tests the bit first and looks up the handler second.
 */
#include "Runtime/BaseClasses/MessageHandler.h"

#include <cstdio>
#include <map>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
enum { kComponentClassID = 2 };

// The global list of the engine's identifiers, linked by the init pass.
dynamic_array<MessageIdentifier*>* g_MessageIdentifierList = nullptr;
// Null before CreateEngineMessageTable and after DestroyEngineMessageTable; the registration and
// sending functions below test for that and do nothing.
EngineMessageTable* g_EngineMessageTable = nullptr;

void LinkMessageIdentifiers(void*)
{
    // A repeated call keeps the list that is already there.
    if (g_MessageIdentifierList != nullptr)
        return;
    g_MessageIdentifierList = ORVEX_NEW(dynamic_array<MessageIdentifier*>, kMemNewDelete)(kMemNewDelete);
    // The list holds pointers to the engine's own global identifiers, so the indexes
    // NumberMessages writes through it are the ones senders read later.
    MessageIdentifier* const* identifiers = GetEngineMessageIdentifiers();
    g_MessageIdentifierList->assign(identifiers, identifiers + kEngineMessageIdentifierCount);
}

void FreeMessageIdentifierList(void*)
{
    // A registry still alive at the end goes with the list.
    DestroyEngineMessageTable();
    ORVEX_DELETE(g_MessageIdentifierList, kMemNewDelete);
    // Back to null so that a later link pass builds a new list instead of returning early.
    g_MessageIdentifierList = nullptr;
}

// CreateEngineMessageTable numbers nothing while the list is null, so the link function has to run
// before it.
InitCleanupRegistration g_MessageIdentifierListRegistration(&LinkMessageIdentifiers, &FreeMessageIdentifierList, 0);

// Null stands for "no type name" and equals only null; strcmp must not be given a null pointer.
bool SameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}
}

// The handlers of one class. The two arrays run in parallel, both indexed by message index, and
// have to be resized together; they reach only as far as the highest index stored, so readers
// check the size first.
struct EngineMessageTable::ClassHandlers
{
    explicit ClassHandlers(MemLabelId label) : handlers(label), kinds(label), catchAll(nullptr), willHandle(nullptr) {}
    dynamic_array<MessageHandlerFunction> handlers;
    // The parameter kind each handler was registered with; 0 exempts it from the check in Build.
    dynamic_array<int> kinds;
    // Takes a message whose own slot is null or beyond the end of the array.
    MessageHandlerFunction catchAll;
    WillHandleMessageFunction willHandle;
};

struct EngineMessageTable::NameIndex
{
    // Compares the text and not the pointers, so equal names at different addresses are one key.
    // The map keeps the bare pointers, so the name strings must outlive it.
    struct Less
    {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };
    std::map<const char*, int, Less> map;
};

// With a class count of 0, HasMessageCallback answers false for every class until Build has run.
EngineMessageTable::EngineMessageTable(MemLabelId label)
    : m_Label(label), m_Messages(label), m_NameToIndex(ORVEX_NEW(NameIndex, label)()), m_Classes(label),
      m_SupportBits(kMemPermanent), m_ClassCount(0)
{
}

EngineMessageTable::~EngineMessageTable()
{
    // The array holds owning raw pointers, which its own destructor would not free.
    for (ClassHandlers* handlers : m_Classes)
        ORVEX_DELETE(handlers, m_Label);
    ORVEX_DELETE(m_NameToIndex, m_Label);
}

void EngineMessageTable::NumberMessages(MessageIdentifier* const* identifiers, size_t count)
{
    // A temporary map collects the names first, because an index is known only when all names are
    // in sorted order.
    std::map<const char*, const MessageIdentifier*, NameIndex::Less> byName;
    for (size_t i = 0; i < count; ++i)
    {
        const MessageIdentifier* identifier = identifiers[i];
        if (identifier->m_Options & MessageIdentifier::kNotInRegistry)
            continue;
        // The insert leaves an existing entry alone, which is how the first definition of a name
        // wins.
        auto inserted = byName.insert(std::make_pair(identifier->m_Name, identifier));
        if (inserted.second)
            continue;
        const MessageIdentifier* first = inserted.first->second;
        if (first->m_ParameterKind != identifier->m_ParameterKind ||
            !SameText(first->m_ScriptParameterTypeName, identifier->m_ScriptParameterTypeName))
        {
            std::string text("There are conflicting definitions of the message: ");
            text += identifier->m_Name;
            text += ". The parameter of one message has to be the same across all definitions of that message.";
            LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError);
        }
        // Options are compared separately, so one duplicate can log two errors. Neither stops the
        // numbering.
        if (first->m_Options != identifier->m_Options)
        {
            std::string text("There are conflicting options of the message: ");
            text += identifier->m_Name;
            LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError);
        }
    }

    // A repeated call numbers from scratch. Handlers registered earlier stay in their old slots,
    // so numbering belongs before registration.
    m_Messages.clear_keep_capacity();
    m_Messages.reserve(byName.size());
    m_NameToIndex->map.clear();
    int index = 0;
    for (const auto& entry : byName)
    {
        // The table keeps its own copy; a later change to the global identifier's options or kind
        // does not reach it.
        MessageIdentifier copy = *entry.second;
        copy.m_Index = index;
        m_Messages.push_back(copy);
        m_NameToIndex->map.insert(std::make_pair(copy.m_Name, index));
        ++index;
    }
    // Looking up by name gives duplicates the same index: two definitions of one message, the
    // second of them dropped above, both get the first one's number. A name outside the registry
    // keeps the index it had.
    for (size_t i = 0; i < count; ++i)
    {
        auto found = m_NameToIndex->map.find(identifiers[i]->m_Name);
        if (found != m_NameToIndex->map.end())
            identifiers[i]->m_Index = found->second;
    }
}

EngineMessageTable::ClassHandlers& EngineMessageTable::GetClassHandlers(int classID)
{
    if (m_Classes.size() <= static_cast<size_t>(classID))
        m_Classes.resize_initialized(static_cast<size_t>(classID) + 1, nullptr);
    // A reference to the slot, so the new object is stored in the array. The object itself is on
    // the heap and does not move when the array grows.
    ClassHandlers*& handlers = m_Classes[static_cast<size_t>(classID)];
    if (handlers == nullptr)
        handlers = ORVEX_NEW(ClassHandlers, m_Label)(m_Label);
    return *handlers;
}

void EngineMessageTable::RegisterMessageHandler(int classID, const MessageIdentifier& message,
                                                MessageHandlerFunction handler, int parameterKind)
{
    // An index of -1 means the message has not been numbered or is kept out of the registry; the
    // registration is dropped without a message.
    if (classID < 0 || message.m_Index < 0)
        return;
    // Cover every component class at once.
    dynamic_array<int> components(kMemTempAlloc);
    FindAllDerivedClasses(kComponentClassID, components, false);
    // The array grows once to the highest component ID or to classID, whichever is larger, instead
    // of step by step as classes register.
    int highest = classID;
    for (int id : components)
        highest = id > highest ? id : highest;
    if (m_Classes.size() < static_cast<size_t>(highest) + 1)
        m_Classes.resize_initialized(static_cast<size_t>(highest) + 1, nullptr);

    ClassHandlers& handlers = GetClassHandlers(classID);
    const size_t index = static_cast<size_t>(message.m_Index);
    if (handlers.handlers.size() <= index)
    {
        handlers.handlers.resize_initialized(index + 1, nullptr);
        handlers.kinds.resize_initialized(index + 1, 0);
    }
    // A second registration for the same class and message replaces the first.
    handlers.handlers[index] = handler;
    handlers.kinds[index] = parameterKind;
}

void EngineMessageTable::RegisterAllMessagesHandler(int classID, MessageHandlerFunction handler,
                                                    WillHandleMessageFunction willHandle)
{
    if (classID < 0)
        return;
    ClassHandlers& handlers = GetClassHandlers(classID);
    handlers.catchAll = handler;
    handlers.willHandle = willHandle;
}

void EngineMessageTable::Build()
{
    int highest = -1;
    // Searching downwards makes the first registered ID found the highest one.
    for (int id = kClassIDSpace - 1; id >= 0; --id)
        if (FindClassInfo(id) != nullptr)
        {
            highest = id;
            break;
        }
    // One more than the highest ID, as IDs start at 0: a highest ID of 328 gives 329. With no
    // class at all, -1 + 1 is 0 and the count becomes 1.
    m_ClassCount = highest + 1 > 0 ? highest + 1 : 1;
    // Entries above the last registered class are freed before the resize drops their pointers.
    if (m_Classes.size() > static_cast<size_t>(m_ClassCount))
    {
        for (size_t i = static_cast<size_t>(m_ClassCount); i < m_Classes.size(); ++i)
            ORVEX_DELETE(m_Classes[i], m_Label);
    }
    m_Classes.resize_initialized(static_cast<size_t>(m_ClassCount), nullptr);

    // Inheritance: each class takes, from its bases nearest first (the root
    // excluded), every handler it lacks, and a catch-all handler when it has none.
    for (int id = 0; id < m_ClassCount; ++id)
    {
        if (FindClassInfo(id) == nullptr)
            continue;
        // Only empty slots are filled, so the nearest base wins: if a parent and a grandparent
        // both handle message 4, the class takes the parent's handler and the grandparent's finds
        // the slot taken. A base already completed holds the same merged result, so the order of
        // the IDs does not matter.
        for (int base = GetSuperClassID(id); base != 0; base = GetSuperClassID(base))
        {
            // A base without handlers is passed over, and the walk goes on to its own base.
            if (static_cast<size_t>(base) >= m_Classes.size() || m_Classes[static_cast<size_t>(base)] == nullptr)
                continue;
            const ClassHandlers& from = *m_Classes[static_cast<size_t>(base)];
            ClassHandlers& to = GetClassHandlers(id);
            if (to.handlers.size() < from.handlers.size())
            {
                to.handlers.resize_initialized(from.handlers.size(), nullptr);
                to.kinds.resize_initialized(from.handlers.size(), 0);
            }
            for (size_t i = 0; i < from.handlers.size(); ++i)
                if (to.handlers[i] == nullptr && from.handlers[i] != nullptr)
                {
                    // The kind travels with the handler, so the check below also covers inherited
                    // handlers.
                    to.handlers[i] = from.handlers[i];
                    to.kinds[i] = from.kinds[i];
                }
            if (to.catchAll == nullptr)
                to.catchAll = from.catchAll;
        }
    }

    const size_t messageCount = m_Messages.size();
    const size_t bits = static_cast<size_t>(m_ClassCount) * messageCount;
    // Emptied first so that no bit of an earlier build survives. The size is rounded up to whole
    // words: 65 bits need (65 + 31) / 32 = 3.
    m_SupportBits.clear_keep_capacity();
    m_SupportBits.resize_initialized((bits + 31) / 32, 0u);
    for (int id = 0; id < m_ClassCount; ++id)
    {
        const ClassHandlers* handlers = m_Classes[static_cast<size_t>(id)];
        if (handlers == nullptr)
            continue;
        for (size_t m = 0; m < messageCount; ++m)
        {
            const MessageIdentifier& message = m_Messages[m];
            const bool own = m < handlers->handlers.size() && handlers->handlers[m] != nullptr;
            // The catch-all counts only for messages with the script bit: options 5 contain it (5
            // & 1 is 1), options 4 do not.
            const bool catchAll = handlers->catchAll != nullptr && (message.m_Options & MessageIdentifier::kSendToScripts);
            if (!own && !catchAll)
                continue;
            // On a mismatch the bit stays clear, so SendMessageDirect does not reach the handler,
            // even if the class also has a catch-all.
            if (own && handlers->kinds[m] != 0 && handlers->kinds[m] != message.m_ParameterKind)
            {
                char buffer[4096];
                snprintf(buffer, sizeof(buffer),
                         "The message: %s in the class with classID: %d uses a parameter type that is different "
                         "from the message's parameter type: %d != %d.",
                         message.m_Name, id, handlers->kinds[m], message.m_ParameterKind);
                LogMessage(buffer, 0, "", __LINE__, kLogModeError);
                continue;
            }
            // The bits of one message lie together, one per class. With 100 classes, class 5 and
            // message 3 give bit 5 + 100 * 3 = 305, which is word 9, bit 17. HasMessageCallback
            // and SetMessageSupport use the same formula and must change with it.
            const size_t bit = static_cast<size_t>(id) + static_cast<size_t>(m_ClassCount) * m;
            m_SupportBits[bit >> 5] |= 1u << (bit & 31);
        }
    }
}

MessageHandlerFunction EngineMessageTable::FindHandler(const ClassHandlers& handlers, int messageIndex) const
{
    const size_t index = static_cast<size_t>(messageIndex);
    if (index < handlers.handlers.size() && handlers.handlers[index] != nullptr)
        return handlers.handlers[index];
    return handlers.catchAll;
}

// Does not consult the support bits; a caller that wants them respected tests HasMessageCallback
// first, as SendMessageDirect does.
void EngineMessageTable::HandleMessage(void* receiver, int classID, int messageIndex, MessageData& data) const
{
    // As unsigned, a negative ID becomes a huge number, so one comparison rejects both ends of the
    // range.
    if (static_cast<unsigned>(classID) >= m_Classes.size() || m_Classes[static_cast<size_t>(classID)] == nullptr)
        return;
    if (MessageHandlerFunction handler = FindHandler(*m_Classes[static_cast<size_t>(classID)], messageIndex))
        handler(receiver, messageIndex, data);
}

bool EngineMessageTable::WillHandleMessage(void* receiver, int classID, int messageIndex) const
{
    // The message index is checked here too, because the options are read from m_Messages below.
    if (static_cast<unsigned>(classID) >= m_Classes.size() || m_Classes[static_cast<size_t>(classID)] == nullptr ||
        static_cast<unsigned>(messageIndex) >= m_Messages.size())
        return false;
    const ClassHandlers& handlers = *m_Classes[static_cast<size_t>(classID)];
    const size_t index = static_cast<size_t>(messageIndex);
    if (index < handlers.handlers.size() && handlers.handlers[index] != nullptr)
        return true;
    if (handlers.catchAll != nullptr && (m_Messages[index].m_Options & MessageIdentifier::kSendToScripts))
    {
        // The query gets data of kind 0 with no value, so it can decide only by receiver and
        // message index. Without a query the answer is false.
        MessageData empty;
        return handlers.willHandle != nullptr && handlers.willHandle(receiver, messageIndex, empty);
    }
    return false;
}

const char* EngineMessageTable::MessageIDToName(int messageIndex) const
{
    return static_cast<unsigned>(messageIndex) < m_Messages.size() ? m_Messages[static_cast<size_t>(messageIndex)].m_Name
                                                                    : "";
}

// An index out of range also gives 0, the same as a message without a parameter.
int EngineMessageTable::MessageIDToParameterKind(int messageIndex) const
{
    return static_cast<unsigned>(messageIndex) < m_Messages.size()
               ? m_Messages[static_cast<size_t>(messageIndex)].m_ParameterKind
               : 0;
}

MessageIdentifier EngineMessageTable::MessageIDToMessageIdentifier(int messageIndex) const
{
    if (static_cast<unsigned>(messageIndex) < m_Messages.size())
        return m_Messages[static_cast<size_t>(messageIndex)];
    // An unknown index yields a fresh identifier whose m_Index is -1.
    return MessageIdentifier("");
}

int EngineMessageTable::MessageNameToIndex(const char* name) const
{
    // The map's comparison calls strcmp, which cannot take null.
    if (name == nullptr)
        return -1;
    auto found = m_NameToIndex->map.find(name);
    return found != m_NameToIndex->map.end() ? found->second : -1;
}

// ---- the engine's registry

void CreateEngineMessageTable()
{
    // Creating again discards the previous registry with all its handlers, which then have to be
    // registered anew.
    DestroyEngineMessageTable();
    g_EngineMessageTable = ORVEX_NEW(EngineMessageTable, kMemNewDelete)(kMemNewDelete);
    if (g_MessageIdentifierList != nullptr)
        g_EngineMessageTable->NumberMessages(g_MessageIdentifierList->data(), g_MessageIdentifierList->size());
}

void RegisterMessageHandler(int classID, const MessageIdentifier& message, MessageHandlerFunction handler,
                            int parameterKind)
{
    if (g_EngineMessageTable != nullptr)
        g_EngineMessageTable->RegisterMessageHandler(classID, message, handler, parameterKind);
}

void RegisterAllMessagesHandler(int classID, MessageHandlerFunction handler, WillHandleMessageFunction willHandle)
{
    if (g_EngineMessageTable != nullptr)
        g_EngineMessageTable->RegisterAllMessagesHandler(classID, handler, willHandle);
}

// Registration itself sets no support bits, so a handler added after this call is not reached by
// SendMessageDirect until the table is built again.
void BuildEngineMessageTable()
{
    if (g_EngineMessageTable != nullptr)
        g_EngineMessageTable->Build();
}

void DestroyEngineMessageTable()
{
    if (g_EngineMessageTable == nullptr)
        return;
    ORVEX_DELETE(g_EngineMessageTable, kMemNewDelete);
    g_EngineMessageTable = nullptr;
}

// Requires an existing registry, since the pointer is dereferenced unchecked;
// HasEngineMessageTable tells whether there is one.
EngineMessageTable& GetMessageHandler()
{
    return *g_EngineMessageTable;
}

bool HasEngineMessageTable()
{
    return g_EngineMessageTable != nullptr;
}

void SendMessageDirect(Object& object, const MessageIdentifier& message, MessageData& data)
{
    const EngineMessageTable* table = g_EngineMessageTable;
    if (table == nullptr)
        return;
    const int classID = object.GetClassID();
    // A message that was never numbered has index -1, fails this test and is dropped. The data is
    // passed by reference, so a handler can write a result back to the sender.
    if (table->HasMessageCallback(classID, message.m_Index))
        table->HandleMessage(&object, classID, message.m_Index, data);
}

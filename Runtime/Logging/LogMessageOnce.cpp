#include <cstring>
#include <set>
#include <string>

#include "Runtime/Allocator/StlAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
typedef std::basic_string<char, std::char_traits<char>, StlAllocator<char, kMemUtility>> UtilityString;

struct LoggedOnceEntry
{
    UtilityString message;
    int mode;
    int instanceID;
};

// By instance ID, then mode, then the message's bytes (shorter text first on a
// common prefix).
struct LoggedOnceOrder
{
    bool operator()(const LoggedOnceEntry& a, const LoggedOnceEntry& b) const
    {
        if (a.instanceID != b.instanceID)
            return a.instanceID < b.instanceID;
        if (a.mode != b.mode)
            return a.mode < b.mode;
        return a.message.compare(b.message) < 0;
    }
};

typedef std::set<LoggedOnceEntry, LoggedOnceOrder, StlAllocator<LoggedOnceEntry, kMemUtility>> LoggedOnceSet;

StaticObjectHolder<LoggedOnceSet> g_LogMessages(kMemUtility, "LogMessages", "Logging", kStaticObjectCreateOnInitPass,
                                                0);

// Any thread may log once; the set changes only under this lock, which is
// held for nothing else (the message itself is logged after it).
Mutex& LoggedOnceLock()
{
    static Mutex lock;
    return lock;
}
}

void LogMessageOnce(const char* message, int mode, int instanceID)
{
    if (message == nullptr)
        message = "";
    {
        PlainMutexLock lock(LoggedOnceLock());
        if (LoggedOnceSet* set = g_LogMessages.Get())
        {
            LoggedOnceEntry entry{UtilityString(message), mode, instanceID};
            if (!set->insert(std::move(entry)).second)
                return;
        }
    }
    LogMessage(message, 0, "", 0, mode, instanceID, 0, 0);
}

void ClearLoggedOnceMessages()
{
    PlainMutexLock lock(LoggedOnceLock());
    if (LoggedOnceSet* set = g_LogMessages.Get())
        set->clear();
}

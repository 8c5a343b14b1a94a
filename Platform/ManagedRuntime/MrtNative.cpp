// Compiled code's slot dispatch, the locks on type objects and platform
// invoke's library look-up.
#include <dlfcn.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CollectorSignals.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"

namespace mrt
{
// ---- Slot dispatch ----

const void* FindDispatchTable(const ClassDef* klass, const ClassDef* declaring)
{
    // The walk starts at the object's own class, so the nearest class that lists declaring
    // supplies the slots and a derived class's table hides its parent's.
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
    {
        // An instantiated generic class uses the tables of its definition, but the step to the
        // parent still follows c itself, not source.
        const ClassDef* source = c->genericDefinition != nullptr ? c->genericDefinition : c;
        // A class without tables has a null pointer here; otherwise the array must end with an
        // entry whose declaring is null, or the loop would read past it.
        for (const DispatchTable* table = source->dispatchTables; table != nullptr && table->declaring != nullptr;
             ++table)
            if (table->declaring == declaring)
                return table->slots;
    }
    return nullptr;
}

const void* DispatchTableOf(const Object* object, const ClassDef* declaring)
{
    if (object == nullptr) [[unlikely]]
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    const void* slots = FindDispatchTable(object->klass, declaring);
    if (slots == nullptr) [[unlikely]]
        RaiseByName("System", "InvalidCastException",
                    ("Cannot cast from source type to destination type '" +
                     TypeGetName(TypeRef{declaring, 0}) + "'.")
                        .c_str());
    return slots;
}

// ---- Locks on type objects ----

namespace
{
// A type's monitor: the owner counts its entries so that an exit by
// another thread is refused rather than unlocking someone else's lock.
struct Monitor
{
    std::recursive_mutex mutex;
    // Atomic because MonitorExit reads it before knowing whether the calling thread holds the
    // mutex; a default id stands for no owner.
    std::atomic<std::thread::id> owner{};
    // Changed only while the mutex is held, so it needs no atomic. Two entries make it 2, and
    // other threads get in after the second exit.
    int32_t depth = 0;
};

// Type objects live as long as the process, so their monitors (kept in the
// header's monitor word, installed once) do too.
Monitor& MonitorOf(Object* type)
{
    if (type == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: obj");
    if (type->klass != &kSystemTypeClass)
        RaiseByName("System", "NotSupportedException", "Only type objects can be locked.");
    auto* word = reinterpret_cast<std::atomic<Monitor*>*>(&type->monitor);
    Monitor* monitor = word->load(std::memory_order_acquire);
    if (monitor != nullptr)
        return *monitor;
    auto made = std::make_unique<Monitor>();
    // Threads may race to install the first monitor. The loser's exchange fails and loads the
    // winner into monitor, and its own spare is freed on return, so one object never ends up with
    // two locks.
    if (!word->compare_exchange_strong(monitor, made.get(), std::memory_order_acq_rel))
        return *monitor;
    // Type objects sit in the collector's heap, which the leak checker does
    // not scan: the monitors are held from here as well.
    static std::mutex* keptLock = new std::mutex();
    static std::vector<std::unique_ptr<Monitor>>* kept = new std::vector<std::unique_ptr<Monitor>>();
    std::lock_guard<std::mutex> guard(*keptLock);
    // The vector moves its pointers as it grows, but the monitors they own stay put, so the
    // installed word and the returned reference remain valid.
    kept->push_back(std::move(made));
    return *kept->back();
}
static_assert(sizeof(std::atomic<Monitor*>) == sizeof(void*), "the monitor word holds one pointer");
}

void MonitorEnter(Object* type)
{
    Monitor& monitor = MonitorOf(type);
    orvex::platform::LockLettingStopsIn(*monitor.mutex.native_handle());
    // Relaxed order is enough: a thread can find its own id here only if it stored that id itself,
    // and the mutex orders the rest.
    monitor.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++monitor.depth;
}

void MonitorExit(Object* type)
{
    Monitor& monitor = MonitorOf(type);
    // The owner first: only the thread that holds the lock reads its depth.
    if (monitor.owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || monitor.depth == 0)
        RaiseByName("System.Threading", "SynchronizationLockException",
                    "Object synchronization method was called from an unsynchronized block of code.");
    // The owner is cleared while the mutex is still held; done after the unlock, it could wipe the
    // id the next owner has just stored.
    if (--monitor.depth == 0)
        monitor.owner.store(std::thread::id(), std::memory_order_relaxed);
    monitor.mutex.unlock();
}

// ---- Native libraries ----

namespace
{
struct NativeLibraries
{
    std::mutex lock;
    std::vector<std::string> folders;
    // Handles by requested name. Failed loads are not entered, so a later call tries them again.
    std::map<std::string, void*> loaded;
};
NativeLibraries& Libraries()
{
    static NativeLibraries* libraries = new NativeLibraries();
    return *libraries;
}

void* OpenLibrary(NativeLibraries& libraries, const std::string& name, std::string& error)
{
    if (libraries.folders.empty())
    {
        if (void* handle = dlopen(("lib" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        error = dlerror();
        return nullptr;
    }
    // The folder decides first, then the file form: for foo, all of /a/libfoo.so, /a/foo.so and
    // /a/foo are tried before anything in /b. When all fail, error holds the last message.
    for (const std::string& folder : libraries.folders)
        for (const std::string& file : {"lib" + name + ".so", name + ".so", name})
        {
            const std::string path = folder + "/" + file;
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
            if (const char* text = dlerror())
                error = text;
        }
    return nullptr;
}
}

void SetNativeLibrarySearchPath(const std::vector<std::string>& folders)
{
    NativeLibraries& libraries = Libraries();
    orvex::platform::CollectorSafeLock<std::mutex> guard(libraries.lock);
    // Handles already in loaded are kept, so a new path affects only names that have not been
    // loaded yet.
    libraries.folders = folders;
}

const void* ResolveNativeFunction(const char* library, const char* function)
{
    if (library == nullptr || function == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.");
    NativeLibraries& libraries = Libraries();
    void* handle = nullptr;
    std::string error;
    {
        orvex::platform::CollectorSafeLock<std::mutex> guard(libraries.lock);
        const auto found = libraries.loaded.find(library);
        if (found != libraries.loaded.end())
            handle = found->second;
        else if ((handle = OpenLibrary(libraries, library, error)) != nullptr)
            libraries.loaded.emplace(library, handle);
    }
    // Raised once the guard's scope has ended, so the library lock is not held while the exception
    // is made.
    if (handle == nullptr)
        RaiseByName("System", "DllNotFoundException",
                    ("Unable to load DLL '" + std::string(library) + "'" + (error.empty() ? "" : ": " + error)).c_str());
    const void* address = dlsym(handle, function);
    if (address == nullptr)
        RaiseByName("System", "NotSupportedException",
                    ("Unable to find method for p/invoke: '" + std::string(function) + "'").c_str());
    return address;
}
}

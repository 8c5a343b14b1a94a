// The managed runtime over libgc. GC_THREADS must come before gc.h so that
// the collector knows threads exist and stops the registered ones.
#define GC_THREADS
#include <gc/gc.h>

#include "Platform/ManagedRuntime/MrtAllocations.h"

#if defined(ORVEX_THREAD_SANITIZED)
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cxxabi.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtFrames.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/CollectorSignals.h"
#include "Platform/PlatformString.h"

namespace mrt
{
namespace
{
// Every call into libgc that can take its allocation lock goes through
// COLLECTOR_CALL. Under ThreadSanitizer it holds a gate first, whose waiters
// sleep (see Platform/CollectorSignals.h): a thread that wants libgc while
// another collects then waits where the stop signal reaches it, never on
// libgc's own lock. The gate's atomics are relaxed so that it adds no
// ordering the sanitizer would see: libgc's lock still orders libgc's data,
// and a race in our code stays visible.
// Lock order: the gate is the innermost lock of this runtime. It is taken
// inside the class-constructor lock, the tables, the registry, the handle
// table and any engine lock; nothing is taken inside it but libgc's own lock.
// A finaliser, run from GC_invoke_finalizers, is managed code: it runs with
// the gate let go (FinalizerTrampoline).
#if defined(ORVEX_THREAD_SANITIZED)
std::atomic<bool> g_CollectorGate{false};
thread_local bool t_HoldsCollectorGate = false;

void EnterCollectorGate()
{
    for (unsigned round = 0; g_CollectorGate.exchange(true, std::memory_order_relaxed); ++round)
        orvex::platform::SleepLettingSignalsIn(round);
    t_HoldsCollectorGate = true;
}

void LeaveCollectorGate()
{
    t_HoldsCollectorGate = false;
    g_CollectorGate.store(false, std::memory_order_relaxed);
}

struct CollectorGate
{
    CollectorGate() { EnterCollectorGate(); }
    ~CollectorGate() { LeaveCollectorGate(); }
    CollectorGate(const CollectorGate&) = delete;
    CollectorGate& operator=(const CollectorGate&) = delete;
};

// Lets the gate go for the scope when this thread holds it.
struct CollectorGatePause
{
    const bool held = t_HoldsCollectorGate;
    CollectorGatePause()
    {
        if (held)
            LeaveCollectorGate();
    }
    ~CollectorGatePause()
    {
        if (held)
            EnterCollectorGate();
    }
    CollectorGatePause(const CollectorGatePause&) = delete;
    CollectorGatePause& operator=(const CollectorGatePause&) = delete;
};
#define COLLECTOR_CALL(...)        \
    ([&]() -> decltype(auto) {     \
        CollectorGate collectorGate; \
        return __VA_ARGS__;        \
    }())
#else
struct CollectorGate
{
};
struct CollectorGatePause
{
};
#define COLLECTOR_CALL(...) (__VA_ARGS__)
#endif

// Whether libgc stops this thread: its waits for locks then sleep.
inline void NoteStoppedByCollector([[maybe_unused]] bool stopped)
{
#if defined(ORVEX_THREAD_SANITIZED)
    orvex::platform::t_StoppedByCollector = stopped;
#endif
}
}

struct Domain
{
    std::string name;
};

struct Thread
{
    std::thread::id id;
};

// What the runtime keeps of a class once it is used.
struct ClassState
{
    // Class constructor: 0 not run, 1 running, 2 done, 3 failed.
    std::atomic<int> constructed{0};
    std::thread::id constructingThread;
    // After a failure: the TypeInitializationException, raised again on every
    // later use (a strong handle; freed with the handle table at shutdown).
    uint32_t initializationError = 0;
    // Static storage: uncollectable, so the collector scans it as a root.
    void* statics = nullptr;
    // One System.Type object per modifier combination, in an uncollectable cell.
    Object** typeObjects = nullptr;
    // No reference in an instance (or array element): atomic memory.
    bool pointerFree = false;
    bool hasFinalizer = false;
    bool hasReferenceFields = false;
    TypeRef type;
};

namespace
{
// ---- Registration tables: filled before and after Initialize, never freed ----

struct Registry
{
    std::mutex lock;
    std::map<std::string, const ImageDef*, std::less<>> images;
    std::vector<const ImageDef*> imageOrder;
    std::map<std::string, const void*, std::less<>> internalCalls;
    // Call sites' caches filled from internalCalls (BindInternalCall).
    std::vector<std::atomic<const void*>*> boundEntries;
};

// Empties every bound entry; under the registry's lock.
void UnbindInternalCalls(Registry& registry)
{
    for (std::atomic<const void*>* entry : registry.boundEntries)
        entry->store(nullptr, std::memory_order_relaxed);
    registry.boundEntries.clear();
}

Registry& GetRegistry()
{
    static Registry* registry = new Registry();
    return *registry;
}

// ---- The running runtime ----

struct Runtime
{
    // The runtime's tables (class states, derived classes, statics list).
    std::recursive_mutex tables;
    std::vector<const ClassDef*> usedClasses;
    std::map<const ClassDef*, const ClassDef*> arrayClasses;
    std::map<std::pair<const ClassDef*, const ClassDef*>, const ClassDef*> genericInstances;
    // Names of the classes made at run time; addresses stay put.
    std::deque<std::string> names;
    Domain rootDomain;
    std::string configFolder;
    std::string dataFolder;
    std::vector<std::string> commandLine;
};

std::atomic<bool> g_Initialized{false};
std::atomic<uint32_t> g_StressEvery{0};
std::atomic<uint32_t> g_AllocationCount{0};
std::atomic<size_t> g_AttachedThreads{0};

Runtime& GetRuntime()
{
    static Runtime* runtime = new Runtime();
    return *runtime;
}

// Outermost lock: class constructors run under it (re-entrant for the thread
// that runs one).
std::recursive_mutex& ClassConstructorLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

// Per-thread: attachment, collector registration and managed frames.
enum class Registration : uint8_t
{
    kNone,
    kByAttach,
    kByEngine
};
constexpr int kMaxFrames = 256;
struct ThreadData
{
    Thread thread;
    bool attached = false;
    Registration registration = Registration::kNone;
    int depth = 0;
    const MethodDef* frames[kMaxFrames];
    // Each frame's source position as its compiled code last recorded it.
    const char* files[kMaxFrames];
    int32_t lines[kMaxFrames];
};
thread_local ThreadData t_Thread;

constexpr size_t kInitialHeapBytes = 4u << 20;

#if defined(ORVEX_THREAD_SANITIZED)
// A stop signal that the sanitizer delivers late (at the thread's next
// intercepted call) runs inside its delivery of pending signals, which blocks
// every signal and restores the mask afterwards. libgc's handler waits there
// for the restart signal, whose own late delivery nests and overwrites the
// mask the outer delivery restores: the thread is left with every signal
// blocked and never answers the next stop. The collector's two signals are
// unblocked before libgc's handler runs, so the mask that is kept lets them
// in. A raw system call: an intercepted one would deliver pending signals
// here.
struct sigaction g_CollectorStopAction;

void StopHandlerKeepingSignalsIn(int signal, siginfo_t* info, void* context)
{
    const unsigned long collectorSignals =
        (1ul << (GC_get_suspend_signal() - 1)) | (1ul << (GC_get_thr_restart_signal() - 1));
    syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &collectorSignals, nullptr, sizeof collectorSignals);
    if (g_CollectorStopAction.sa_flags & SA_SIGINFO)
        g_CollectorStopAction.sa_sigaction(signal, info, context);
    else
        g_CollectorStopAction.sa_handler(signal);
}

void KeepSignalMaskThroughStops()
{
    struct sigaction ours;
    if (sigaction(GC_get_suspend_signal(), nullptr, &g_CollectorStopAction) != 0)
        return;
    ours = g_CollectorStopAction;
    ours.sa_flags |= SA_SIGINFO;
    ours.sa_sigaction = &StopHandlerKeepingSignalsIn;
    sigaction(GC_get_suspend_signal(), &ours, nullptr);
}
#endif

// The collector comes up with Initialize; this covers objects made before it
// (class tables built by static code), on the thread that makes them.
void EnsureCollector()
{
    static std::once_flag once;
    std::call_once(once, [] {
        [[maybe_unused]] CollectorGate gate;
        if (!GC_is_init_called())
        {
            // Marking in parallel: a collection stops the engine's threads,
            // so its markers run on the cores the job workers leave idle
            // meanwhile. Four halve a full collection of a scene's live
            // objects and more add little. Incremental collection stays off:
            // this libgc's write barrier protects heap pages and takes the
            // faults, which the sanitizers' handlers and system calls that
            // write into managed memory do not survive.
#if defined(ORVEX_THREAD_SANITIZED)
            // ThreadSanitizer refuses new threads in a child forked from a
            // process that has some, and its tests fork: one marker there.
            GC_set_markers_count(1);
#else
            constexpr unsigned kMostMarkers = 4;
            GC_set_markers_count(std::clamp(std::thread::hardware_concurrency(), 1u, kMostMarkers));
#endif
            GC_INIT();
            GC_allow_register_threads();
            // The collector starts with a heap of a few dozen KiB and grows it
            // only when a collection frees too little: while garbage is all
            // that is made, it collects every few thousand small objects, each
            // time scanning every static root. A heap of a few MiB from the
            // start makes those collections rare.
            GC_expand_hp(kInitialHeapBytes);
        }
#if defined(ORVEX_THREAD_SANITIZED)
        KeepSignalMaskThroughStops();
#endif
        NoteStoppedByCollector(true);  // the thread that starts libgc is registered with it
        GC_set_finalize_on_demand(1);
        if (const char* stress = std::getenv("ORVEX_GC_STRESS"))
            g_StressEvery.store(static_cast<uint32_t>(std::strtoul(stress, nullptr, 10)));
    });
}

bool IsValueTypeClass(const ClassDef* klass)
{
    for (const ClassDef* c = klass->parent; c != nullptr; c = c->parent)
        if (c == &kValueTypeClass)
            return klass != &kEnumClass;
    return false;
}

// A field or element of this type holds a reference.
bool IsReferenceType(const TypeRef& type)
{
    if (type.mods & (kTypeModSzArray | kTypeModByRef))
        return (type.mods & kTypeModSzArray) != 0;
    return !IsValueTypeClass(type.klass);
}

bool ValueTypeHasReferences(const ClassDef* klass, int depth = 0);

bool FieldsHaveReferences(const ClassDef* klass, int depth)
{
    // Value types cannot contain themselves; the bound only guards bad definitions.
    if (depth > 32)
        return true;
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
        for (int i = 0; i < c->fieldCount; ++i)
        {
            const FieldDef& field = c->fields[i];
            if (field.flags & kFieldAttrStatic)
                continue;
            if (IsReferenceType(field.type))
                return true;
            if (field.type.mods == 0 && ValueTypeHasReferences(field.type.klass, depth + 1))
                return true;
        }
    return false;
}

bool ValueTypeHasReferences(const ClassDef* klass, int depth)
{
    if (!IsValueTypeClass(klass) || klass->elementType != kTypeValueType)
        return false;
    return FieldsHaveReferences(klass, depth);
}

ClassState* MakeState(const ClassDef* klass)
{
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    if (ClassState* existing = klass->state.load(std::memory_order_acquire))
        return existing;
    EnsureCollector();
    ClassState* state = new ClassState();
    if (klass->elementType == kTypeSzArray)
    {
        const ClassDef* element = klass->elementClass;
        state->pointerFree = IsValueTypeClass(element) && !ValueTypeHasReferences(element) &&
                             (element->flags & kTypeAttrScanUndescribedData) == 0;
    }
    else
    {
        state->hasReferenceFields = FieldsHaveReferences(klass, 0);
        bool undescribed = false;
        for (const ClassDef* c = klass; c != nullptr; c = c->parent)
            undescribed = undescribed || (c->flags & kTypeAttrScanUndescribedData) != 0;
        state->pointerFree = !state->hasReferenceFields && !undescribed;
    }
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
        state->hasFinalizer = state->hasFinalizer || c->finalizer != nullptr;
    if (klass->staticsSize > 0)
    {
        state->statics = COLLECTOR_CALL(GC_MALLOC_UNCOLLECTABLE(static_cast<size_t>(klass->staticsSize)));
        if (state->statics == nullptr)
            throw std::bad_alloc();
        std::memset(state->statics, 0, static_cast<size_t>(klass->staticsSize));
    }
    state->type = TypeRef{klass, 0};
    if (klass->classConstructor == nullptr)
        state->constructed.store(2);
    for (int i = 0; i < klass->methodCount; ++i)
        klass->methods[i].declaringClass.store(klass, std::memory_order_relaxed);
    runtime.usedClasses.push_back(klass);
    klass->state.store(state, std::memory_order_release);
    return state;
}

inline ClassState* State(const ClassDef* klass)
{
    ClassState* state = klass->state.load(std::memory_order_acquire);
    return state != nullptr ? state : MakeState(klass);
}

[[noreturn]] void RaiseOutOfMemory()
{
    // Raising allocates too; a failure then is fatal.
    RaiseByName("System", "OutOfMemoryException", "Out of memory");
}

// Managed allocations of this thread: what tests and benchmarks read to see
// that a call allocates nothing.
thread_local uint64_t t_ThreadAllocations = 0;

void CountAllocation()
{
    ++t_ThreadAllocations;
    const uint32_t every = g_StressEvery.load(std::memory_order_relaxed);
    if (every != 0 && g_AllocationCount.fetch_add(1, std::memory_order_relaxed) % every == every - 1)
        COLLECTOR_CALL(GC_gcollect());
}

void FinalizerTrampoline(void* object, void*)
{
    Object* managed = static_cast<Object*>(object);
    for (const ClassDef* c = managed->klass; c != nullptr; c = c->parent)
        if (c->finalizer != nullptr)
        {
            [[maybe_unused]] CollectorGatePause managedCode;
            try
            {
                c->finalizer(managed);
            }
            catch (const ManagedException& exception)
            {
                std::fprintf(stderr, "Exception in the finalizer of %s.%s: %s\n", managed->klass->nameSpace,
                             managed->klass->name, ExceptionGetMessage(exception.Get()).c_str());
            }
            return;
        }
}

// Small scanned objects come from this thread's own lists of free objects,
// one list per size class of 16 bytes, each refilled from the collector a
// block at a time (GC_malloc_many): taking one is a few instructions where
// the collector's own path costs a few dozen. Each thread's list heads sit
// in a collectable block that a global chain (static data, a root of the
// collector) holds while the thread lives, so the objects waiting in the
// lists stay reachable through it and their link words and are never
// reclaimed while listed. At thread end the block leaves the chain (a lock,
// no call into the collector, which may no longer know the thread) and it
// and what it held become garbage.
constexpr size_t kListedSizeClasses = 16;  // objects up to 239 bytes

struct FreeListBlock
{
    FreeListBlock* previous;
    FreeListBlock* next;
    void* heads[kListedSizeClasses];
};

// Lock order: taken alone (no collector call or other lock inside).
std::mutex g_FreeListBlocksLock;
FreeListBlock* g_FreeListBlocks = nullptr;

// The thread's block: a plain pointer, so that the fast path reads it with no
// initialisation check; the object below takes it off the chain at thread end.
thread_local FreeListBlock* t_FreeListBlock = nullptr;

struct FreeListBlockRelease
{
    bool armed = false;  // written on first use so that this thread-local, and its destructor, exist
    ~FreeListBlockRelease()
    {
        FreeListBlock* block = t_FreeListBlock;
        if (block == nullptr)
            return;
        orvex::platform::CollectorSafeLock<std::mutex> guard(g_FreeListBlocksLock);
        if (block->previous != nullptr)
            block->previous->next = block->next;
        else
            g_FreeListBlocks = block->next;
        if (block->next != nullptr)
            block->next->previous = block->previous;
        t_FreeListBlock = nullptr;
    }
};
thread_local FreeListBlockRelease t_FreeListBlockRelease;

// The size class of a request: every object of class c holds 16c - 1 bytes,
// as the collector rounds (its one extra byte for pointers past the end
// included); 0 for requests too large to list.
inline size_t ListedSizeClass(size_t size)
{
    const size_t sizeClass = (size + 16) / 16;
    return sizeClass < kListedSizeClasses ? sizeClass : 0;
}

void* RefillAndTake(size_t sizeClass)
{
    if (t_FreeListBlock == nullptr)
    {
        FreeListBlock* block = static_cast<FreeListBlock*>(COLLECTOR_CALL(GC_MALLOC(sizeof(FreeListBlock))));
        if (block == nullptr)
            return nullptr;
        orvex::platform::CollectorSafeLock<std::mutex> guard(g_FreeListBlocksLock);
        block->next = g_FreeListBlocks;
        if (g_FreeListBlocks != nullptr)
            g_FreeListBlocks->previous = block;
        g_FreeListBlocks = block;
        t_FreeListBlock = block;
        t_FreeListBlockRelease.armed = true;
    }
    void* first = COLLECTOR_CALL(GC_malloc_many(sizeClass * 16 - 1));
    if (first == nullptr)
        return nullptr;
    t_FreeListBlock->heads[sizeClass] = GC_NEXT(first);
    GC_NEXT(first) = nullptr;
    return first;
}

// A cleared object of the size class from this thread's list.
inline void* TakeListed(size_t sizeClass)
{
    FreeListBlock* block = t_FreeListBlock;
    void* object = block != nullptr ? block->heads[sizeClass] : nullptr;
    if (object == nullptr)
        return RefillAndTake(sizeClass);
    void** heads = block->heads;
    heads[sizeClass] = GC_NEXT(object);
    // The link was the only word written; the rest came cleared.
    GC_NEXT(object) = nullptr;
    return object;
}

Object* Allocate(const ClassDef* klass, size_t size, bool pointerFree, bool finalizer)
{
    CountAllocation();
    const size_t sizeClass = pointerFree ? 0 : ListedSizeClass(size);
    void* memory = sizeClass != 0 ? TakeListed(sizeClass) : pointerFree ? COLLECTOR_CALL(GC_MALLOC_ATOMIC(size)) : COLLECTOR_CALL(GC_MALLOC(size));
    if (memory == nullptr)
        RaiseOutOfMemory();
    if (pointerFree)
        std::memset(memory, 0, size);
    Object* object = static_cast<Object*>(memory);
    object->klass = klass;
    if (finalizer)
        COLLECTOR_CALL(GC_REGISTER_FINALIZER_NO_ORDER(memory, &FinalizerTrampoline, nullptr, nullptr, nullptr));
    return object;
}

// ---- UTF-8 and UTF-16 ----

// The length of text without a sequence that its end cuts off: the end is
// judged before the bytes, so such a sequence is dropped whatever it holds.
size_t WithoutCutOffSequence(const char* text, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t back = 1; back <= 3 && back <= length; ++back)
    {
        const unsigned char byte = p[length - back];
        if ((byte & 0xc0) == 0x80)
            continue;
        const size_t needed = (byte & 0xe0) == 0xc0 ? 2 : (byte & 0xf0) == 0xe0 ? 3 : (byte & 0xf8) == 0xf0 ? 4 : 1;
        return needed > back ? length - back : length;
    }
    return length;
}

// ---- Handles ----

enum : uint32_t
{
    kHandleStrong = 1,
    kHandleWeak = 2,
    kHandleKindMask = 3
};

struct HandleTable
{
    std::mutex lock;
    // Cells: uncollectable for strong handles (scanned), atomic uncollectable
    // for weak ones (not scanned; the collector clears them).
    std::vector<void**> cells;
    std::vector<uint8_t> kinds;
    std::vector<uint32_t> freeSlots;
    size_t used = 0;
};

HandleTable& Handles()
{
    static HandleTable* table = new HandleTable();
    return *table;
}

uint32_t NewHandle(Object* object, uint32_t kind)
{
    EnsureCollector();
    HandleTable& table = Handles();
    void** cell = static_cast<void**>(kind == kHandleStrong ? COLLECTOR_CALL(GC_MALLOC_UNCOLLECTABLE(sizeof(void*)))
                                                            : COLLECTOR_CALL(GC_MALLOC_ATOMIC_UNCOLLECTABLE(sizeof(void*))));
    if (cell == nullptr)
        RaiseOutOfMemory();
    *cell = object;
    if (kind == kHandleWeak && object != nullptr)
        COLLECTOR_CALL(GC_GENERAL_REGISTER_DISAPPEARING_LINK(cell, object));
    orvex::platform::CollectorSafeLock<std::mutex> lock(table.lock);
    uint32_t slot;
    if (!table.freeSlots.empty())
    {
        slot = table.freeSlots.back();
        table.freeSlots.pop_back();
        table.cells[slot] = cell;
        table.kinds[slot] = static_cast<uint8_t>(kind);
    }
    else
    {
        slot = static_cast<uint32_t>(table.cells.size());
        table.cells.push_back(cell);
        table.kinds.push_back(static_cast<uint8_t>(kind));
    }
    ++table.used;
    return ((slot + 1) << 2) | kind;
}

void* ReadCell(void* cell)
{
    return *static_cast<void**>(cell);
}

// ---- Frames ----

std::string MethodFrameText(const MethodDef* method, const char* file, int32_t line)
{
    const ClassDef* klass = method->declaringClass.load(std::memory_order_relaxed);
    std::string text = "  at ";
    if (klass != nullptr)
    {
        if (klass->nameSpace != nullptr && klass->nameSpace[0] != '\0')
            text += std::string(klass->nameSpace) + ".";
        text += std::string(klass->name) + ".";
    }
    text += method->name;
    text += " (";
    for (int i = 0; i < method->parameterCount; ++i)
    {
        if (i != 0)
            text += ",";
        text += TypeGetName(method->parameters[i]);
    }
    text += ") [0x00000] in ";
    if (file != nullptr)
        text.append(file).append(":").append(std::to_string(line)).append("\n");
    else
        text += "<filename unknown>:0\n";
    return text;
}
}

// ---- Start-up and shutdown ----

void InitializeCollector()
{
    EnsureCollector();
}

void RegisterImage(const ImageDef* image)
{
    if (image == nullptr || image->name == nullptr)
        return;
    // Methods know their class from the start (stack traces, class constructors).
    for (size_t i = 0; i < image->classCount; ++i)
        for (int m = 0; m < image->classes[i]->methodCount; ++m)
            image->classes[i]->methods[m].declaringClass.store(image->classes[i], std::memory_order_relaxed);
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    const ImageDef*& slot = registry.images[image->name];
    if (slot != nullptr)
        for (const ImageDef*& ordered : registry.imageOrder)
            if (ordered == slot)
                ordered = image;
    if (slot == nullptr)
        registry.imageOrder.push_back(image);
    slot = image;
}

void UnregisterImage(const ImageDef* image)
{
    if (image == nullptr || image->name == nullptr)
        return;
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    const auto found = registry.images.find(std::string_view(image->name));
    if (found == registry.images.end() || found->second != image)
        return;
    registry.images.erase(found);
    registry.imageOrder.erase(std::remove(registry.imageOrder.begin(), registry.imageOrder.end(), image),
                              registry.imageOrder.end());
}

std::vector<const ImageDef*> GetImages()
{
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    return registry.imageOrder;
}

Domain* Initialize(const char* rootDomainName)
{
    Runtime& runtime = GetRuntime();
    if (g_Initialized.load())
        return &runtime.rootDomain;
    EnsureCollector();
    // Only the character classification: a comma decimal separator from the
    // environment would break the engine's printf and strtod.
    std::setlocale(LC_CTYPE, "");
    RegisterImage(&kCorlibImage);
    RegisterCorlibInternalCalls();
    runtime.rootDomain.name = rootDomainName != nullptr ? rootDomainName : "";
    g_Initialized.store(true);
    ThreadAttach();
    return &runtime.rootDomain;
}

bool IsInitialized()
{
    return g_Initialized.load();
}

void SetDirectories(const char* configFolder, const char* dataFolder)
{
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    runtime.configFolder = configFolder != nullptr ? configFolder : "";
    runtime.dataFolder = dataFolder != nullptr ? dataFolder : "";
}

const char* GetConfigFolder()
{
    return GetRuntime().configFolder.c_str();
}

const char* GetDataFolder()
{
    return GetRuntime().dataFolder.c_str();
}

void SetCommandLine(int argc, const char* const* argv)
{
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    runtime.commandLine.clear();
    for (int i = 0; i < argc && argv != nullptr; ++i)
        runtime.commandLine.push_back(argv[i] != nullptr ? argv[i] : "");
}

const std::vector<std::string>& GetCommandLine()
{
    return GetRuntime().commandLine;
}

void Shutdown()
{
    // Asynchronous calls hold handles and run managed code to their end.
    WaitForAsyncCalls();
    if (!g_Initialized.exchange(false))
        return;
    Runtime& runtime = GetRuntime();
    {
        HandleTable& table = Handles();
        orvex::platform::CollectorSafeLock<std::mutex> lock(table.lock);
        for (size_t i = 0; i < table.cells.size(); ++i)
            if (table.cells[i] != nullptr)
            {
                if (table.kinds[i] == kHandleWeak)
                    COLLECTOR_CALL(GC_unregister_disappearing_link(table.cells[i]));
                COLLECTOR_CALL(GC_FREE(table.cells[i]));
            }
        table.cells.clear();
        table.kinds.clear();
        table.freeSlots.clear();
        table.used = 0;
    }
    {
        // A later runtime binds its call sites again, to what is registered then.
        Registry& registry = GetRegistry();
        orvex::platform::CollectorSafeLock<std::mutex> registryLock(registry.lock);
        UnbindInternalCalls(registry);
    }
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    for (const ClassDef* klass : runtime.usedClasses)
    {
        ClassState* state = klass->state.exchange(nullptr);
        if (state == nullptr)
            continue;
        if (state->statics != nullptr)
            COLLECTOR_CALL(GC_FREE(state->statics));
        if (state->typeObjects != nullptr)
            COLLECTOR_CALL(GC_FREE(state->typeObjects));
        delete state;
    }
    runtime.usedClasses.clear();
    // Finalisers made pending stay unrun: none runs at shutdown. Objects
    // still registered keep their finalisers for a later runtime.
}

// ---- Internal calls ----

void AddInternalCall(const char* key, const void* function)
{
    if (key == nullptr)
        return;
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    if (function != nullptr)
        registry.internalCalls[key] = function;
    else if (const auto found = registry.internalCalls.find(std::string_view(key)); found != registry.internalCalls.end())
        registry.internalCalls.erase(found);
    UnbindInternalCalls(registry);
}

namespace
{
// Under the registry's lock.
const void* ResolveLocked(Registry& registry, const char* signature)
{
    const std::string_view text(signature);
    auto found = registry.internalCalls.find(text);
    if (found != registry.internalCalls.end())
        return found->second;
    const size_t open = text.find('(');
    if (open == std::string_view::npos)
        return nullptr;
    found = registry.internalCalls.find(text.substr(0, open));
    return found != registry.internalCalls.end() ? found->second : nullptr;
}
}

const void* ResolveInternalCall(const char* signature)
{
    if (signature == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    return ResolveLocked(registry, signature);
}

const void* GetInternalCall(const char* key)
{
    if (key == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    const auto found = registry.internalCalls.find(std::string_view(key));
    return found != registry.internalCalls.end() ? found->second : nullptr;
}

std::vector<std::pair<std::string, const void*>> GetInternalCalls()
{
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    return {registry.internalCalls.begin(), registry.internalCalls.end()};
}

const void* BindInternalCall(const char* signature, std::atomic<const void*>* entry)
{
    if (signature == nullptr || entry == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    // Another thread may have bound it meanwhile: remembered once.
    if (const void* bound = entry->load(std::memory_order_relaxed))
        return bound;
    const void* function = ResolveLocked(registry, signature);
    if (function != nullptr)
    {
        entry->store(function, std::memory_order_relaxed);
        registry.boundEntries.push_back(entry);
    }
    return function;
}

size_t GetInternalCallCount()
{
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    return registry.internalCalls.size();
}

// ---- Images and classes ----

const ImageDef* OpenImage(const char* name)
{
    if (name == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    orvex::platform::CollectorSafeLock<std::mutex> lock(registry.lock);
    const auto found = registry.images.find(std::string_view(name));
    return found != registry.images.end() ? found->second : nullptr;
}

const ImageDef* GetCorlib()
{
    return &kCorlibImage;
}

Domain* GetRootDomain()
{
    return g_Initialized.load() ? &GetRuntime().rootDomain : nullptr;
}

const ClassDef* ClassFromName(const ImageDef* image, const char* nameSpace, const char* name)
{
    if (image == nullptr || name == nullptr)
        return nullptr;
    if (nameSpace == nullptr)
        nameSpace = "";
    for (size_t i = 0; i < image->classCount; ++i)
    {
        const ClassDef* klass = image->classes[i];
        if (klass->nestedIn == nullptr && std::strcmp(klass->name, name) == 0 &&
            std::strcmp(klass->nameSpace != nullptr ? klass->nameSpace : "", nameSpace) == 0)
            return klass;
    }
    return nullptr;
}

namespace
{
// Whether an interface of a class of the chain, or one they extend, is the
// candidate. Apart from the chain's walk, so that the walk keeps a short
// frame without the search's list.
__attribute__((noinline)) bool ChainImplementsInterface(const ClassDef* klass, const ClassDef* candidate)
{
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
    {
        // Interfaces, and the interfaces they extend (kept as their parents' lists).
        std::vector<const ClassDef*> pending;
        for (const ClassDef* const* i = c->interfaces; i != nullptr && *i != nullptr; ++i)
            pending.push_back(*i);
        const ClassDef* source = c->genericDefinition;
        for (const ClassDef* const* i = source != nullptr ? source->interfaces : nullptr; i != nullptr && *i != nullptr;
             ++i)
            pending.push_back(*i);
        while (!pending.empty())
        {
            const ClassDef* interface = pending.back();
            pending.pop_back();
            if (interface == candidate)
                return true;
            for (const ClassDef* const* i = interface->interfaces; i != nullptr && *i != nullptr; ++i)
                pending.push_back(*i);
        }
    }
    return false;
}
}

bool ClassIsSubclassOf(const ClassDef* klass, const ClassDef* candidate)
{
    if (klass == nullptr || candidate == nullptr)
        return false;
    if (candidate == &kObjectClass)
        return true;
    if (klass->genericDefinition != nullptr && klass->genericDefinition == candidate)
        return true;
    // The base chain alone answers most questions (component lookups ask it
    // of every script on a game object); the interfaces are searched only
    // when it did not and some class of the chain has any.
    bool anyInterfaces = false;
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
    {
        if (c == candidate)
            return true;
        const ClassDef* source = c->genericDefinition;
        anyInterfaces |= (c->interfaces != nullptr && *c->interfaces != nullptr) ||
                         (source != nullptr && source->interfaces != nullptr && *source->interfaces != nullptr);
    }
    return anyInterfaces && ChainImplementsInterface(klass, candidate);
}

bool ClassIsValueType(const ClassDef* klass)
{
    return klass != nullptr && IsValueTypeClass(klass);
}

bool ClassIsEnum(const ClassDef* klass)
{
    return klass != nullptr && klass->parent == &kEnumClass;
}

bool ClassHasAttribute(const ClassDef* klass, const ClassDef* attribute)
{
    if (klass == nullptr || attribute == nullptr)
        return false;
    for (const ClassDef* const* a = klass->attributes; a != nullptr && *a != nullptr; ++a)
        if (*a == attribute)
            return true;
    for (int32_t i = 0; i < klass->customAttributeCount; ++i)
        if (klass->customAttributes[i].klass == attribute)
            return true;
    return false;
}

namespace
{
// An attribute applied without arguments: its parameterless constructor run
// (its exception goes to the caller).
Object* NewArgumentlessAttribute(const ClassDef* klass)
{
    Object* attribute = ObjectNew(klass);
    if (const MethodDef* constructor = ClassFindMethod(klass, ".ctor", 0, 1 | 8))
    {
        Object* exception = nullptr;
        Invoke(constructor, attribute, nullptr, &exception);
        if (exception != nullptr)
            Raise(exception);
    }
    return attribute;
}
}

Array* ClassGetCustomAttributes(const ClassDef* klass, const ClassDef* attributeClass)
{
    if (klass == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: element");
    auto wanted = [attributeClass](const ClassDef* candidate) {
        return attributeClass == nullptr || ClassIsSubclassOf(candidate, attributeClass);
    };
    int64_t count = 0;
    for (const ClassDef* const* a = klass->attributes; a != nullptr && *a != nullptr; ++a)
        count += wanted(*a) ? 1 : 0;
    for (int32_t i = 0; i < klass->customAttributeCount; ++i)
        count += wanted(klass->customAttributes[i].klass) ? 1 : 0;
    Array* result = ArrayNew(attributeClass != nullptr ? attributeClass : &kAttributeClass, count);
    Object** slots = reinterpret_cast<Object**>(ArrayData(result));
    size_t at = 0;
    for (const ClassDef* const* a = klass->attributes; a != nullptr && *a != nullptr; ++a)
    {
        if (!wanted(*a))
            continue;
        slots[at++] = NewArgumentlessAttribute(*a);
    }
    for (int32_t i = 0; i < klass->customAttributeCount; ++i)
        if (wanted(klass->customAttributes[i].klass))
            slots[at++] = klass->customAttributes[i].construct();
    return result;
}

std::vector<const MethodDef*> ClassGetMethods(const ClassDef* klass, uint32_t flags)
{
    std::vector<const MethodDef*> methods;
    auto overridden = [&methods](const MethodDef& method) {
        if ((method.flags & kMethodAttrVirtual) == 0)
            return false;
        for (const MethodDef* listed : methods)
            if ((listed->flags & kMethodAttrVirtual) != 0 && listed->parameterCount == method.parameterCount &&
                std::strcmp(listed->name, method.name) == 0)
                return true;
        return false;
    };
    for (const ClassDef* at = klass; at != nullptr; at = at->parent)
    {
        State(at);  // its methods know their class from here on
        for (int32_t i = 0; i < at->methodCount; ++i)
        {
            const MethodDef& method = at->methods[i];
            if (method.genericDefinition || std::strcmp(method.name, ".ctor") == 0 ||
                std::strcmp(method.name, ".cctor") == 0 || overridden(method))
                continue;
            const bool isStatic = (method.flags & kMethodAttrStatic) != 0;
            const bool isPublic = (method.flags & 0x7) == kMethodAttrPublic;
            if (!(isStatic ? flags & kBindingStatic : flags & kBindingInstance))
                continue;
            if (!(isPublic ? flags & kBindingPublic : flags & kBindingNonPublic))
                continue;
            if (at != klass && (method.flags & 0x7) == kMethodAttrPrivate)
                continue;
            methods.push_back(&method);
        }
        if (flags & kBindingDeclaredOnly)
            break;
    }
    return methods;
}

Array* MethodGetCustomAttributes(const MethodDef* method, const ClassDef* attributeClass, bool inherit)
{
    if (method == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: element");
    std::vector<const ClassDef*> applied;
    auto collect = [&](const MethodDef& from) {
        for (const ClassDef* const* a = from.attributes; a != nullptr && *a != nullptr; ++a)
            if (attributeClass == nullptr || ClassIsSubclassOf(*a, attributeClass))
                applied.push_back(*a);
    };
    collect(*method);
    if (inherit && (method->flags & kMethodAttrVirtual) != 0)
    {
        const ClassDef* owner = MethodGetClass(method);
        for (const ClassDef* base = owner != nullptr ? owner->parent : nullptr; base != nullptr; base = base->parent)
            for (int32_t i = 0; i < base->methodCount; ++i)
            {
                const MethodDef& candidate = base->methods[i];
                if ((candidate.flags & kMethodAttrVirtual) != 0 && candidate.parameterCount == method->parameterCount &&
                    std::strcmp(candidate.name, method->name) == 0)
                    collect(candidate);
            }
    }
    Array* result = ArrayNew(attributeClass != nullptr ? attributeClass : &kAttributeClass, int64_t(applied.size()));
    Object** slots = reinterpret_cast<Object**>(ArrayData(result));
    for (size_t i = 0; i < applied.size(); ++i)
        slots[i] = NewArgumentlessAttribute(applied[i]);
    return result;
}

uint32_t ClassGetStorageSize(const ClassDef* klass)
{
    if (klass == nullptr)
        return ~0u;
    if (ClassIsEnum(klass))
        return klass->elementClass != nullptr ? ClassGetStorageSize(klass->elementClass) : 4;
    switch (klass->elementType)
    {
        case kTypeVoid:
            return 0;
        case kTypeBoolean:
        case kTypeI1:
        case kTypeU1:
            return 1;
        case kTypeChar:
        case kTypeI2:
        case kTypeU2:
            return 2;
        case kTypeI4:
        case kTypeU4:
        case kTypeR4:
            return 4;
        case kTypeValueType:
            return static_cast<uint32_t>(klass->instanceSize) - static_cast<uint32_t>(sizeof(Object));
        case kTypeByRef:
            return ~0u;
        default:
            return 8;
    }
}

const FieldDef* ClassGetField(const ClassDef* klass, const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
    {
        State(c);
        for (int i = 0; i < c->fieldCount; ++i)
            if (std::strcmp(c->fields[i].name, name) == 0)
                return &c->fields[i];
    }
    return nullptr;
}

const MethodDef* ClassFindMethod(const ClassDef* klass, const char* name, int parameterCount, int flags)
{
    if (klass == nullptr || name == nullptr)
        return nullptr;
    for (const ClassDef* c = klass; c != nullptr; c = c->parent)
    {
        // A generic instance has its definition's methods.
        const ClassDef* source = c->genericDefinition != nullptr ? c->genericDefinition : c;
        State(source);
        for (int i = 0; i < source->methodCount; ++i)
        {
            const MethodDef& method = source->methods[i];
            if (method.genericDefinition || std::strcmp(method.name, name) != 0)
                continue;
            if (parameterCount != -1 && method.parameterCount != parameterCount)
                continue;
            const bool isStatic = (method.flags & kMethodAttrStatic) != 0;
            if ((flags & 2) && !isStatic)
                continue;
            if ((flags & 1) && isStatic)
                continue;
            if ((flags & 4) && method.parameterCount != 0)
                continue;
            return &method;
        }
        if (flags & 8)
            break;
    }
    return nullptr;
}

const ClassDef* FieldGetParent(const FieldDef* field)
{
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    for (const ClassDef* klass : runtime.usedClasses)
        if (klass->fieldCount > 0 && field >= klass->fields && field < klass->fields + klass->fieldCount)
            return klass;
    return nullptr;
}

const TypeRef* ClassGetType(const ClassDef* klass)
{
    return klass != nullptr ? &State(klass)->type : nullptr;
}

const ClassDef* MethodGetClass(const MethodDef* method)
{
    return method != nullptr ? method->declaringClass.load(std::memory_order_relaxed) : nullptr;
}

const ClassDef* ArrayClassOf(const ClassDef* elementClass)
{
    if (elementClass == nullptr)
        return nullptr;
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    const auto found = runtime.arrayClasses.find(elementClass);
    if (found != runtime.arrayClasses.end())
        return found->second;
    // Array classes live for the process: handles to them may be cached anywhere.
    const std::string* name = &runtime.names.emplace_back(std::string(elementClass->name) + "[]");
    ClassDef* klass = new ClassDef{.nameSpace = elementClass->nameSpace,
                                   .name = name->c_str(),
                                   .parent = &kArrayClass,
                                   .flags = kTypeAttrPublic | kTypeAttrSealed | kTypeAttrSerializable,
                                   .elementType = kTypeSzArray,
                                   .instanceSize = static_cast<int32_t>(sizeof(Array)),
                                   .image = elementClass->image,
                                   .elementClass = elementClass};
    runtime.arrayClasses.emplace(elementClass, klass);
    return klass;
}

const ClassDef* GenericInstanceOf(const ClassDef* definition, const ClassDef* argument)
{
    if (definition == nullptr || argument == nullptr)
        return nullptr;
    if (definition == &kListClass && argument == &kStringClass)
        return &kListOfStringClass;
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    const auto key = std::make_pair(definition, argument);
    const auto found = runtime.genericInstances.find(key);
    if (found != runtime.genericInstances.end())
        return found->second;
    const ClassDef** arguments = new const ClassDef*[2]{argument, nullptr};
    ClassDef* klass = new ClassDef{.nameSpace = definition->nameSpace,
                                   .name = definition->name,
                                   .parent = definition->parent,
                                   .flags = definition->flags,
                                   .elementType = kTypeGenericInst,
                                   .instanceSize = definition->instanceSize,
                                   .fields = definition->fields,
                                   .fieldCount = definition->fieldCount,
                                   .interfaces = definition->interfaces,
                                   .attributes = definition->attributes,
                                   .finalizer = definition->finalizer,
                                   .image = definition->image,
                                   .genericDefinition = definition,
                                   .genericArguments = arguments,
                                   .customAttributes = definition->customAttributes,
                                   .customAttributeCount = definition->customAttributeCount};
    runtime.genericInstances.emplace(key, klass);
    return klass;
}

Object* TypeObjectOf(const ClassDef* klass, uint8_t mods)
{
    if (klass == nullptr)
        return nullptr;
    ClassState* state = State(klass);
    Runtime& runtime = GetRuntime();
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
    if (state->typeObjects == nullptr)
    {
        state->typeObjects = static_cast<Object**>(COLLECTOR_CALL(GC_MALLOC_UNCOLLECTABLE(4 * sizeof(Object*))));
        if (state->typeObjects == nullptr)
            RaiseOutOfMemory();
    }
    Object*& slot = state->typeObjects[mods & 3];
    if (slot == nullptr)
    {
        TypeObject* type = static_cast<TypeObject*>(Allocate(&kSystemTypeClass, sizeof(TypeObject), true, false));
        type->klass = klass;
        type->mods = mods;
        slot = type;
    }
    return slot;
}

const ClassDef* ClassFromTypeObject(Object* type)
{
    if (type == nullptr || type->klass != &kSystemTypeClass)
        return nullptr;
    return static_cast<TypeObject*>(type)->klass;
}

std::string TypeGetName(const TypeRef& type)
{
    if (type.klass == nullptr)
        return std::string();
    std::string name;
    if (type.klass->nameSpace != nullptr && type.klass->nameSpace[0] != '\0')
        name = std::string(type.klass->nameSpace) + ".";
    name += type.klass->name;
    if (type.mods & kTypeModSzArray)
        name += "[]";
    if (type.mods & kTypeModByRef)
        name += "&";
    return name;
}

std::string TypeGetFullName(const TypeRef& type)
{
    if (type.klass == nullptr)
        return std::string();
    // The chain of declaring classes, outermost first: Ns.Outer+Inner.
    std::vector<const ClassDef*> chain;
    for (const ClassDef* c = type.klass; c != nullptr && chain.size() < 64; c = c->nestedIn)
        chain.push_back(c);
    std::string name;
    const ClassDef* outermost = chain.back();
    if (outermost->nameSpace != nullptr && outermost->nameSpace[0] != '\0')
        name = std::string(outermost->nameSpace) + ".";
    for (size_t i = chain.size(); i-- > 0;)
    {
        name += chain[i]->name;
        if (i != 0)
            name += "+";
    }
    if (type.mods & kTypeModSzArray)
        name += "[]";
    if (type.mods & kTypeModByRef)
        name += "&";
    return name;
}

std::string ImageGetAssemblyName(const ImageDef* image)
{
    if (image == nullptr || image->name == nullptr)
        return std::string();
    std::string name = image->name;
    for (const char* suffix : {".dll", ".exe"})
        if (name.size() > 4 && name.compare(name.size() - 4, 4, suffix) == 0)
            name.resize(name.size() - 4);
    return name;
}

std::string TypeGetAssemblyQualifiedName(const TypeRef& type)
{
    if (type.klass == nullptr)
        return std::string();
    return TypeGetFullName(type) + ", " + ImageGetAssemblyName(type.klass->image) +
           ", Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
}

ElementType TypeGetKind(const TypeRef& type)
{
    if (type.mods & kTypeModByRef)
        return kTypeByRef;
    if (type.mods & kTypeModSzArray)
        return kTypeSzArray;
    if (type.klass == nullptr)
        return kTypeEnd;
    if (ClassIsEnum(type.klass))
        return kTypeValueType;
    return type.klass->elementType;
}

void EnsureClassConstructed(const ClassDef* klass)
{
    ClassState* state = State(klass);
    if (state->constructed.load(std::memory_order_acquire) == 2)
        return;
    orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(ClassConstructorLock());
    const int status = state->constructed.load(std::memory_order_acquire);
    // Done, or this thread is running it (the managed rule: go on with what
    // has been set so far).
    if (status == 2 || (status == 1 && state->constructingThread == std::this_thread::get_id()))
        return;
    // A class whose constructor failed stays unusable.
    if (status == 3)
        Raise(HandleGetTarget(state->initializationError));
    state->constructingThread = std::this_thread::get_id();
    state->constructed.store(1, std::memory_order_release);
    try
    {
        klass->classConstructor();
    }
    catch (const ManagedException& exception)
    {
        Object* typeInitialization = ExceptionNew(
            &kTypeInitializationExceptionClass,
            (std::string("The type initializer for '") + TypeGetName(TypeRef{klass, 0}) + "' threw an exception.")
                .c_str());
        static_cast<ExceptionObject*>(typeInitialization)->innerException = exception.Get();
        state->initializationError = HandleNew(typeInitialization);
        state->constructed.store(3, std::memory_order_release);
        Raise(typeInitialization);
    }
    state->constructed.store(2, std::memory_order_release);
}

void* ClassGetStatics(const ClassDef* klass)
{
    if (klass == nullptr)
        return nullptr;
    EnsureClassConstructed(klass);
    return State(klass)->statics;
}

// ---- Objects, strings and arrays ----

Object* ObjectNew(const ClassDef* klass)
{
    ClassState* state = State(klass);
    if (state->constructed.load(std::memory_order_acquire) != 2)
        EnsureClassConstructed(klass);
    return Allocate(klass, static_cast<size_t>(klass->instanceSize), state->pointerFree, state->hasFinalizer);
}

Object* Box(const ClassDef* klass, const void* value)
{
    Object* boxed = ObjectNew(klass);
    const size_t size = static_cast<size_t>(klass->instanceSize) - sizeof(Object);
    if (size != 0 && value != nullptr)
        std::memcpy(Unbox(boxed), value, size);
    return boxed;
}

const MethodDef* ObjectGetVirtualMethod(Object* object, const MethodDef* method)
{
    if (object == nullptr || method == nullptr)
        return method;
    if (!(method->flags & kMethodAttrVirtual) || (method->flags & kMethodAttrFinal))
        return method;
    const ClassDef* declaring = MethodGetClass(method);
    const bool viaInterface = declaring != nullptr && (declaring->flags & kTypeAttrInterface) != 0;
    std::string explicitName;
    if (viaInterface)
        explicitName = std::string(declaring->name) + "." + method->name;
    for (const ClassDef* c = object->klass; c != nullptr; c = c->parent)
    {
        const ClassDef* source = c->genericDefinition != nullptr ? c->genericDefinition : c;
        State(source);
        for (int i = 0; i < source->methodCount; ++i)
        {
            const MethodDef& candidate = source->methods[i];
            if (&candidate == method)
                return method;
            if (candidate.parameterCount != method->parameterCount || !(candidate.flags & kMethodAttrVirtual) ||
                (candidate.flags & kMethodAttrStatic))
                continue;
            if (std::strcmp(candidate.name, method->name) == 0 ||
                (viaInterface && explicitName == candidate.name))
                return &candidate;
        }
    }
    return method;
}

Object* ObjectClone(Object* object)
{
    if (object == nullptr)
        return nullptr;
    size_t size = static_cast<size_t>(object->klass->instanceSize);
    if (object->klass == &kStringClass)
        size = offsetof(String, chars) + (static_cast<size_t>(static_cast<String*>(object)->length) + 1) * 2;
    else if (object->klass->elementType == kTypeSzArray)
        size = sizeof(Array) + static_cast<size_t>(static_cast<Array*>(object)->length) *
                                   ArrayClassElementSize(object->klass);
    ClassState* state = State(object->klass);
    Object* copy = Allocate(object->klass, size, state->pointerFree, state->hasFinalizer);
    std::memcpy(reinterpret_cast<char*>(copy) + sizeof(Object), reinterpret_cast<char*>(object) + sizeof(Object),
                size - sizeof(Object));
    return copy;
}

namespace
{
// A string of count units, its terminator set, the units for the caller.
String* AllocateString(size_t count)
{
    if (count > 0x3fffffff)
        RaiseByName("System", "OverflowException", "Arithmetic operation resulted in an overflow.");
    const size_t size = offsetof(String, chars) + (count + 1) * sizeof(char16_t);
    String* string = static_cast<String*>(Allocate(&kStringClass, size, true, false));
    string->length = static_cast<int32_t>(count);
    string->chars[count] = 0;
    return string;
}
}

String* StringNewUtf16(const char16_t* units, size_t count)
{
    String* string = AllocateString(count);
    if (count != 0)
        std::memcpy(string->chars, units, count * sizeof(char16_t));
    return string;
}

String* StringAllocate(size_t count)
{
    return AllocateString(count);
}

String* StringNewAscii(const char* text, size_t count)
{
    String* string = AllocateString(count);
    for (size_t i = 0; i < count; ++i)
        string->chars[i] = static_cast<unsigned char>(text[i]);
    return string;
}

String* StringNew(const char* utf8)
{
    return utf8 != nullptr ? StringNewLength(utf8, std::strlen(utf8)) : nullptr;
}

String* StringNewLength(const char* utf8, size_t length)
{
    if (utf8 == nullptr)
        return nullptr;
    const std::optional<std::u16string> units =
        orvex::platform::Utf8ToUtf16(std::string(utf8, WithoutCutOffSequence(utf8, length)));
    if (!units.has_value())
        return nullptr;
    return StringNewUtf16(units->data(), units->size());
}

std::string StringToUtf8(String* string)
{
    if (string == nullptr || string->length <= 0)
        return std::string();
    return orvex::platform::Utf16ToUtf8(std::u16string(string->chars, static_cast<size_t>(string->length)))
        .value_or(std::string());
}

uint32_t ArrayClassElementSize(const ClassDef* arrayClass)
{
    if (arrayClass == nullptr || arrayClass->elementClass == nullptr)
        return 0;
    return ClassGetStorageSize(arrayClass->elementClass);
}

Array* ArrayNew(const ClassDef* elementClass, int64_t length)
{
    const ClassDef* klass = ArrayClassOf(elementClass);
    const uint64_t elementSize = ClassGetStorageSize(elementClass);
    // The count is 32-bit and the bytes must fit the address space.
    if (length < 0 || length > 0xffffffffll || elementSize == ~0u ||
        (elementSize != 0 && static_cast<uint64_t>(length) > (SIZE_MAX / 2 - sizeof(Array)) / elementSize))
        RaiseByName("System", "OverflowException", "Arithmetic operation resulted in an overflow.");
    const size_t size = sizeof(Array) + static_cast<size_t>(length) * elementSize;
    ClassState* state = State(klass);
    Array* array = static_cast<Array*>(Allocate(klass, size, state->pointerFree, false));
    array->length = static_cast<uint32_t>(length);
    return array;
}

// ---- Handles ----

uint32_t HandleNew(Object* object)
{
    return NewHandle(object, kHandleStrong);
}

uint32_t HandleNewWeak(Object* object)
{
    return NewHandle(object, kHandleWeak);
}

Object* HandleGetTarget(uint32_t handle)
{
    const uint32_t kind = handle & kHandleKindMask;
    const uint32_t slot = (handle >> 2) - 1;
    HandleTable& table = Handles();
    orvex::platform::CollectorSafeLock<std::mutex> lock(table.lock);
    if (handle == 0 || slot >= table.cells.size() || table.cells[slot] == nullptr || table.kinds[slot] != kind)
        return nullptr;
    void** cell = table.cells[slot];
    if (kind == kHandleWeak)
        // Under the collector's lock: the collector may be clearing the link.
        return static_cast<Object*>(COLLECTOR_CALL(GC_call_with_alloc_lock(&ReadCell, cell)));
    return static_cast<Object*>(*cell);
}

void HandleFree(uint32_t handle)
{
    const uint32_t kind = handle & kHandleKindMask;
    const uint32_t slot = (handle >> 2) - 1;
    void** cell = nullptr;
    {
        HandleTable& table = Handles();
        orvex::platform::CollectorSafeLock<std::mutex> lock(table.lock);
        if (handle == 0 || slot >= table.cells.size() || table.cells[slot] == nullptr || table.kinds[slot] != kind)
            return;
        cell = table.cells[slot];
        table.cells[slot] = nullptr;
        table.freeSlots.push_back(slot);
        --table.used;
    }
    if (kind == kHandleWeak)
        COLLECTOR_CALL(GC_unregister_disappearing_link(cell));
    COLLECTOR_CALL(GC_FREE(cell));
}

size_t GetHandleCount()
{
    HandleTable& table = Handles();
    orvex::platform::CollectorSafeLock<std::mutex> lock(table.lock);
    return table.used;
}

// ---- Collection and finalisers ----

void Collect()
{
    COLLECTOR_CALL(GC_gcollect());
}

size_t RunPendingFinalizers()
{
    return static_cast<size_t>(COLLECTOR_CALL(GC_invoke_finalizers()));
}

void SetCollectEveryNthAllocation(uint32_t n)
{
    g_StressEvery.store(n);
}

size_t GetHeapSize()
{
    return COLLECTOR_CALL(GC_get_heap_size());
}

uint64_t GetThreadAllocationCount()
{
    return t_ThreadAllocations;
}

// ---- Threads ----

Thread* ThreadAttach()
{
    ThreadData& data = t_Thread;
    if (data.attached)
        return &data.thread;
    if (GC_is_init_called() && !COLLECTOR_CALL(GC_thread_is_registered()))
    {
        GC_stack_base base;
        if (COLLECTOR_CALL(GC_get_stack_base(&base)) == GC_SUCCESS && COLLECTOR_CALL(GC_register_my_thread(&base)) == GC_SUCCESS)
        {
            data.registration = Registration::kByAttach;
            NoteStoppedByCollector(true);
        }
    }
    data.thread.id = std::this_thread::get_id();
    data.attached = true;
    g_AttachedThreads.fetch_add(1);
    return &data.thread;
}

Thread* ThreadCurrent()
{
    return t_Thread.attached ? &t_Thread.thread : nullptr;
}

void ThreadDetach(Thread* thread)
{
    ThreadData& data = t_Thread;
    if (thread == nullptr || thread != &data.thread || !data.attached)
        return;
    data.attached = false;
    g_AttachedThreads.fetch_sub(1);
    if (data.registration == Registration::kByAttach)
    {
        data.registration = Registration::kNone;
        COLLECTOR_CALL(GC_unregister_my_thread());
        NoteStoppedByCollector(false);
    }
}

size_t GetAttachedThreadCount()
{
    return g_AttachedThreads.load();
}

void RegisterCollectorThread()
{
    ThreadData& data = t_Thread;
    if (!GC_is_init_called() || COLLECTOR_CALL(GC_thread_is_registered()))
        return;
    GC_stack_base base;
    if (COLLECTOR_CALL(GC_get_stack_base(&base)) == GC_SUCCESS && COLLECTOR_CALL(GC_register_my_thread(&base)) == GC_SUCCESS)
    {
        data.registration = Registration::kByEngine;
        NoteStoppedByCollector(true);
    }
}

void UnregisterCollectorThread()
{
    ThreadData& data = t_Thread;
    if (data.registration == Registration::kNone)
        return;
    if (data.attached)
    {
        data.attached = false;
        g_AttachedThreads.fetch_sub(1);
    }
    data.registration = Registration::kNone;
    COLLECTOR_CALL(GC_unregister_my_thread());
    NoteStoppedByCollector(false);
}

// ---- Invocation and exceptions ----

Object* Invoke(const MethodDef* method, Object* target, void** arguments, Object** exception)
{
    if (exception != nullptr)
        *exception = nullptr;
    try
    {
        if (method->invoker == nullptr)
        {
            const ClassDef* klass = MethodGetClass(method);
            const std::string name = (klass != nullptr ? TypeGetName(TypeRef{klass, 0}) + ":" : std::string()) +
                                     method->name;
            RaiseByName("System", "ExecutionEngineException",
                        ("Attempting to call method '" + name +
                         "' for which no ahead of time (AOT) code was generated.")
                            .c_str());
        }
        if (method->flags & kMethodAttrStatic)
            if (const ClassDef* klass = MethodGetClass(method))
                EnsureClassConstructed(klass);
        FrameScope frame(method);
        try
        {
            return method->invoker(*method, target, arguments);
        }
        catch (const ManagedException&)
        {
            throw;
        }
        catch (const abi::__forced_unwind&)
        {
            throw;
        }
        // A native failure below a managed call reaches managed code as the
        // runtime's exception, raised in this method's frame: nothing native
        // unwinds through managed frames, and callers see one kind.
        catch (const std::bad_alloc&)
        {
            RaiseOutOfMemory();
        }
        catch (const std::exception& failure)
        {
            RaiseByName("System", "ExecutionEngineException", failure.what());
        }
        catch (...)
        {
            RaiseByName("System", "ExecutionEngineException", "A native exception was thrown below a managed call.");
        }
    }
    catch (const ManagedException& thrown)
    {
        if (exception == nullptr)
            throw;
        *exception = thrown.Get();
        return nullptr;
    }
}

ManagedException::ManagedException(Object* exception) : m_Handle(HandleNew(exception))
{
}

ManagedException::ManagedException(const ManagedException& other) : m_Handle(HandleNew(other.Get()))
{
}

ManagedException& ManagedException::operator=(const ManagedException& other)
{
    if (this != &other)
    {
        Object* object = other.Get();
        HandleFree(m_Handle);
        m_Handle = HandleNew(object);
    }
    return *this;
}

ManagedException::~ManagedException()
{
    HandleFree(m_Handle);
}

Object* ManagedException::Get() const
{
    return HandleGetTarget(m_Handle);
}

Object* ExceptionNew(const ClassDef* klass, const char* message)
{
    ExceptionObject* exception = static_cast<ExceptionObject*>(ObjectNew(klass));
    if (const MethodDef* constructor = ClassFindMethod(klass, ".ctor", 0, 1 | 8))
    {
        Object* thrown = nullptr;
        Invoke(constructor, exception, nullptr, &thrown);
    }
    exception->message = StringNew(message != nullptr ? message : "");
    exception->stackTrace = StringNew(CurrentStackTrace().c_str());
    return exception;
}

Object* ExceptionNewFromName(const ImageDef* image, const char* nameSpace, const char* name, const char* message)
{
    const ClassDef* klass = ClassFromName(image, nameSpace, name);
    if (klass == nullptr || !ClassIsSubclassOf(klass, &kExceptionClass))
        klass = &kExceptionClass;
    return ExceptionNew(klass, message);
}

void Raise(Object* exception)
{
    throw ManagedException(exception);
}

void RaiseByName(const char* nameSpace, const char* name, const char* message)
{
    Raise(ExceptionNewFromName(&kCorlibImage, nameSpace, name, message));
}

std::string ExceptionGetMessage(Object* exception)
{
    if (exception == nullptr || !ClassIsSubclassOf(exception->klass, &kExceptionClass))
        return std::string();
    return StringToUtf8(static_cast<ExceptionObject*>(exception)->message);
}

std::string ExceptionGetStackTrace(Object* exception)
{
    if (exception == nullptr || !ClassIsSubclassOf(exception->klass, &kExceptionClass))
        return std::string();
    return StringToUtf8(static_cast<ExceptionObject*>(exception)->stackTrace);
}

std::string CurrentStackTrace()
{
    const ThreadData& data = t_Thread;
    std::string text;
    for (int i = std::min(data.depth, kMaxFrames) - 1; i >= 0; --i)
        text += MethodFrameText(data.frames[i], data.files[i], data.lines[i]);
    return text;
}

std::vector<StackFrameInfo> CurrentStackFrames(int skip)
{
    const ThreadData& data = t_Thread;
    std::vector<StackFrameInfo> frames;
    for (int i = std::min(data.depth, kMaxFrames) - 1 - std::max(skip, 0); i >= 0; --i)
        frames.push_back(StackFrameInfo{data.frames[i], data.files[i], data.lines[i]});
    return frames;
}

void SetFramePosition(const char* file, int32_t line)
{
    ThreadData& data = t_Thread;
    if (data.depth > 0 && data.depth <= kMaxFrames)
    {
        data.files[data.depth - 1] = file;
        data.lines[data.depth - 1] = file != nullptr ? line : 0;
    }
}

FrameScope::FrameScope(const MethodDef* method)
{
    ThreadData& data = t_Thread;
    if (data.depth < kMaxFrames)
    {
        data.frames[data.depth] = method;
        data.files[data.depth] = nullptr;
        data.lines[data.depth] = 0;
    }
    ++data.depth;
}

FrameScope::~FrameScope()
{
    --t_Thread.depth;
}

// ---- Reachability walk ----

struct Walk
{
    const ClassDef* filter;
    size_t batchSize;
    WalkCallback callback;
    void* userData;
    std::unordered_set<Object*> visited;
    std::vector<Object*> pending;
    std::vector<Object*> batch;
    // Collection stays disabled while the walk holds objects in its lists.
    bool holdsCollector = true;
};

namespace
{
// Ends the walk's hold on the collector and drops what it held; a walk that
// ended early reports nothing more.
void Release(Walk& walk)
{
    if (!walk.holdsCollector)
        return;
    walk.holdsCollector = false;
    walk.visited = {};
    walk.pending = {};
    walk.batch = {};
    COLLECTOR_CALL(GC_enable());
}

// Runs a step of the walk; a step that throws (its callback, or memory for
// the lists) ends the walk's hold first, so collection comes back however
// the caller leaves.
template<class Step>
void RunWalkStep(Walk& walk, Step&& step)
{
    if (!walk.holdsCollector)
        return;
    try
    {
        step();
    }
    catch (...)
    {
        Release(walk);
        throw;
    }
}

void Flush(Walk& walk)
{
    if (!walk.batch.empty() && walk.callback != nullptr)
        walk.callback(walk.batch.data(), walk.batch.size(), walk.userData);
    walk.batch.clear();
}

// Pushes the references held by the fields of klass laid out at base (an
// object, or a value inside one: then offsets count from base + header).
void PushFieldReferences(Walk& walk, const ClassDef* klass, const char* base, bool isValue, int depth)
{
    const ptrdiff_t adjust = isValue ? -static_cast<ptrdiff_t>(sizeof(Object)) : 0;
    for (const ClassDef* c = klass->genericDefinition != nullptr ? klass->genericDefinition : klass; c != nullptr;
         c = c->parent)
        for (int i = 0; i < c->fieldCount; ++i)
        {
            const FieldDef& field = c->fields[i];
            if (field.flags & kFieldAttrStatic)
                continue;
            const char* at = base + field.offset + adjust;
            if (IsReferenceType(field.type))
                walk.pending.push_back(*reinterpret_cast<Object* const*>(at));
            else if (field.type.mods == 0 && depth < 32 && ValueTypeHasReferences(field.type.klass))
                PushFieldReferences(walk, field.type.klass, at, true, depth + 1);
        }
}

void PushReferences(Walk& walk, Object* object)
{
    const ClassDef* klass = object->klass;
    if (klass == &kStringClass || klass == &kSystemTypeClass)
        return;
    if (klass->elementType == kTypeSzArray)
    {
        Array* array = static_cast<Array*>(object);
        const ClassDef* element = klass->elementClass;
        if (!IsValueTypeClass(element))
        {
            Object** items = reinterpret_cast<Object**>(ArrayData(array));
            walk.pending.insert(walk.pending.end(), items, items + array->length);
        }
        else if (ValueTypeHasReferences(element))
        {
            const size_t size = ClassGetStorageSize(element);
            for (uint32_t i = 0; i < array->length; ++i)
                PushFieldReferences(walk, element, ArrayData(array) + i * size, true, 0);
        }
        return;
    }
    if (State(klass)->hasReferenceFields)
        PushFieldReferences(walk, klass, reinterpret_cast<const char*>(object), false, 0);
}

void Drain(Walk& walk)
{
    while (!walk.pending.empty())
    {
        Object* object = walk.pending.back();
        walk.pending.pop_back();
        if (object == nullptr || !walk.visited.insert(object).second)
            continue;
        if (walk.filter == nullptr || ClassIsSubclassOf(object->klass, walk.filter))
        {
            walk.batch.push_back(object);
            if (walk.batch.size() >= walk.batchSize)
                Flush(walk);
        }
        PushReferences(walk, object);
    }
}

// From the static fields of every class whose statics exist.
void WalkStatics(Walk& walk)
{
    std::vector<const ClassDef*> classes;
    {
        Runtime& runtime = GetRuntime();
        orvex::platform::CollectorSafeLock<std::recursive_mutex> lock(runtime.tables);
        classes = runtime.usedClasses;
    }
    for (const ClassDef* klass : classes)
    {
        ClassState* state = klass->state.load(std::memory_order_acquire);
        if (state == nullptr || state->statics == nullptr)
            continue;
        const char* statics = static_cast<const char*>(state->statics);
        for (int i = 0; i < klass->fieldCount; ++i)
        {
            const FieldDef& field = klass->fields[i];
            if (!(field.flags & kFieldAttrStatic))
                continue;
            if (IsReferenceType(field.type))
                walk.pending.push_back(*reinterpret_cast<Object* const*>(statics + field.offset));
            else if (field.type.mods == 0 && ValueTypeHasReferences(field.type.klass))
                PushFieldReferences(walk, field.type.klass, statics + field.offset, true, 0);
        }
        Drain(walk);
    }
    Flush(walk);
}
}

Walk* WalkBegin(const ClassDef* filter, size_t batchSize, WalkCallback callback, void* userData)
{
    // The walk's lists are in memory the collector does not scan: no
    // collection until it ends.
    COLLECTOR_CALL(GC_disable());
    try
    {
        return new Walk{filter, batchSize != 0 ? batchSize : 1, callback, userData, {}, {}, {}};
    }
    catch (...)
    {
        COLLECTOR_CALL(GC_enable());
        throw;
    }
}

void WalkFromStatics(Walk* walk)
{
    if (walk == nullptr)
        return;
    RunWalkStep(*walk, [walk] { WalkStatics(*walk); });
}

void WalkFromRoot(Walk* walk, Object* root)
{
    if (walk == nullptr)
        return;
    RunWalkStep(*walk, [walk, root] {
        walk->pending.push_back(root);
        Drain(*walk);
        Flush(*walk);
    });
}

void WalkEnd(Walk* walk)
{
    if (walk == nullptr)
        return;
    // The walk goes whatever its last batch's callback does.
    std::unique_ptr<Walk> owned(walk);
    RunWalkStep(*walk, [walk] { Flush(*walk); });
    Release(*walk);
}
}

#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The managed runtime: classes from registered images, objects, strings and
// arrays on the conservative collector (libgc), handles, invocation,
// exceptions, threads and the reachability walk. Every operation except
// image and internal-call registration needs Initialize first. Any attached
// thread may call; the runtime's tables are guarded inside it.
//
// Lock order, outermost first: class constructors, then the runtime's tables
// (images, class states, type objects), then the handle table, then libgc's
// own allocation lock. No managed code runs while a table lock is held, and
// finalisers run with none held.
namespace mrt
{
struct Domain;
struct Thread;

// ---- Start-up and shutdown ----

// Makes an image findable by name. The core library "mscorlib.dll" is built
// in. Registering a name again replaces the image. Before or after Initialize.
void RegisterImage(const ImageDef* image);
// Initialises the collector on the calling thread, which becomes the thread
// that the collector knows first; every program calls it (or Initialize) on its
// main thread before other threads register. Later calls do nothing.
void InitializeCollector();
// Initialises the collector (on the calling thread, which becomes the main
// thread and is attached), takes the character classification from the
// environment (only LC_CTYPE: numbers keep the "C" form), registers the core
// library's internal calls and creates the root domain.
Domain* Initialize(const char* rootDomainName);
bool IsInitialized();
void SetDirectories(const char* configFolder, const char* dataFolder);
const char* GetConfigFolder();
const char* GetDataFolder();
// The managed command line; the runtime keeps copies.
void SetCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& GetCommandLine();
// Frees the handles and the runtime's state; pending finalisers are dropped,
// none runs. The images and internal calls stay registered.
void Shutdown();

// ---- Internal calls ----

// Replaces the function of a key already present; a null function takes the
// key out. Before or after Initialize. Every entry bound by BindInternalCall
// is emptied, so that its next call resolves again.
void AddInternalCall(const char* key, const void* function);
// The function of signature: an exact entry, else the entry of the part
// before the first "(", else null.
const void* ResolveInternalCall(const char* signature);
// The function registered under exactly this key, or null.
const void* GetInternalCall(const char* key);
size_t GetInternalCallCount();
// Every key with its function, in key order.
std::vector<std::pair<std::string, const void*>> GetInternalCalls();
// Resolves signature and, when it names a function, stores it in *entry (a
// call site's cache) and remembers the entry: a later registration and
// Shutdown empty every remembered entry. Answers the function, or null.
const void* BindInternalCall(const char* signature, std::atomic<const void*>* entry);

// ---- Images and classes ----

const ImageDef* OpenImage(const char* name);
// The registered images in the order of their first registration.
std::vector<const ImageDef*> GetImages();
// Makes an image unfindable (its classes stay valid for objects of them).
void UnregisterImage(const ImageDef* image);
const ImageDef* GetCorlib();
Domain* GetRootDomain();
// Top-level classes only; exact, case-sensitive names; null when absent.
const ClassDef* ClassFromName(const ImageDef* image, const char* nameSpace, const char* name);
// Candidate is the class, a base, an implemented interface, or System.Object.
bool ClassIsSubclassOf(const ClassDef* klass, const ClassDef* candidate);
bool ClassIsValueType(const ClassDef* klass);
bool ClassIsEnum(const ClassDef* klass);
// Exactly that attribute class among those declared on the class itself.
bool ClassHasAttribute(const ClassDef* klass, const ClassDef* attribute);
// GetCustomAttributes(attributeClass, false): new objects of the attributes
// declared on the class itself (not inherited), the argument-less ones first
// (their parameterless constructor run), then those declared with arguments,
// each in declaration order; only those whose class derives from
// attributeClass when it is given. An attribute's constructor exception goes
// to the caller; a null class raises ArgumentNullException.
Array* ClassGetCustomAttributes(const ClassDef* klass, const ClassDef* attributeClass);
// System.Reflection.BindingFlags, the members Type.GetMethods selects by.
enum BindingFlags : uint32_t
{
    kBindingDeclaredOnly = 0x2,
    kBindingInstance = 0x4,
    kBindingStatic = 0x8,
    kBindingPublic = 0x10,
    kBindingNonPublic = 0x20,
};
// Type.GetMethods(flags): the methods of the class (and of its bases unless
// kBindingDeclaredOnly; a base's private ones and a base's virtual method
// the class overrides never) that are instance or
// static and public or not as the flags ask (a method must match one of
// each pair; neither of a pair selects nothing), constructors left out, the
// class's own first in declaration order, then each base's.
std::vector<const MethodDef*> ClassGetMethods(const ClassDef* klass, uint32_t flags);
// MethodInfo.GetCustomAttributes(attributeClass, inherit): new objects of
// the attributes applied to the method (their parameterless constructors
// run), only those deriving from attributeClass when it is given; with
// inherit, also those of the virtual method it overrides in each base (same
// name and parameter count), nearest first. A null method raises
// ArgumentNullException.
Array* MethodGetCustomAttributes(const MethodDef* method, const ClassDef* attributeClass, bool inherit);
// Bytes a value takes as an array element (see ScriptingClassGetStorageSize).
uint32_t ClassGetStorageSize(const ClassDef* klass);
const FieldDef* ClassGetField(const ClassDef* klass, const char* name);
// The declaring class of a field of a class in use; null when unknown.
const ClassDef* FieldGetParent(const FieldDef* field);
// The class's own type (no modifiers), one per class.
const TypeRef* ClassGetType(const ClassDef* klass);
// Search flags: 1 instance only, 2 static only, 4 no parameters only, 8 not
// in the bases; parameterCount -1 takes any.
const MethodDef* ClassFindMethod(const ClassDef* klass, const char* name, int parameterCount, int flags);
const ClassDef* MethodGetClass(const MethodDef* method);
// The class of T[]; made once per element class.
const ClassDef* ArrayClassOf(const ClassDef* elementClass);
// The instance of a generic definition with one argument (List`1 of T); made
// once per pair. It shares the definition's fields and methods.
const ClassDef* GenericInstanceOf(const ClassDef* definition, const ClassDef* argument);
// The System.Type object of a class (and modifiers), one per type.
Object* TypeObjectOf(const ClassDef* klass, uint8_t mods = 0);
// The class of a System.Type object; null for null or another object.
const ClassDef* ClassFromTypeObject(Object* type);
// "System.Int32", "OrvexEngine.Vector3&", "OrvexEngine.Camera[]".
std::string TypeGetName(const TypeRef& type);
// Type.FullName: nested classes joined by "+" ("Ns.Outer+Inner").
std::string TypeGetFullName(const TypeRef& type);
// An image's assembly name: its name without ".dll" or ".exe".
std::string ImageGetAssemblyName(const ImageDef* image);
// Type.AssemblyQualifiedName: the full name, the assembly, and the version,
// culture and key fields (every image is version 0.0.0.0, neutral, unsigned):
// "Ns.Name, Game, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null".
std::string TypeGetAssemblyQualifiedName(const TypeRef& type);
ElementType TypeGetKind(const TypeRef& type);
// Runs the class constructor once (thread-safe; a thread re-entering its own
// class constructor goes on, as the managed rules say). When it raised, this
// and every later use of the class raise the same TypeInitializationException.
void EnsureClassConstructed(const ClassDef* klass);
// The class's static storage (scanned by the collector), constructor run.
void* ClassGetStatics(const ClassDef* klass);

// ---- Objects, strings and arrays ----

// A zeroed object of the class (constructor not run). Raises
// OutOfMemoryException when memory is exhausted.
Object* ObjectNew(const ClassDef* klass);
// Boxes the value (the class's instance size less the header).
Object* Box(const ClassDef* klass, const void* value);
inline void* Unbox(Object* boxed) { return reinterpret_cast<char*>(boxed) + sizeof(Object); }
// The method to call on the object: the override of a virtual method (through
// the interface when the method belongs to one), else the method itself.
const MethodDef* ObjectGetVirtualMethod(Object* object, const MethodDef* method);
Object* ObjectClone(Object* object);

// UTF-8 in; null for null text and for malformed UTF-8 (a sequence the
// text's end cuts off is dropped).
String* StringNew(const char* utf8);
String* StringNewLength(const char* utf8, size_t length);
String* StringNewUtf16(const char16_t* units, size_t count);
// Text of bytes below 0x80 alone (the caller checked), one unit each.
String* StringNewAscii(const char* text, size_t count);
// A string of count units for the caller to fill (the terminator is set).
String* StringAllocate(size_t count);
// UTF-8 out; an illegal sequence (an unpaired surrogate) gives empty text.
std::string StringToUtf8(String* string);

// Raises OverflowException "Arithmetic operation resulted in an overflow."
// for a negative length or one whose bytes overflow.
Array* ArrayNew(const ClassDef* elementClass, int64_t length);
inline uint32_t ArrayLength(const Array* array) { return array->length; }
inline char* ArrayData(Array* array) { return reinterpret_cast<char*>(array) + sizeof(Array); }
uint32_t ArrayClassElementSize(const ClassDef* arrayClass);

// ---- Handles ----

// 0 is never a handle. Strong handles (pinned: the collector never moves
// objects) keep their object; weak ones read null once it was collected.
uint32_t HandleNew(Object* object);
uint32_t HandleNewWeak(Object* object);
Object* HandleGetTarget(uint32_t handle);
// Freeing a handle not in use does nothing.
void HandleFree(uint32_t handle);
size_t GetHandleCount();

// ---- Collection and finalisers ----

// A full collection; the finalisers it makes pending wait for RunPendingFinalizers.
void Collect();
// Runs the finalisers that are pending, on the calling thread (the engine's
// main thread); answers how many ran.
size_t RunPendingFinalizers();
// Stress mode: a forced full collection every Nth allocation through
// ObjectNew, ArrayNew and the string constructors (0: off). Read from
// ORVEX_GC_STRESS when the collector comes up.
void SetCollectEveryNthAllocation(uint32_t n);
size_t GetHeapSize();

// ---- Threads ----

// The calling thread's runtime thread, attaching (and registering it with the
// collector) when it is not attached yet.
Thread* ThreadAttach();
// Null when the calling thread is not attached.
Thread* ThreadCurrent();
void ThreadDetach(Thread* thread);
size_t GetAttachedThreadCount();
// Registration of a thread with the collector without attaching it to the
// runtime: engine threads, from their start to their end. Nothing before
// the collector is initialised.
void RegisterCollectorThread();
void UnregisterCollectorThread();

// ---- Invocation and exceptions ----

// Calls the method; a managed exception raised by it lands in *exception
// (null otherwise) and the result is then null. A value result comes back boxed.
// A native exception thrown below the call becomes a managed one in the
// method's frame: std::bad_alloc System.OutOfMemoryException "Out of memory",
// any other System.ExecutionEngineException with its text. Without an out
// slot the managed exception is thrown on (ManagedException).
Object* Invoke(const MethodDef* method, Object* target, void** arguments, Object** exception);

// A managed exception in flight through native frames: a C++ exception that
// holds its object by a strong handle (thrown C++ exceptions live in memory
// the collector does not scan).
class ManagedException
{
public:
    explicit ManagedException(Object* exception);
    ManagedException(const ManagedException& other);
    ManagedException& operator=(const ManagedException& other);
    ~ManagedException();
    Object* Get() const;

private:
    uint32_t m_Handle;
};

// A new exception object of the class with its message (constructor run,
// stack trace recorded from the thread's managed frames).
Object* ExceptionNew(const ClassDef* klass, const char* message);
Object* ExceptionNewFromName(const ImageDef* image, const char* nameSpace, const char* name, const char* message);
[[noreturn]] void Raise(Object* exception);
[[noreturn]] void RaiseByName(const char* nameSpace, const char* name, const char* message);
// System.Exception's message and recorded stack trace, as UTF-8.
std::string ExceptionGetMessage(Object* exception);
std::string ExceptionGetStackTrace(Object* exception);
// The calling thread's managed frames, innermost first, one line each:
// "  at Ns.Class.Method (Type,Type) [0x00000] in <filename unknown>:0".
std::string CurrentStackTrace();

// A managed frame for stack traces; invokers push one around each call.
class FrameScope
{
public:
    explicit FrameScope(const MethodDef* method);
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
};

// ---- Locks on type objects ----

// Monitor.Enter and Monitor.Exit on a System.Type object (lock (typeof(T))):
// a recursive lock per type, which a thread the collector may stop waits for
// without blocking its stop signal. Kit singletons guard their first
// creation with it. A null object raises ArgumentNullException; an object
// that is not a type object NotSupportedException (no managed code locks
// any other). Exit by a thread that does not hold the lock raises
// SynchronizationLockException.
void MonitorEnter(Object* type);
void MonitorExit(Object* type);

// lock (typeof(klass)) { ... } as a scope.
class TypeLock
{
public:
    explicit TypeLock(const ClassDef* klass) : m_Type(TypeObjectOf(klass)) { MonitorEnter(m_Type); }
    ~TypeLock() { MonitorExit(m_Type); }
    TypeLock(const TypeLock&) = delete;
    TypeLock& operator=(const TypeLock&) = delete;

private:
    Object* m_Type;
};

// ---- Native libraries (platform invoke) ----

// Where a library named by a managed declaration is looked for: each folder
// in turn, as "lib<name>.so", then "<name>.so", then "<name>". With no folder
// set, the system loader's own search for "lib<name>.so". Replaces the
// folders set before; libraries already loaded stay loaded.
void SetNativeLibrarySearchPath(const std::vector<std::string>& folders);
// The address of the function in the library, loading the library on its
// first look-up (kept loaded). A library that cannot be loaded raises
// System.DllNotFoundException naming it; a function it lacks raises
// System.NotSupportedException "Unable to find method for p/invoke:
// '<function>'". Neither failure is remembered: the next look-up tries again.
const void* ResolveNativeFunction(const char* library, const char* function);

// ---- Reachability walk ----

// Reports the reachable objects whose class derives from filter (null: all),
// in batches of at most batchSize, each object once per walk. Iterative,
// with a visited set: graphs of any depth or with cycles are fine. Collection
// waits while a walk lasts; a step whose callback throws ends that wait and
// the walk (later steps report nothing; WalkEnd still frees it).
struct Walk;
typedef void (*WalkCallback)(Object** objects, size_t count, void* userData);
Walk* WalkBegin(const ClassDef* filter, size_t batchSize, WalkCallback callback, void* userData);
// From the static fields of every class whose statics exist.
void WalkFromStatics(Walk* walk);
void WalkFromRoot(Walk* walk, Object* root);
void WalkEnd(Walk* walk);
}

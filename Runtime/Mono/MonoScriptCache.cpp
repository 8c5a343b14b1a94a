/*
 * Builds, shares and counts the per-class caches that tell which managed method answers each
 * engine callback. AcquireScriptCache hashes the class's full name to a key, asks the manager's
 * registry for a cache of that class, and otherwise builds one and offers it to the registry. A
 * build classifies the class, indexes its instance methods by name, then fills the fixed entries
 * and the engine message entries, logging and leaving empty those whose signature does not fit.
 * Holders give their reference back through ReleaseScriptCache, which also takes the cache out of
 * the registry when the last holder leaves.
 */
#include "Runtime/Mono/MonoScriptCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace
{
constexpr uint32_t kKeySeed = 0xd00dd00d;
constexpr const char* kErrorFile = "Runtime/Mono/MonoScriptCache";

// Null until a function is set. Atomic because caches may be freed on a different thread from the
// one that sets it.
std::atomic<ScriptSerializationDataRelease> g_SerializationDataRelease{nullptr};

// How a fixed entry is checked.
enum EntryRule
{
    kNoParameters,        // errors A and B
    kNoParametersStart,   // a coroutine leaves it empty, no message
    kMayBeCoroutine,      // no parameters; a coroutine is taken
    kRenderImage,         // (RenderTexture, RenderTexture)
    kSerializeNetView,    // (BitStream) or (BitStream, NetworkMessageInfo)
    kNetworkInstantiate,  // (NetworkMessageInfo)
    kAudioFilterRead,     // (float[], Int32)
    kStateInfo,           // state lookup; (Animator, AnimatorStateInfo, Int32)
    kStateMachine,        // state lookup; (Animator, Int32)
};

struct FixedEntry
{
    const char* name;
    EntryRule rule;
};

// An entry's position is its index in the cache's methods, so reordering the table changes what
// each slot means to its readers. "Start" and "Main" appear twice on purpose: the earlier slot
// takes only a plain method, the later one also takes a coroutine.
const FixedEntry kFixedEntries[kScriptMethodFixedCount] = {
    {"Update", kNoParameters},
    {"LateUpdate", kNoParameters},
    {"FixedUpdate", kNoParameters},
    {"Awake", kNoParameters},
    {"Start", kNoParametersStart},
    {"Main", kNoParametersStart},
    {"OnRenderObject", kNoParameters},
    {"OnEnable", kNoParameters},
    {"OnDisable", kNoParameters},
    {"OnDisableINTERNAL", kNoParameters},
    {"Start", kMayBeCoroutine},
    {"Main", kMayBeCoroutine},
    {"OnRenderImage", kRenderImage},
    {"OnDrawGizmos", kNoParameters},
    {"OnGUI", kNoParameters},
    {"OnValidate", kNoParameters},
    {"OnSerializeNetworkView", kSerializeNetView},
    {"OnNetworkInstantiate", kNetworkInstantiate},
    {"OnDestroy", kNoParameters},
    {"OnAudioFilterRead", kAudioFilterRead},
    {"OnDidApplyAnimationProperties", kNoParameters},
    {"OnStateEnter", kStateInfo},
    {"OnStateExit", kStateInfo},
    {"OnStateUpdate", kStateInfo},
    {"OnStateMove", kStateInfo},
    {"OnStateIK", kStateInfo},
    {"OnStateMachineEnter", kStateMachine},
    {"OnStateMachineExit", kStateMachine},
};

// The class's instance methods by name: the most derived class's first
// declared one wins.
class MethodNameMap
{
public:
    // Walks from klass up to last and includes last's own methods; if last is null or not a base
    // of klass, the walk runs to the root. Static methods are left out, so a static Update is
    // never picked as a callback.
    MethodNameMap(ScriptingClassPtr klass, ScriptingClassPtr last)
    {
        std::vector<ScriptingMethodPtr> declared;
        for (ScriptingClassPtr k = klass; k != nullptr; k = ScriptingClassGetParent(k))
        {
            declared.clear();
            ScriptingClassCollectMethods(k, declared);
            for (ScriptingMethodPtr method : declared)
                if (ScriptingMethodIsInstance(method))
                    m_Entries.push_back(method);
            if (k == last)
                break;
        }
        // Stable: of equal names the earliest in walk order stays first.
        std::stable_sort(m_Entries.begin(), m_Entries.end(), [](ScriptingMethodPtr a, ScriptingMethodPtr b) {
            return std::strcmp(ScriptingMethodGetName(a), ScriptingMethodGetName(b)) < 0;
        });
    }

    ScriptingMethodPtr Find(const char* name) const
    {
        // Finds the first of a run of equal names, which is the most derived one. The comparison
        // must order names exactly as the sort does. Overloads are not weighed: where a class
        // declares Update(int) before Update(), the former is returned and judged by its entry's
        // rule.
        const auto found = std::lower_bound(m_Entries.begin(), m_Entries.end(), name,
                                            [](ScriptingMethodPtr method, const char* key) {
                                                return std::strcmp(ScriptingMethodGetName(method), key) < 0;
                                            });
        return found != m_Entries.end() && std::strcmp(ScriptingMethodGetName(*found), name) == 0 ? *found
                                                                                                 : nullptr;
    }

private:
    std::vector<ScriptingMethodPtr> m_Entries;
};

// The builder's context: the names and instance IDs errors report.
struct Builder
{
    MonoScriptCache& cache;
    const WellKnownScriptingClasses& known;
    const char* className;
    int contextInstanceID;
    int managerInstanceID;

    // The line argument is a fixed number that goes to the log as given; it does not follow
    // positions in this source.
    void Report(const std::string& text, int line) const
    {
        LogMessage(text.c_str(), 0, kErrorFile, line, kLogModeScriptingError, contextInstanceID, managerInstanceID);
    }

    // Tests the count first, then each parameter in order, and stops at the first that does not
    // fit, so a method gets at most one error from here. The error lists the whole expected
    // signature, not just the failing parameter.
    bool CheckParameters(ScriptingMethodPtr method, const char* name, std::initializer_list<ScriptingClassPtr> expected)
        const
    {
        const int count = static_cast<int>(expected.size());
        if (ScriptingMethodGetParamCount(method) != count)
        {
            const std::string head = "Script error (" + std::string(className) + "): " + name + ".\n";
            Report(head + "The function must have exactly " + std::to_string(count) + " parameters.\n" +
                       "The function will be ignored.",
                   85);
            return false;
        }
        int k = 0;
        for (ScriptingClassPtr wanted : expected)
        {
            // The test runs from the value passed to the declared type, so a parameter may be
            // declared as a base of what the engine sends, but not as something more derived. An
            // expected class that was not resolved (null) can only be received as System.Object.
            ScriptingClassPtr declared = ScriptingTypeGetClass(ScriptingMethodGetParamType(method, k++));
            const bool fits = declared != nullptr &&
                              (declared == known.systemObject || declared == &mrt::kObjectClass ||
                               (wanted != nullptr && ScriptingClassIsSubclassOf(wanted, declared)));
            if (fits)
                continue;
            std::string text = "Script error(" + std::string(className) + "): " + name + ".\n" +
                               "The function parameters have to be of type: ";
            bool first = true;
            for (ScriptingClassPtr type : expected)
            {
                if (!first)
                    text += " and ";
                text += ScriptingClassGetName(type);
                first = false;
            }
            text += ".\n";
            text += "The function will be ignored.";
            Report(text, 114);
            return false;
        }
        return true;
    }

    bool IsCoroutine(ScriptingMethodPtr method) const
    {
        // Compares the class by identity, so only a method declared to return IEnumerator itself
        // counts as a coroutine. One declared to return some type that implements it is treated as
        // a plain method.
        ScriptingTypePtr result = ScriptingMethodGetReturnType(method);
        ScriptingClassPtr iEnumerator = known.iEnumerator != nullptr ? known.iEnumerator : &mrt::kIEnumeratorClass;
        return result != nullptr && result->mods == 0 && result->klass == iEnumerator;
    }

    // The state lookup: declared in the class or a base, stopping before
    // StateMachineBehaviour so that its own empty methods are never taken.
    ScriptingMethodPtr FindStateMethod(const char* name) const
    {
        for (ScriptingClassPtr k = cache.klass; k != nullptr && k != known.stateMachineBehaviour;
             k = ScriptingClassGetParent(k))
            if (ScriptingMethodPtr method = ScriptingClassFindMethod(k, name, -1, 8))
                return method;
        return nullptr;
    }

    // Expects the method found by name, not null. Rules with a signature of their own return
    // inside the switch; the three parameterless rules leave it and share the checks below. A null
    // result leaves the slot empty.
    ScriptingMethodPtr FixedEntryMethod(const FixedEntry& entry, ScriptingMethodPtr method) const
    {
        switch (entry.rule)
        {
        case kRenderImage:
            return CheckParameters(method, entry.name, {known.renderTexture, known.renderTexture}) ? method : nullptr;
        case kSerializeNetView:
            // The parameter count chooses the form to check against. Every count but 1 is held to
            // the two-parameter form, so a method with three parameters is told that it needs
            // exactly 2.
            if (ScriptingMethodGetParamCount(method) == 1)
                return CheckParameters(method, entry.name, {known.bitStream}) ? method : nullptr;
            return CheckParameters(method, entry.name, {known.bitStream, known.networkMessageInfo}) ? method : nullptr;
        case kNetworkInstantiate:
            return CheckParameters(method, entry.name, {known.networkMessageInfo}) ? method : nullptr;
        case kAudioFilterRead:
            return CheckParameters(method, entry.name, {known.floatSingleArray, Int32Class()}) ? method : nullptr;
        case kStateInfo:
        case kStateMachine:
        {
            // The method found by name may be StateMachineBehaviour's own, so it is replaced by
            // the result of this look-up. Finding nothing is the normal case of a state behaviour
            // that does not override the callback, hence no message.
            ScriptingMethodPtr state = FindStateMethod(entry.name);
            if (state == nullptr)
                return nullptr;
            if (entry.rule == kStateInfo)
                return CheckParameters(state, entry.name, {known.animator, known.animatorStateInfo, Int32Class()})
                           ? state
                           : nullptr;
            return CheckParameters(state, entry.name, {known.animator, Int32Class()}) ? state : nullptr;
        }
        case kNoParameters:
        case kNoParametersStart:
        case kMayBeCoroutine:
            break;
        }
        if (ScriptingMethodGetParamCount(method) != 0)
        {
            Report("Script error (" + std::string(className) + "): " + entry.name + "() can not take parameters.", 391);
            return nullptr;
        }
        // From here only the return type matters. IEnumerator Start() leaves the
        // kNoParametersStart slot empty and fills the kMayBeCoroutine one; void Start() fills
        // both; IEnumerator Update() is reported and ignored.
        if (!IsCoroutine(method))
            return method;
        if (entry.rule == kMayBeCoroutine)
            return method;
        if (entry.rule == kNoParametersStart)
            return nullptr;
        Report("Script error (" + std::string(className) + "): " + entry.name + "() can not be a coroutine.", 401);
        return nullptr;
    }

    ScriptingClassPtr Int32Class() const { return known.int32 != nullptr ? known.int32 : &mrt::kInt32Class; }

    // Tries each way a declared type can match, from the message's named script type to the
    // primitive kinds. The null checks beside the well-known classes matter: without them an
    // unresolved class would equal an unresolved parameter type.
    bool MessageParameterFits(const MessageIdentifier& message, ScriptingClassPtr declared) const
    {
        const int kind = message.m_ParameterKind;
        if (message.m_ScriptParameterTypeName != nullptr)
        {
            // The look-up is silent because a miss is no error here; the tests that follow may
            // still accept the parameter.
            const MonoManager* manager = GetMonoManager();
            ScriptingClassPtr named =
                manager != nullptr ? manager->GetEngineClass(message.m_ScriptParameterTypeName, 1) : nullptr;
            if (named != nullptr && named == declared)
                return true;
        }
        if (declared == known.systemObject || declared == &mrt::kObjectClass)
            return true;
        if ((kind == MessageIdentifier::kParameterCollision2D && declared == known.collision2D && declared != nullptr) ||
            (kind == MessageIdentifier::kParameterCollision && declared == known.collision && declared != nullptr))
            return true;
        if (kind >= 0 && kind < kClassIDSpace)
        {
            // Kinds within the class ID range are engine classes. A message that carries a derived
            // engine class fits a parameter declared as one of its bases, while a parameter
            // declared as a more derived class is refused.
            const int standsFor = EngineClassIDOfScriptClass(declared);
            if (standsFor >= 0 && IsDerivedFrom(kind, standsFor))
                return true;
        }
        if (kind == MessageIdentifier::kParameterScriptObject)
            return true;
        return (declared == known.systemBoolean && kind == MessageIdentifier::kParameterBool) ||
               (declared == Int32Class() && kind == MessageIdentifier::kParameterInt) ||
               (declared == known.floatSingle && declared != nullptr && kind == MessageIdentifier::kParameterFloat);
    }

    static std::string ExpectedTypeName(const MessageIdentifier& message)
    {
        const int kind = message.m_ParameterKind;
        if (kind == MessageIdentifier::kParameterCollision2D)
            return "Collision2D";
        if (kind == MessageIdentifier::kParameterCollision)
            return "Collision";
        if (kind >= 0 && kind < kClassIDSpace)
            return ClassIDToString(kind);
        return message.m_ScriptParameterTypeName != nullptr ? message.m_ScriptParameterTypeName : "";
    }

    // Unlike the fixed entries, this does not look at the return type, so a message method may be
    // a coroutine. The count is judged before the type, and a rejected method is logged once and
    // leaves the slot empty.
    ScriptingMethodPtr MessageEntryMethod(const MessageIdentifier& message, ScriptingMethodPtr method) const
    {
        const std::string head = "Script error: " + std::string(message.m_Name) + "\n";
        const int count = ScriptingMethodGetParamCount(method);
        if (count >= 2)
        {
            Report(head + "The message must have 0 or 1 parameters.\n" + "The message will be ignored.", 164);
            return nullptr;
        }
        // A script may leave out the argument even when the message carries one.
        if (count == 0)
            return method;
        if (message.m_ParameterKind == MessageIdentifier::kNoParameter)
        {
            Report(head + "The message may not have any parameters.\n" + "The message will be ignored.", 177);
            return nullptr;
        }
        if (MessageParameterFits(message, ScriptingTypeGetClass(ScriptingMethodGetParamType(method, 0))))
            return method;
        Report(head + "This message parameter has to be of type: " + ExpectedTypeName(message) + "\n" +
                   "The message will be ignored.",
               247);
        return nullptr;
    }
};

// The order of the tests decides which kind is given: an abstract generic class is reported as
// abstract, and an abstract class derived from MonoBehaviour is not a usable behaviour. Without
// the well-known record, a concrete class that is not generic comes out as not derived.
int32_t KindOfClass(ScriptingClassPtr klass, const WellKnownScriptingClasses* known)
{
    if (klass == nullptr)
        return kScriptKindMissing;
    if (ScriptingClassIsAbstract(klass))
        return kScriptKindAbstract;
    if (ScriptingClassIsGeneric(klass))
        return kScriptKindGeneric;
    if (known != nullptr && known->monoBehaviour != nullptr && ScriptingClassIsSubclassOf(klass, known->monoBehaviour))
        return kScriptKindBehaviour;
    if (known != nullptr && known->scriptableObject != nullptr &&
        ScriptingClassIsSubclassOf(klass, known->scriptableObject))
        return kScriptKindScriptableObject;
    return kScriptKindNotDerived;
}

// Returns a cache with its first reference already counted and not yet known to the registry. The
// context object only supplies the instance ID that script errors are logged with.
MonoScriptCache* BuildScriptCache(ScriptingClassPtr klass, int32_t key, Object* contextObject)
{
    MonoScriptCache* cache = new MonoScriptCache();
    cache->klass = klass;
    cache->key = key;
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    cache->scriptType = KindOfClass(klass, known);
    // Other kinds keep an empty methods array, so readers must check the kind or the size before
    // indexing. This return also guards the use of known below: with a null record, neither of the
    // two usable kinds can result.
    if (cache->scriptType != kScriptKindBehaviour && cache->scriptType != kScriptKindScriptableObject)
        return cache;

    const int messageCount = HasEngineMessageTable() ? GetMessageHandler().GetMessageCount() : 0;
    // The fixed entries come first and the engine messages follow: message j has index
    // kScriptMethodFixedCount + j. Without a message table the array holds just the fixed part.
    cache->methods.resize_initialized(kScriptMethodFixedCount + static_cast<size_t>(messageCount));
    const MonoManager* manager = GetMonoManager();
    Builder builder{*cache, *known, ScriptingClassGetName(klass),
                    contextObject != nullptr ? contextObject->GetInstanceID() : 0,
                    manager != nullptr ? manager->GetInstanceID() : 0};
    // Stops at the engine's Object class, so methods of System.Object are not candidates.
    const MethodNameMap names(klass, known->engineObject);
    for (int i = 0; i < kScriptMethodFixedCount; ++i)
    {
        const FixedEntry& entry = kFixedEntries[i];
        ScriptingMethodPtr method = names.Find(entry.name);
        if (method != nullptr)
            cache->methods[static_cast<size_t>(i)].method = builder.FixedEntryMethod(entry, method);
    }
    for (int j = 0; j < messageCount; ++j)
    {
        const MessageIdentifier message = GetMessageHandler().MessageIDToMessageIdentifier(j);
        // Skipped messages keep their empty slot, so that the index still follows from the message
        // ID.
        if ((message.m_Options & MessageIdentifier::kSendToScripts) == 0 || message.m_Name == nullptr)
            continue;
        if (ScriptingMethodPtr method = names.Find(message.m_Name))
            cache->methods[kScriptMethodFixedCount + static_cast<size_t>(j)].method =
                builder.MessageEntryMethod(message, method);
    }
    cache->isStateMachineBehaviour =
        known->stateMachineBehaviour != nullptr && ScriptingClassIsSubclassOf(klass, known->stateMachineBehaviour);
    cache->sharedBetweenAnimators = known->sharedBetweenAnimatorsAttribute != nullptr &&
                                    ScriptingClassHasAttribute(klass, known->sharedBetweenAnimatorsAttribute);
    return cache;
}

// Takes a cache that nobody refers to any more. The serialization data must go first, since its
// pointer is held in the cache, and the function is loaded once so that the one tested is the one
// called.
void FreeScriptCache(MonoScriptCache* cache)
{
    if (cache->serializationData != nullptr)
        if (ScriptSerializationDataRelease release = g_SerializationDataRelease.load())
            release(cache->serializationData);
    delete cache;
}
}

// A class Player in namespace Game of Game.dll gives "Game.dll:Game:Player". All missing classes
// share the one text "ClassNotFound", and so they also share a key and a cache whose class is
// null.
std::string ScriptCacheKeyString(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return "ClassNotFound";
    // Names from data go in as arguments, never as the format; no fixed buffer.
    return std::string(ScriptingClassGetAssemblyName(klass)) + ":" + ScriptingClassGetNamespace(klass) + ":" +
           ScriptingClassGetName(klass);
}

int32_t ScriptCacheKey(ScriptingClassPtr klass)
{
    const std::string text = ScriptCacheKeyString(klass);
    return static_cast<int32_t>(MurmurHash2A(text.data(), text.size(), kKeySeed));
}

// Adds no reference to a cache it finds and does not register one it builds; AcquireScriptCache
// does both.
MonoScriptCache* CreateScriptCache(ScriptingClassPtr klass, Object* contextObject)
{
    const int32_t key = ScriptCacheKey(klass);
    if (MonoManager* manager = GetMonoManager())
        if (MonoScriptCache* found = manager->FindScriptCache(key))
            // Keys are 32-bit hashes: another class may own this one.
            if (found->klass == klass)
                return found;
    return BuildScriptCache(klass, key, contextObject);
}

// The returned reference is the caller's, to be given back with ReleaseScriptCache. The context
// object matters only when a build takes place, so script errors are logged for the script that
// caused the build and not again for later ones sharing the cache.
MonoScriptCache* AcquireScriptCache(ScriptingClassPtr klass, Object* contextObject)
{
    const int32_t key = ScriptCacheKey(klass);
    MonoManager* manager = GetMonoManager();
    if (manager != nullptr)
        if (MonoScriptCache* found = manager->RetainRegisteredScriptCache(key, klass))
            return found;
    // Built without the registry's lock: a build reports script errors, and
    // reporting may call into managed code.
    MonoScriptCache* built = BuildScriptCache(klass, key, contextObject);
    // Without a registry the reference it was made with is the caller's.
    if (manager == nullptr)
        return built;
    // Another thread may have registered a cache for the class during the build; then that one
    // comes back and ours, still at count 1, is freed. Otherwise ours returns at count 2: the
    // reference it was made with plus the caller's.
    MonoScriptCache* kept = manager->RegisterOrRetainScriptCache(built);
    if (kept != built)
        ReleaseScriptCacheReference(built);
    return kept;
}

// The caller must already hold a reference, since the count of a cache that is being freed cannot
// be raised back.
void RetainScriptCache(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return;
    cache->refCount.fetch_add(1, std::memory_order_seq_cst);
    if (MonoManager* manager = GetMonoManager())
        manager->RegisterScriptCache(cache);
}

// fetch_sub returns the count before the subtraction, so 1 means that this was the last reference.
// The registry is not touched here: giving up the last reference of a cache that is still bound
// would leave its key pointing to freed memory.
void ReleaseScriptCacheReference(MonoScriptCache* cache)
{
    if (cache != nullptr && cache->refCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
        FreeScriptCache(cache);
}

// With two holders a registered cache stands at 3. The first release brings it to 2 and it stays
// bound; the second brings it to 1, and DropScriptCache unbinds and frees it.
void ReleaseScriptCache(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return;
    if (cache->refCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
    {
        FreeScriptCache(cache);
        return;
    }
    MonoManager* manager = GetMonoManager();
    // When this is true the cache may already be freed, so the test of bound below has to come
    // before the count is read.
    const bool bound = manager != nullptr && manager->DropScriptCache(cache);
    // A cache no map holds (a colliding class's, or one made without a
    // manager) keeps the reference it was made with; when that is all that
    // is left, nobody uses it any more.
    if (!bound && cache->refCount.load() == 1)
        ReleaseScriptCacheReference(cache);
}

uint32_t GetScriptCacheRefCount(const MonoScriptCache* cache)
{
    // The registry's reference is included, so a registered cache with one holder reads 2. The
    // value is a snapshot that other threads may change at once.
    return cache != nullptr ? cache->refCount.load() : 0;
}

// The two usable kinds fall to the default, so an empty result means that there is nothing to
// complain about. A null or empty class name appears as 'Unknown'.
std::string GetScriptKindMessage(int kind, const char* className)
{
    const std::string name = className != nullptr && className[0] != '\0' ? className : "Unknown";
    switch (kind)
    {
    case kScriptKindMissing:
        return "The referenced script on this Behaviour is missing!";
    case kScriptKindGeneric:
        return "The class named '" + name + "' is generic. Generic MonoBehaviours are not supported!";
    case kScriptKindInterface:
        return "The class named '" + name + "' is an interface. The script can't be an interface!";
    case kScriptKindAbstract:
        return "The class named '" + name + "' is abstract. The script class can't be abstract!";
    case kScriptKindClassMissingInFile:
        return "The class named '" + name + "' does not exist!";
    case kScriptKindNotDerived:
        return "The class named '" + name + "' is not derived from MonoBehaviour or ScriptableObject!";
    case kScriptKindNotInitialized:
        return "The class named '" + name + "' is not yet initialized!";
    default:
        return std::string();
    }
}

// There is one slot: a later call replaces the function, and caches freed from then on use the new
// one.
void SetScriptSerializationDataRelease(ScriptSerializationDataRelease release)
{
    g_SerializationDataRelease.store(release);
}

// Climbs from the class to its nearest base whose name is that of a fitting engine class. The
// result is -1 for a null class, for one outside the engine's Object hierarchy, and while the
// well-known classes are not available.
int EngineClassIDOfScriptClass(ScriptingClassPtr klass)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known == nullptr || known->engineObject == nullptr)
        return -1;
    int classID = -1;
    for (ScriptingClassPtr k = klass; k != nullptr; k = ScriptingClassGetParent(k))
    {
        if (!ScriptingClassIsSubclassOf(k, known->engineObject))
            return -1;
        const char* name = ScriptingClassGetName(k);
        // Engine-side, ScriptableObject instances are represented by the MonoBehaviour class, so
        // its ID is looked up instead. The namespace test keeps a script class that is merely
        // called ScriptableObject out of this.
        if (std::strcmp(name, "ScriptableObject") == 0 && std::strcmp(ScriptingClassGetNamespace(k), "OrvexEngine") == 0)
            name = "MonoBehaviour";
        classID = ClassNameToID(name);
        if (classID >= 0 && classID < kClassIDSpace)
        {
            const bool engineIsScript = IsDerivedFrom(classID, kMonoBehaviourClassID);
            const bool managedIsScript =
                (known->monoBehaviour != nullptr && ScriptingClassIsSubclassOf(k, known->monoBehaviour)) ||
                (known->scriptableObject != nullptr && ScriptingClassIsSubclassOf(k, known->scriptableObject));
            // A shared name is not enough. A script called Camera that derives from MonoBehaviour
            // finds the engine's Camera ID, but only the managed side is a script, so the match is
            // dropped; the climb goes on and ends at MonoBehaviour's ID.
            if (engineIsScript != managedIsScript)
                classID = -1;
        }
        if (classID >= 0 && classID < kClassIDSpace)
            return classID;
    }
    return classID;
}

/*
 * Renders small procedural textures on the CPU behind a C-style interface, in two stages. A linker
 * handle collects package graphs, renumbers clashing identifiers, shuffles channels into new
 * outputs, freezes chosen inputs as constants and writes one block of bytes. A run-time handle
 * reads that block, takes input values and output requests, and a run renders them into memory
 * from the context's callbacks, offering each image inside the output-ready callback. One
 * mutex-guarded control record lets tests inject errors, hold runs and read counters from another
 * thread; the handles themselves have no lock.
 */
#include "Platform/Substance/SubstanceKit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Platform/SaturatingCast.h"

// Named, not anonymous: the kit's handle records hold these types.
namespace substancekit
{
// Integers are copied in the machine's own byte order, so the quoted letters are the stored order
// on a little-endian machine. The two magics differ so that a package that was not linked is
// refused by SubstanceHandleInit.
constexpr uint32_t kPackageMagic = 0x5042534F;  // "OSBP"
constexpr uint32_t kLinkedMagic = 0x4C42534F;   // "OSBL"
constexpr uint32_t kFormatVersion = 1;
// Sides are powers of two: 11 stands for 2048 pixels, and 8 for the 256 used when a graph has no
// size input.
constexpr int kMaxLog2Side = 11;
constexpr int kDefaultLog2Side = 8;
constexpr unsigned kMaxCallbackKind = 16;

// ---- test controls (any thread)
struct Controls
{
    // Guards every field below, as a test may set them while a run on another thread reads them.
    std::mutex mutex;
    // Shared by two kinds of waiter: runs waiting for hold to end and tests waiting for heldRuns
    // to rise. Notifying a single waiter could wake the wrong kind, hence notify_all.
    std::condition_variable changed;
    int failCode[static_cast<int>(SubstanceKitCall::Count)] = {};
    // Zero is off, a positive value is the number of calls still to fail, and a negative value
    // fails calls until it is changed.
    int failTimes[static_cast<int>(SubstanceKitCall::Count)] = {};
    bool hold = false;
    int heldRuns = 0;
    int forcedBudgetSteps = 0;
    SubstanceKitStats stats = {};
};

Controls& GetControls()
{
    static Controls controls;
    return controls;
}

// Returns the code a test has set for this call, or 0 to let it proceed. Callers check their
// handle or out pointer first, so a null one uses up no failure. With times set to 2, two calls
// get the code and the third gets 0.
int Injected(SubstanceKitCall call)
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    const int i = static_cast<int>(call);
    if (c.failTimes[i] == 0)
        return 0;
    if (c.failTimes[i] > 0)
        --c.failTimes[i];
    return c.failCode[i];
}

// Runs f with the control mutex held. The mutex is not recursive, so f must only touch the
// counters: calling Injected, another WithStats or a user callback from it could deadlock.
template<class F>
void WithStats(F f)
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    f(c.stats);
}

// ---- bounded reading of hostile bytes
class Reader
{
public:
    // Borrows the bytes, which must outlive the reader. Every read checks the rest first, so
    // m_Position stays at or below m_Size and Remaining cannot wrap.
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool U32(uint32_t& v) { return Bytes(&v, 4); }
    bool I32(int32_t& v) { return Bytes(&v, 4); }
    bool F32(float& v) { return Bytes(&v, 4); }
    bool F32x4(float* v) { return Bytes(v, 16); }
    bool I32x4(int32_t* v) { return Bytes(v, 16); }
    bool String(std::string& s)
    {
        uint32_t length = 0;
        // The length comes from the data, so it is checked before any byte is copied. Zero gives
        // an empty string, and no terminator is expected.
        if (!U32(length) || length > Remaining())
            return false;
        s.assign(reinterpret_cast<const char*>(m_Data + m_Position), length);
        m_Position += length;
        return true;
    }
    // A count of records of at least minBytes each that the rest can hold.
    bool Count(uint32_t& count, size_t minBytes)
    {
        // The product is taken in 64 bits so that a huge count cannot wrap to a small one. With
        // 100 bytes left and records of 48, a count of 2 passes (96) and 3 fails (144). Callers
        // resize vectors by the count, so this also bounds what they allocate.
        return U32(count) && static_cast<uint64_t>(count) * minBytes <= Remaining();
    }
    size_t Remaining() const { return m_Size - m_Position; }

private:
    bool Bytes(void* out, size_t n)
    {
        // Comparing n with the rest, instead of adding it to the position, leaves no sum that
        // could overflow.
        if (n > Remaining())
            return false;
        // Names have any length, so later fields can be unaligned; memcpy reads them without
        // needing alignment.
        std::memcpy(out, m_Data + m_Position, n);
        m_Position += n;
        return true;
    }
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

// The counterpart of Reader: appends raw values, and strings as a length followed by the
// characters. Nothing in the bytes labels a field, so the order of writes has to match the order
// of reads in ReadLinked.
class Writer
{
public:
    void U32(uint32_t v) { Bytes(&v, 4); }
    void F32x4(const float* v) { Bytes(v, 16); }
    void I32x4(const int32_t* v) { Bytes(v, 16); }
    void String(const std::string& s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    void Bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    std::vector<uint8_t> out;
};

// Types 0 to 3 are one to four floats, 4 is one integer, 5 is an image, and 8 to 10 are two to
// four integers. The default is stored as floats for all of them.
struct KitInput
{
    uint32_t identifier = 0;
    std::string name;
    uint32_t type = 0;
    float defaultValue[4] = {};
};

// One source of pixels. Kind 0 is the flat colour a, 1 a checkerboard of a and b, 2 noise tinted
// by a, and 3 an image input. For kind 1 param is the cell size in pixels; for kind 3 it is the
// input's identifier, and the low byte of param2 is the image format.
struct KitGenerator
{
    uint32_t uid = 0;
    uint32_t kind = 0;
    float a[4] = {};
    float b[4] = {};
    uint32_t param = 0;
    uint32_t param2 = 0;
    // Identifiers of the graph's "$outputsize" and "$randomseed" (0: none).
    uint32_t sizeInput = 0;
    uint32_t seedInput = 0;
};

struct KitGraph
{
    std::string name;
    std::vector<KitInput> inputs;
    std::vector<KitGenerator> outputs;
};

// Smallest encodings, with empty names and no nested records: an input is identifier, name length,
// type and four floats, 28 bytes. Reader::Count relies on them, so a change of the record layout
// must change them too; a value too large would refuse valid packages.
constexpr size_t kMinInputBytes = 4 + 4 + 4 + 16;
constexpr size_t kMinOutputBytes = 4 + 4 + 16 + 16 + 4 + 4;
constexpr size_t kMinGraphBytes = 4 + 4 + 4;

// Returns true only when the records use up the buffer exactly. After false, graphs may be partly
// filled and is not to be used.
bool ParsePackage(const uint8_t* data, size_t size, std::vector<KitGraph>& graphs)
{
    if (data == nullptr)
        return false;
    Reader r(data, size);
    uint32_t magic = 0, version = 0, length = 0, graphCount = 0;
    // The stored length must equal the buffer size, so a cut or padded package fails here, before
    // any graph is read.
    if (!r.U32(magic) || magic != kPackageMagic || !r.U32(version) || version != kFormatVersion ||
        !r.U32(length) || length != size || !r.Count(graphCount, kMinGraphBytes))
        return false;
    graphs.resize(graphCount);
    for (KitGraph& g : graphs)
    {
        uint32_t inputCount = 0, outputCount = 0;
        if (!r.String(g.name) || !r.Count(inputCount, kMinInputBytes))
            return false;
        g.inputs.resize(inputCount);
        for (KitInput& in : g.inputs)
            if (!r.U32(in.identifier) || !r.String(in.name) || !r.U32(in.type) || in.type > 10 ||
                !r.F32x4(in.defaultValue))
                return false;
        if (!r.Count(outputCount, kMinOutputBytes))
            return false;
        g.outputs.resize(outputCount);
        for (KitGenerator& o : g.outputs)
            if (!r.U32(o.uid) || !r.U32(o.kind) || o.kind > 3 || !r.F32x4(o.a) || !r.F32x4(o.b) ||
                !r.U32(o.param) || !r.U32(o.param2))
                return false;
        // Copies the identifiers of the two special inputs into every output of the same graph, so
        // rendering needs no lookup by name. If a name occurs twice the later input wins.
        for (const KitInput& in : g.inputs)
            for (KitGenerator& o : g.outputs)
            {
                if (in.name == "$outputsize")
                    o.sizeInput = in.identifier;
                else if (in.name == "$randomseed")
                    o.seedInput = in.identifier;
            }
    }
    // Identifiers are the package's own: one of each per package.
    std::set<uint32_t> inputs, outputs;
    // The sets span all graphs, so a repeat in another graph fails as well. Renumbering depends on
    // this: it maps each old identifier of a push to a single new one.
    for (const KitGraph& g : graphs)
    {
        for (const KitInput& in : g.inputs)
            if (!inputs.insert(in.identifier).second)
                return false;
        for (const KitGenerator& o : g.outputs)
            if (!outputs.insert(o.uid).second)
                return false;
    }
    return r.Remaining() == 0;
}

// An output made by the linker: four channels, each taken from a channel of some pushed output. It
// is turned into a LinkedOutput at link time.
struct Shuffled
{
    uint32_t uid = 0;
    uint32_t mipCount = 0;
    SubstanceShuffleDesc desc = {};
};

// The linked form: inputs, constants, generators and shuffled outputs.
struct LinkedOutput
{
    uint32_t uid = 0;
    uint32_t mipCount = 0;
    // Positions in Linked::generators, not uids. ReadLinked refuses positions out of range and
    // channels above 3, so the renderer indexes without checks of its own.
    uint32_t generator[4] = {};
    uint32_t channel[4] = {};
    float low[4] = {};
    float high[4] = {};
    uint32_t levelsUsed = 0;
};

struct Linked
{
    std::vector<KitInput> inputs;
    // A sorted map, so constants are written in ascending identifier order whatever order they
    // were set in.
    std::map<uint32_t, std::array<int32_t, 4>> constants;
    std::vector<KitGenerator> generators;
    std::vector<LinkedOutput> outputs;
};

// The same minimum sizes for the linked records. An output takes 16 bytes per channel (generator,
// channel, low, high), so 4 + 4 + 64 + 4 = 76.
constexpr size_t kMinLinkedInputBytes = 4 + 4 + 16 + 4;
constexpr size_t kMinConstantBytes = 4 + 16;
constexpr size_t kMinLinkedGeneratorBytes = 4 + 16 + 16 + 4 * 4;
constexpr size_t kMinLinkedOutputBytes = 4 + 4 + 4 * 16 + 4;

std::vector<uint8_t> WriteLinked(const Linked& l)
{
    Writer w;
    w.U32(kLinkedMagic);
    w.U32(kFormatVersion);
    w.U32(0);  // length, patched below
    w.U32(static_cast<uint32_t>(l.inputs.size()));
    for (const KitInput& in : l.inputs)
    {
        w.U32(in.identifier);
        w.U32(in.type);
        w.F32x4(in.defaultValue);
        w.String(in.name);
    }
    w.U32(static_cast<uint32_t>(l.constants.size()));
    for (const auto& c : l.constants)
    {
        w.U32(c.first);
        w.I32x4(c.second.data());
    }
    w.U32(static_cast<uint32_t>(l.generators.size()));
    // The uid is left out because outputs refer to generators by position; generators read back
    // from the block keep uid 0.
    for (const KitGenerator& g : l.generators)
    {
        w.U32(g.kind);
        w.F32x4(g.a);
        w.F32x4(g.b);
        w.U32(g.param);
        w.U32(g.param2);
        w.U32(g.sizeInput);
        w.U32(g.seedInput);
    }
    w.U32(static_cast<uint32_t>(l.outputs.size()));
    for (const LinkedOutput& o : l.outputs)
    {
        w.U32(o.uid);
        w.U32(o.mipCount);
        for (int c = 0; c < 4; ++c)
        {
            w.U32(o.generator[c]);
            w.U32(o.channel[c]);
            w.Bytes(&o.low[c], 4);
            w.Bytes(&o.high[c], 4);
        }
        w.U32(o.levelsUsed);
    }
    const uint32_t length = static_cast<uint32_t>(w.out.size());
    // The length field follows magic and version, hence offset 8. It covers the whole block,
    // header included, as ReadLinked compares it with the full size.
    std::memcpy(w.out.data() + 8, &length, 4);
    return w.out;
}

// Reads what WriteLinked wrote, field by field in the same order. On false, l may be partly
// filled; SubstanceHandleInit then deletes the handle that holds it.
bool ReadLinked(const uint8_t* data, size_t size, Linked& l)
{
    if (data == nullptr)
        return false;
    Reader r(data, size);
    uint32_t magic = 0, version = 0, length = 0, inputs = 0, constants = 0, generators = 0, outputs = 0;
    if (!r.U32(magic) || magic != kLinkedMagic || !r.U32(version) || version != kFormatVersion ||
        !r.U32(length) || length != size || !r.Count(inputs, kMinLinkedInputBytes))
        return false;
    l.inputs.resize(inputs);
    for (KitInput& in : l.inputs)
        if (!r.U32(in.identifier) || !r.U32(in.type) || in.type > 10 || !r.F32x4(in.defaultValue) ||
            !r.String(in.name))
            return false;
    if (!r.Count(constants, kMinConstantBytes))
        return false;
    for (uint32_t i = 0; i < constants; ++i)
    {
        uint32_t id = 0;
        std::array<int32_t, 4> v{};
        if (!r.U32(id) || !r.I32x4(v.data()))
            return false;
        // If an identifier occurs twice, the later constant replaces the earlier one.
        l.constants[id] = v;
    }
    if (!r.Count(generators, kMinLinkedGeneratorBytes))
        return false;
    l.generators.resize(generators);
    for (KitGenerator& g : l.generators)
        if (!r.U32(g.kind) || g.kind > 3 || !r.F32x4(g.a) || !r.F32x4(g.b) || !r.U32(g.param) ||
            !r.U32(g.param2) || !r.U32(g.sizeInput) || !r.U32(g.seedInput))
            return false;
    if (!r.Count(outputs, kMinLinkedOutputBytes))
        return false;
    l.outputs.resize(outputs);
    for (LinkedOutput& o : l.outputs)
    {
        if (!r.U32(o.uid) || !r.U32(o.mipCount))
            return false;
        for (int c = 0; c < 4; ++c)
        {
            if (!r.U32(o.generator[c]) || o.generator[c] >= generators || !r.U32(o.channel[c]) ||
                o.channel[c] > 3 || !r.F32(o.low[c]) || !r.F32(o.high[c]))
                return false;
        }
        if (!r.U32(o.levelsUsed))
            return false;
    }
    return true;
}
}
using namespace substancekit;

// ---- contexts and handles

struct SubstanceContext
{
    void* userData = nullptr;
    // Kept under one generic function type and cast to the real signature where they are called.
    // An entry is null until it is registered.
    SubstanceCallback callbacks[kMaxCallbackKind] = {};
};

struct SubstanceHandle
{
    // Not owned: runs read the callbacks through it, so the context must outlive the handle.
    SubstanceContext* context = nullptr;
    Linked linked;
    // Current input values (16 bytes each) and the image descriptor pushed
    // for an image input.
    std::vector<std::array<uint8_t, 16>> values;
    // Borrowed, not copied. Like values, it runs parallel to linked.inputs, and an entry is null
    // until an image is pushed.
    std::vector<SubstanceTextureInputDesc*> images;
    // The uids asked for since the last run, without repeats, in the order they will be rendered.
    std::vector<uint32_t> pushedOutputs;
    // In bytes; 0 turns off the check against it during a run.
    uint64_t budget = 0;
    struct Finished
    {
        uint32_t uid;
        SubstanceOutputImage image;
        bool taken;
    };
    std::vector<Finished> finished;  // the run's outputs until delivered
    size_t jobUserData = 0;
};

struct SubstanceLinkerContext
{
    SubstanceLinkerCollisionCallback collision = nullptr;
};

struct SubstanceLinkerHandle
{
    SubstanceLinkerContext* context = nullptr;
    std::vector<KitInput> inputs;
    std::vector<KitGenerator> generators;
    std::vector<Shuffled> shuffles;
    std::map<uint32_t, std::array<int32_t, 4>> constants;
    // Uids of entries in shuffles, without repeats. Their order becomes the order of the linked
    // outputs.
    std::vector<uint32_t> selected;
    std::set<uint32_t> usedInputs;
    // Holds the uids of pushed and shuffled outputs together, so neither kind can take a uid of
    // the other.
    std::set<uint32_t> usedOutputs;
    // Owns the bytes that SubstanceLinkerHandleLink returns a pointer to.
    std::vector<uint8_t> linked;
    uint32_t nextShuffleUID = 0x40000000u;
};

int SubstanceContextCreate(SubstanceContext** out, void* userData, unsigned interfaceVersion, unsigned flags)
{
    if (out == nullptr)
        return kSubstanceErrorInvalidArgument;
    *out = nullptr;
    // The out pointer is already null here, so an injected error leaves the caller with null and
    // not with a stale pointer.
    if (const int e = Injected(SubstanceKitCall::ContextCreate))
        return e;
    SubstanceContext* context = new (std::nothrow) SubstanceContext;
    if (context == nullptr)
        return kSubstanceErrorOutOfMemory;
    context->userData = userData;
    *out = context;
    return 0;
}

int SubstanceRegisterCallback(SubstanceContext* context, int kind, SubstanceCallback callback)
{
    if (context == nullptr)
        return kSubstanceErrorNoContext;
    if (kind < 0 || static_cast<unsigned>(kind) >= kMaxCallbackKind)
        return kSubstanceErrorInvalidArgument;
    // Replaces an earlier callback of this kind; passing null removes it.
    context->callbacks[kind] = callback;
    return 0;
}

int SubstanceContextDestroy(SubstanceContext* context)
{
    // Handles keep a plain pointer to their context, so release them first. A null context is
    // accepted, as deleting null does nothing.
    delete context;
    return 0;
}

int SubstanceHandleInit(SubstanceHandle** out, SubstanceContext* context, const void* linkedData, size_t size,
                        void* reserved)
{
    if (out == nullptr)
        return kSubstanceErrorInvalidArgument;
    *out = nullptr;
    if (context == nullptr)
        return kSubstanceErrorNoContext;
    if (const int e = Injected(SubstanceKitCall::HandleInit))
        return e;
    SubstanceHandle* handle = new (std::nothrow) SubstanceHandle;
    if (handle == nullptr)
        return kSubstanceErrorOutOfMemory;
    // The handle is not visible to the caller yet, so on bad data it is deleted here and the out
    // pointer stays null.
    if (!ReadLinked(static_cast<const uint8_t*>(linkedData), size, handle->linked))
    {
        delete handle;
        return kSubstanceErrorBadLinkedData;
    }
    handle->context = context;
    handle->values.resize(handle->linked.inputs.size());
    for (size_t i = 0; i < handle->values.size(); ++i)
    {
        const KitInput& in = handle->linked.inputs[i];
        std::array<uint8_t, 16>& v = handle->values[i];
        // Integer inputs need converting, because values holds the raw bits that runs read as
        // int32. A default of 8.0 is stored as the integer 8; copying the float's bits would give
        // an enormous side length.
        const bool integer = in.type == 4 || (in.type >= 8 && in.type <= 10);
        for (int k = 0; k < 4; ++k)
        {
            if (integer)
            {
                // The package stores every default as a float.
                const int32_t iv = orvex::platform::SaturatingCast<int32_t>(in.defaultValue[k]);
                std::memcpy(v.data() + 4 * k, &iv, 4);
            }
            else
                std::memcpy(v.data() + 4 * k, &in.defaultValue[k], 4);
        }
    }
    handle->images.assign(handle->linked.inputs.size(), nullptr);
    *out = handle;
    // Counted only after everything has succeeded, so that liveHandles matches the releases still
    // to come.
    WithStats([](SubstanceKitStats& s) {
        ++s.handleInits;
        ++s.liveHandles;
    });
    return 0;
}

int SubstanceHandleRelease(SubstanceHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceErrorInvalidArgument;
    delete handle;
    WithStats([](SubstanceKitStats& s) { --s.liveHandles; });
    return 0;
}

int SubstanceHandleSetResourceLimits(SubstanceHandle* handle, unsigned flags, const SubstanceResourceLimits* limits,
                                     void* reserved, unsigned reserved2)
{
    if (handle == nullptr || limits == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::SetResourceLimits))
        return e;
    // The budget is the eight bytes at offset 72 of the limits; the rest is not read.
    std::memcpy(&handle->budget, limits->bytes + 72, 8);
    const uint64_t budget = handle->budget;
    WithStats([budget](SubstanceKitStats& s) { s.lastBudget = budget; });
    return 0;
}

int SubstanceHandleGetInputDesc(SubstanceHandle* handle, unsigned index, SubstanceInputDesc* out)
{
    if (handle == nullptr || out == nullptr || index >= handle->linked.inputs.size())
        return kSubstanceErrorInvalidArgument;
    // The index counts linked inputs only. An input made constant by the linker is not among them,
    // so indices can differ from those of the package.
    const KitInput& in = handle->linked.inputs[index];
    out->identifier = in.identifier;
    out->type = in.type;
    std::memcpy(out->defaultValue, in.defaultValue, 16);
    return 0;
}

int SubstanceHandlePushSetInput(SubstanceHandle* handle, unsigned flags, unsigned index, unsigned type,
                                const void* value, void* reserved)
{
    if (handle == nullptr || index >= handle->linked.inputs.size())
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::PushInput))
        return e;
    // The type must equal the linked one even for a hint. A hint then returns before value is
    // examined, so it may pass null and changes nothing.
    if (type != handle->linked.inputs[index].type)
        return kSubstanceErrorTypeMismatch;
    if ((flags & kSubstancePushHint) != 0)
        return 0;
    if (value == nullptr)
        return kSubstanceErrorInvalidArgument;
    // Only the pointer is kept. The descriptor must stay alive and writable for later runs, which
    // fill in its request fields.
    if (type == 5)
        handle->images[index] = static_cast<SubstanceTextureInputDesc*>(const_cast<void*>(value));
    else if (type <= 10 && type != 6 && type != 7)
    {
        // Types 0 to 3 have type + 1 components, 4 has one, and 8 to 10 have type - 6: type 2
        // copies 12 bytes, type 8 copies 8. Components beyond these keep their earlier value.
        const int components = type <= 3 ? static_cast<int>(type) + 1 : type == 4 ? 1 : static_cast<int>(type) - 6;
        std::memcpy(handle->values[index].data(), value, 4 * static_cast<size_t>(components));
    }
    else
        return kSubstanceErrorTypeMismatch;
    return 0;
}

int SubstanceHandlePushOutputs(SubstanceHandle* handle, unsigned flags, const uint32_t* uids, unsigned count,
                               size_t jobUserData)
{
    if (handle == nullptr || (uids == nullptr && count != 0))
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::PushOutputs))
        return e;
    // All uids are checked before any is added, so a call with one unknown uid leaves the list as
    // it was.
    for (unsigned i = 0; i < count; ++i)
    {
        const bool known = std::any_of(handle->linked.outputs.begin(), handle->linked.outputs.end(),
                                       [&](const LinkedOutput& o) { return o.uid == uids[i]; });
        if (!known)
            return kSubstanceErrorUnknownIdentifier;
    }
    if ((flags & kSubstancePushHint) != 0)
        return 0;
    // An output already waiting is not added again, so it is rendered once per run.
    for (unsigned i = 0; i < count; ++i)
        if (std::find(handle->pushedOutputs.begin(), handle->pushedOutputs.end(), uids[i]) ==
            handle->pushedOutputs.end())
            handle->pushedOutputs.push_back(uids[i]);
    // One value for the whole handle: the last push before the run decides what the callbacks
    // receive, also for outputs pushed earlier.
    handle->jobUserData = jobUserData;
    return 0;
}

namespace
{
// The current value of an input by identifier: a constant of the link, else
// the handle's value (integers); false when neither has it.
bool IntegerInput(const SubstanceHandle& h, uint32_t identifier, int32_t out[4])
{
    // Zero marks a graph without such an input. On false, out is left untouched, so callers put
    // their default in it first.
    if (identifier == 0)
        return false;
    auto c = h.linked.constants.find(identifier);
    if (c != h.linked.constants.end())
    {
        // Constants are looked up first and copied as they are; the linker has taken these inputs
        // out of the input list.
        std::memcpy(out, c->second.data(), 16);
        return true;
    }
    for (size_t i = 0; i < h.linked.inputs.size(); ++i)
        if (h.linked.inputs[i].identifier == identifier)
        {
            std::memcpy(out, h.values[i].data(), 16);
            return true;
        }
    return false;
}

// Gives the position used by values, images and the image callbacks, or -1 when the input is
// unknown or was made constant.
int InputIndexOf(const SubstanceHandle& h, uint32_t identifier)
{
    for (size_t i = 0; i < h.linked.inputs.size(); ++i)
        if (h.linked.inputs[i].identifier == identifier)
            return static_cast<int>(i);
    return -1;
}

// Mixes the bits of x by shifts and multiplications, with no state, so equal arguments give equal
// results. Unsigned arithmetic wraps, which is intended here.
uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

uint8_t ToByte(float v)
{
    // Clamps before converting, since a float outside the byte range must not be cast. With this
    // argument order NaN becomes 0. The added 0.5 rounds: 0.5 gives 128.
    v = std::min(1.0f, std::max(0.0f, v));
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Adding 16 to a format doubles its bytes: 0 has 4 and 16 has 8. An unknown format gives 0, which
// makes the caller skip the pixels.
int BytesPerImagePixel(int format)
{
    switch (format)
    {
    case 0: return 4;
    case 8: return 3;
    case 12: return 1;
    case 16: return 8;
    case 24: return 6;
    case 28: return 2;
    default: return 0;
    }
}

// One generator's pixels at the output size (RGBA floats, top row first
// for images as they arrive).
struct Plane
{
    std::vector<float> rgba;
};

// Fills the plane with width x height RGBA floats. It starts as all zeros, and an image that is
// missing or does not fit the request leaves it so.
void RenderGenerator(SubstanceHandle& h, const KitGenerator& g, int width, int height, Plane& plane)
{
    plane.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0f);
    if (g.kind == 0 || g.kind == 1)
    {
        // A size of 0 would divide by zero below, so it counts as 1.
        const uint32_t cell = std::max(1u, g.param);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Neighbouring cells differ in the parity of their summed indices. With a cell of
                // 4, pixel (5, 2) is in cell (1, 0), the sum 1 is odd and colour b is used.
                const bool odd = g.kind == 1 && (((x / cell) + (y / cell)) & 1) != 0;
                std::memcpy(&plane.rgba[(static_cast<size_t>(y) * width + x) * 4], odd ? g.b : g.a, 16);
            }
        return;
    }
    if (g.kind == 2)
    {
        int32_t seed[4] = {};
        // Without a seed input the seed stays 0; only its first component is used.
        IntegerInput(h, g.seedInput, seed);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // Depends on position and seed alone, so a repeated run gives the same pixels. The
                // low byte divided by 255 gives a factor from 0 to 1, which scales red, green and
                // blue but not alpha.
                const float n = static_cast<float>(Hash(static_cast<uint32_t>(x) * 73856093u ^
                                                        static_cast<uint32_t>(y) * 19349663u ^
                                                        Hash(static_cast<uint32_t>(seed[0])))
                                                   & 0xFF) / 255.0f;
                float* p = &plane.rgba[(static_cast<size_t>(y) * width + x) * 4];
                p[0] = g.a[0] * n;
                p[1] = g.a[1] * n;
                p[2] = g.a[2] * n;
                p[3] = g.a[3];
            }
        return;
    }
    // An image input: the engine fills the descriptor inside the callback.
    const int index = InputIndexOf(h, g.param);
    const int format = static_cast<int>(g.param2 & 0xFF);
    SubstanceTextureInputDesc local = {};
    // When no descriptor was pushed, a temporary one takes its place, so the callback still has
    // something to fill. It is gone after this function.
    SubstanceTextureInputDesc* d = index >= 0 && h.images[index] != nullptr ? h.images[index] : &local;
    d->requestWidth = width;
    d->requestHeight = height;
    d->requestFormat = static_cast<uint8_t>(format);
    d->requestMips = 1;
    WithStats([](SubstanceKitStats& s) { ++s.imageRequests; });
    // The callback runs on the thread of the run and must have filled the descriptor when it
    // returns, as the pixels are read right after.
    auto request = reinterpret_cast<SubstanceInputImageCallback>(h.context->callbacks[kSubstanceCallbackInputImage]);
    if (request != nullptr && index >= 0)
        request(&h, h.jobUserData, static_cast<unsigned>(index), h.images[index], d);
    const int bpp = BytesPerImagePixel(format);
    // The image is not scaled or converted: its size and format must equal the request. Otherwise
    // the pixels are ignored and the run goes on.
    if (bpp != 0 && d->pixels != nullptr && d->width == width && d->height == height && d->format == format)
    {
        const uint8_t* src = static_cast<const uint8_t*>(d->pixels);
        // A 16-bit channel takes two bytes, so format 24 with 6 bytes per pixel has 3 channels, as
        // format 8 has with 3 bytes.
        const bool wide = (format & kSubstanceImage16Bit) != 0;
        const int channels = bpp / (wide ? 2 : 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t* s = src + (static_cast<size_t>(y) * width + x) * bpp;
                // Channels the format lacks keep these values, so an image without alpha is
                // opaque.
                float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                for (int k = 0; k < channels; ++k)
                {
                    if (wide)
                    {
                        uint16_t v = 0;
                        std::memcpy(&v, s + 2 * k, 2);
                        c[k] = v / 65535.0f;
                    }
                    else
                        c[k] = s[k] / 255.0f;
                }
                // A single channel is spread to grey, so a shuffle may read red, green or blue
                // alike.
                if (channels == 1)
                    c[1] = c[2] = c[0];
                std::memcpy(&plane.rgba[(static_cast<size_t>(y) * width + x) * 4], c, 16);
            }
    }
    // Sent even when the pixels were not used, so the engine can let go of what it supplied. The
    // pixels have been copied into the plane by now.
    auto done = reinterpret_cast<SubstanceInputImageCallback>(h.context->callbacks[kSubstanceCallbackInputImageDone]);
    if (done != nullptr && index >= 0)
        done(&h, h.jobUserData, static_cast<unsigned>(index), h.images[index], d);
}

// Blocks the run while a test holds it. The wait gives up the mutex, so other threads can still
// use the controls and end the hold.
void WaitAtLatch()
{
    Controls& c = GetControls();
    std::unique_lock<std::mutex> lock(c.mutex);
    if (!c.hold)
        return;
    // Raised before the notification, so a test that wakes up sees the held run.
    ++c.heldRuns;
    c.changed.notify_all();
    c.changed.wait(lock, [&] { return !c.hold; });
    --c.heldRuns;
}
}

// Renders the pushed outputs one after another on the calling thread, with the callbacks made from
// inside the call. Returns 0 even when single outputs were skipped for lack of memory. Nothing
// pushed means nothing rendered, and such a run is neither held nor given forced budget steps.
int SubstanceHandleRun(SubstanceHandle* handle, unsigned flags)
{
    if (handle == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (!handle->pushedOutputs.empty())
        WaitAtLatch();
    // A failed run uses up its requests; left in place, they would be rendered by the next run.
    if (const int e = Injected(SubstanceKitCall::Run))
    {
        handle->pushedOutputs.clear();
        return e;
    }
    SubstanceContext& ctx = *handle->context;
    auto allocate = reinterpret_cast<SubstanceMallocCallback>(ctx.callbacks[kSubstanceCallbackMalloc]);
    auto release = reinterpret_cast<SubstanceFreeCallback>(ctx.callbacks[kSubstanceCallbackFree]);
    auto ready = reinterpret_cast<SubstanceOutputReadyCallback>(ctx.callbacks[kSubstanceCallbackOutputReady]);
    auto step = reinterpret_cast<SubstanceBudgetStepCallback>(ctx.callbacks[kSubstanceCallbackBudgetStep]);
    WithStats([](SubstanceKitStats& s) { ++s.runs; });
    // Memory comes only from the engine, so both callbacks are required: without the free
    // callback, an image nobody took could not be given back. The other callbacks are optional.
    if (allocate == nullptr || release == nullptr)
    {
        handle->pushedOutputs.clear();
        return kSubstanceErrorNoContext;
    }
    // Forced steps come only in runs that compute something.
    int forced = 0;
    // The count is copied under the lock and the steps are made outside it, so the callback may
    // itself use the test controls.
    if (!handle->pushedOutputs.empty())
    {
        Controls& c = GetControls();
        std::lock_guard<std::mutex> lock(c.mutex);
        forced = c.forcedBudgetSteps;
    }
    for (int i = 0; i < forced && step != nullptr; ++i)
    {
        WithStats([](SubstanceKitStats& s) { ++s.budgetSteps; });
        step(handle);
    }
    // Takes the list before rendering, so outputs pushed from a callback below wait for the next
    // run and do not disturb the loop. The clear is needed because a moved-from vector has no
    // promised content.
    const std::vector<uint32_t> outputs = std::move(handle->pushedOutputs);
    handle->pushedOutputs.clear();
    uint64_t allocated = 0;
    for (uint32_t uid : outputs)
    {
        size_t index = 0;
        while (index < handle->linked.outputs.size() && handle->linked.outputs[index].uid != uid)
            ++index;
        if (index == handle->linked.outputs.size())
            continue;
        const LinkedOutput& o = handle->linked.outputs[index];
        // The size comes from the red channel's graph, capped at 2048.
        const KitGenerator& sizer = handle->linked.generators[o.generator[0]];
        // IntegerInput leaves these defaults alone when the graph has no size input, giving 256 x
        // 256. The values are clamped to 0 to 11 before the shift, so a side is 1 to 2048 pixels.
        int32_t log2[4] = {kDefaultLog2Side, kDefaultLog2Side, 0, 0};
        IntegerInput(*handle, sizer.sizeInput, log2);
        const int width = 1 << std::min(kMaxLog2Side, std::max(0, log2[0]));
        const int height = 1 << std::min(kMaxLog2Side, std::max(0, log2[1]));
        int fullChain = 1;
        // Counts levels down to 1 x 1 along the longer side: 256 gives 9 and 2048 gives 12.
        while ((std::max(width, height) >> fullChain) > 0)
            ++fullChain;
        // The stored count is unsigned: compared as such, a huge one is the full chain, never a negative.
        const int mips = o.mipCount == 0 ? fullChain : static_cast<int>(std::min<uint32_t>(fullChain, o.mipCount));
        // All levels share one buffer, packed one after the other. A 4 x 4 image with the full
        // chain needs 64 + 16 + 4 = 84 bytes.
        uint64_t bytes = 0;
        for (int level = 0; level < mips; ++level)
            bytes += static_cast<uint64_t>(std::max(1, width >> level)) * std::max(1, height >> level) * 4;
        uint8_t* buffer = static_cast<uint8_t*>(allocate(static_cast<size_t>(bytes), 16));
        // Without memory this output is left out and no ready callback is made for it; the
        // remaining outputs are still tried.
        if (buffer == nullptr)
            continue;
        // The sum grows over the run and is not lowered when buffers are freed. With a budget of
        // 100000 and two outputs of 65536 bytes, the first stays below it and the second (131072)
        // causes a step.
        allocated += bytes;
        if (step != nullptr && handle->budget != 0 && allocated > handle->budget)
        {
            WithStats([](SubstanceKitStats& s) { ++s.budgetSteps; });
            step(handle);
        }
        // Level 0: each channel from its generator's plane through its levels.
        std::map<uint32_t, Plane> planes;
        // Planes are kept by generator position, so channels that share a generator render it
        // once. For an image input this also means one request per output and not one per channel.
        for (int c = 0; c < 4; ++c)
            if (planes.find(o.generator[c]) == planes.end())
                RenderGenerator(*handle, handle->linked.generators[o.generator[c]], width, height,
                                planes[o.generator[c]]);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t* d = buffer + (static_cast<size_t>(y) * width + x) * 4;
                for (int c = 0; c < 4; ++c)
                {
                    const Plane& p = planes[o.generator[c]];
                    // Planes are top row first; outputs bottom row first.
                    float v = p.rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4 + o.channel[c]];
                    // Maps 0..1 onto low..high: with low 0.5 and high 1, a value of 0.5 becomes
                    // 0.75. Low 1 and high 0 invert the channel.
                    if (o.levelsUsed != 0)
                        v = o.low[c] + v * (o.high[c] - o.low[c]);
                    d[c] = ToByte(v);
                }
            }
        // Smaller levels: 2x2 box filter.
        uint8_t* previous = buffer;
        int pw = width, ph = height;
        for (int level = 1; level < mips; ++level)
        {
            // Halves each side but not below 1, which matches the sizes summed for the buffer
            // above; the two must stay in step or the levels would run past its end.
            const int w = std::max(1, pw >> 1), hgt = std::max(1, ph >> 1);
            uint8_t* next = previous + static_cast<size_t>(pw) * ph * 4;
            for (int y = 0; y < hgt; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                    {
                        // The clamp matters once a side has shrunk to 1: from 4 x 1 to 2 x 1, both
                        // rows are row 0 and each pixel counts twice, so dividing by 4 is still
                        // right.
                        const int x0 = std::min(pw - 1, 2 * x), x1 = std::min(pw - 1, 2 * x + 1);
                        const int y0 = std::min(ph - 1, 2 * y), y1 = std::min(ph - 1, 2 * y + 1);
                        const int sum = previous[(static_cast<size_t>(y0) * pw + x0) * 4 + c] +
                                        previous[(static_cast<size_t>(y0) * pw + x1) * 4 + c] +
                                        previous[(static_cast<size_t>(y1) * pw + x0) * 4 + c] +
                                        previous[(static_cast<size_t>(y1) * pw + x1) * 4 + c];
                        // Adding 2 rounds to the nearest: 1, 2, 2 and 2 sum to 7, and 9 / 4 gives
                        // 2.
                        next[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
                    }
            previous = next;
            pw = w;
            ph = hgt;
        }
        SubstanceOutputImage image = {};
        image.buffer = buffer;
        image.width = static_cast<uint16_t>(width);
        image.height = static_cast<uint16_t>(height);
        // A request for the full chain is reported as 0, as it was asked for, and not as the
        // number of levels made.
        image.mipCount = static_cast<uint8_t>(o.mipCount == 0 ? 0 : mips);
        // Listed before the callback, because SubstanceHandleTakeOutputs searches this list from
        // inside it. The index passed on is the one SubstanceHandleGetOutputInfo takes.
        handle->finished.push_back({uid, image, false});
        WithStats([](SubstanceKitStats& s) { ++s.outputsRendered; });
        if (ready != nullptr)
            ready(handle, static_cast<unsigned>(index), handle->jobUserData);
        // What the engine did not take goes back.
        for (SubstanceHandle::Finished& f : handle->finished)
            if (!f.taken)
                release(f.image.buffer);
        // Emptied after each output, so an image can be taken only during its own ready callback.
        // The buffer of a taken image is now the engine's to free.
        handle->finished.clear();
    }
    return 0;
}

int SubstanceHandleFlush(SubstanceHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceErrorInvalidArgument;
    // Drops only the waiting outputs; input values, images and the budget stay.
    handle->pushedOutputs.clear();
    return 0;
}

int SubstanceHandleGetOutputInfo(SubstanceHandle* handle, unsigned index, SubstanceOutputInfo* out)
{
    if (handle == nullptr || out == nullptr || index >= handle->linked.outputs.size())
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::GetOutputInfo))
        return e;
    out->outputUID = handle->linked.outputs[index].uid;
    out->format = 0;
    // As stored by the link: 0 means the full chain, and the count is not yet limited to the
    // levels the size allows.
    out->mipCount = handle->linked.outputs[index].mipCount;
    return 0;
}

// Hands over one finished image, selected by uid. Only a count of 1 with flag bit 2 set is
// accepted.
int SubstanceHandleTakeOutputs(SubstanceHandle* handle, unsigned flags, uint32_t uid, unsigned count,
                               SubstanceOutputImage* out)
{
    if (handle == nullptr || out == nullptr || count != 1 || (flags & 2) == 0)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::TakeOutputs))
        return e;
    for (SubstanceHandle::Finished& f : handle->finished)
        if (f.uid == uid && !f.taken)
        {
            *out = f.image;
            // Marks the buffer as the caller's, so the run does not free it. A second take of the
            // same uid finds nothing and fails.
            f.taken = true;
            return 0;
        }
    return kSubstanceErrorUnknownIdentifier;
}

// ---- linker

int SubstanceLinkerContextInit(SubstanceLinkerContext** out, unsigned apiVersion, unsigned target)
{
    if (out == nullptr)
        return kSubstanceErrorInvalidArgument;
    *out = nullptr;
    if (const int e = Injected(SubstanceKitCall::LinkerContextInit))
        return e;
    *out = new (std::nothrow) SubstanceLinkerContext;
    return *out != nullptr ? 0 : kSubstanceErrorOutOfMemory;
}

int SubstanceLinkerContextSetCallback(SubstanceLinkerContext* context, int slot, void* callback)
{
    if (context == nullptr || slot != 4)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::LinkerSetCallback))
        return e;
    // The slot takes an untyped pointer, so the caller must pass a function of exactly this type.
    context->collision = reinterpret_cast<SubstanceLinkerCollisionCallback>(callback);
    return 0;
}

int SubstanceLinkerContextRelease(SubstanceLinkerContext* context)
{
    delete context;
    return 0;
}

int SubstanceLinkerHandleInit(SubstanceLinkerHandle** out, SubstanceLinkerContext* context)
{
    if (out == nullptr || context == nullptr)
        return kSubstanceErrorInvalidArgument;
    *out = nullptr;
    if (const int e = Injected(SubstanceKitCall::LinkerHandleInit))
        return e;
    SubstanceLinkerHandle* handle = new (std::nothrow) SubstanceLinkerHandle;
    if (handle == nullptr)
        return kSubstanceErrorOutOfMemory;
    // Only the pointer is kept, and pushes call the collision callback through it, so the context
    // must outlive the handle.
    handle->context = context;
    *out = handle;
    return 0;
}

int SubstanceLinkerHandleRelease(SubstanceLinkerHandle* handle)
{
    // Also frees the linked bytes, so a pointer obtained from SubstanceLinkerHandleLink is invalid
    // afterwards.
    delete handle;
    return 0;
}

int SubstanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* data, size_t size)
{
    if (handle == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::PushAssembly))
        return e;
    // Parsed into a local first, so a bad package leaves the inputs and generators of the handle
    // unchanged.
    std::vector<KitGraph> graphs;
    if (!ParsePackage(static_cast<const uint8_t*>(data), size, graphs))
        return kSubstanceErrorBadPackage;
    WithStats([](SubstanceKitStats& s) { ++s.assemblyPushes; });
    // Identifiers an earlier push holds are renumbered past every identifier
    // in use, one new identifier per old one of this push.
    std::map<uint32_t, uint32_t> inputMap, outputMap;
    // Returns the identifier to use and reports a change to the collision callback, with kind 1
    // for inputs and 0 for outputs. An old identifier already in the map keeps the answer it got.
    auto renumber = [&](std::set<uint32_t>& used, std::map<uint32_t, uint32_t>& map, uint32_t id, unsigned kind) {
        auto found = map.find(id);
        if (found != map.end())
            return found->second;
        uint32_t now = id;
        if (used.count(id) != 0)
        {
            // With 1, 2 and 7 in use, a second 2 becomes 8. After the largest 32-bit value the sum
            // wraps to 0, which is skipped as it means no input, and the search goes on upwards to
            // a free number.
            now = *used.rbegin() + 1;
            while (now == 0 || used.count(now) != 0)
                ++now;
            if (handle->context->collision != nullptr)
                handle->context->collision(nullptr, kind, id, now);
        }
        // Recorded at once, so a later identifier of the same push that equals the new number is
        // moved on as well.
        used.insert(now);
        map[id] = now;
        return now;
    };
    for (KitGraph& g : graphs)
    {
        // Inputs go before outputs: the outputs refer to them, and the new identifiers must be in
        // inputMap by then.
        for (KitInput& in : g.inputs)
        {
            in.identifier = renumber(handle->usedInputs, inputMap, in.identifier, 1);
            handle->inputs.push_back(in);
        }
        for (KitGenerator& o : g.outputs)
        {
            o.uid = renumber(handle->usedOutputs, outputMap, o.uid, 0);
            auto remap = [&](uint32_t id) {
                auto f = inputMap.find(id);
                return f != inputMap.end() ? f->second : id;
            };
            // The references were set to the package's own identifiers while parsing. Left as they
            // were, a renumbered graph would follow the size and seed of an earlier push.
            o.sizeInput = o.sizeInput != 0 ? remap(o.sizeInput) : 0;
            o.seedInput = o.seedInput != 0 ? remap(o.seedInput) : 0;
            // Only for an image is param an identifier; for the other kinds it is a plain number
            // and must not be mapped.
            if (o.kind == 3)
                o.param = remap(o.param);
            handle->generators.push_back(o);
        }
    }
    return 0;
}

int SubstanceLinkerHandleShuffleOutput(SubstanceLinkerHandle* handle, uint32_t* newUID, unsigned outputFormat,
                                       unsigned mipCount, unsigned flags, const SubstanceShuffleDesc* descriptor)
{
    if (handle == nullptr || newUID == nullptr || descriptor == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::Shuffle))
        return e;
    // Format 0, four bytes per pixel, is the only one the renderer writes.
    if (outputFormat != 0)
        return kSubstanceErrorUnsupportedFormat;
    // Each of the four channels needs a pushed output as its source; a shuffled output cannot be a
    // source. Linking depends on this check to find every generator.
    for (const SubstanceShuffleChannel& c : descriptor->channels)
    {
        const bool known = std::any_of(handle->generators.begin(), handle->generators.end(),
                                       [&](const KitGenerator& g) { return g.uid == c.sourceUID; });
        if (!known || c.sourceChannel > 3)
            return kSubstanceErrorUnknownIdentifier;
    }
    // Numbers count up from 0x40000000 and skip those in use, as a package may have brought such a
    // uid itself.
    uint32_t uid = handle->nextShuffleUID++;
    while (handle->usedOutputs.count(uid) != 0)
        uid = handle->nextShuffleUID++;
    handle->usedOutputs.insert(uid);
    Shuffled s;
    s.uid = uid;
    s.mipCount = mipCount;
    s.desc = *descriptor;
    handle->shuffles.push_back(s);
    *newUID = uid;
    return 0;
}

int SubstanceLinkerHandleSetConstantInput(SubstanceLinkerHandle* handle, uint32_t identifier,
                                          const int32_t values[4])
{
    if (handle == nullptr || values == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::SetConstant))
        return e;
    // Only an input of an earlier push can be frozen, so packages are pushed before constants are
    // set. The identifier is the renumbered one where a clash occurred.
    const bool known = std::any_of(handle->inputs.begin(), handle->inputs.end(),
                                   [&](const KitInput& in) { return in.identifier == identifier; });
    if (!known)
        return kSubstanceErrorUnknownIdentifier;
    std::array<int32_t, 4> v{};
    std::memcpy(v.data(), values, 16);
    // Replaces an earlier constant of the same input. The four integers are kept as given, without
    // a check against the input's type.
    handle->constants[identifier] = v;
    return 0;
}

// Mode 2 empties the selection and ignores uid; mode 1 adds to it. The selection stays over
// several links until it is emptied.
int SubstanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, unsigned mode, uint32_t uid)
{
    if (handle == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (mode == 2)
    {
        if (const int e = Injected(SubstanceKitCall::SelectReset))
            return e;
        handle->selected.clear();
        return 0;
    }
    if (mode != 1)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::SelectOne))
        return e;
    // A shuffled output, or a pushed output: then every shuffle made from it.
    bool known = false;
    for (const Shuffled& s : handle->shuffles)
    {
        bool from = s.uid == uid;
        for (const SubstanceShuffleChannel& c : s.desc.channels)
            from = from || c.sourceUID == uid;
        if (!from)
            continue;
        // Set before the test for repeats, so selecting an output a second time succeeds without
        // adding it again.
        known = true;
        if (std::find(handle->selected.begin(), handle->selected.end(), s.uid) == handle->selected.end())
            handle->selected.push_back(s.uid);
    }
    return known ? 0 : kSubstanceErrorUnknownIdentifier;
}

int SubstanceLinkerHandleLink(SubstanceLinkerHandle* handle, const void** data, size_t* size)
{
    if (handle == nullptr || data == nullptr || size == nullptr)
        return kSubstanceErrorInvalidArgument;
    if (const int e = Injected(SubstanceKitCall::Link))
        return e;
    Linked l;
    // An input with a constant leaves the list, which closes the gap in the indices: of inputs A,
    // B and C with B frozen, C moves from index 2 to 1.
    for (const KitInput& in : handle->inputs)
        if (handle->constants.find(in.identifier) == handle->constants.end())
            l.inputs.push_back(in);
    l.constants = handle->constants;
    // All generators are written, also those no selected output uses, so positions here equal
    // those in the handle.
    l.generators = handle->generators;
    for (uint32_t uid : handle->selected)
    {
        // Always found: the selection holds only uids taken from shuffles, and no shuffle is
        // removed from the handle.
        const Shuffled& s = *std::find_if(handle->shuffles.begin(), handle->shuffles.end(),
                                          [&](const Shuffled& x) { return x.uid == uid; });
        LinkedOutput o;
        o.uid = s.uid;
        o.mipCount = s.mipCount;
        o.levelsUsed = s.desc.levelsUsed;
        for (int c = 0; c < 4; ++c)
        {
            const SubstanceShuffleChannel& ch = s.desc.channels[c];
            // Turns the source uid into the generator's position. Uids are unique after
            // renumbering, so there is one match.
            for (size_t g = 0; g < l.generators.size(); ++g)
                if (l.generators[g].uid == ch.sourceUID)
                    o.generator[c] = static_cast<uint32_t>(g);
            o.channel[c] = ch.sourceChannel;
            o.low[c] = ch.low;
            o.high[c] = ch.high;
        }
        l.outputs.push_back(o);
    }
    // The returned pointer refers to this vector and is valid until the next link or the release
    // of the handle. The caller must not free it.
    handle->linked = WriteLinked(l);
    *data = handle->linked.data();
    *size = handle->linked.size();
    WithStats([](SubstanceKitStats& s) { ++s.links; });
    return 0;
}

// Returns the number of pushed outputs, even when capacity is smaller. A caller can ask with a
// null array first, then size it and call again; uids come in push order, after renumbering.
unsigned SubstanceLinkerHandleGetPushedOutputs(SubstanceLinkerHandle* handle, uint32_t* uids, unsigned capacity)
{
    if (handle == nullptr)
        return 0;
    const unsigned count = static_cast<unsigned>(handle->generators.size());
    for (unsigned i = 0; i < count && i < capacity && uids != nullptr; ++i)
        uids[i] = handle->generators[i].uid;
    return count;
}

// ---- test controls

void SubstanceKitFailCall(SubstanceKitCall call, int code, int times)
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Code and count are set under one lock, so a call on another thread cannot see a new count
    // with an old code.
    c.failCode[static_cast<int>(call)] = code;
    c.failTimes[static_cast<int>(call)] = times;
}

// Also stops forced budget steps. A hold on runs and the counters are not affected.
void SubstanceKitClearFailures()
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::fill(std::begin(c.failTimes), std::end(c.failTimes), 0);
    c.forcedBudgetSteps = 0;
}

void SubstanceKitHoldRuns(bool hold)
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.hold = hold;
    // Wakes runs waiting at the latch; each looks at hold again, so a call with true lets none of
    // them go.
    c.changed.notify_all();
}

bool SubstanceKitWaitForHeldRun(double timeoutSeconds)
{
    Controls& c = GetControls();
    std::unique_lock<std::mutex> lock(c.mutex);
    // The condition is tested before waiting, so a run already held returns true at once. The
    // result is false when the time passes without one.
    return c.changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return c.heldRuns > 0; });
}

void SubstanceKitForceBudgetSteps(int steps)
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Stays in force for later runs that have outputs, until it is set again or the failures are
    // cleared.
    c.forcedBudgetSteps = steps;
}

SubstanceKitStats SubstanceKitGetStats()
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.stats;
}

void SubstanceKitResetStats()
{
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Live handles are a state and not a tally: set to 0, the count would turn negative when
    // existing handles are released.
    const int live = c.stats.liveHandles;
    c.stats = {};
    c.stats.liveHandles = live;
}

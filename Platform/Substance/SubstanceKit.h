#pragma once
#include <cstddef>
#include <cstdint>

// Our procedural-texture kit: packages of graphs (our own format, below), a
// linker that joins graphs into linked data (output channel shuffles, constant
// inputs, identifiers renumbered when two pushes clash), and engine handles
// that compute linked outputs as RGBA8 mip chains synchronously on the calling
// thread, through the callbacks of their context. Every call answers 0 on
// success and a non-zero error code otherwise.
//
// Package ("OSBP"), native byte order: magic "OSBP", u32 version 1, u32 total
// length (the package's size), u32 graph count; per graph: u32 name length,
// name bytes, u32 input count, inputs (u32 identifier, u32 name length, name,
// u32 type 0-10, 4 f32 default), u32 output count, outputs (u32 UID, u32 kind,
// 4 f32 colour A, 4 f32 colour B, u32 parameter, u32 parameter 2). Kinds: 0
// solid colour A; 1 checker of A and B in cells of parameter pixels; 2 noise
// of the graph's "$randomseed" scaling A; 3 a copy of the image input whose
// identifier is parameter, asked in image format parameter 2. Outputs are
// sized by the graph's "$outputsize" (log2 of width and height, at most 11;
// 256 x 256 without the input).
//
// Images: image inputs reach the kit top row first; computed outputs come
// bottom row first, as the graphics device takes them, so a copy of an image
// input keeps its orientation once uploaded.
//
// Threads: contexts, linkers and handles are used by one thread at a time;
// the test controls are safe from any thread.

struct SubstanceContext;
struct SubstanceHandle;
struct SubstanceLinkerContext;
struct SubstanceLinkerHandle;

// Callback kinds of SubstanceRegisterCallback.
enum SubstanceCallbackKind
{
    kSubstanceCallbackOutputReady = 2,     // void (SubstanceHandle*, unsigned outputIndex, size_t jobUserData)
    kSubstanceCallbackBudgetStep = 3,      // void (SubstanceHandle*)
    kSubstanceCallbackMalloc = 5,          // void* (size_t bytes, size_t alignment)
    kSubstanceCallbackFree = 6,            // void (void* memory)
    kSubstanceCallbackInputImage = 9,      // void (SubstanceHandle*, size_t jobUserData, unsigned inputIndex,
                                           //       void* pushedValue, SubstanceTextureInputDesc*)
    kSubstanceCallbackInputImageDone = 10, // same arguments as 9
};
typedef void (*SubstanceCallback)();
typedef void (*SubstanceOutputReadyCallback)(SubstanceHandle* handle, unsigned outputIndex, size_t jobUserData);
typedef void (*SubstanceBudgetStepCallback)(SubstanceHandle* handle);
typedef void* (*SubstanceMallocCallback)(size_t bytes, size_t alignment);
typedef void (*SubstanceFreeCallback)(void* memory);
struct SubstanceTextureInputDesc;
typedef void (*SubstanceInputImageCallback)(SubstanceHandle* handle, size_t jobUserData, unsigned inputIndex,
                                            void* pushedValue, SubstanceTextureInputDesc* descriptor);
// Linker slot 4: (user data, kind 0 output / 1 input, old identifier, new identifier).
typedef void (*SubstanceLinkerCollisionCallback)(void* userData, unsigned kind, uint32_t oldIdentifier,
                                                 uint32_t newIdentifier);

// One computed output as the kit hands it over (16 bytes).
struct SubstanceOutputImage
{
    void* buffer;         // the mip chain, allocated through the malloc callback
    uint16_t width;       // level 0
    uint16_t height;
    uint16_t kitData;
    uint8_t mipCount;     // 0: the full chain
    uint8_t unused;
};
static_assert(sizeof(SubstanceOutputImage) == 16, "the record is stored in cache files");

struct SubstanceOutputInfo
{
    uint32_t outputUID;
    uint32_t format;
    uint32_t mipCount;
};

struct SubstanceInputDesc
{
    uint32_t identifier;
    uint32_t type;
    float defaultValue[4];
};

// The image of an image input. The kit writes its request into bytes 16-25;
// the engine fills bytes 0-14 before the image callback returns.
struct SubstanceTextureInputDesc
{
    void* pixels;          // 0
    uint16_t width;        // 8
    uint16_t height;       // 10
    uint8_t format;        // 12
    uint8_t channelOrder;  // 13
    uint8_t mipCount;      // 14
    uint8_t pad15;
    int32_t requestWidth;  // 16
    int32_t requestHeight; // 20
    uint8_t requestFormat; // 24: 0 RGBA8, 8 RGB8, 12 L8; with 16 added the same at 16 bits
    uint8_t requestMips;   // 25
    uint8_t pad26[6];
};
static_assert(sizeof(SubstanceTextureInputDesc) == 32, "the engine reads the layout");

// How one channel of a shuffled output is made: a channel of a source output
// mapped through levels (0, 1 copies, 1, 0 inverts).
struct SubstanceShuffleChannel
{
    uint32_t sourceUID;
    uint32_t sourceChannel;  // 0 red, 1 green, 2 blue, 3 alpha
    float low;
    float high;
};
struct SubstanceShuffleDesc
{
    SubstanceShuffleChannel channels[4];  // destination order
    uint32_t levelsUsed;
};
static_assert(sizeof(SubstanceShuffleDesc) == 68, "the engine builds the layout");

struct SubstanceResourceLimits
{
    uint8_t bytes[112];  // the processor-use entries at 4, the memory budget (u64) at 72
};
static_assert(sizeof(SubstanceResourceLimits) == 112, "the engine builds the layout");

// Image formats of image inputs.
enum
{
    kSubstanceImageRGBA8 = 0,
    kSubstanceImageRGB8 = 8,
    kSubstanceImageL8 = 12,
    kSubstanceImage16Bit = 16,
};
// Push flags.
enum
{
    kSubstancePushOutputUIDs = 0x2,
    kSubstancePushHint = 0x800,
};
// Error codes.
enum
{
    kSubstanceErrorInvalidArgument = 1,
    kSubstanceErrorBadPackage = 2,
    kSubstanceErrorUnknownIdentifier = 3,
    kSubstanceErrorUnsupportedFormat = 4,
    kSubstanceErrorOutOfMemory = 5,
    kSubstanceErrorBadLinkedData = 7,
    kSubstanceErrorTypeMismatch = 8,
    kSubstanceErrorNoContext = 9,
    kSubstanceErrorInjected = 100,
};
// Largest output side.
constexpr int kSubstanceMaxOutputSide = 2048;

// ---- context and engine handles
int SubstanceContextCreate(SubstanceContext** out, void* userData, unsigned interfaceVersion, unsigned flags);
int SubstanceRegisterCallback(SubstanceContext* context, int kind, SubstanceCallback callback);
int SubstanceContextDestroy(SubstanceContext* context);
// Validates the linked data; the handle reads it until it is released.
int SubstanceHandleInit(SubstanceHandle** out, SubstanceContext* context, const void* linkedData, size_t size,
                        void* reserved);
int SubstanceHandleRelease(SubstanceHandle* handle);
int SubstanceHandleSetResourceLimits(SubstanceHandle* handle, unsigned flags, const SubstanceResourceLimits* limits,
                                     void* reserved, unsigned reserved2);
int SubstanceHandleGetInputDesc(SubstanceHandle* handle, unsigned index, SubstanceInputDesc* out);
// type 0-3 floats, 4 and 8-10 int32s, 5 an image descriptor (kept and read
// during the run); a hint carries no value.
int SubstanceHandlePushSetInput(SubstanceHandle* handle, unsigned flags, unsigned index, unsigned type,
                                const void* value, void* reserved);
int SubstanceHandlePushOutputs(SubstanceHandle* handle, unsigned flags, const uint32_t* uids, unsigned count,
                               size_t jobUserData);
// Computes the pushed outputs (hints aside) and delivers each through the
// output-ready callback; what the engine does not take is freed.
int SubstanceHandleRun(SubstanceHandle* handle, unsigned flags);
int SubstanceHandleFlush(SubstanceHandle* handle);
// Valid inside the output-ready callback for the index it was given.
int SubstanceHandleGetOutputInfo(SubstanceHandle* handle, unsigned index, SubstanceOutputInfo* out);
// flags 2: by UID. Moves count (1) finished outputs into out.
int SubstanceHandleTakeOutputs(SubstanceHandle* handle, unsigned flags, uint32_t uid, unsigned count,
                               SubstanceOutputImage* out);

// ---- linker
int SubstanceLinkerContextInit(SubstanceLinkerContext** out, unsigned apiVersion, unsigned target);
int SubstanceLinkerContextSetCallback(SubstanceLinkerContext* context, int slot, void* callback);
int SubstanceLinkerContextRelease(SubstanceLinkerContext* context);
int SubstanceLinkerHandleInit(SubstanceLinkerHandle** out, SubstanceLinkerContext* context);
int SubstanceLinkerHandleRelease(SubstanceLinkerHandle* handle);
// Every graph of the package; identifiers already used by an earlier push are
// renumbered (through the collision callback).
int SubstanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* data, size_t size);
// A new output from a shuffle of pushed outputs; only output format 0 (RGBA8).
int SubstanceLinkerHandleShuffleOutput(SubstanceLinkerHandle* handle, uint32_t* newUID, unsigned outputFormat,
                                       unsigned mipCount, unsigned flags, const SubstanceShuffleDesc* descriptor);
int SubstanceLinkerHandleSetConstantInput(SubstanceLinkerHandle* handle, uint32_t identifier,
                                          const int32_t values[4]);
// Mode 2 clears the selection; mode 1 selects a shuffled output, or given a
// pushed output every shuffle made from it.
int SubstanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, unsigned mode, uint32_t uid);
// The selected outputs (none is allowed) with every input as linked data,
// valid until the handle is released.
int SubstanceLinkerHandleLink(SubstanceLinkerHandle* handle, const void** data, size_t* size);

// The UIDs of the outputs pushed so far (up to capacity); answers their count.
// For tools and harnesses that shuffle what a package holds.
unsigned SubstanceLinkerHandleGetPushedOutputs(SubstanceLinkerHandle* handle, uint32_t* uids, unsigned capacity);

// ---- test controls
enum class SubstanceKitCall
{
    ContextCreate,
    LinkerContextInit,
    LinkerSetCallback,
    LinkerHandleInit,
    PushAssembly,
    Shuffle,
    SetConstant,
    SelectReset,
    SelectOne,
    Link,
    HandleInit,
    PushInput,
    PushOutputs,
    Run,
    SetResourceLimits,
    GetOutputInfo,
    TakeOutputs,
    Count
};
// The next times calls of the kind answer code (times -1: every call).
void SubstanceKitFailCall(SubstanceKitCall call, int code, int times);
void SubstanceKitClearFailures();
// While held, every run that computes outputs waits at its start until
// released.
void SubstanceKitHoldRuns(bool hold);
// True once a run waits at the latch (within the timeout).
bool SubstanceKitWaitForHeldRun(double timeoutSeconds);
// The next runs that compute outputs call the budget-step callback this many
// times each, whatever their allocations.
void SubstanceKitForceBudgetSteps(int steps);

struct SubstanceKitStats
{
    int assemblyPushes;
    int links;
    int handleInits;
    int runs;
    int outputsRendered;
    int imageRequests;
    int budgetSteps;
    int liveHandles;
    uint64_t lastBudget;  // the last memory budget set on any handle
};
SubstanceKitStats SubstanceKitGetStats();
void SubstanceKitResetStats();

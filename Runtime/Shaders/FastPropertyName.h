#pragma once
#include <cstdint>

// A shader property name interned as a signed 32-bit id; -1 is not
// initialised. Ids tagged 0x40000000, 0x80000000 or 0xC0000000 (OR an index)
// are the graphics device's built-in vector, matrix and texture parameters;
// every other text gets the next sequential id from 0, in the order texts are
// first interned. Files store the text, never the id.
//
// Property names are often static objects, initialised before the engine
// starts: until the registry exists, Init only queues the request (the text
// is not copied and must outlive the init pass) and the id is written when
// the queue is replayed, in arrival order.
//
// The registry is interned into by the main thread and the loader thread
// (materials and shaders read there) at once: it takes one leaf mutex, held
// for the look-up or insertion alone; nothing else is locked or awaited while
// it is held. FindPropertyNameByHash takes no lock.
struct FastPropertyName
{
    enum : uint32_t
    {
        kBuiltinVectorTag = 0x40000000u,
        kBuiltinMatrixTag = 0x80000000u,
        kBuiltinTextureTag = 0xC0000000u,
        kBuiltinTagMask = 0xC0000000u,
        kBuiltinIndexMask = 0x3FFFFFFFu,
    };
    // Requests queued before the registry exists; one more is refused with a
    // fatal error (the queue never grows).
    enum { kPendingQueueCapacity = 500 };

    int32_t index = -1;

    FastPropertyName() = default;
    explicit FastPropertyName(int32_t id) : index(id) {}
    // Interns text and stores its id here.
    void Init(const char* text);
    // The id of text, interned when new; -1 while the registry does not exist.
    static int32_t FromText(const char* text);
    // The text of the id (valid until shutdown); "<noninit>" for -1 and for
    // ordinary ids the registry never gave out.
    const char* GetName() const;
    bool IsValid() const { return index != -1; }
    bool IsBuiltin() const { return index != -1 && static_cast<uint32_t>(index) >= kBuiltinVectorTag; }
    bool IsBuiltinVector() const { return IsBuiltin() && (static_cast<uint32_t>(index) & kBuiltinTagMask) == kBuiltinVectorTag; }
    bool IsBuiltinMatrix() const { return IsBuiltin() && (static_cast<uint32_t>(index) & kBuiltinTagMask) == kBuiltinMatrixTag; }
    bool IsBuiltinTexture() const { return IsBuiltin() && (static_cast<uint32_t>(index) & kBuiltinTagMask) == kBuiltinTextureTag; }
    int BuiltinIndex() const { return static_cast<int>(static_cast<uint32_t>(index) & kBuiltinIndexMask); }

    friend bool operator==(FastPropertyName a, FastPropertyName b) { return a.index == b.index; }
    friend bool operator!=(FastPropertyName a, FastPropertyName b) { return a.index != b.index; }
    friend bool operator<(FastPropertyName a, FastPropertyName b) { return a.index < b.index; }

    // Stored as "FastPropertyName" with one string "name": the text written,
    // the text interned when read (the converting reader only when the data
    // holds the field).
    static const char* GetTypeString() { return "FastPropertyName"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // For tests of the registry.
    static bool IsRegistryInitialized();
    static int GetPendingCount();
    // Texts that received sequential ids, and every text the registry holds.
    static int GetSequentialNameCount();
    static int GetRegisteredNameCount();
};

// Create and destroy the registry; run by the start-up list at order 0 (the
// tables of built-in names are built first and destroyed last).
void InitializePropertyNames(void* userData = nullptr);
void CleanupPropertyNames(void* userData = nullptr);

// The 28-bit name hash that animation bindings keep property names as: the
// CRC-32 of the text's bytes, masked to its low 28 bits.
uint32_t GetPropertyNameHash(const char* text);
// The id of the interned text with that hash; -1 before the registry exists
// or without a match. When texts share a hash, the one sorting last wins.
int32_t FindPropertyNameByHash(uint32_t hash);

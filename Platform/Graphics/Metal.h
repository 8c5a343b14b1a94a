#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <initializer_list>
#include <vector>

#include "Platform/Graphics/EAGL.h"

// The Metal stand-in: the framework bundle with its descriptor classes, and a
// software device that is off unless a test turns it on (the system then
// gives it as the default device). It keeps what the engine's Metal device
// relies on and draws no pixels: buffers and textures live in CPU memory
// (every slice and level, written and read by region, regions outside the
// texture refused as Metal's validation does); state objects keep frozen
// copies of their descriptors; pipelines check their functions, attachments
// and vertex layouts; libraries are made from source without a compiler (a
// function per "vertex", "fragment" or "kernel" declaration; unbalanced
// brackets or "#error" fail, "#warning" warns); encoders record their calls.
// Committed command buffers run on a fake GPU thread: blits, mip-maps,
// clears of attachments and multisample resolves happen on the CPU there,
// then drawables are presented and the completion handlers run. By default a
// commit waits until its buffer ran; a test may step the GPU by hand instead.
namespace orvex::metal
{
enum PixelFormat : uint32_t
{
    kPixelFormatInvalid = 0,
    kPixelFormatA8Unorm = 1,
    kPixelFormatR8Unorm = 10,
    kPixelFormatR8Unorm_sRGB = 11,
    kPixelFormatR16Unorm = 20,
    kPixelFormatR16Float = 25,
    kPixelFormatB5G6R5Unorm = 40,
    kPixelFormatA1BGR5Unorm = 41,
    kPixelFormatABGR4Unorm = 42,
    kPixelFormatR32Uint = 53,
    kPixelFormatR32Float = 55,
    kPixelFormatRG16Float = 65,
    kPixelFormatRGBA8Unorm = 70,
    kPixelFormatRGBA8Unorm_sRGB = 71,
    kPixelFormatBGRA8Unorm = 80,
    kPixelFormatBGRA8Unorm_sRGB = 81,
    kPixelFormatRGB10A2Unorm = 90,
    kPixelFormatRG11B10Float = 92,
    kPixelFormatRG32Uint = 103,
    kPixelFormatRG32Float = 105,
    kPixelFormatRGBA16Float = 115,
    kPixelFormatRGBA32Uint = 123,
    kPixelFormatRGBA32Float = 125,
    kPixelFormatPVRTC_RGB_2BPP = 160,
    kPixelFormatPVRTC_RGB_2BPP_sRGB = 161,
    kPixelFormatPVRTC_RGB_4BPP = 162,
    kPixelFormatPVRTC_RGB_4BPP_sRGB = 163,
    kPixelFormatPVRTC_RGBA_2BPP = 164,
    kPixelFormatPVRTC_RGBA_2BPP_sRGB = 165,
    kPixelFormatPVRTC_RGBA_4BPP = 166,
    kPixelFormatPVRTC_RGBA_4BPP_sRGB = 167,
    kPixelFormatEAC_R11Unorm = 170,
    kPixelFormatEAC_R11Snorm = 172,
    kPixelFormatEAC_RG11Unorm = 174,
    kPixelFormatEAC_RG11Snorm = 176,
    kPixelFormatEAC_RGBA8 = 178,
    kPixelFormatEAC_RGBA8_sRGB = 179,
    kPixelFormatETC2_RGB8 = 180,
    kPixelFormatETC2_RGB8_sRGB = 181,
    kPixelFormatETC2_RGB8A1 = 182,
    kPixelFormatETC2_RGB8A1_sRGB = 183,
    kPixelFormatDepth32Float = 252,
    kPixelFormatStencil8 = 253,
};

// How a format is laid out in memory: blocks of blockWidth x blockHeight
// pixels of blockBytes each (1 x 1 for plain formats), at least minBlocks
// blocks a side (PVRTC's 2). blockBytes 0: not a format of this device.
struct PixelFormatInfo
{
    uint8_t blockWidth;
    uint8_t blockHeight;
    uint8_t blockBytes;
    uint8_t minBlocks;
};
PixelFormatInfo GetPixelFormatInfo(PixelFormat format);
bool IsCompressedPixelFormat(PixelFormat format);
bool IsDepthOrStencilPixelFormat(PixelFormat format);
// Bytes of width x height pixels in whole blocks (0 for an unknown format).
uint64_t GetPixelFormatImageBytes(PixelFormat format, int width, int height);

enum TextureType : uint32_t
{
    kTextureType1D = 0,
    kTextureType2D = 2,
    kTextureType2DArray = 3,
    kTextureType2DMultisample = 4,
    kTextureTypeCube = 5,
    kTextureType3D = 7,
};
enum LoadAction : uint32_t
{
    kLoadActionDontCare = 0,
    kLoadActionLoad = 1,
    kLoadActionClear = 2,
};
enum StoreAction : uint32_t
{
    kStoreActionDontCare = 0,
    kStoreActionStore = 1,
    kStoreActionMultisampleResolve = 2,
};
enum SamplerMinMagFilter : uint32_t
{
    kSamplerMinMagFilterNearest = 0,
    kSamplerMinMagFilterLinear = 1,
};
enum SamplerMipFilter : uint32_t
{
    kSamplerMipFilterNotMipmapped = 0,
    kSamplerMipFilterNearest = 1,
    kSamplerMipFilterLinear = 2,
};
enum SamplerAddressMode : uint32_t
{
    kSamplerAddressModeClampToEdge = 0,
    kSamplerAddressModeMirrorClampToEdge = 1,
    kSamplerAddressModeRepeat = 2,
};
enum VertexFormat : uint32_t
{
    kVertexFormatInvalid = 0,
    kVertexFormatUChar2 = 1,
    kVertexFormatUChar3 = 2,
    kVertexFormatUChar4 = 3,
    kVertexFormatUChar4Normalized = 9,
    kVertexFormatHalf2 = 25,
    kVertexFormatHalf3 = 26,
    kVertexFormatHalf4 = 27,
    kVertexFormatFloat = 28,
    kVertexFormatFloat2 = 29,
    kVertexFormatFloat3 = 30,
    kVertexFormatFloat4 = 31,
};
// Bytes of one vertex attribute (0 for an invalid format).
int GetVertexFormatSize(VertexFormat format);
enum VertexStepFunction : uint32_t
{
    kVertexStepFunctionConstant = 0,
    kVertexStepFunctionPerVertex = 1,
    kVertexStepFunctionPerInstance = 2,
};
enum CompareFunction : uint32_t
{
    kCompareFunctionNever = 0,
    kCompareFunctionLess = 1,
    kCompareFunctionEqual = 2,
    kCompareFunctionLessEqual = 3,
    kCompareFunctionGreater = 4,
    kCompareFunctionNotEqual = 5,
    kCompareFunctionGreaterEqual = 6,
    kCompareFunctionAlways = 7,
};
enum CullMode : uint32_t
{
    kCullModeNone = 0,
    kCullModeFront = 1,
    kCullModeBack = 2,
};
enum PrimitiveType : uint32_t
{
    kPrimitiveTypePoint = 0,
    kPrimitiveTypeLine = 1,
    kPrimitiveTypeLineStrip = 2,
    kPrimitiveTypeTriangle = 3,
    kPrimitiveTypeTriangleStrip = 4,
};
enum IndexType : uint32_t
{
    kIndexTypeUInt16 = 0,
    kIndexTypeUInt32 = 1,
};
enum FunctionType : uint32_t
{
    kFunctionTypeVertex = 1,
    kFunctionTypeFragment = 2,
    kFunctionTypeKernel = 3,
};
enum { kMaxColorAttachments = 8, kMaxVertexBuffers = 31, kMaxTextureSlots = 31, kMaxSamplerSlots = 16 };

struct Origin
{
    int x = 0, y = 0, z = 0;
};
struct Size
{
    int width = 1, height = 1, depth = 1;
};
struct Region
{
    Origin origin;
    Size size;
};
inline Region MakeRegion(int x, int y, int z, int width, int height, int depth)
{
    Region region;
    region.origin = {x, y, z};
    region.size = {width, height, depth};
    return region;
}
struct Viewport
{
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};
struct ScissorRect
{
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct ClearColor
{
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// What Metal's validation layer would have stopped on (a region outside a
// texture, an encoder used after it ended, two encoders open at once): the
// stand-in counts and remembers the last one instead of stopping.
int GetValidationErrorCount();
std::string GetLastValidationError();
void ResetValidationErrors();

// Every Metal object has a label.
class Object
{
public:
    virtual ~Object() = default;
    const std::string& GetLabel() const { return m_Label; }
    void SetLabel(const std::string& label) { m_Label = label; }

private:
    std::string m_Label;
};

// An error object: a localized description and failure reason, either of
// which may be missing (null).
class Error
{
public:
    Error(const char* description, const char* reason);
    const char* GetLocalizedDescription() const { return m_HasDescription ? m_Description.c_str() : nullptr; }
    const char* GetLocalizedFailureReason() const { return m_HasReason ? m_Reason.c_str() : nullptr; }

private:
    std::string m_Description, m_Reason;
    bool m_HasDescription, m_HasReason;
};
typedef std::shared_ptr<Error> ErrorRef;

class Device;
class Texture;
class Buffer;
class Function;
class VertexDescriptor;
typedef std::shared_ptr<Texture> TextureRef;
typedef std::shared_ptr<Buffer> BufferRef;
typedef std::shared_ptr<Function> FunctionRef;

// ---- descriptors: plain values that the classes of the framework bundle
// allocate; "copyWithZone:" is Copy.
class Descriptor : public Object
{
public:
    virtual std::shared_ptr<Descriptor> Copy() const = 0;
};
template<class T>
class DescriptorOf : public Descriptor
{
public:
    std::shared_ptr<Descriptor> Copy() const override { return std::make_shared<T>(static_cast<const T&>(*this)); }
};

struct TextureDescriptor : DescriptorOf<TextureDescriptor>
{
    static constexpr const char* kClassName = "MTLTextureDescriptor";
    TextureType textureType = kTextureType2D;
    PixelFormat pixelFormat = kPixelFormatBGRA8Unorm;
    int width = 1;
    int height = 1;
    int depth = 1;
    int mipmapLevelCount = 1;
    int sampleCount = 1;
    int arrayLength = 1;
};
struct SamplerDescriptor : DescriptorOf<SamplerDescriptor>
{
    static constexpr const char* kClassName = "MTLSamplerDescriptor";
    SamplerMinMagFilter minFilter = kSamplerMinMagFilterNearest;
    SamplerMinMagFilter magFilter = kSamplerMinMagFilterNearest;
    SamplerMipFilter mipFilter = kSamplerMipFilterNotMipmapped;
    int maxAnisotropy = 1;
    SamplerAddressMode sAddressMode = kSamplerAddressModeClampToEdge;
    SamplerAddressMode tAddressMode = kSamplerAddressModeClampToEdge;
    SamplerAddressMode rAddressMode = kSamplerAddressModeClampToEdge;
};
struct StencilDescriptor : DescriptorOf<StencilDescriptor>
{
    static constexpr const char* kClassName = "MTLStencilDescriptor";
    CompareFunction stencilCompareFunction = kCompareFunctionAlways;
    uint32_t stencilFailureOperation = 0;
    uint32_t depthFailureOperation = 0;
    uint32_t depthStencilPassOperation = 0;
    uint32_t readMask = 0xFFFFFFFFu;
    uint32_t writeMask = 0xFFFFFFFFu;
};
struct DepthStencilDescriptor : DescriptorOf<DepthStencilDescriptor>
{
    static constexpr const char* kClassName = "MTLDepthStencilDescriptor";
    CompareFunction depthCompareFunction = kCompareFunctionAlways;
    bool depthWriteEnabled = false;
    std::shared_ptr<StencilDescriptor> frontFaceStencil;
    std::shared_ptr<StencilDescriptor> backFaceStencil;
};
struct RenderPipelineColorAttachmentDescriptor : DescriptorOf<RenderPipelineColorAttachmentDescriptor>
{
    static constexpr const char* kClassName = "MTLRenderPipelineColorAttachmentDescriptor";
    PixelFormat pixelFormat = kPixelFormatInvalid;
    bool blendingEnabled = false;
    uint32_t sourceRGBBlendFactor = 1, destinationRGBBlendFactor = 0, rgbBlendOperation = 0;
    uint32_t sourceAlphaBlendFactor = 1, destinationAlphaBlendFactor = 0, alphaBlendOperation = 0;
    uint32_t writeMask = 0xF;
};
struct VertexAttributeDescriptor : DescriptorOf<VertexAttributeDescriptor>
{
    static constexpr const char* kClassName = "MTLVertexAttributeDescriptor";
    VertexFormat format = kVertexFormatInvalid;
    uint32_t offset = 0;
    uint32_t bufferIndex = 0;
};
struct VertexBufferLayoutDescriptor : DescriptorOf<VertexBufferLayoutDescriptor>
{
    static constexpr const char* kClassName = "MTLVertexBufferLayoutDescriptor";
    uint32_t stride = 0;
    VertexStepFunction stepFunction = kVertexStepFunctionPerVertex;
    uint32_t stepRate = 1;
};
// Null entries are the defaults (an attribute of no format, a layout of
// stride 0).
class VertexDescriptor : public DescriptorOf<VertexDescriptor>
{
public:
    static constexpr const char* kClassName = "MTLVertexDescriptor";
    std::array<std::shared_ptr<VertexAttributeDescriptor>, kMaxVertexBuffers> attributes;
    std::array<std::shared_ptr<VertexBufferLayoutDescriptor>, kMaxVertexBuffers> layouts;
};
struct RenderPipelineDescriptor : DescriptorOf<RenderPipelineDescriptor>
{
    static constexpr const char* kClassName = "MTLRenderPipelineDescriptor";
    FunctionRef vertexFunction;
    FunctionRef fragmentFunction;
    std::shared_ptr<VertexDescriptor> vertexDescriptor;
    std::array<std::shared_ptr<RenderPipelineColorAttachmentDescriptor>, kMaxColorAttachments> colorAttachments;
    PixelFormat depthAttachmentPixelFormat = kPixelFormatInvalid;
    PixelFormat stencilAttachmentPixelFormat = kPixelFormatInvalid;
    int sampleCount = 1;
};
struct RenderPassAttachmentDescriptor : DescriptorOf<RenderPassAttachmentDescriptor>
{
    static constexpr const char* kClassName = "MTLRenderPassAttachmentDescriptor";
    TextureRef texture;
    int level = 0;
    int slice = 0;
    int depthPlane = 0;
    LoadAction loadAction = kLoadActionDontCare;
    StoreAction storeAction = kStoreActionDontCare;
    TextureRef resolveTexture;
    int resolveLevel = 0;
    int resolveSlice = 0;
};
struct RenderPassColorAttachmentDescriptor : RenderPassAttachmentDescriptor
{
    static constexpr const char* kClassName = "MTLRenderPassColorAttachmentDescriptor";
    std::shared_ptr<Descriptor> Copy() const override
    {
        return std::make_shared<RenderPassColorAttachmentDescriptor>(*this);
    }
    ClearColor clearColor;
};
struct RenderPassDepthAttachmentDescriptor : RenderPassAttachmentDescriptor
{
    static constexpr const char* kClassName = "MTLRenderPassDepthAttachmentDescriptor";
    std::shared_ptr<Descriptor> Copy() const override
    {
        return std::make_shared<RenderPassDepthAttachmentDescriptor>(*this);
    }
    double clearDepth = 1.0;
};
struct RenderPassStencilAttachmentDescriptor : RenderPassAttachmentDescriptor
{
    static constexpr const char* kClassName = "MTLRenderPassStencilAttachmentDescriptor";
    std::shared_ptr<Descriptor> Copy() const override
    {
        return std::make_shared<RenderPassStencilAttachmentDescriptor>(*this);
    }
    uint32_t clearStencil = 0;
};
struct RenderPassDescriptor : DescriptorOf<RenderPassDescriptor>
{
    static constexpr const char* kClassName = "MTLRenderPassDescriptor";
    std::array<std::shared_ptr<RenderPassColorAttachmentDescriptor>, kMaxColorAttachments> colorAttachments;
    std::shared_ptr<RenderPassDepthAttachmentDescriptor> depthAttachment;
    std::shared_ptr<RenderPassStencilAttachmentDescriptor> stencilAttachment;
};

// A class of the framework bundle: allocates its descriptors.
class DescriptorClass
{
public:
    DescriptorClass(const char* name, std::shared_ptr<Descriptor> (*make)()) : m_Name(name), m_Make(make) {}
    const char* GetName() const { return m_Name; }
    std::shared_ptr<Descriptor> New() const { return m_Make(); }

private:
    const char* m_Name;
    std::shared_ptr<Descriptor> (*m_Make)();
};
// A new descriptor of type T from its class; null for a null class or a
// class of another type.
template<class T>
std::shared_ptr<T> NewDescriptor(const DescriptorClass* descriptorClass)
{
    if (descriptorClass == nullptr || std::string(descriptorClass->GetName()) != T::kClassName)
        return nullptr;
    return std::static_pointer_cast<T>(descriptorClass->New());
}
// A copy of a descriptor of type T (null for null).
template<class T>
std::shared_ptr<T> CopyDescriptor(const std::shared_ptr<T>& descriptor)
{
    return descriptor != nullptr ? std::static_pointer_cast<T>(descriptor->Copy()) : nullptr;
}

// The loaded framework bundle: its classes by name (null for a name it does
// not know).
class Bundle
{
public:
    const DescriptorClass* ClassNamed(const char* name) const;
};

// ---- resources
// CPU memory shared with the GPU.
class Buffer : public Object
{
public:
    explicit Buffer(size_t length) : m_Bytes(length) {}
    uint8_t* GetContents() { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }
    size_t GetLength() const { return m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
};

// A texture keeps every slice (array element, cube face, 1 for others) and
// level in CPU memory, zeroed when first touched; a multisampled texture
// keeps one sample. Region calls outside the texture are refused (false and a
// validation error). Storage is locked per texture (a leaf lock): the GPU
// thread writes it while the main thread may read or write.
class Texture : public Object, public std::enable_shared_from_this<Texture>
{
public:
    explicit Texture(const TextureDescriptor& descriptor);
    TextureType GetTextureType() const { return m_Descriptor.textureType; }
    PixelFormat GetPixelFormat() const { return m_Descriptor.pixelFormat; }
    int GetWidth() const { return m_Descriptor.width; }
    int GetHeight() const { return m_Descriptor.height; }
    int GetDepth() const { return m_Descriptor.depth; }
    int GetMipmapLevelCount() const { return m_Descriptor.mipmapLevelCount; }
    int GetSampleCount() const { return m_Descriptor.sampleCount; }
    int GetArrayLength() const { return m_Descriptor.arrayLength; }
    int GetSliceCount() const { return m_Descriptor.textureType == kTextureTypeCube ? 6 : m_Descriptor.arrayLength; }
    int GetLevelWidth(int level) const;
    int GetLevelHeight(int level) const;
    int GetLevelDepth(int level) const;

    // "replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:bytesPerImage:":
    // rows of bytesPerRow (whole block rows), images of bytesPerImage. For
    // the PVRTC formats both are 0 and the region is the whole level.
    bool ReplaceRegion(const Region& region, int level, int slice, const void* bytes, size_t bytesPerRow,
                       size_t bytesPerImage);
    bool ReplaceRegion(const Region& region, int level, const void* bytes, size_t bytesPerRow)
    {
        return ReplaceRegion(region, level, 0, bytes, bytesPerRow, 0);
    }
    // "getBytes:bytesPerRow:fromRegion:mipmapLevel:" (slice 0).
    bool GetBytes(void* bytes, size_t bytesPerRow, const Region& region, int level, int slice = 0) const;
    // How many region writes reached the texture (its upload count).
    int GetReplaceCount() const { return m_Replaces.load(); }

    // A texture of the video texture cache shares its pixel buffer's memory
    // (kept alive by owner) as its level 0; others have no CPU-visible
    // contents (null).
    void SetContents(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t bytesPerRow)
    {
        m_ContentsOwner = std::move(owner);
        m_Contents = bytes;
        m_BytesPerRow = bytesPerRow;
    }
    const uint8_t* GetContents() const { return m_Contents; }
    size_t GetBytesPerRow() const { return m_BytesPerRow; }

    // GPU-side work of the stand-in (the fake GPU's thread).
    void FillLevel(int level, int slice, const double value[4]);
    void GenerateMipmaps();
    bool CopyRegionTo(int sourceSlice, int sourceLevel, const Origin& origin, const Size& size, Texture& destination,
                      int destinationSlice, int destinationLevel, const Origin& destinationOrigin) const;

private:
    std::vector<uint8_t>& Storage(int level, int slice) const;  // m_Mutex held
    bool CheckRegion(const Region& region, int level, int slice, const char* what) const;

    TextureDescriptor m_Descriptor;
    mutable std::mutex m_Mutex;
    mutable std::vector<std::vector<uint8_t>> m_Storage;  // slice-major, then level
    std::shared_ptr<const void> m_ContentsOwner;
    const uint8_t* m_Contents = nullptr;
    size_t m_BytesPerRow = 0;
    std::atomic<int> m_Replaces{0};
};

class SamplerState : public Object
{
public:
    explicit SamplerState(const SamplerDescriptor& descriptor) : m_Descriptor(descriptor) {}
    const SamplerDescriptor& GetDescriptor() const { return m_Descriptor; }

private:
    SamplerDescriptor m_Descriptor;
};
typedef std::shared_ptr<SamplerState> SamplerStateRef;

class DepthStencilState : public Object
{
public:
    explicit DepthStencilState(const DepthStencilDescriptor& descriptor);
    const DepthStencilDescriptor& GetDescriptor() const { return m_Descriptor; }

private:
    DepthStencilDescriptor m_Descriptor;  // with copies of its stencil descriptors
};
typedef std::shared_ptr<DepthStencilState> DepthStencilStateRef;

class Function : public Object
{
public:
    Function(std::string name, FunctionType type) : m_Name(std::move(name)), m_Type(type) {}
    const std::string& GetName() const { return m_Name; }
    FunctionType GetFunctionType() const { return m_Type; }

private:
    std::string m_Name;
    FunctionType m_Type;
};

class Library : public Object
{
public:
    explicit Library(std::vector<std::pair<std::string, FunctionType>> functions) : m_Functions(std::move(functions)) {}
    // Null when the library has no function of that name.
    FunctionRef NewFunctionWithName(const std::string& name) const;
    std::vector<std::string> GetFunctionNames() const;

private:
    std::vector<std::pair<std::string, FunctionType>> m_Functions;
};
typedef std::shared_ptr<Library> LibraryRef;

class RenderPipelineState : public Object
{
public:
    explicit RenderPipelineState(const RenderPipelineDescriptor& descriptor);
    const RenderPipelineDescriptor& GetDescriptor() const { return m_Descriptor; }

private:
    RenderPipelineDescriptor m_Descriptor;  // with copies of its attachments and vertex descriptor
};
typedef std::shared_ptr<RenderPipelineState> RenderPipelineStateRef;

class Drawable
{
public:
    explicit Drawable(TextureRef texture) : m_Texture(std::move(texture)) {}
    const TextureRef& GetTexture() const { return m_Texture; }
    int GetPresentCount() const { return m_Presents.load(); }

private:
    friend class CommandBuffer;
    TextureRef m_Texture;
    std::atomic<int> m_Presents{0};  // counted on the GPU's thread
};
typedef std::shared_ptr<Drawable> DrawableRef;

// ---- encoders: every call is recorded as a line of the log ("name args").
// Calls are kept as their name, arguments and the label text they name (one
// copy per distinct label), and become lines when the log is read: formatting
// every call as it came was most of what a draw cost. The log is read on the
// encoding thread.
class CommandEncoder : public Object
{
public:
    CommandEncoder();
    ~CommandEncoder() override;
    void EndEncoding();
    bool HasEnded() const { return m_Ended; }
    const std::vector<std::string>& GetLog() const;
    // Lines of the log that start with the text.
    int CountCalls(const std::string& prefix) const;

    struct Call
    {
        const char* name;  // null: the line is the text
        int64_t args[6];
        uint32_t text;  // index of the label (or line) in the texts; kNoText none
        uint8_t argCount;
        int8_t labelAt;
    };

protected:
    // False (a validation error) once the encoder ended.
    bool Record(std::string line);
    // The call "name a0 a1 ..." with the object's label (nil, "-" when it has
    // none) put before argument labelAt (at the end when labelAt is the
    // count); labelAt -1 names no object.
    bool RecordCall(const char* name, const Object* labelled, int labelAt, std::initializer_list<int64_t> args);

private:
    static constexpr uint32_t kNoText = 0xFFFFFFFFu;
    struct LabelSlot
    {
        const Object* object = nullptr;
        uint32_t text = kNoText;
    };
    uint32_t InternLabel(const Object* labelled);
    std::string Format(const Call& call) const;

    std::vector<Call> m_Calls;
    std::vector<std::string> m_Texts;
    std::array<LabelSlot, 32> m_LabelSlots;  // by object address: its label's text, checked before use
    mutable std::vector<std::string> m_Log;  // m_Calls formatted so far
    bool m_Ended = false;
};

class RenderCommandEncoder : public CommandEncoder
{
public:
    explicit RenderCommandEncoder(const RenderPassDescriptor& pass, Device* device);
    // The pass as it was begun (a frozen copy).
    const RenderPassDescriptor& GetPassDescriptor() const { return m_Pass; }

    void SetRenderPipelineState(const RenderPipelineStateRef& pipeline);
    void SetDepthStencilState(const DepthStencilStateRef& state);
    void SetCullMode(CullMode mode);
    void SetFrontFacingWinding(uint32_t winding);
    void SetTriangleFillMode(uint32_t mode);
    void SetDepthBias(float bias, float slope, float clamp);
    void SetStencilReferenceValue(uint32_t value);
    void SetViewport(const Viewport& viewport);
    void SetScissorRect(const ScissorRect& rect);
    void SetVertexBuffer(const BufferRef& buffer, size_t offset, int index);
    void SetVertexBufferOffset(size_t offset, int index);
    void SetFragmentBuffer(const BufferRef& buffer, size_t offset, int index);
    void SetVertexTexture(const TextureRef& texture, int index);
    void SetFragmentTexture(const TextureRef& texture, int index);
    void SetVertexSamplerState(const SamplerStateRef& sampler, int index);
    void SetFragmentSamplerState(const SamplerStateRef& sampler, int index);
    void DrawPrimitives(PrimitiveType type, size_t start, size_t count, size_t instances = 1);
    void DrawIndexedPrimitives(PrimitiveType type, size_t indexCount, IndexType indexType, const BufferRef& indices,
                               size_t indexOffset, size_t instances = 1);

    const RenderPipelineStateRef& GetPipeline() const { return m_Pipeline; }
    const Viewport& GetViewport() const { return m_Viewport; }
    const ScissorRect& GetScissorRect() const { return m_Scissor; }
    const TextureRef& GetFragmentTexture(int index) const { return m_FragmentTextures[index]; }
    const TextureRef& GetVertexTexture(int index) const { return m_VertexTextures[index]; }
    const SamplerStateRef& GetFragmentSampler(int index) const { return m_FragmentSamplers[index]; }
    const SamplerStateRef& GetVertexSampler(int index) const { return m_VertexSamplers[index]; }
    const BufferRef& GetVertexBuffer(int index) const { return m_VertexBuffers[index]; }
    int GetDrawCount() const { return m_Draws; }

private:
    bool CheckIndex(int index, int count, const char* what);

    RenderPassDescriptor m_Pass;
    Device* m_Device;
    RenderPipelineStateRef m_Pipeline;
    DepthStencilStateRef m_DepthStencil;
    Viewport m_Viewport;
    ScissorRect m_Scissor;
    std::array<BufferRef, kMaxVertexBuffers> m_VertexBuffers;
    std::array<TextureRef, kMaxTextureSlots> m_VertexTextures, m_FragmentTextures;
    std::array<SamplerStateRef, kMaxSamplerSlots> m_VertexSamplers, m_FragmentSamplers;
    int m_Draws = 0;
};
typedef std::shared_ptr<RenderCommandEncoder> RenderCommandEncoderRef;

class BlitCommandEncoder : public CommandEncoder
{
public:
    void GenerateMipmaps(const TextureRef& texture);
    void CopyFromTexture(const TextureRef& source, int sourceSlice, int sourceLevel, const Origin& sourceOrigin,
                         const Size& sourceSize, const TextureRef& destination, int destinationSlice,
                         int destinationLevel, const Origin& destinationOrigin);
    // What the GPU runs, in order.
    const std::vector<std::function<void()>>& GetWork() const { return m_Work; }

private:
    std::vector<std::function<void()>> m_Work;
};
typedef std::shared_ptr<BlitCommandEncoder> BlitCommandEncoderRef;

class FakeGpu;

class CommandBuffer : public Object, public std::enable_shared_from_this<CommandBuffer>
{
public:
    enum Status
    {
        kStatusNotEnqueued = 0,
        kStatusCommitted = 2,
        kStatusCompleted = 4,
    };
    CommandBuffer(Device* device, FakeGpu* gpu) : m_Device(device), m_Gpu(gpu) {}

    // Null (a validation error) while another encoder of the buffer is open
    // or after the commit.
    RenderCommandEncoderRef RenderCommandEncoderWithDescriptor(const RenderPassDescriptor& pass);
    BlitCommandEncoderRef MakeBlitCommandEncoder();
    void PresentDrawable(const DrawableRef& drawable);
    // Runs on the GPU's thread after the buffer's work.
    void AddCompletedHandler(std::function<void()> handler);
    // Hands the buffer to the GPU; a second commit does nothing.
    void Commit();
    // Returns once the GPU ran the buffer (a buffer never committed: at once).
    void WaitUntilCompleted();
    Status GetStatus() const;

    const std::vector<std::shared_ptr<CommandEncoder>>& GetEncoders() const { return m_Encoders; }
    std::vector<RenderCommandEncoderRef> GetRenderEncoders() const;

private:
    friend class FakeGpu;
    bool CanEncode();
    void Run();  // the GPU's thread

    Device* m_Device;
    FakeGpu* m_Gpu;
    std::vector<std::shared_ptr<CommandEncoder>> m_Encoders;
    std::vector<DrawableRef> m_Drawables;
    std::vector<std::function<void()>> m_Handlers;
    int m_PresentedCount = 0;  // the GPU's thread
    Status m_Status = kStatusNotEnqueued;  // under the GPU's lock once committed
};
typedef std::shared_ptr<CommandBuffer> CommandBufferRef;

class CommandQueue : public Object
{
public:
    CommandQueue(Device* device, FakeGpu* gpu) : m_Device(device), m_Gpu(gpu) {}
    CommandBufferRef MakeCommandBuffer();
    int GetCommandBufferCount() const { return m_Made; }

private:
    Device* m_Device;
    FakeGpu* m_Gpu;
    int m_Made = 0;
};
typedef std::shared_ptr<CommandQueue> CommandQueueRef;

// What the software device was asked to do, for tests (main thread).
struct DeviceCounters
{
    int renderPasses = 0;
    int draws = 0;
    int blitPasses = 0;
    int pipelinesMade = 0;
    int depthStencilStatesMade = 0;
    int librariesMade = 0;
    // The fragment texture at index 0 of the last draw.
    const Texture* lastDrawTexture = nullptr;
};

// The software device lives for the process; callers hold it by pointer.
class Device
{
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const char* GetName() const { return "Orvex Software Metal Device"; }
    // Null for a description Metal refuses (size 0, a multisampled texture
    // with one sample or mipmaps, more levels than the size has, an unknown
    // format, a compressed volume, a cube that is not square).
    TextureRef NewTexture(const TextureDescriptor& descriptor);
    CommandQueueRef NewCommandQueue();
    // "newBufferWithLength:options:" (zeroed) and
    // "newBufferWithBytes:length:options:".
    BufferRef NewBuffer(size_t length, uint32_t options);
    BufferRef NewBuffer(const void* bytes, size_t length, uint32_t options);
    SamplerStateRef NewSamplerState(const SamplerDescriptor& descriptor);
    DepthStencilStateRef NewDepthStencilState(const DepthStencilDescriptor& descriptor);
    // Null with the error for source that does not compile; a library and an
    // error holding the warnings for source that compiles with warnings.
    LibraryRef NewLibraryWithSource(const std::string& source, const void* options, ErrorRef* error);
    // Null with the error for a descriptor Metal refuses.
    RenderPipelineStateRef NewRenderPipelineState(const RenderPipelineDescriptor& descriptor, ErrorRef* error);

    DeviceCounters& GetCounters() { return m_Counters; }
    FakeGpu& GetGpu() { return *m_Gpu; }

private:
    std::unique_ptr<FakeGpu> m_Gpu;
    DeviceCounters m_Counters;
};

// The fake GPU: runs committed command buffers in order on its own thread.
// Automatic (the default): a commit waits until its buffer ran. Stepped: a
// buffer waits until the test steps it, or until the main thread waits for
// it. The lock is a leaf: never held while a buffer's work or handlers run,
// and released while a caller waits.
class FakeGpu
{
public:
    FakeGpu();
    ~FakeGpu();
    void SetStepped(bool stepped);
    bool IsStepped() const;
    // Lets up to count more buffers run and waits until they ran.
    void Step(int count);
    // Committed buffers that did not run yet.
    int GetPendingCount() const;
    int GetCompletedCount() const;
    // Drawables presented by the buffers that ran.
    int GetPresentedCount() const;

private:
    friend class CommandBuffer;
    void Enqueue(const CommandBufferRef& buffer);
    void WaitFor(CommandBuffer* buffer);
    void Loop();

    struct State;
    std::unique_ptr<State> m_State;
};

// The layer of a Metal view: it hands out one drawable of its drawable size
// and pixel format per call, unless a test withholds them (or gives
// drawables without a texture).
class MetalLayer : public gfx::Layer
{
public:
    MetalLayer() : gfx::Layer(kKindMetal) {}
    Device* device = nullptr;
    PixelFormat pixelFormat = kPixelFormatBGRA8Unorm;
    bool framebufferOnly = true;
    bool presentsWithTransaction = true;
    bool drawsAsynchronously = false;
    float backgroundColor[4] = {0, 0, 0, 0};
    int drawableWidth = 0;
    int drawableHeight = 0;

    // Null while withheld or without a device.
    DrawableRef NextDrawable();
    void SetWithholdDrawables(bool withhold) { m_Withhold = withhold; }
    void SetDrawablesWithoutTexture(bool without) { m_WithoutTexture = without; }
    int GetDrawableCount() const { return m_Drawables; }

private:
    bool m_Withhold = false;
    bool m_WithoutTexture = false;
    int m_Drawables = 0;
};

// Whether the framework bundle at path is present ("/System/Library/Frameworks/Metal.framework").
bool LoadFrameworkBundle(const char* path);
void UnloadFrameworkBundle();
// The loaded framework bundle, or null.
const Bundle* GetFrameworkBundle();
// MTLCreateSystemDefaultDevice as the process finds it: a function answering
// the system's default device; null while no framework bundle is loaded.
typedef Device* (*CreateSystemDefaultDeviceFunction)();
CreateSystemDefaultDeviceFunction LookupCreateSystemDefaultDevice();
// The system's default device: the software device when on, else none.
Device* CreateSystemDefaultDevice();
void SetSoftwareDeviceEnabled(bool enabled);
}

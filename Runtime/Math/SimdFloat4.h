#pragma once
// Four-lane float operations for the vector kernels: SSE on x86-64, and a
// portable form on plain floats that other processors use (and the tests check
// against). Both perform the same IEEE single-precision operations lane by lane
// with separate multiplies and adds, so the two give bit-identical results.
// Internal to the kernel sources and a few hot loops of the engine's own
// sources (Runtime/Geometry/OptimizedPlanes.h, whose plane test is inline, the
// line strips, the animator's rotation write-back, the detail patch culling).
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ORVEX_NO_SIMD)
#include <emmintrin.h>
#define ORVEX_SIMD_SSE 1
#endif

namespace simd
{
struct PortableOps
{
    struct V
    {
        float x, y, z, w;
    };

    static V Load(const float* p) { V v; std::memcpy(&v, p, 16); return v; }
    static V Load3(const float* p) { V v; std::memcpy(&v, p, 12); v.w = 0.0f; return v; }
    static void Store(float* p, V v) { std::memcpy(p, &v, 16); }
    static void Store3(float* p, V v) { std::memcpy(p, &v, 12); }
    static V Splat(float f) { return V{f, f, f, f}; }
    static V Set(float x, float y, float z, float w) { return V{x, y, z, w}; }
    static V SplatX(V v) { return Splat(v.x); }
    static V SplatY(V v) { return Splat(v.y); }
    static V SplatZ(V v) { return Splat(v.z); }
    static V SplatW(V v) { return Splat(v.w); }
    static V Add(V a, V b) { return V{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
    static V Sub(V a, V b) { return V{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    static V Mul(V a, V b) { return V{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
    static V Neg(V a) { return V{-a.x, -a.y, -a.z, -a.w}; }
    static V Abs(V a) { return V{std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(a.w)}; }
    static V Div(V a, V b) { return V{a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }
    static V Sqrt(V a) { return V{std::sqrt(a.x), std::sqrt(a.y), std::sqrt(a.z), std::sqrt(a.w)}; }
    // a < b ? a : b and a > b ? a : b lane by lane (b when either is NaN).
    static float Min1(float a, float b) { return a < b ? a : b; }
    static float Max1(float a, float b) { return a > b ? a : b; }
    static V Min(V a, V b) { return V{Min1(a.x, b.x), Min1(a.y, b.y), Min1(a.z, b.z), Min1(a.w, b.w)}; }
    static V Max(V a, V b) { return V{Max1(a.x, b.x), Max1(a.y, b.y), Max1(a.z, b.z), Max1(a.w, b.w)}; }
    // v where m is not zero (NaN counts as not zero), else +0.
    static float Keep1(float v, float m) { return m != 0.0f ? v : 0.0f; }
    static V KeepWhereNonZero(V v, V m) { return V{Keep1(v.x, m.x), Keep1(v.y, m.y), Keep1(v.z, m.z), Keep1(v.w, m.w)}; }
    // float(first + k) in lane k.
    static V IndexFloats(int first)
    {
        const int64_t i = first;
        return V{float(i), float(i + 1), float(i + 2), float(i + 3)};
    }
    // Lanes of r, g, b and a (each in 0..255.99) truncated to bytes and
    // packed r lowest; the words travel as the lanes' bits.
    static float Pack1(float r, float g, float b, float a)
    {
        const uint32_t word = uint32_t(uint8_t(r)) | uint32_t(uint8_t(g)) << 8 | uint32_t(uint8_t(b)) << 16 |
                              uint32_t(uint8_t(a)) << 24;
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    }
    static V PackBytes(V r, V g, V b, V a)
    {
        return V{Pack1(r.x, g.x, b.x, a.x), Pack1(r.y, g.y, b.y, a.y), Pack1(r.z, g.z, b.z, a.z),
                 Pack1(r.w, g.w, b.w, a.w)};
    }
    // Bit k set when lane k is below zero (NaN lanes are not).
    static int NegativeMask(V a)
    {
        return (a.x < 0.0f ? 1 : 0) | (a.y < 0.0f ? 2 : 0) | (a.z < 0.0f ? 4 : 0) | (a.w < 0.0f ? 8 : 0);
    }
    static void Transpose(V& a, V& b, V& c, V& d)
    {
        const V r0{a.x, b.x, c.x, d.x}, r1{a.y, b.y, c.y, d.y}, r2{a.z, b.z, c.z, d.z}, r3{a.w, b.w, c.w, d.w};
        a = r0;
        b = r1;
        c = r2;
        d = r3;
    }
};

#if ORVEX_SIMD_SSE
struct SseOps
{
    typedef __m128 V;

    static V Load(const float* p) { return _mm_loadu_ps(p); }
    // Reads exactly 12 bytes.
    static V Load3(const float* p)
    {
        const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
        return _mm_movelh_ps(xy, _mm_load_ss(p + 2));
    }
    static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
    // Writes exactly 12 bytes.
    static void Store3(float* p, V v)
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
        _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
    }
    static V Splat(float f) { return _mm_set1_ps(f); }
    static V Set(float x, float y, float z, float w) { return _mm_setr_ps(x, y, z, w); }
    // pshufd writes a separate register: no copy before each shuffle.
    template<int kLane>
    static V SplatLane(V v)
    {
        return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(kLane, kLane, kLane, kLane)));
    }
    static V SplatX(V v) { return SplatLane<0>(v); }
    static V SplatY(V v) { return SplatLane<1>(v); }
    static V SplatZ(V v) { return SplatLane<2>(v); }
    static V SplatW(V v) { return SplatLane<3>(v); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Neg(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static V Abs(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
    static V Div(V a, V b) { return _mm_div_ps(a, b); }
    static V Sqrt(V a) { return _mm_sqrt_ps(a); }
    static V Min(V a, V b) { return _mm_min_ps(a, b); }
    static V Max(V a, V b) { return _mm_max_ps(a, b); }
    static V KeepWhereNonZero(V v, V m) { return _mm_and_ps(v, _mm_cmpneq_ps(m, _mm_setzero_ps())); }
    static V IndexFloats(int first)
    {
        return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3)));
    }
    static V PackBytes(V r, V g, V b, V a)
    {
        __m128i word = _mm_cvttps_epi32(r);
        word = _mm_or_si128(word, _mm_slli_epi32(_mm_cvttps_epi32(g), 8));
        word = _mm_or_si128(word, _mm_slli_epi32(_mm_cvttps_epi32(b), 16));
        word = _mm_or_si128(word, _mm_slli_epi32(_mm_cvttps_epi32(a), 24));
        return _mm_castsi128_ps(word);
    }
    static int NegativeMask(V a) { return _mm_movemask_ps(_mm_cmplt_ps(a, _mm_setzero_ps())); }
    static void Transpose(V& a, V& b, V& c, V& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
};
typedef SseOps NativeOps;
#else
typedef PortableOps NativeOps;
#endif
}

#pragma once
// Four-lane float operations for the vector kernels: SSE on x86-64, and a
// portable form on plain floats that other processors use (and the tests check
// against). Both perform the same IEEE single-precision operations lane by lane
// with separate multiplies and adds, so the two give bit-identical results.
// Internal to the kernel sources.
#include <cmath>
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
    static int NegativeMask(V a) { return _mm_movemask_ps(_mm_cmplt_ps(a, _mm_setzero_ps())); }
    static void Transpose(V& a, V& b, V& c, V& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
};
typedef SseOps NativeOps;
#else
typedef PortableOps NativeOps;
#endif
}

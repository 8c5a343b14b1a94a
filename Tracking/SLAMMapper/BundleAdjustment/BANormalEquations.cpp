/*
 * Accumulates weighted residual rows into sparse blocks, solves the damped system by eliminating
 * the points first, and recovers covariances from the same blocks. The order of calls is clear,
 * then the add methods, then solve or computeCovariances. The first of those two after an emptying
 * clear also sorts the camera lists and pairs up cameras that share points. A clear that keeps
 * this structure lets the next build write into the same slots. The pair lists hold raw pointers
 * into the camera blocks and a one-row scratch buffer, so the reduction must visit camera pairs in
 * the order they were recorded.
 */
#include "Tracking/SLAMMapper/BundleAdjustment/BANormalEquations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Tracking/Image/Core/LinAlgKernels.h"

namespace VRIX
{
namespace
{
// Adds the stopwatch's time since start to a statistics field.
void AddElapsed(KitStopwatch& watch, float* field)
{
    watch.stop();
    // A null field means no statistics are wanted; the watch is stopped all the same.
    if (field != nullptr)
        *field += watch.elapsedSeconds();
}

// Numbers the pairs i < j row by row: the count of all pairs, less those in row i and later, plus
// the offset within row i. With nc = 4, row 0 takes 0 to 2, pair (1, 2) gives 6 - 3 + 0 = 3 and
// pair (2, 3) gives 6 - 1 + 0 = 5.
int64_t PairIndex(int64_t nc, int64_t i, int64_t j)
{
    return nc * (nc - 1) / 2 - (nc - i) * (nc - i - 1) / 2 + (j - i - 1);
}
}

BANormalEquations::BANormalEquations(int32_t cameras, int32_t points, int32_t parameters, int32_t maxReducedColumns)
    : cameraCount(cameras), pointCount(points), P(parameters)
{
    m_Columns = static_cast<int64_t>(cameras) * parameters;
    // A negative limit counts as 0, which still admits a problem of points alone because 0 > 0 is
    // false. With 100 cameras of 7 parameters, 700 columns against a limit of 600 is oversized.
    m_Oversized = m_Columns > static_cast<int64_t>(maxReducedColumns < 0 ? 0 : maxReducedColumns);
    cameraBlocks.resize(static_cast<uint64_t>(cameras) * P * P);
    cameraPoints.resize(static_cast<uint64_t>(cameras));
    pointBlocks.resize(static_cast<uint64_t>(points) * 9);
    pointInverses.resize(static_cast<uint64_t>(points) * 9);
    rowPoints.reserve(static_cast<uint64_t>(points));
    // Room for one camera's row only: a merged camera list names each point at most once, so one
    // slot per point is enough. The buffer must keep its address, because pairLeft stores pointers
    // into it.
    rowProducts.resize(static_cast<uint64_t>(points) * P * 3);
    m_Left.resize(static_cast<uint64_t>(points));
    m_Middle.resize(static_cast<uint64_t>(points));
    m_Out.resize(static_cast<uint64_t>(points));
    const int32_t vectorSize = static_cast<int32_t>(m_Columns + static_cast<int64_t>(points) * 3);
    gradient.resize(vectorSize);
    solution.resize(vectorSize);
    product.resize(vectorSize);
    // For an oversized system these stay empty, and solve and computeCovariances return false
    // before using them. The add methods and multiply need none of them.
    if (!m_Oversized)
    {
        pairLeft.reserve(4096);
        pairRight.reserve(4096);
        pairCounts.resize(static_cast<uint64_t>(static_cast<int64_t>(cameras) * (cameras - 1) / 2));
        reduced.resize(static_cast<int32_t>(m_Columns), static_cast<int32_t>(m_Columns));
        reducedRhs.resize(static_cast<int32_t>(m_Columns));
        reducedSolution.resize(static_cast<int32_t>(m_Columns));
    }
    clear(false);
}

void BANormalEquations::clear(bool keepStructure)
{
    if (!cameraBlocks.empty())
        std::memset(cameraBlocks.data(), 0, sizeof(float) * cameraBlocks.size());
    if (!pointBlocks.empty())
        std::memset(pointBlocks.data(), 0, sizeof(float) * pointBlocks.size());
    gradient.setZero();
    solution.setZero();
    for (BACameraBlocks& camera : cameraPoints)
    {
        if (keepStructure)
        {
            // Rebuilds add into the blocks in place.
            if (!camera.blocks.empty())
                std::memset(camera.blocks.data(), 0, sizeof(float) * camera.blocks.size());
        }
        else
        {
            // Both lists are emptied together, since entry k of points owns the P * 3 floats from
            // k * P * 3 on in blocks.
            camera.points.clear();
            camera.blocks.clear();
        }
    }
    // The flag can only fall here; setUpStructure alone raises it. After clear(true) with no
    // structure yet, it stays false and the next build appends new entries beside the zeroed ones,
    // which setUpStructure then merges.
    structureReady = structureReady && keepStructure;
}

// Adds w Jc^T Jc to the camera's U block, both triangles, and w Jc^T r to its gradient part. For a
// single entry j = 3 with w = 2 and r = 0.5, U grows by 18 and the gradient by 3. The observation
// models give r as measured minus predicted and the Jacobian of the prediction, so the solution is
// a step to apply with a plus sign.
void BANormalEquations::addCameraTerm(int32_t camera, const float* jc, const float* r, float w, int32_t k)
{
    float* u = cameraBlock(camera);
    float* g = gradient.data + static_cast<int64_t>(camera) * P;
    for (int32_t a = 0; a < P; ++a)
    {
        for (int32_t row = 0; row < k; ++row)
        {
            const float wa = w * jc[row * P + a];
            g[a] += wa * r[row];
            for (int32_t b = 0; b < P; ++b)
                u[a * P + b] += wa * jc[row * P + b];
        }
    }
}

void BANormalEquations::addPointTerm(int32_t point, const float* jp, const float* r, float w, int32_t k)
{
    float* v = pointBlock(point);
    // Point parts follow all camera parts, so point 2 starts at m_Columns + 6.
    float* g = gradient.data + m_Columns + static_cast<int64_t>(point) * 3;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t row = 0; row < k; ++row)
        {
            const float wa = w * jp[row * 3 + a];
            g[a] += wa * r[row];
            for (int32_t b = 0; b < 3; ++b)
                v[a * 3 + b] += wa * jp[row * 3 + b];
        }
}

void BANormalEquations::addCameraPointTerm(int32_t camera, int32_t point, const float* jc, const float* jp,
                                           const float* r, float w, int32_t k)
{
    addCameraTerm(camera, jc, r, w, k);
    addPointTerm(point, jp, r, w, k);
    BACameraBlocks& lists = cameraPoints[static_cast<uint64_t>(camera)];
    float* block;
    if (!structureReady)
    {
        // A first build appends on every call, even for a point already listed; setUpStructure
        // later adds such entries together.
        lists.points.pushBack(point);
        // The blocks grow by doubling, as the point list does: an exact
        // growth would copy a camera's blocks again at every point it sees.
        const uint64_t blockSize = static_cast<uint64_t>(P) * 3;
        if (lists.blocks.size() + blockSize > lists.blocks.capacity())
            lists.blocks.reserve(std::max<uint64_t>(2 * lists.blocks.capacity(), 16 * blockSize));
        block = lists.blocks.appendUninitialised(blockSize);
        // The appended floats are uninitialised and the loop below only adds to them, so they must
        // be zeroed first.
        std::memset(block, 0, sizeof(float) * static_cast<size_t>(P) * 3);
    }
    else
    {
        // Lower-bound search in the list that setUpStructure left sorted and free of duplicates. A
        // match is not checked, so a rebuild may bring only camera-point pairs that the first
        // build had. For point 5 in 2, 5, 9, low ends at 1 and, with P = 6, the block starts at
        // float 18.
        uint64_t low = 0, high = lists.points.size();
        while (low < high)
        {
            const uint64_t mid = (low + high) / 2;
            if (lists.points[mid] < point)
                low = mid + 1;
            else
                high = mid;
        }
        block = lists.blocks.data() + low * P * 3;
    }
    for (int32_t a = 0; a < P; ++a)
        for (int32_t row = 0; row < k; ++row)
        {
            const float wa = w * jc[row * P + a];
            for (int32_t b = 0; b < 3; ++b)
                block[a * 3 + b] += wa * jp[row * 3 + b];
        }
}

// Needs no structure: unsorted or repeated list entries add up to the same product. x must not
// point into product, which is zeroed first, and the returned reference keeps its values only
// until the next call.
const DenseVectorF& BANormalEquations::multiply(const float* x)
{
    product.setZero();
    float* out = product.data;
    for (int32_t c = 0; c < cameraCount; ++c)
    {
        const float* u = cameraBlock(c);
        const float* xc = x + static_cast<int64_t>(c) * P;
        float* pc = out + static_cast<int64_t>(c) * P;
        for (int32_t a = 0; a < P; ++a)
            for (int32_t b = 0; b < P; ++b)
                pc[a] += u[a * P + b] * xc[b];
        const BACameraBlocks& lists = cameraPoints[static_cast<uint64_t>(c)];
        for (uint64_t k = 0; k < lists.points.size(); ++k)
        {
            const float* w = lists.blocks.data() + k * P * 3;
            const int64_t p = m_Columns + static_cast<int64_t>(lists.points[k]) * 3;
            for (int32_t a = 0; a < P; ++a)
                for (int32_t b = 0; b < 3; ++b)
                {
                    // W is stored once for both halves of the symmetric matrix: as it stands it
                    // takes point values to the camera's rows, transposed it takes camera values
                    // to the point's rows.
                    pc[a] += w[a * 3 + b] * x[p + b];
                    out[p + b] += w[a * 3 + b] * xc[a];
                }
        }
    }
    for (int32_t p = 0; p < pointCount; ++p)
    {
        const float* v = pointBlock(p);
        const int64_t at = m_Columns + static_cast<int64_t>(p) * 3;
        for (int32_t a = 0; a < 3; ++a)
            for (int32_t b = 0; b < 3; ++b)
                out[at + a] += v[a * 3 + b] * x[at + b];
    }
    return product;
}

void BANormalEquations::setUpStructure()
{
    const int32_t blockSize = P * 3;
    for (BACameraBlocks& lists : cameraPoints)
    {
        // Insertion sort (the lists arrive in point order on a first build),
        // each block moving with its index.
        int32_t* points = lists.points.data();
        float* blocks = lists.blocks.data();
        // Holds the one block being moved; 7 x 3 is the largest size.
        float held[21];
        const int64_t n = static_cast<int64_t>(lists.points.size());
        for (int64_t i = 1; i < n; ++i)
        {
            const int32_t key = points[i];
            // Equal neighbours stay put, so repeated points end up adjacent, as the merge below
            // needs. Points 4, 2, 4 become 2, 4, 4 and then 2, 4, with the two blocks of point 4
            // summed.
            if (points[i - 1] <= key)
                continue;
            std::memcpy(held, blocks + i * blockSize, sizeof(float) * blockSize);
            int64_t j = i - 1;
            while (j >= 0 && points[j] > key)
            {
                points[j + 1] = points[j];
                std::memcpy(blocks + (j + 1) * blockSize, blocks + j * blockSize, sizeof(float) * blockSize);
                --j;
            }
            points[j + 1] = key;
            std::memcpy(blocks + (j + 1) * blockSize, held, sizeof(float) * blockSize);
        }
        // A point observed twice by the camera keeps one entry holding both
        // terms: a rebuild adds into the one its search finds.
        int64_t kept = 0;
        for (int64_t i = 0; i < n; ++i)
        {
            if (kept > 0 && points[kept - 1] == points[i])
            {
                for (int32_t e = 0; e < blockSize; ++e)
                    blocks[(kept - 1) * blockSize + e] += blocks[i * blockSize + e];
                continue;
            }
            // Until the first duplicate, kept equals i and the entry is already in place; skipping
            // it also avoids a memcpy onto itself.
            if (kept != i)
            {
                points[kept] = points[i];
                std::memcpy(blocks + kept * blockSize, blocks + i * blockSize, sizeof(float) * blockSize);
            }
            ++kept;
        }
        lists.points.truncate(static_cast<uint64_t>(kept));
        lists.blocks.truncate(static_cast<uint64_t>(kept) * blockSize);
    }
    pairLeft.clear();
    pairRight.clear();
    if (!m_Oversized)
    {
        const int64_t nc = cameraCount;
        for (int64_t i = 0; i < nc; ++i)
        {
            const BACameraBlocks& a = cameraPoints[static_cast<uint64_t>(i)];
            for (int64_t j = i + 1; j < nc; ++j)
            {
                const BACameraBlocks& b = cameraPoints[static_cast<uint64_t>(j)];
                const int64_t pair = PairIndex(nc, i, j);
                int32_t common = 0;
                // Sorted lists whose ranges do not meet share nothing, so the walk is skipped:
                // points 3 to 9 against 12 to 20 keep a count of 0.
                if (!a.points.empty() && !b.points.empty() && b.points[b.points.size() - 1] >= a.points[0] &&
                    a.points[a.points.size() - 1] >= b.points[0])
                {
                    uint64_t x = 0, y = 0;
                    while (x < a.points.size() && y < b.points.size())
                    {
                        if (a.points[x] < b.points[y])
                            ++x;
                        else if (b.points[y] < a.points[x])
                            ++y;
                        else
                        {
                            // The left pointer names a slot of the row buffer by position x in
                            // camera i's list, not finished data: reduceCameraSystem fills that
                            // slot just before it uses the pairs of row i. The right pointer leads
                            // straight into camera j's W blocks and holds only while they are not
                            // reallocated, which is why rebuilds add in place.
                            pairLeft.pushBack(rowProducts.data() + x * blockSize);
                            pairRight.pushBack(b.blocks.data() + y * blockSize);
                            ++common;
                            ++x;
                            ++y;
                        }
                    }
                }
                // Written for pairs without common points too, because the reduction reads every
                // count to step through the pair lists.
                pairCounts[static_cast<uint64_t>(pair)] = common;
            }
        }
    }
    structureReady = true;
}

// pointInverses is refilled for each lambda. After a solve it holds damped inverses, so
// computeCovariances has to call this again with 0.
bool BANormalEquations::invertPoints(float lambda)
{
    if (pointCount == 0)
        return true;
    return linAlgKernels().invert3x3Damped(pointBlocks.data(), 9, pointCount, 9, pointInverses.data(), lambda) != 0;
}

// Expects a zeroed reduced matrix and point inverses made with the same lambda. In single numbers,
// with U = 4, W = 2, V = 2, g_c = 3, g_p = 1 and no damping: Y = W V^-1 = 1, reduced = 4 - 1 * 2 =
// 2 and the right-hand side is 3 - 1 * 1 = 2. The camera step is then 1, and solve's
// back-substitution gives the point (1 - 2 * 1) / 2 = -0.5.
void BANormalEquations::reduceCameraSystem(float lambda, BundleAdjustStats* stats)
{
    const LinAlgKernelTable& kernels = linAlgKernels();
    auto times = P == 7 ? kernels.times7x3 : kernels.times6x3;
    auto outer = P == 7 ? kernels.outer7 : kernels.outer6;
    const int32_t blockSize = P * 3;
    const int64_t stride = reduced.rowStride;
    float b[49];
    uint64_t pairCursor = 0;
    for (int32_t i = 0; i < cameraCount; ++i)
    {
        const BACameraBlocks& lists = cameraPoints[static_cast<uint64_t>(i)];
        const uint64_t n = lists.points.size();
        rowPoints.resize(n);
        for (uint64_t k = 0; k < n; ++k)
        {
            rowPoints[k] = lists.points[k];
            m_Left[k] = lists.blocks.data() + k * blockSize;
            m_Middle[k] = pointInverses.data() + static_cast<int64_t>(lists.points[k]) * 9;
            // Output slots follow the list position, matching the offsets stored in pairLeft. The
            // next camera overwrites them, so all uses of row i's products must come within this
            // pass.
            m_Out[k] = rowProducts.data() + k * blockSize;
        }
        productTimer.start();
        if (n > 0)
            times(m_Left.data(), m_Middle.data(), static_cast<int32_t>(n), m_Out.data());
        AddElapsed(productTimer, stats != nullptr ? &stats->cameraPointProductSeconds : nullptr);
        // Right-hand side.
        float* rhs = reducedRhs.data + static_cast<int64_t>(i) * P;
        std::memcpy(rhs, gradient.data + static_cast<int64_t>(i) * P, sizeof(float) * P);
        for (uint64_t k = 0; k < n; ++k)
        {
            const float* y = m_Out[k];
            const float* gp = gradient.data + m_Columns + static_cast<int64_t>(rowPoints[k]) * 3;
            for (int32_t a = 0; a < P; ++a)
                rhs[a] -= y[a * 3] * gp[0] + y[a * 3 + 1] * gp[1] + y[a * 3 + 2] * gp[2];
        }
        // Diagonal block.
        float* diagonal = reduced.data + static_cast<int64_t>(i) * P * stride + static_cast<int64_t>(i) * P;
        const float* u = cameraBlock(i);
        // Sums Y W^T over the camera's own points. Without points b must be cleared by hand, as it
        // may still hold an earlier block.
        if (n > 0)
            outer(const_cast<const float* const*>(m_Out.data()), m_Left.data(), static_cast<int32_t>(n), b);
        else
            std::memset(b, 0, sizeof(b));
        // Lambda enters the camera diagonal here and the point diagonal in invertPoints, so
        // together they damp the whole system.
        for (int32_t a = 0; a < P; ++a)
            for (int32_t c = 0; c < P; ++c)
                diagonal[a * stride + c] = u[a * P + c] + (a == c ? lambda : 0.0f) - b[a * P + c];
        // Off-diagonal blocks of the row.
        productTimer.start();
        for (int32_t j = i + 1; j < cameraCount; ++j)
        {
            const int32_t count = pairCounts[static_cast<uint64_t>(PairIndex(cameraCount, i, j))];
            if (count == 0)
                continue;
            outer(pairLeft.data() + pairCursor, pairRight.data() + pairCursor, count, b);
            // The cursor is right only while i and j run as they did in setUpStructure. If row 0
            // has counts 2, 0 and 3, its pairs read from offset 0, nothing, and offset 2.
            pairCursor += static_cast<uint64_t>(count);
            float* block = reduced.data + static_cast<int64_t>(i) * P * stride + static_cast<int64_t>(j) * P;
            for (int32_t a = 0; a < P; ++a)
                for (int32_t c = 0; c < P; ++c)
                    block[a * stride + c] = -b[a * P + c];
        }
        AddElapsed(productTimer, stats != nullptr ? &stats->pairProductSeconds : nullptr);
    }
    // The mirrored triangle makes the matrix exactly symmetric.
    for (int64_t r = 0; r < m_Columns; ++r)
        for (int64_t c = 0; c < r; ++c)
            reduced.data[r * stride + c] = reduced.data[c * stride + r];
}

bool BANormalEquations::solve(float lambda, BundleAdjustStats* stats)
{
    if (m_Oversized)
        return false;
    if (!structureReady)
    {
        phaseTimer.start();
        setUpStructure();
        AddElapsed(phaseTimer, stats != nullptr ? &stats->structureSeconds : nullptr);
    }
    phaseTimer.start();
    const bool inverted = invertPoints(lambda);
    AddElapsed(phaseTimer, stats != nullptr ? &stats->pointInversionSeconds : nullptr);
    if (!inverted)
        return false;
    phaseTimer.start();
    // The reduction skips camera pairs without common points, so values left in their blocks by an
    // earlier call must be cleared here.
    reduced.setZero();
    reduceCameraSystem(lambda, stats);
    AddElapsed(phaseTimer, stats != nullptr ? &stats->reductionSeconds : nullptr);
    phaseTimer.start();
    const bool factored = factor.factor(reduced, 0.0f);
    if (factored)
        factor.solve(reducedRhs.data, reducedSolution);
    AddElapsed(phaseTimer, stats != nullptr ? &stats->factorSeconds : nullptr);
    if (!factored)
        return false;
    phaseTimer.start();
    // The solution is first written here, after the factorization has succeeded, so a false return
    // leaves its earlier values.
    float* x = solution.data;
    if (m_Columns > 0)
        std::memcpy(x, reducedSolution.data, sizeof(float) * static_cast<size_t>(m_Columns));
    if (pointCount > 0)
        std::memcpy(x + m_Columns, gradient.data + m_Columns, sizeof(float) * static_cast<size_t>(pointCount) * 3);
    // The point part starts as the gradient g_p; this turns it into g_p - W^T x_c, so the points
    // follow from the camera step without a larger system.
    for (int32_t c = 0; c < cameraCount; ++c)
    {
        const BACameraBlocks& lists = cameraPoints[static_cast<uint64_t>(c)];
        const float* xc = x + static_cast<int64_t>(c) * P;
        for (uint64_t k = 0; k < lists.points.size(); ++k)
        {
            const float* w = lists.blocks.data() + k * P * 3;
            float* xp = x + m_Columns + static_cast<int64_t>(lists.points[k]) * 3;
            for (int32_t a = 0; a < P; ++a)
                for (int32_t e = 0; e < 3; ++e)
                    xp[e] -= w[a * 3 + e] * xc[a];
        }
    }
    for (int32_t p = 0; p < pointCount; ++p)
    {
        float* xp = x + m_Columns + static_cast<int64_t>(p) * 3;
        const float* m = pointInverses.data() + static_cast<int64_t>(p) * 9;
        // The copy is needed because xp is both input and output: writing xp[0] first would spoil
        // the other two rows.
        const float r[3] = {xp[0], xp[1], xp[2]};
        for (int32_t e = 0; e < 3; ++e)
            xp[e] = m[e * 3] * r[0] + m[e * 3 + 1] * r[1] + m[e * 3 + 2] * r[2];
    }
    AddElapsed(phaseTimer, stats != nullptr ? &stats->backSubstitutionSeconds : nullptr);
    return true;
}

// Overwrites the point inverses, reduced system and factor of the last solve with undamped ones,
// but not the solution. A system that solves only thanks to its damping can therefore fail here.
bool BANormalEquations::computeCovariances(float scale)
{
    if (m_Oversized)
        return false;
    if (!structureReady)
        setUpStructure();
    if (!invertPoints(0.0f))
        return false;
    BundleAdjustStats scratch;
    reduced.setZero();
    reduceCameraSystem(0.0f, &scratch);
    if (!factor.factor(reduced, 0.0f))
        return false;
    factor.inverse(cameraCovariance);
    // Per point, the cameras that see it with their row products
    // Y = W V^-1 (kept in the camera lists' order).
    const int32_t blockSize = P * 3;
    // rowProducts holds one camera at a time, while a point's covariance joins products of several
    // cameras, so all of them are kept here. Entry k of camera c sits at firstProduct[c] + k.
    KitVector<float> products;
    products.resize(0);
    KitVector<uint64_t> firstProduct;
    firstProduct.resize(static_cast<uint64_t>(cameraCount) + 1);
    uint64_t total = 0;
    for (int32_t c = 0; c < cameraCount; ++c)
    {
        firstProduct[static_cast<uint64_t>(c)] = total;
        total += cameraPoints[static_cast<uint64_t>(c)].points.size();
    }
    firstProduct[static_cast<uint64_t>(cameraCount)] = total;
    products.resize(total * blockSize);
    KitVector<uint64_t> seenStart, seenFill;
    KitVector<uint64_t> seenBy;  // camera << 32 | product index
    seenStart.resize(static_cast<uint64_t>(pointCount) + 1);
    seenBy.resize(total);
    for (int32_t c = 0; c < cameraCount; ++c)
    {
        const BACameraBlocks& lists = cameraPoints[static_cast<uint64_t>(c)];
        for (uint64_t k = 0; k < lists.points.size(); ++k)
        {
            const float* w = lists.blocks.data() + k * blockSize;
            const float* m = pointInverses.data() + static_cast<int64_t>(lists.points[k]) * 9;
            float* y = products.data() + (firstProduct[static_cast<uint64_t>(c)] + k) * blockSize;
            for (int32_t a = 0; a < P; ++a)
                for (int32_t e = 0; e < 3; ++e)
                    y[a * 3 + e] = w[a * 3] * m[e] + w[a * 3 + 1] * m[3 + e] + w[a * 3 + 2] * m[6 + e];
            // Counting into slot p + 1 lets the running sum below yield start offsets. Points seen
            // 2, 0 and 3 times give 0, 2, 0, 3 and then 0, 2, 2, 5; equal neighbours mark a point
            // no camera sees.
            ++seenStart[static_cast<uint64_t>(lists.points[k]) + 1];
        }
    }
    for (int32_t p = 0; p < pointCount; ++p)
        seenStart[static_cast<uint64_t>(p) + 1] += seenStart[static_cast<uint64_t>(p)];
    // The fill cursors advance, so they work on a copy and seenStart keeps the limits of each run.
    seenFill.assign(seenStart);
    // Cameras are taken in rising order, so within a point's run every later entry has a higher
    // camera number. The product index must fit in the low 32 bits, or it would alter the camera
    // number above it.
    for (int32_t c = 0; c < cameraCount; ++c)
    {
        const BACameraBlocks& lists = cameraPoints[static_cast<uint64_t>(c)];
        for (uint64_t k = 0; k < lists.points.size(); ++k)
            seenBy[seenFill[static_cast<uint64_t>(lists.points[k])]++] =
                (static_cast<uint64_t>(c) << 32) | (firstProduct[static_cast<uint64_t>(c)] + k);
    }
    // Point p: V^-1 + sum over the cameras c, i seeing it of
    // Y_c^T Sigma_ci Y_i, made per point so that work and memory follow the
    // observations (not cameras x points). Sigma is symmetric: each pair
    // c < i is formed once, with its transpose, beside the c = i terms.
    pointCovariance.resize(3, 3 * pointCount);
    const int64_t covStride = cameraCovariance.rowStride;
    float z[21];
    for (int32_t p = 0; p < pointCount; ++p)
    {
        float block[9];
        // A point that no camera sees keeps V^-1 alone.
        std::memcpy(block, pointInverses.data() + static_cast<int64_t>(p) * 9, sizeof(block));
        const uint64_t first = seenStart[static_cast<uint64_t>(p)], last = seenStart[static_cast<uint64_t>(p) + 1];
        for (uint64_t s = first; s < last; ++s)
        {
            const int64_t c = static_cast<int64_t>(seenBy[s] >> 32);
            const float* yc = products.data() + (seenBy[s] & 0xFFFFFFFFu) * blockSize;
            for (int32_t pass = 0; pass < 2; ++pass)
            {
                // Pass 0: Z = Sigma_cc Y_c; pass 1: Z = sum over later i.
                std::memset(z, 0, sizeof(z));
                const uint64_t from = pass == 0 ? s : s + 1, to = pass == 0 ? s + 1 : last;
                for (uint64_t t = from; t < to; ++t)
                {
                    const int64_t i = static_cast<int64_t>(seenBy[t] >> 32);
                    const float* y = products.data() + (seenBy[t] & 0xFFFFFFFFu) * blockSize;
                    const float* sigma = cameraCovariance.data + c * P * covStride + i * P;
                    for (int32_t a = 0; a < P; ++a)
                        for (int32_t b = 0; b < P; ++b)
                        {
                            const float sab = sigma[a * covStride + b];
                            z[a * 3] += sab * y[b * 3];
                            z[a * 3 + 1] += sab * y[b * 3 + 1];
                            z[a * 3 + 2] += sab * y[b * 3 + 2];
                        }
                }
                // The last camera of a run has no later partner, so there is nothing to add.
                if (pass == 1 && to == from)
                    break;
                for (int32_t e = 0; e < 3; ++e)
                    for (int32_t f = 0; f < 3; ++f)
                    {
                        float sum = 0.0f;
                        for (int32_t a = 0; a < P; ++a)
                            sum += yc[a * 3 + e] * z[a * 3 + f];
                        if (pass == 0)
                            block[e * 3 + f] += sum;
                        else
                        {
                            // Adding at (e, f) and (f, e) supplies the transposed pair as well.
                            // For e = f the sum counts twice, as it should, since the two terms
                            // are equal there.
                            block[e * 3 + f] += sum;
                            block[f * 3 + e] += sum;
                        }
                    }
            }
        }
        for (int32_t e = 0; e < 3; ++e)
            std::memcpy(pointCovariance.data + static_cast<int64_t>(e) * pointCovariance.rowStride + 3 * p,
                        block + 3 * e, sizeof(float) * 3);
    }
    // A near-singular system's inverse can overflow: no covariance is
    // better than a non-finite one.
    bool finite = true;
    const int64_t cameraElements = m_Columns * m_Columns;
    // Scaling goes on after a non-finite value is found, and a false return leaves both matrices
    // filled, so callers must go by the return value.
    for (int64_t e = 0; e < cameraElements; ++e)
    {
        cameraCovariance.data[e] *= scale;
        finite = finite && std::isfinite(cameraCovariance.data[e]);
    }
    const int64_t pointElements = static_cast<int64_t>(pointCount) * 9;
    for (int64_t e = 0; e < pointElements; ++e)
    {
        pointCovariance.data[e] *= scale;
        finite = finite && std::isfinite(pointCovariance.data[e]);
    }
    return finite;
}

void BANormalEquations::pointCovarianceBlock(int32_t p, float out[9]) const
{
    // The blocks lie side by side in three long rows, so each row of the block is copied
    // separately, from column 3 * p.
    for (int32_t e = 0; e < 3; ++e)
        std::memcpy(out + 3 * e, pointCovariance.data + static_cast<int64_t>(e) * pointCovariance.rowStride + 3 * p,
                    sizeof(float) * 3);
}
}

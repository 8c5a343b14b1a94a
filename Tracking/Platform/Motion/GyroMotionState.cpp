/*
 * Tracks targets between camera measurements by integrating gyroscope samples, and learns the
 * delay between sample and frame times along the way. For each frame integrateTarget turns the
 * sample ring into an inter-frame rotation, predictTarget applies it to the filtered pose, and
 * updateTarget blends in the measurement and records it for the delay fit. resetFrameRotations has
 * to come before integrateTarget, because the rotation accumulates. beginFrame clears the alive
 * marks that updateTarget sets and removeStaleTargets reads. The delay, its histograms and the
 * targets sit in one process-wide state, which counted handles share and the last one frees.
 */
#include "Tracking/Platform/Motion/GyroMotionState.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
namespace
{
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Trial delays in milliseconds; residuals() scales them to nanoseconds. Even steps of 35 ms span
// the search range coarsely before the fine rows look closer.
constexpr double kCoarseOffsets[6] = {-10, 25, 60, 95, 130, 165};
constexpr int32_t kFineRows = 16;
// About 2.5 and 0.05 degrees, squared: the rotations the delay fit trusts.
constexpr double kMaxRotation2 = 0.0019037465760030866;
constexpr double kMinRotation2 = 7.614986304012349e-07;
// Single-precision constants of the motion check, widened.
constexpr double kCheckWindowStart = static_cast<double>(0.15f);
// Seconds, like the slot times in checkTargetMotion: a stored rotation is compared only when its
// age lies strictly between the two limits.
constexpr double kCheckWindowEnd = static_cast<double>(0.3f);
constexpr double kStillVariance = static_cast<double>(0.01f);
// Radians, about 8.6 degrees.
constexpr double kMovingAngle = 0.15;
// Counted in calls of checkTargetMotion, not in time.
constexpr int32_t kMotionCountdown = 30000;

void Copy9(const double in[9], double out[9])
{
    for (int i = 0; i < 9; ++i)
        out[i] = in[i];
}

// out = a b (rows); out may not alias.
void Multiply(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// out = a b^T.
void MultiplyTransposed(const double a[9], const double b[9], double out[9])
{
    // For rotations the transpose is the inverse, so the product is the rotation that leads from b
    // to a.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[3 * c] + a[3 * r + 1] * b[3 * c + 1] + a[3 * r + 2] * b[3 * c + 2];
}

void MultiplyVector(const double m[9], const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

void NormaliseRow(double* row)
{
    const double length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    // A zero row stays zero; dividing by its length would fill the matrix with NaN.
    if (length > 0.0)
        row[0] /= length, row[1] /= length, row[2] /= length;
}

double Dot(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Gram-Schmidt on the rows.
void Orthonormalise(double m[9])
{
    // Row 0 keeps its direction and the later rows give way to it. Each row has to have unit
    // length before it is projected out of the next, since the dot products are used as lengths
    // without a division.
    double* r0 = m;
    double* r1 = m + 3;
    double* r2 = m + 6;
    NormaliseRow(r0);
    const double p10 = Dot(r1, r0);
    for (int i = 0; i < 3; ++i)
        r1[i] -= p10 * r0[i];
    NormaliseRow(r1);
    const double p20 = Dot(r2, r0);
    const double p21 = Dot(r2, r1);
    for (int i = 0; i < 3; ++i)
        r2[i] -= p20 * r0[i] + p21 * r1[i];
    NormaliseRow(r2);
}

// The rotation by the rotation vector theta.
void Rodrigues(const double theta[3], double out[9])
{
    const double v = theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2];
    const double w = std::sqrt(v);
    double s, q;
    // The factors are sin(w)/w and (1 - cos(w))/w^2. Near zero the second loses its digits: at w =
    // 1e-9 the cosine rounds to 1 and the quotient would be 0 instead of 0.5. The series 1 - w^2/6
    // and 1/2 - w^2/24 take over below 1e-5, and their limits at zero.
    if (!(w > 0.0))
        s = 1.0, q = 0.5;
    else if (w < 1e-5)
        s = 1.0 - v / 6.0, q = 0.5 - v / 24.0;
    else
        s = std::sin(w) / w, q = (1.0 - std::cos(w)) / v;
    const double k[9] = {0, -theta[2], theta[1], theta[2], 0, -theta[0], -theta[1], theta[0], 0};
    double k2[9];
    Multiply(k, k, k2);
    for (int i = 0; i < 9; ++i)
        out[i] = kIdentity[i] + s * k[i] + q * k2[i];
}

void RotationVector(const double m[9], double out[3])
{
    double axis[3];
    double angle = 0;
    RotationToAxisAngleD(m, axis, angle);
    for (int i = 0; i < 3; ++i)
        out[i] = axis[i] * angle;
}

void ToDouble(const float* in, double* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = in[i];
}

void ToFloat(const double* in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i]);
}

double RoundHalfDown(double x)
{
    // Exact halves go down: 2.5 gives ceil(2.0) = 2, while 2.6 gives ceil(2.1) = 3.
    return std::ceil(x - 0.5);
}

// Least-squares rows of the cubic fit A x^3 + B x^2 + C x + D over six
// points: coefficient k is the dot product of row k with the six values.
struct CubicFit
{
    // Rows for A, B and C only; the constant D does not move the minimum.
    double rows[3][6];

    void build(const double x[6])
    {
        // The sums hold sixth powers of the offsets, about 2e13 for 165, next to a plain count of
        // 6 in the last corner. Extended precision, where the platform has it, keeps the inversion
        // accurate over that spread.
        long double normal[4][4] = {};
        long double design[6][4];
        for (int j = 0; j < 6; ++j)
        {
            const long double t = x[j];
            design[j][0] = t * t * t, design[j][1] = t * t, design[j][2] = t, design[j][3] = 1;
        }
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                for (int j = 0; j < 6; ++j)
                    normal[a][b] += design[j][a] * design[j][b];
        // Invert the normal matrix (Gauss-Jordan with partial pivoting).
        long double inverse[4][4] = {};
        for (int i = 0; i < 4; ++i)
            inverse[i][i] = 1;
        for (int col = 0; col < 4; ++col)
        {
            // The largest remaining entry of the column becomes the divisor. Six distinct offsets
            // make the matrix invertible, so the divisor is not zero; repeated offsets could break
            // that.
            int pivot = col;
            for (int r = col + 1; r < 4; ++r)
                if (std::fabs(static_cast<double>(normal[r][col])) > std::fabs(static_cast<double>(normal[pivot][col])))
                    pivot = r;
            for (int c = 0; c < 4; ++c)
            {
                std::swap(normal[col][c], normal[pivot][c]);
                std::swap(inverse[col][c], inverse[pivot][c]);
            }
            const long double diagonal = normal[col][col];
            for (int c = 0; c < 4; ++c)
                normal[col][c] /= diagonal, inverse[col][c] /= diagonal;
            for (int r = 0; r < 4; ++r)
            {
                if (r == col)
                    continue;
                const long double factor = normal[r][col];
                for (int c = 0; c < 4; ++c)
                    normal[r][c] -= factor * normal[col][c], inverse[r][c] -= factor * inverse[col][c];
            }
        }
        // rows = inverse * design^T, the usual least-squares solution. It depends on the offsets
        // alone, so each later fit costs only three dot products.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 6; ++j)
            {
                long double sum = 0;
                for (int a = 0; a < 4; ++a)
                    sum += inverse[k][a] * design[j][a];
                rows[k][j] = static_cast<double>(sum);
            }
    }

    // The fitted cubic's local minimum; false when it has none.
    bool minimum(const double values[6], double& x) const
    {
        double c[3];
        for (int k = 0; k < 3; ++k)
        {
            c[k] = 0;
            for (int j = 0; j < 6; ++j)
                c[k] += rows[k][j] * values[j];
        }
        const double a = c[0], b = c[1], linear = c[2];
        // Written so that a NaN is refused as well. Without a cubic term the divisions by 3a below
        // have no meaning, and the fit counts as having no minimum.
        if (!(a != 0.0) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(linear))
            return false;
        // The extrema solve 3a x^2 + 2b x + c = 0, so x = -shift +/- sqrt(shift^2 - c/(3a)). A
        // discriminant of zero or less leaves no pair of extrema.
        const double shift = b / (3.0 * a);
        const double discriminant = shift * shift - linear / (3.0 * a);
        if (!(discriminant > 0.0))
            return false;
        // The smaller root is tried first and kept only if the second derivative 2b + 6ax is
        // positive there. With a = 1, b = 0, c = -3 the roots are -1 and 1; at -1 the derivative
        // is -6, a maximum, so the result is 1.
        x = -std::sqrt(discriminant) - shift;
        if (2.0 * b + 6.0 * a * x <= 0.0)
            x = std::sqrt(discriminant) - shift;
        return std::isfinite(x);
    }
};

// The fits for every offset grid the delay search uses: one coarse grid, and fine grids that start
// 10 ms apart and overlap.
struct FitTables
{
    CubicFit coarse;
    CubicFit fine[kFineRows];

    FitTables()
    {
        coarse.build(kCoarseOffsets);
        for (int32_t r = 0; r < kFineRows; ++r)
        {
            double offsets[6];
            // Row r covers 10r - 15 to 10r + 35 ms: row 0 runs from -15 to 35, row 15 from 135 to
            // 185. integrateTarget repeats this formula when it picks its offsets, so the two must
            // change together.
            for (int j = 0; j < 6; ++j)
                offsets[j] = 10.0 * r - 15.0 + 10.0 * j;
            fine[r].build(offsets);
        }
    }
};

const FitTables& Fits()
{
    // Built on first use and only read afterwards; the language makes the initialisation of a
    // local static safe against concurrent first calls.
    static const FitTables tables;
    return tables;
}

int32_t ClampInt(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

// A running count used modulo the period: it never overflows and keeps its
// residue (and stays at or above the period once it reached it).
int32_t NextCount(int32_t count, int32_t period)
{
    // With period 5, a count of 1000000000 becomes 5 + 1 = 6, which has the residue 1 that
    // 1000000001 would have had.
    if (count < 1000000000)
        return count + 1;
    return period + (count + 1) % period;
}

// The bin of a fitted minimum, clamped.
int32_t BinOf(double x, int32_t high)
{
    // Also takes NaN to bin 0. Both range checks come before the cast, because converting a double
    // that does not fit an int32_t is undefined.
    if (!(x > 0.0))
        return 0;
    if (x >= static_cast<double>(high))
        return high;
    return ClampInt(static_cast<int32_t>(x), 0, high);
}
}

GyroMotionState::GyroMotionState()
{
    // Builds the shared tables now, so that the first integrateTarget does not pay for it.
    Fits();
}

// ---- samples and integration

void GyroMotionState::addGyroSample(const float rate[3], uint64_t time)
{
    // The oldest sample is overwritten once the ring is full. sampleCount goes up only at the end,
    // so it is both the number of the sample being written and, afterwards, the count that
    // integrateRotation reads.
    Sample& slot = ring[sampleCount % kRingSize];
    slot.time = time;
    // The model's x axis is the sensor's y axis and the other way round.
    slot.rate[0] = rate[1];
    slot.rate[1] = rate[0];
    slot.rate[2] = rate[2];
    if (enabled)
    {
        const float x = static_cast<float>(slot.rate[0]), y = static_cast<float>(slot.rate[1]),
                    z = static_cast<float>(slot.rate[2]);
        // The fourth value is the length of the rate vector. The variance is taken over this
        // length, so it measures how unsteady the turning is, not how fast: a perfectly constant
        // turn has variance 0.
        double* still = stillness[stillIndex];
        still[0] = slot.rate[0], still[1] = slot.rate[1], still[2] = slot.rate[2];
        still[3] = std::sqrt(static_cast<double>(x * x + y * y + z * z));
        // The window is a ring of its own. Until it has wrapped once, rateVariance is not updated;
        // after that each sample refreshes it. Mean and variance do not depend on order, so the
        // position of the oldest entry does not matter.
        if (stillIndex == kStillWindow - 1)
        {
            stillIndex = 0;
            stillFull = true;
        }
        else
            ++stillIndex;
        if (stillFull)
        {
            double mean = 0;
            for (int i = 0; i < kStillWindow; ++i)
                mean += stillness[i][3];
            mean /= kStillWindow;
            double variance = 0;
            for (int i = 0; i < kStillWindow; ++i)
                variance += (stillness[i][3] - mean) * (stillness[i][3] - mean);
            rateVariance = variance / kStillWindow;
        }
    }
    ++sampleCount;
}

void GyroMotionState::integrateRotation(double m[9], double a, double b, double c, double d) const
{
    // a and b are delays in nanoseconds that belong to the frame times c and d. The span in sample
    // time runs from d - b to c - a; separate delays let the caller change its estimate between
    // the two ends.
    const double start = d - b;
    const double end = c - a;
    bool applied = false;
    // Runs from the oldest usable pair to the newest. The order matters, since rotations do not
    // commute and each step is multiplied onto the right of m.
    for (int64_t i = sampleCount; i < sampleCount + kRingSize; ++i)
    {
        // Sample number i - 128 with the one before it: the pair from the
        // newest back to the oldest sample, and pairs with a slot never
        // written, cover no time.
        const int64_t number = i - kRingSize;
        if (number < 1 || number <= sampleCount - kRingSize)
            continue;
        const Sample& sample = ring[i % kRingSize];
        const double current = static_cast<double>(sample.time);
        const double previous = static_cast<double>(ring[(i + kRingSize - 1) % kRingSize].time);
        if (!(start < current && previous <= end))
            continue;
        // A sample's rate holds for the time since the sample before it, cut to the span. With
        // samples at 0 and 10 ms and a span starting at 4 ms, the later rate counts for 6 ms.
        const double dt = ((current < end ? current : end) - (previous > start ? previous : start)) * 1e-9;
        if (!(dt > 0.0))
            continue;
        const double theta[3] = {sample.rate[0] * dt, sample.rate[1] * dt, sample.rate[2] * dt};
        double delta[9], product[9];
        Rodrigues(theta, delta);
        Multiply(m, delta, product);
        Copy9(product, m);
        applied = true;
    }
    // Removes the rounding drift of the products. Without overlapping samples m is left exactly as
    // it came, so an identity stays an exact identity.
    if (applied)
        Orthonormalise(m);
}

void GyroMotionState::beginFrame(bool hasNew, uint64_t frameTime)
{
    // Each target has to earn its mark again through updateTarget in this frame, or
    // removeStaleTargets drops it.
    for (GyroMotionTarget& target : targets)
        target.alive = 0;
    newData = hasNew ? 1 : 0;
    currentFrameTime = frameTime;
}

void GyroMotionState::regularizeFrameTime(uint64_t& frameTime)
{
    const int32_t n = frameTimeCount;
    // A ring of five times; at the fifth call and later, slot (n + 1) % 5 holds the oldest one.
    frameWindow[n % 5] = frameTime;
    if (n >= 4)
    {
        // The mean of the last four intervals, in whole nanoseconds.
        const int64_t step = static_cast<int64_t>(
            static_cast<double>(static_cast<int64_t>(frameWindow[n % 5] - frameWindow[(n + 1) % 5])) * 0.25);
        // Starting from the current time keeps a candidate that lies in the future from being
        // chosen. If none is earlier than now, frameTime stays as it was.
        int64_t best = KitTimestamp::now().toNanoseconds();
        bool won = false;
        for (int32_t c = 0; c < 4; ++c)
        {
            // Carries the time of c frames ago forward by c mean steps and takes the earliest, so
            // a late stamp is pulled back. For 0, 33, 67, 100, 140 the step is 35 and the
            // candidates are 140, 135, 137 and 138, so 140 becomes 135. The window keeps the raw
            // time.
            const int64_t candidate = static_cast<int64_t>(frameWindow[(n - c + 5) % 5]) + step * c;
            if (candidate < best)
            {
                best = candidate;
                won = true;
            }
        }
        if (won)
            frameTime = static_cast<uint64_t>(best);
    }
    frameTimeCount = NextCount(n, 5);
}

bool GyroMotionState::residuals(const GyroMotionTarget& target, int32_t last, int32_t prev, const double offsets[6],
                                double out[6]) const
{
    const double lastTime = static_cast<double>(target.history[last].frameTime);
    const double prevTime = static_cast<double>(target.history[prev].frameTime);
    for (int j = 0; j < 6; ++j)
    {
        // The same trial delay at both ends shifts the whole span between the two measurements
        // back in sample time without changing its length.
        const double offset = offsets[j] * 1e6;
        double g[9];
        Copy9(kIdentity, g);
        integrateRotation(g, offset, offset, lastTime, prevTime);
        double vector[3];
        RotationVector(g, vector);
        const double magnitude2 = Dot(vector, vector);
        // One trial delay with too little or too much rotation rejects the whole set, since the
        // fit needs all six values. The limits are squared, which spares a square root; out may be
        // partly written by then.
        if (magnitude2 > kMaxRotation2 || magnitude2 < kMinRotation2)
            return false;
        double s[9], e[9];
        // The gyroscope rotation carries the earlier measurement forward. What separates the
        // result from the later measurement is the error of this trial delay, and only its
        // component about the z axis is scored.
        Multiply(g, target.history[prev].rotation, s);
        Orthonormalise(s);
        MultiplyTransposed(s, target.history[last].rotation, e);
        Orthonormalise(e);
        RotationVector(e, vector);
        out[j] = std::fabs(vector[2]);
    }
    return true;
}

void GyroMotionState::integrateTarget(uint64_t frameTime, const KitByteArray& id)
{
    // The history advances once per camera frame, so every target of the
    // frame integrates over the span between the last two frames.
    if (frameTime != frameTimes[frameCounter & 3])
    {
        frameCounter = NextCount(frameCounter, 4);
        frameTimes[frameCounter & 3] = frameTime;
        // Latched before a target of this frame changes latencyNs, so all targets of the frame
        // start their span from the same delay.
        m_FrameStartLatencyNs = latencyNs;
    }
    GyroMotionTarget* target = findTarget(id);
    if (target == nullptr)
        return;
    // With fewer than three measurements the shared delay is used unchanged.
    double delay = latencyMs;
    if (target->measurementCount > 2)
    {
        const int32_t k = target->measurementCount;
        // Adding 3, 2 and 1 steps back one, two and three slots in the ring of four without a
        // negative index: a count of 6 gives slots 1, 0 and 3.
        const int32_t last = (k + 3) % 4;
        const int32_t prev = (k + 2) % 4;
        const int32_t oldest = (k + 1) % 4;
        // Frame intervals in units of 10 ms: 33.3 ms gives 3. The statistics below are kept
        // separately for each such class.
        auto classOf = [&](int32_t newer, int32_t older) {
            const double span = static_cast<double>(static_cast<int64_t>(target->history[newer].frameTime -
                                                                         target->history[older].frameTime));
            return RoundHalfDown(span * 1e-7);
        };
        const double cls = classOf(last, prev);
        // The class changes only when two successive intervals agree, so one dropped frame does
        // not switch statistics: intervals of 33, 67 and 33 ms round to 3, 7 and 3, and class 3
        // stays. The value -1 means that no class is set yet.
        if (intervalClass == -1 || cls == classOf(prev, oldest))
            intervalClass = static_cast<int32_t>(cls < 0.0 ? 0.0 : cls > kClasses - 1 ? kClasses - 1 : cls);
        intervalClass = ClampInt(intervalClass, 0, kClasses - 1);
        const int32_t klass = intervalClass;
        const FitTables& fits = Fits();

        if (target->history[last].valid != 0 && target->history[prev].valid != 0)
        {
            double values[6];
            if (residuals(*target, last, prev, kCoarseOffsets, values))
            {
                double sums[6];
                for (int j = 0; j < 6; ++j)
                {
                    // Residuals add up over frames and targets of the same class, so the coarse
                    // fit works on the sums and steadies with time. A rejected set never reaches
                    // them, because residuals() writes to a local array.
                    coarseResiduals[klass][j] += static_cast<float>(values[j]);
                    sums[j] = coarseResiduals[klass][j];
                }
                double x = 0;
                if (fits.coarse.minimum(sums, x))
                {
                    // Bins are one millisecond wide, and a fitted minimum casts one vote.
                    const int32_t bin = BinOf(x, kBins - 1);
                    coarseHistogram[bin][klass] += 1.0f;
                    lastCoarseBin[klass] = static_cast<float>(bin);
                }
            }
            double coarseTotal = 0;
            for (int32_t bin = 0; bin < kBins; ++bin)
                coarseTotal += coarseHistogram[bin][klass];
            if (coarseTotal > 2.0)
            {
                // Centres the fine grid near the last coarse result. Bin 47 gives 4 - 1 = row 3,
                // whose offsets run from 15 to 65 ms. The clamp keeps results at both ends of the
                // range on an existing row.
                const int32_t row = ClampInt(static_cast<int32_t>(lastCoarseBin[klass] / 10.0f) - 1, 0, kFineRows - 1);
                double offsets[6];
                for (int j = 0; j < 6; ++j)
                    offsets[j] = 10.0 * row - 15.0 + 10.0 * j;
                double fine[6];
                double x = 0;
                // Unlike the coarse fit, this one uses the present pair of measurements alone;
                // averaging is left to the histogram.
                if (residuals(*target, last, prev, offsets, fine) && fits.fine[row].minimum(fine, x))
                {
                    const int32_t lastOffset = 10 * row - 15 + 50;
                    // Keeps the vote below the row's last offset as well as inside the histogram:
                    // row 3 ends at 65, so its highest bin is 64 if the histogram reaches that
                    // far.
                    const int32_t high = lastOffset - 1 < kBins - 1 ? lastOffset - 1 : kBins - 1;
                    fineHistogram[BinOf(x, high)][klass] += 1.0f;
                }
            }
        }

        double total = 0;
        for (int32_t bin = 0; bin < kBins; ++bin)
            total += fineHistogram[bin][klass];
        int32_t median = 0;
        double running = 0;
        for (int32_t bin = 0; bin < kBins; ++bin)
        {
            running += fineHistogram[bin][klass];
            // The first bin at which more than half the votes are reached. Votes for 30, 31, 31,
            // 32 and 40 total 5; the running sum passes 2.5 at 31, and the stray 40 has no pull.
            if (running > total / 2.0)
            {
                median = bin;
                break;
            }
        }
        // The median replaces the present delay only after more than four votes in this class.
        delay = total <= 4.0 ? latencyMs : static_cast<double>(median);
        // A zero result does not displace a delay that is already known.
        if ((delay == 0.0 || std::isnan(delay)) && latencyMs != 0.0)
            delay = latencyMs;
    }
    latencyMs = delay;
    // The span starts at the previous frame less the delay it was integrated with, and ends at
    // this frame less the new delay. For frames at 100 and 133 ms and delays of 20 and 25 ms it
    // covers 80 to 108 ms. With a single target, successive spans therefore join without a gap or
    // overlap even while the estimate moves.
    integrateRotation(target->interFrame, delay * 1e6, m_FrameStartLatencyNs,
                      static_cast<double>(frameTimes[frameCounter & 3]),
                      static_cast<double>(frameTimes[(frameCounter + 3) & 3]));
    // Stored after the integration; the next frame latches it as the delay of its starting end.
    latencyNs = delay * 1e6;
}

void GyroMotionState::resetFrameRotations(uint64_t index)
{
    GyroMotionTarget* target = targetAt(index);
    if (target == nullptr)
        return;
    // The exact identity doubles as the mark for "no prediction", which updateTarget looks for.
    // interFrame has to be reset here too, since integrateTarget multiplies onto what it finds.
    Copy9(kIdentity, target->predictedRotation);
    target->predictedTranslation[0] = target->predictedTranslation[1] = target->predictedTranslation[2] = 0;
    Copy9(kIdentity, target->interFrame);
}

void GyroMotionState::interFrameRotation(const KitByteArray& id, float out[9]) const
{
    // An unknown id yields the identity, which means no rotation.
    const GyroMotionTarget* target = findTarget(id);
    ToFloat(target != nullptr ? target->interFrame : kIdentity, out, 9);
}

// ---- targets

GyroMotionTarget* GyroMotionState::findTarget(const KitByteArray& id)
{
    for (GyroMotionTarget& target : targets)
        if (target.id == id)
            return &target;
    return nullptr;
}

const GyroMotionTarget* GyroMotionState::findTarget(const KitByteArray& id) const
{
    for (const GyroMotionTarget& target : targets)
        if (target.id == id)
            return &target;
    return nullptr;
}

GyroMotionTarget* GyroMotionState::addTarget(const KitByteArray& id, const KitString& name, const float pose[12])
{
    // The pose holds nine rotation values by rows, then three of translation. The id is not
    // checked for duplicates here; resetTarget looks it up first, because findTarget returns the
    // first match only.
    GyroMotionTarget target;
    target.id = id;
    target.name = name;
    ToDouble(pose, target.filteredRotation, 9);
    ToDouble(pose + 9, target.filteredTranslation, 3);
    if (!targets.pushBack(target))
        return nullptr;
    return &targets.back();
}

void GyroMotionState::checkTargetMotion(uint64_t frameTime, const KitByteArray& id, const float rotation[9],
                                        bool valid)
{
    GyroMotionTarget* target = findTarget(id);
    if (target == nullptr || !enabled)
        return;
    const double t = static_cast<double>(frameTime) * 1e-9;
    if (valid)
    {
        // Fills at most one free slot per call, so the slots come to hold rotations of different
        // ages.
        for (GyroMotionTarget::MotionSlot& slot : target->slots)
        {
            if (slot.valid != 0)
                continue;
            // Rebuilt from its rotation vector, so that it is orthonormal.
            float axis[3];
            float angle = 0;
            RotationToAxisAngle(rotation, axis, angle);
            const double theta[3] = {axis[0] * static_cast<double>(angle), axis[1] * static_cast<double>(angle),
                                     axis[2] * static_cast<double>(angle)};
            double rebuilt[9];
            Rodrigues(theta, rebuilt);
            ToFloat(rebuilt, slot.rotation, 9);
            slot.time = t;
            slot.valid = 1;
            slot.moving = 0;
            break;
        }
    }
    // Stays true only if no slot is recent enough to be worth keeping; the slots are then all
    // freed at the end.
    bool keep = true;
    for (GyroMotionTarget::MotionSlot& slot : target->slots)
    {
        if (slot.valid == 0)
            continue;
        const double d = t - slot.time;
        if (!valid)
        {
            // Without a valid measurement nothing is compared; one slot no older than 0.3 s is
            // enough to keep them all through a short loss.
            if (d <= kCheckWindowEnd)
            {
                keep = false;
                break;
            }
            continue;
        }
        if (d > kCheckWindowStart && d < kCheckWindowEnd)
        {
            double measured[9], previous[9], relative[9];
            ToDouble(rotation, measured, 9);
            ToDouble(slot.rotation, previous, 9);
            // predictTarget has already turned the stored rotation along with the gyroscope, so
            // the rotation left over is the target's own movement, apart from errors.
            MultiplyTransposed(measured, previous, relative);
            Orthonormalise(relative);
            float relativeFloat[9], axis[3];
            float angle = 0;
            ToFloat(relative, relativeFloat, 9);
            RotationToAxisAngle(relativeFloat, axis, angle);
            // A turn of more than 0.15 rad counts only while the gyroscope is steady; otherwise it
            // could come from an error in the integration.
            const bool moving = angle > kMovingAngle && rateVariance < kStillVariance;
            slot.moving = target->moving = moving ? 1 : 0;
            slot.time = t;
            for (int i = 0; i < 9; ++i)
                slot.rotation[i] = rotation[i];
            keep = false;
            break;
        }
        // Too old to compare, so the slot starts again from the present measurement.
        if (d > kCheckWindowEnd)
        {
            slot.time = t;
            for (int i = 0; i < 9; ++i)
                slot.rotation[i] = rotation[i];
            slot.moving = 0;
        }
        else
            keep = false;
    }
    // The order decides: the countdown first runs down, a moving target then refills it, and an
    // unsteady gyroscope clears it last and so wins over both.
    if (target->motionCountdown > 0)
        --target->motionCountdown;
    if (target->moving != 0)
        target->motionCountdown = kMotionCountdown;
    if (rateVariance >= kStillVariance)
        target->motionCountdown = 0;
    if (keep)
        for (GyroMotionTarget::MotionSlot& slot : target->slots)
            slot.valid = 0;
}

bool GyroMotionState::predictTarget(const KitByteArray& id, float pose[12])
{
    // Rebuilt to the length of targets, so that one index serves both lists; results of earlier
    // calls are dropped.
    predictions.clear();
    predictions.resize(targets.size());
    for (uint64_t index = 0; index < targets.size(); ++index)
    {
        GyroMotionTarget& target = targets[index];
        if (target.id != id)
            continue;
        if (enabled)
        {
            // Keeps the stored rotations aligned with the present view, so that checkTargetMotion
            // does not take the device's turning for the target's.
            for (GyroMotionTarget::MotionSlot& slot : target.slots)
            {
                double rotation[9], turned[9];
                ToDouble(slot.rotation, rotation, 9);
                Multiply(target.interFrame, rotation, turned);
                Orthonormalise(turned);
                ToFloat(turned, slot.rotation, 9);
            }
        }
        // filteredRotation is only read, so the prediction can be repeated until updateTarget
        // replaces it.
        Multiply(target.interFrame, target.filteredRotation, target.predictedRotation);
        Orthonormalise(target.predictedRotation);
        MultiplyVector(target.interFrame, target.filteredTranslation, target.predictedTranslation);
        // Velocity is a displacement per frame, so it is added without a time factor.
        for (int i = 0; i < 3; ++i)
            target.predictedTranslation[i] += target.velocity[i];
        GyroPose& predicted = predictions[index];
        ToFloat(target.predictedRotation, predicted.values, 9);
        ToFloat(target.predictedTranslation, predicted.values + 9, 3);
        for (int i = 0; i < 12; ++i)
            pose[i] = predicted.values[i];
        // False here means that the pose is written but the target moves, or did so lately. False
        // for an unknown id leaves pose untouched.
        return target.moving == 0 && target.motionCountdown <= 0;
    }
    return false;
}

GyroMotionTarget* GyroMotionState::resetTarget(const KitByteArray& id, const KitString& name,
                                               const float rotation[9], const float translation[3], bool reset)
{
    GyroMotionTarget* target = findTarget(id);
    // A new target is added whether or not a reset was asked for; null comes back only if it could
    // not be stored.
    if (target == nullptr)
    {
        float pose[12];
        for (int i = 0; i < 9; ++i)
            pose[i] = rotation[i];
        for (int i = 0; i < 3; ++i)
            pose[9 + i] = translation[i];
        target = addTarget(id, name, pose);
        if (target != nullptr)
            target->velocity[0] = target->velocity[1] = target->velocity[2] = 0;
        return target;
    }
    if (reset)
    {
        target->alive = 1;
        // Back at zero, the delay fit pauses for this target until it has more than two
        // measurements again.
        target->measurementCount = 0;
        target->moving = 0;
        target->motionCountdown = 0;
        ToDouble(rotation, target->filteredRotation, 9);
        ToDouble(translation, target->filteredTranslation, 3);
        target->velocity[0] = target->velocity[1] = target->velocity[2] = 0;
    }
    return target;
}

GyroPose GyroMotionState::updateTarget(const KitByteArray& id, const KitString& name, const float rotation[9],
                                       const float translation[3], bool quality, bool reset)
{
    // A reset also creates a missing target; without one, an unknown id gets a default pose back.
    if (reset)
        resetTarget(id, name, rotation, translation, true);
    GyroPose out;
    GyroMotionTarget* target = findTarget(id);
    if (target == nullptr)
        return out;
    target->alive = 1;
    target->unmeasured = 0;
    double measured[9], measuredTranslation[3];
    ToDouble(rotation, measured, 9);
    ToDouble(translation, measuredTranslation, 3);
    if (reset)
    {
        Copy9(measured, target->filteredRotation);
        for (int i = 0; i < 3; ++i)
            target->filteredTranslation[i] = measuredTranslation[i];
    }
    // resetFrameRotations writes exactly 1.0 here, hence the comparison without a tolerance. This
    // branch leaves history and velocity alone.
    if (target->predictedRotation[0] == 1.0)
    {
        // No prediction was made: the measurement is taken as it is.
        Copy9(measured, target->filteredRotation);
        for (int i = 0; i < 3; ++i)
            target->filteredTranslation[i] = measuredTranslation[i];
    }
    else
    {
        ++target->measurementCount;
        const int32_t slot = target->measurementCount % 4;
        GyroMotionTarget::Measurement& entry = target->history[slot];
        // A poor measurement is stored all the same, but marked so that the delay fit passes over
        // the pairs it belongs to.
        entry.valid = quality ? 1 : 0;
        Copy9(measured, entry.rotation);
        entry.frameTime = latestFrameTime();
        target->tracked = quality ? 1 : 0;

        const bool still = target->velocity[0] == 0 && target->velocity[1] == 0 && target->velocity[2] == 0;
        // The share of the measurement in the result. Right after a reset the velocity is zero and
        // a good measurement counts almost fully; later the prediction leads, and a poor
        // measurement hardly moves it.
        const double weight = still ? (quality ? 0.95 : 0.05) : (quality ? 0.35 : 0.01);
        double change[9], theta[3];
        // Blends along the rotation between prediction and measurement by scaling its rotation
        // vector: a difference of 0.1 rad with weight 0.35 turns the prediction by 0.035 rad.
        // Scaling matrix elements would not give a rotation.
        MultiplyTransposed(measured, target->predictedRotation, change);
        Orthonormalise(change);
        RotationVector(change, theta);
        for (double& component : theta)
            component *= weight;
        double step[9];
        Rodrigues(theta, step);
        Multiply(step, target->predictedRotation, target->filteredRotation);
        Orthonormalise(target->filteredRotation);

        double carried[3], innovation[3];
        // Needs the filtered translation of the previous update, so it has to run before that is
        // overwritten below. The innovation is the displacement that the device's rotation does
        // not explain.
        MultiplyVector(target->interFrame, target->filteredTranslation, carried);
        for (int i = 0; i < 3; ++i)
            innovation[i] = measuredTranslation[i] - carried[i];
        const double* previous = target->history[(slot + 3) % 4].innovation;
        for (int i = 0; i < 3; ++i)
            entry.innovation[i] = innovation[i];
        if (!still)
        {
            double jump = 0;
            for (int i = 0; i < 3; ++i)
                jump += (innovation[i] - previous[i]) * (innovation[i] - previous[i]);
            // Squared distance, so 10000 stands for a change of 100 units between successive
            // innovations. A good measurement is accepted whatever the jump.
            if (quality || jump < 10000.0)
            {
                for (int i = 0; i < 3; ++i)
                {
                    // A smoothed velocity with damping: an innovation of 10 at a velocity of 10
                    // gives 0.9 * (7 + 3) = 9, so it dies away unless new displacement feeds it.
                    target->velocity[i] = 0.9 * (0.7 * innovation[i] + 0.3 * target->velocity[i]);
                    target->filteredTranslation[i] = measuredTranslation[i];
                }
            }
            else
            {
                for (int i = 0; i < 3; ++i)
                {
                    // Coasts on the prediction and slows down, so a run of poor outliers brings
                    // the target to rest.
                    target->velocity[i] *= 0.8;
                    target->filteredTranslation[i] = target->predictedTranslation[i];
                }
            }
        }
        else
        {
            // The first innovation becomes the velocity whole; smoothing against zero would only
            // hold it back.
            for (int i = 0; i < 3; ++i)
                target->velocity[i] = innovation[i];
        }
    }
    // The prediction assumes a target that does not turn by itself, so for a moving one the
    // measured rotation replaces the blend. The translation keeps its filtered value.
    if (enabled && (target->moving != 0 || target->motionCountdown > 0))
        Copy9(measured, target->filteredRotation);
    ToFloat(target->filteredRotation, out.values, 9);
    ToFloat(target->filteredTranslation, out.values + 9, 3);
    return out;
}

void GyroMotionState::removeStaleTargets()
{
    // Survivors keep their order but may change index, so pointers and indexes obtained earlier
    // must be looked up again.
    KitVector<GyroMotionTarget> kept;
    for (const GyroMotionTarget& target : targets)
        if (target.alive != 0)
            kept.pushBack(target);
    targets.swap(kept);
}

bool GyroMotionState::transformTarget(const KitByteArray& id, const float transform[12])
{
    GyroMotionTarget* target = findTarget(id);
    if (target == nullptr)
        return false;
    double x[9], t[3], product[9];
    ToDouble(transform, x, 9);
    ToDouble(transform + 9, t, 3);
    if (enabled)
    {
        // The motion check compares these with later measurements, so they have to follow the
        // change of coordinates too, or the transform itself would look like movement.
        for (GyroMotionTarget::MotionSlot& slot : target->slots)
        {
            double rotation[9];
            ToDouble(slot.rotation, rotation, 9);
            Multiply(x, rotation, product);
            Orthonormalise(product);
            ToFloat(product, slot.rotation, 9);
        }
    }
    // The delay fit relates pairs of these rotations, so all four slots are transformed together.
    // Rotations do not take part in the translation t.
    for (GyroMotionTarget::Measurement& entry : target->history)
    {
        Multiply(x, entry.rotation, product);
        Orthonormalise(product);
        Copy9(product, entry.rotation);
    }
    Multiply(x, target->predictedRotation, product);
    Orthonormalise(product);
    Copy9(product, target->predictedRotation);
    double moved[3];
    MultiplyVector(x, target->predictedTranslation, moved);
    for (int i = 0; i < 3; ++i)
        target->predictedTranslation[i] = moved[i] + t[i];
    return true;
}

// ---- handles

namespace
{
// The process-wide state and its holders, under one lock: nodes are created
// and destroyed on whichever thread builds or tears down a graph.
std::mutex g_StateLock;
// Exists exactly while g_Holders is above zero. The lock covers the pointer and the count; the
// state's own methods do not take it.
GyroMotionState* g_State = nullptr;
int32_t g_Holders = 0;
}

int32_t GyroMotionStateHolders()
{
    std::lock_guard<std::mutex> lock(g_StateLock);
    return g_Holders;
}

bool GyroMotionStateHandle::acquire()
{
    // A handle counts once however often it acquires. The flag is read before the lock is taken,
    // so one handle belongs to one thread at a time.
    if (m_Acquired)
        return true;
    std::lock_guard<std::mutex> lock(g_StateLock);
    // A failing new throws before the count goes up, so the count stays true.
    if (g_State == nullptr)
        g_State = new GyroMotionState();
    ++g_Holders;
    m_State = g_State;
    m_Acquired = true;
    return true;
}

void GyroMotionStateHandle::release()
{
    if (!m_Acquired)
        return;
    std::lock_guard<std::mutex> lock(g_StateLock);
    m_Acquired = false;
    m_State = nullptr;
    // With two holders the first release leaves the state in place and the second deletes it,
    // along with the learned delay and every target pointer handed out.
    if (--g_Holders == 0)
    {
        delete g_State;
        g_State = nullptr;
    }
}

GyroMotionState* GyroMotionStateHandle::state()
{
    // Acquires on demand, so every forwarding call below, even a plain query, may create the state
    // and makes this handle a holder until release().
    return acquire() ? m_State : nullptr;
}

void GyroMotionStateHandle::addGyroSample(const float rate[3], uint64_t time)
{
    if (GyroMotionState* s = state())
        s->addGyroSample(rate, time);
}

void GyroMotionStateHandle::integrateRotation(double m[9], double a, double b, double c, double d)
{
    if (GyroMotionState* s = state())
        s->integrateRotation(m, a, b, c, d);
}

void GyroMotionStateHandle::beginFrame(bool newData, uint64_t frameTime)
{
    if (GyroMotionState* s = state())
        s->beginFrame(newData, frameTime);
}

void GyroMotionStateHandle::regularizeFrameTime(uint64_t& frameTime)
{
    if (GyroMotionState* s = state())
        s->regularizeFrameTime(frameTime);
}

void GyroMotionStateHandle::integrateTarget(uint64_t frameTime, const KitByteArray& id)
{
    if (GyroMotionState* s = state())
        s->integrateTarget(frameTime, id);
}

void GyroMotionStateHandle::resetFrameRotations(uint64_t index)
{
    if (GyroMotionState* s = state())
        s->resetFrameRotations(index);
}

void GyroMotionStateHandle::interFrameRotation(const KitByteArray& id, float out[9])
{
    GyroMotionState* s = state();
    if (s != nullptr)
        s->interFrameRotation(id, out);
    else
        ToFloat(kIdentity, out, 9);
}

uint64_t GyroMotionStateHandle::targetCount()
{
    GyroMotionState* s = state();
    return s != nullptr ? s->targetCount() : 0;
}

GyroMotionTarget* GyroMotionStateHandle::targetAt(uint64_t index)
{
    GyroMotionState* s = state();
    return s != nullptr ? s->targetAt(index) : nullptr;
}

const KitByteArray* GyroMotionStateHandle::targetIdAt(uint64_t index)
{
    GyroMotionTarget* target = targetAt(index);
    // Points into the target itself, so it lasts no longer than the target's place in the list.
    return target != nullptr ? &target->id : nullptr;
}

bool GyroMotionStateHandle::hasNewData()
{
    GyroMotionState* s = state();
    return s != nullptr && s->hasNewData();
}

uint64_t GyroMotionStateHandle::frameTime()
{
    GyroMotionState* s = state();
    return s != nullptr ? s->frameTime() : 0;
}

bool GyroMotionStateHandle::isMeasured(uint64_t index)
{
    GyroMotionState* s = state();
    return s != nullptr && s->isMeasured(index);
}
}

// One inertial step of the filter: the transition matrix of the Euler step
// at the prior state, the fourth-order Runge-Kutta integration of the mean,
// and the covariance through the transition on the rows and columns it
// changes, with process and sensor noise.
#include <cmath>
#include <cstring>

#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
constexpr int32_t kStride = FilterState::kStride;
// The transition is stored only as wide as the base block: no changed row depends on a pose or
// feature entry, so those columns would hold nothing but zeros.
constexpr int32_t kPhiStride = kEstimatedCalibrationBase;
// The rows (and columns) of P a step changes: attitude, position, velocity.
constexpr int32_t kChangedRows[9] = {3, 4, 5, 9, 10, 11, 12, 13, 14};
// Rows of work1 the integration uses: the entry state, four rates, the
// trial point; then the guard's copy of the covariance diagonal.
constexpr int32_t kEntryRow = 0, kRateRow = 1, kTrialRow = 5, kDiagonalRow = 6;

// Must name the same indices as kChangedRows. The covariance step skips these columns in its copy
// loop and fills them from the nine-row loop, so an index known only here would keep its old
// covariance.
bool Changed(int32_t index)
{
    return (index >= 3 && index <= 5) || (index >= 9 && index <= 14);
}

// out = a b for 3 x 3 by 3 x 3 row-major.
void Multiply3(const double* a, const double* b, double* out)
{
    // The product is written while a and b are still being read, so out must not overlap either of
    // them.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// out = J (3 x 9) D (9 x 3).
void Chain(const double* J, const double* D, double* out)
{
    // The nine are matrix entries in row-major order, M_rc at 3 r + c; the columns of J and the
    // rows of D both run in that order.
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a)
        {
            double sum = 0.0;
            for (int k = 0; k < 9; ++k)
                sum += J[9 * i + k] * D[3 * k + a];
            out[3 * i + a] = sum;
        }
}

// The 3 x 3 derivative of M w by the rotation vector of M, from M's 9 x 3
// derivative D: row r, column a = sum_j w_j dM_rj / dw_a.
void TimesVectorDerivative(const double* D, const double w[3], double* out)
{
    for (int r = 0; r < 3; ++r)
        for (int a = 0; a < 3; ++a)
            out[3 * r + a] = w[0] * D[3 * (3 * r) + a] + w[1] * D[3 * (3 * r + 1) + a] + w[2] * D[3 * (3 * r + 2) + a];
}

void MultiplyVector(const double* M, const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = M[3 * r] * v[0] + M[3 * r + 1] * v[1] + M[3 * r + 2] * v[2];
}

// Writes a 3 x 3 block into the transition matrix at (row, column).
void SetBlock(double* phi, int32_t row, int32_t column, const double* block, double scale = 1.0)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            phi[(row + r) * kPhiStride + column + c] = scale * block[3 * r + c];
}

// Column k of the transition's block at (row, column) := scale * v.
void SetColumn(double* phi, int32_t row, int32_t column, const double v[3], double scale)
{
    for (int r = 0; r < 3; ++r)
        phi[(row + r) * kPhiStride + column] = scale * v[r];
}

// y[3..5] := log(exp(y[3..5])) when the sum left the principal range by
// more than 10 degrees: then the prior rotation composed with the
// increment's, which is the same rotation inside the range.
void WrapCheck(const double* x0, const double* increment, double* y)
{
    // A vector of length 3.3 (189 degrees) has a principal form of length 2 pi - 3.3 = 2.98
    // pointing the other way. The two differ by 2 pi, or 360 degrees, which passes the limit;
    // inside the range the difference is only rounding.
    const Matrix33d R = RotationFromVector(y + 3, nullptr, nullptr);
    const Vector3d wrapped = RotationToVector(R.m, nullptr);
    const double d[3] = {y[3] - wrapped.v[0], y[4] - wrapped.v[1], y[5] - wrapped.v[2]};
    const double degrees = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * (180.0 / M_PI);
    // Written as a negation so that a NaN difference also leaves y alone.
    if (!(degrees > 10.0))
        return;
    const Matrix33d prior = RotationFromVector(x0 + 3, nullptr, nullptr);
    const Matrix33d step = RotationFromVector(increment + 3, nullptr, nullptr);
    const Vector3d composed = RotationToVector(Multiply(prior, step).m, nullptr);
    y[3] = composed.v[0];
    y[4] = composed.v[1];
    y[5] = composed.v[2];
}
}

// Each sample replaces only its own sensor's latest reading, and the step is integrated with both:
// a gyroscope step uses the accelerometer reading kept from before, and the reverse. A record
// whose interval is zero, negative or NaN still refreshes the reading but moves nothing.
void SensorFusionCore::propagate(const StepRecord& record)
{
    state.step.assign(record);
    if (record.kind == kAccelerometerStep)
        std::memcpy(latestAccelerometer, measurementValues.items, sizeof latestAccelerometer);
    else if (record.kind == kGyroscopeStep)
        std::memcpy(latestGyroscope, measurementValues.items, sizeof latestGyroscope);
    if (state.step.interval > 0.0)
        propagateStateAndCovariance();
}

// Writes the rates of attitude (3..5), position (9..11) and velocity (12..14) and no others. The
// caller must pass a zeroed array, because the remaining entries are constant in this model, and a
// gain matrix that cannot be inverted leaves the array untouched.
void SensorFusionCore::motionModel(const double* y, double* rate) const
{
    double KaInverse[9];
    if (!InvertGainMatrix(state.calibration.Ka, KaInverse))
        return;
    const double* G = state.rotations.gyroscopeMap.m;
    const double u[3] = {latestGyroscope[0] - y[0], latestGyroscope[1] - y[1], latestGyroscope[2] - y[2]};
    double w[3];
    MultiplyVector(G, u, w);
    const Matrix33d R = RotationFromVector(y + 3, nullptr, nullptr);
    double logJacobian[27];
    RotationToVector(R.m, logJacobian);
    // Rdot = R [w]x, body rate on the right.
    const double skew[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    double Rdot[9];
    Multiply3(R.m, skew, Rdot);
    // The rotation vector's rate by the chain rule: the 3 x 9 derivative of the logarithm at R
    // times Rdot read as nine row-major entries.
    for (int i = 0; i < 3; ++i)
    {
        double sum = 0.0;
        for (int k = 0; k < 9; ++k)
            sum += logJacobian[9 * i + k] * Rdot[k];
        rate[3 + i] = sum;
    }
    const double a[3] = {latestAccelerometer[0] - y[6], latestAccelerometer[1] - y[7], latestAccelerometer[2] - y[8]};
    double corrected[3], turned[3];
    MultiplyVector(KaInverse, a, corrected);
    MultiplyVector(R.m, corrected, turned);
    for (int i = 0; i < 3; ++i)
    {
        // Position moves with the velocity entries. Velocity moves with the bias-free,
        // gain-corrected reading turned by R, plus the acceleration held in entries 15..17.
        rate[9 + i] = y[12 + i];
        rate[12 + i] = turned[i] + y[15 + i];
    }
}

void SensorFusionCore::integrateState(const StepRecord& record)
{
    const double dt = record.interval;
    double unused[9];
    // The gain matrix is tested up front because motionModel only returns early on a bad one, and
    // the four stages would then pass off zero rates as a finished step.
    if (!(dt > 0.0) || !InvertGainMatrix(state.calibration.Ka, unused))
        return;
    const int32_t n = state.N;
    double* x = state.X.items;
    double* x0 = state.work1 + kEntryRow * kStride;
    double* k[4];
    for (int i = 0; i < 4; ++i)
        k[i] = state.work1 + (kRateRow + i) * kStride;
    double* y = state.work1 + kTrialRow * kStride;
    double* increment = state.vector2;
    std::memcpy(x0, x, static_cast<size_t>(n) * sizeof(double));
    const double h[3] = {0.5 * dt, 0.5 * dt, dt};
    for (int stage = 0; stage < 4; ++stage)
    {
        // The first rate is taken at the entry state, each later one at the trial point built from
        // the rate before it. With dt = 0.01 the trial points lie 0.005, 0.005 and 0.01 ahead of
        // x0, always measured from x0 and not from the previous trial.
        const double* from = stage == 0 ? x0 : y;
        // motionModel fills nine entries, so the rest would otherwise keep whatever the scratch
        // row held and leak into biases, poses and features.
        std::memset(k[stage], 0, static_cast<size_t>(n) * sizeof(double));
        motionModel(from, k[stage]);
        if (stage == 3)
            break;
        for (int32_t i = 0; i < n; ++i)
        {
            increment[i] = h[stage] * k[stage][i];
            y[i] = x0[i] + increment[i];
        }
        WrapCheck(x0, increment, y);
    }
    const double w6 = state.w6, w3 = state.w3;
    for (int32_t i = 0; i < n; ++i)
    {
        increment[i] = dt * (w6 * k[0][i] + w3 * k[1][i] + w3 * k[2][i] + w6 * k[3][i]);
        y[i] = x0[i] + increment[i];
    }
    WrapCheck(x0, increment, y);
    std::memcpy(x, y, static_cast<size_t>(n) * sizeof(double));
    // The cached rotations follow the new mean from here on; whatever needs the prior attitude
    // must have been computed before this call.
    refreshStateRotations(record.poseCount);
}

// Pose i takes six entries from the end of the base block, its rotation vector in the last three:
// for pose 2 that is base + 15 to base + 17. A negative count is taken as zero.
void SensorFusionCore::refreshStateRotations(int32_t poseCount)
{
    RotationCache& cache = state.rotations;
    const double* x = state.X.items;
    cache.Rsb = RotationFromVector(x + 3, cache.RsbJacobian.d, cache.RsbTransposedJacobian.d);
    const uint64_t count = poseCount > 0 ? static_cast<uint64_t>(poseCount) : 0;
    cache.poseRotations.resize(count);
    cache.poseJacobians.resize(count);
    cache.poseTransposedJacobians.resize(count);
    const int32_t b = baseSize();
    // Bounded by the sizes the three arrays actually report, not by the count asked for, so that a
    // shorter array is not written past its end.
    for (uint64_t i = 0; i < cache.poseRotations.size() && i < cache.poseJacobians.size() &&
                         i < cache.poseTransposedJacobians.size();
         ++i)
        cache.poseRotations[i] = RotationFromVector(x + b + 6 * static_cast<int64_t>(i) + 3, cache.poseJacobians[i].d,
                                                    cache.poseTransposedJacobians[i].d);
}

// The order matters: Jacobians at the prior state first, then the mean, then the covariance, then
// the noise, and last a check that can undo it all. Only nine rows of the transition differ from
// the identity, so the work grows with nine times N and not with N squared.
void SensorFusionCore::propagateStateAndCovariance()
{
    const StepRecord& record = state.step;
    const double dt = record.interval;
    if (!(dt > 0.0))
        return;
    const SensorFusionParameters& p = *parameters;
    const CalibrationBlock& calibration = state.calibration;
    RotationCache& cache = state.rotations;
    double KgInverse[9], KaInverse[9];
    if (!InvertGainMatrix(calibration.Kg, KgInverse) || !InvertGainMatrix(calibration.Ka, KaInverse))
    {
        // An estimated calibration gone wild: the divergence check resets.
        divergence = true;
        return;
    }
    const int32_t nb = baseSize();
    const int32_t N = state.N;
    const int32_t poses = record.poseCount;
    // Only then do entries 19 to 39 hold calibration. Once it is fixed or frozen, pose entries may
    // begin there, and calibration columns or noise must not be applied to them.
    const bool calibrated = !p.fixedCalibration && !state.calibrationFrozen && nb == kEstimatedCalibrationBase;
    double* P = state.P;
    double* x = state.X.items;

    // 1. The base block symmetric; its rows saved.
    for (int32_t r = 0; r < nb; ++r)
        for (int32_t c = 0; c < r; ++c)
            P[r * kStride + c] = P[c * kStride + r];
    // Copied over the full width N, since the covariances between the base and the poses and
    // features change too. The copy feeds the product in part 5 and is what a failed step is
    // restored from.
    double* saved = state.work0;
    for (int32_t r = 0; r < nb; ++r)
        std::memcpy(saved + r * kStride, P + r * kStride, static_cast<size_t>(N) * sizeof(double));

    // 2. Derived quantities at the prior state.
    const double* G = cache.gyroscopeMap.m;
    // The interval is already multiplied in here, so theta is the rotation over the whole step and
    // the gyroscope terms below that use u need no further dt.
    const double u[3] = {(latestGyroscope[0] - x[0]) * dt, (latestGyroscope[1] - x[1]) * dt,
                         (latestGyroscope[2] - x[2]) * dt};
    double theta[3];
    MultiplyVector(G, u, theta);
    double Dtheta[27];
    const Matrix33d dR = RotationFromVector(theta, Dtheta, nullptr);
    const double* R = cache.Rsb.m;
    const double* Dphi = cache.RsbJacobian.d;
    double logJacobian[27];
    // The derivative of the logarithm is taken at the attitude after the step, R dR, because that
    // is the matrix whose vector the new state holds.
    RotationToVector(Multiply(cache.Rsb, dR).m, logJacobian);
    // (R (x) I) Dtheta and (I (x) dR^T) Dphi.
    double left[27], right[27];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
            {
                // Product rule on entry (r, c) of R dR: one sum varies dR through theta with R
                // held, the other varies R through the old rotation vector with dR held.
                double viaTheta = 0.0, viaPhi = 0.0;
                for (int j = 0; j < 3; ++j)
                {
                    viaTheta += R[3 * r + j] * Dtheta[3 * (3 * j + c) + a];
                    viaPhi += dR.m[3 * j + c] * Dphi[3 * (3 * r + j) + a];
                }
                left[3 * (3 * r + c) + a] = viaTheta;
                right[3 * (3 * r + c) + a] = viaPhi;
            }
    double Jtheta[9], Jphi[9];
    Chain(logJacobian, left, Jtheta);
    Chain(logJacobian, right, Jphi);
    const double accel[3] = {latestAccelerometer[0] - x[6], latestAccelerometer[1] - x[7],
                             latestAccelerometer[2] - x[8]};
    double Ma[9];
    Multiply3(R, KaInverse, Ma);

    // 3. The transition's non-identity blocks.
    double* phi = state.transitionMatrix;
    double Fg[9], Fa[9];
    // theta = G (reading - bias) dt, so a change of the gyroscope bias reaches the attitude as -dt
    // Jtheta G. G itself carries no dt, which is why it is applied here. Fg serves again as the
    // noise path in part 7.
    Multiply3(Jtheta, G, Fg);
    for (double& e : Fg)
        e *= -dt;
    for (int i = 0; i < 9; ++i)
        Fa[i] = -dt * Ma[i];
    // Only the blocks that differ from the identity are written. The ones on the diagonal of rows
    // 9 to 14 have to be in the matrix already, or position and velocity would lose their own
    // prior covariance.
    SetBlock(phi, 3, 3, Jphi);
    SetBlock(phi, 3, 0, Fg);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    SetBlock(phi, 9, 12, identity, dt);
    double corrected[3], attitude[9];
    MultiplyVector(KaInverse, accel, corrected);
    TimesVectorDerivative(Dphi, corrected, attitude);
    // To first order the velocity changes by dt times the change of R applied to the corrected
    // reading. Position gets no direct attitude term; the influence reaches it through the
    // velocity in the next step.
    SetBlock(phi, 12, 3, attitude, dt);
    SetBlock(phi, 12, 6, Fa);
    SetBlock(phi, 12, 15, identity, dt);
    if (calibrated)
    {
        const double* Rbg = cache.Rbg.m;
        const double column[3][3] = {{Rbg[0], Rbg[3], Rbg[6]}, {Rbg[1], Rbg[4], Rbg[7]}, {Rbg[2], Rbg[5], Rbg[8]}};
        const double Rcolumn[3][3] = {{R[0], R[3], R[6]}, {R[1], R[4], R[7]}, {R[2], R[5], R[8]}};
        // E_k picks component k into axis k; E'_0, E'_1, E'_2 take
        // components 1, 2, 2 into axes 0, 0, 1.
        const int from[3] = {1, 2, 2}, into[3] = {0, 0, 1};
        // Columns 19..21 and 22..24 belong to the diagonal gains of gyroscope and accelerometer,
        // 25..27 and 28..30 to the entries above the diagonal. The change of the inverse gain is
        // taken as minus the change of the gain. For k = 2 the last group puts component 2 into
        // axis 1.
        for (int k = 0; k < 3; ++k)
        {
            double v[3], turned[3];
            for (int r = 0; r < 3; ++r)
                v[r] = u[k] * column[k][r];
            MultiplyVector(Jtheta, v, turned);
            SetColumn(phi, 3, 19 + k, turned, -1.0);
            for (int r = 0; r < 3; ++r)
                v[r] = u[from[k]] * column[into[k]][r];
            MultiplyVector(Jtheta, v, turned);
            SetColumn(phi, 3, 25 + k, turned, -1.0);
            // Unlike u, the accelerometer reading has not been multiplied by dt, so the factor
            // appears in the scale.
            SetColumn(phi, 12, 22 + k, Rcolumn[k], -accel[k] * dt);
            SetColumn(phi, 12, 28 + k, Rcolumn[into[k]], -accel[from[k]] * dt);
        }
        double Dbg[27];
        RotationFromVector(calibration.ombg, Dbg, nullptr);
        double w[3], mounting[9], block[9];
        MultiplyVector(KgInverse, u, w);
        TimesVectorDerivative(Dbg, w, mounting);
        Multiply3(Jtheta, mounting, block);
        SetBlock(phi, 3, 31, block);
    }

    // 4. The mean; the guard keeps what the step may have to give back.
    double* entry = state.vector0;
    std::memcpy(entry, x, static_cast<size_t>(N) * sizeof(double));
    // Overwrites the mean and the cached rotation that R and Dphi point to. The blocks computed
    // above are copies and still describe the prior state.
    integrateState(record);

    // 5. P := Phi_N P Phi_N^T over the changed rows, from the saved rows.
    // Each changed row of Phi as its non-zero base columns.
    int32_t columns[9][kEstimatedCalibrationBase];
    double values[9][kEstimatedCalibrationBase];
    int32_t counts[9];
    for (int s = 0; s < 9; ++s)
    {
        counts[s] = 0;
        const double* row = phi + kChangedRows[s] * kPhiStride;
        // Stops at the current base size, so columns beyond it are never read. Most rows are
        // short: a position row has two entries, 1 on its own column and dt on the velocity's, and
        // costs two row additions.
        for (int32_t c = 0; c < nb; ++c)
            if (row[c] != 0.0)
            {
                columns[s][counts[s]] = c;
                values[s][counts[s]++] = row[c];
            }
    }
    // T = Phi_S P_base: row s of work2.
    double* T = state.work2;
    for (int s = 0; s < 9; ++s)
    {
        double* t = T + s * kStride;
        std::memset(t, 0, static_cast<size_t>(N) * sizeof(double));
        for (int e = 0; e < counts[s]; ++e)
        {
            const double v = values[s][e];
            const double* from = saved + columns[s][e] * kStride;
            for (int32_t j = 0; j < N; ++j)
                t[j] += v * from[j];
        }
    }
    for (int s = 0; s < 9; ++s)
    {
        const int32_t i = kChangedRows[s];
        const double* t = T + s * kStride;
        for (int32_t j = 0; j < N; ++j)
        {
            // For an unchanged column the transition's row is the identity, so T already holds the
            // final value. Past the base block only the upper triangle is written, so the entries
            // below the diagonal there stay out of date.
            if (Changed(j))
                continue;
            P[i * kStride + j] = t[j];
            if (j < nb)
                P[j * kStride + i] = t[j];
        }
        // The nine-by-nine block is symmetric, so 45 sums are formed and mirrored instead of 81.
        for (int q = s; q < 9; ++q)
        {
            const int32_t j = kChangedRows[q];
            double sum = 0.0;
            for (int e = 0; e < counts[q]; ++e)
                sum += t[columns[q][e]] * values[q][e];
            P[i * kStride + j] = sum;
            P[j * kStride + i] = sum;
        }
    }

    // 6. Process noise on the diagonal.
    double* q = state.processNoiseDiagonal;
    std::memset(q, 0, static_cast<size_t>(N) * sizeof(double));
    const double* sigma = record.processNoise;
    auto noise = [&](int32_t first, int32_t count, double deviation) {
        // The deviation is a rate over time: 0.01 with dt = 0.005 adds (0.00005)^2 = 2.5e-9 to the
        // variance. Ranges are cut off at N.
        const double v = (deviation * dt) * (deviation * dt);
        for (int32_t i = first; i < first + count && i < N; ++i)
            q[i] = v;
    };
    noise(0, 3, sigma[0]);
    noise(6, 3, sigma[1]);
    noise(15, 3, sigma[2]);
    noise(18, 1, sigma[3]);
    if (calibrated)
        for (int m = 0; m < 7; ++m)
            noise(19 + 3 * m, 3, sigma[7 + m]);
    for (int32_t c = 0; c < poses; ++c)
    {
        noise(nb + 6 * c, 3, sigma[5]);
        noise(nb + 6 * c + 3, 3, sigma[6]);
    }
    // What remains after base and poses is features of three entries each: with N - nb = 24 and 3
    // poses, 6 entries are left, which makes two features.
    const int32_t rest = N - nb - 6 * poses;
    if (rest > 2)
        for (int32_t f = 0; f < rest / 3; ++f)
            noise(nb + 6 * poses + 3 * f, 3, sigma[4]);
    double* diagonal = state.work1 + kDiagonalRow * kStride;
    for (int32_t i = 0; i < N; ++i)
    {
        // Taken before the noise is added. The saved base rows do not cover the poses and
        // features, whose diagonal is all that changes in their own blocks.
        diagonal[i] = P[i * (kStride + 1)];
        P[i * (kStride + 1)] += q[i];
    }

    // 7. Sensor noise through the bias blocks, both triangles.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // Reading noise enters the step exactly where a bias error does, so the bias blocks
            // map it, as F F^T times the variance; the sign of F drops out.
            double g = 0.0, a = 0.0;
            for (int k = 0; k < 3; ++k)
            {
                g += Fg[3 * r + k] * Fg[3 * c + k];
                a += Fa[3 * r + k] * Fa[3 * c + k];
            }
            P[(3 + r) * kStride + 3 + c] += p.gyroNoiseSqr * g;
            P[(12 + r) * kStride + 12 + c] += p.accNoiseSqr * a;
        }

    // A step that overflowed (hostile intervals, deviations or readings)
    // gives back everything it changed.
    bool sound = true;
    for (int32_t i : kChangedRows)
        sound = sound && std::isfinite(x[i]);
    for (int32_t i = 0; i < N && sound; ++i)
        sound = P[i * (kStride + 1)] >= 0.0 && std::isfinite(P[i * (kStride + 1)]);
    for (int s = 0; s < 9 && sound; ++s)
        for (int32_t j = 0; j < N && sound; ++j)
            sound = std::isfinite(P[kChangedRows[s] * kStride + j]);
    if (sound)
        return;
    // Only these nine entries of the mean can have moved, since all others have a zero rate.
    for (int32_t i : kChangedRows)
        x[i] = entry[i];
    for (int32_t r = 0; r < nb; ++r)
        std::memcpy(P + r * kStride, saved + r * kStride, static_cast<size_t>(N) * sizeof(double));
    for (int32_t i = nb; i < N; ++i)
        P[i * (kStride + 1)] = diagonal[i];
    // integrateState had rebuilt the cache from the rejected mean, so it must be rebuilt from the
    // restored one.
    refreshStateRotations(poses);
    divergence = true;
}
}

/*
 * Solves for keyframe poses that agree best with the relative poses ICP measures between them. The
 * caller empties the problem with setKeyframeCount(), adds one pose and one frame per keyframe in
 * the same order, and calls solve(). That takes each pair from the cache or aligns it, then runs a
 * damped least-squares loop with outlier rejection: linearise() fills the Jacobians, cost() the
 * residuals and the outlier threshold, and applyStep() the trial poses. These methods share member
 * arrays indexed by pair, so Jacobians and residuals must belong to the current poses whenever the
 * normal equations are built.
 */
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/TukeyThreshold.h"

namespace VRIX
{
namespace
{
ICPPoseGraphSolver* DefaultICPSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit)
{
    return new ICPPoseGraphSolver(costLimit, decreaseLimit, stepLimit, iterationLimit);
}

// Atomic because the maker can be replaced while another thread is creating a solver.
std::atomic<ICPSolverMaker> g_ICPSolverMaker{&DefaultICPSolver};

// A rigid motion in doubles: x' = R x + t.
struct Rigid
{
    double r[9];
    double t[3];
};

Rigid Compose(const Rigid& a, const Rigid& b)
{
    // The result applies b first and then a.
    Rigid c;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            c.r[3 * i + j] = a.r[3 * i] * b.r[j] + a.r[3 * i + 1] * b.r[3 + j] + a.r[3 * i + 2] * b.r[6 + j];
        c.t[i] = a.r[3 * i] * b.t[0] + a.r[3 * i + 1] * b.t[1] + a.r[3 * i + 2] * b.t[2] + a.t[i];
    }
    return c;
}

Rigid Inverse(const Rigid& a)
{
    Rigid b;
    // The transpose is the inverse only while the rotation is orthonormal, which is why measured
    // and updated rotations are orthonormalised again.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b.r[3 * i + j] = a.r[3 * j + i];
    for (int i = 0; i < 3; ++i)
        b.t[i] = -(b.r[3 * i] * a.t[0] + b.r[3 * i + 1] * a.t[1] + b.r[3 * i + 2] * a.t[2]);
    return b;
}

Rigid FromPose(const ICPPoseGraphSolver::SolverPose& pose)
{
    Rigid a;
    std::copy(pose.rotation, pose.rotation + 9, a.r);
    std::copy(pose.translation, pose.translation + 3, a.t);
    return a;
}

Rigid FromPair(const PoseGraphPair& pair)
{
    Rigid a;
    std::copy(pair.rotation, pair.rotation + 9, a.r);
    std::copy(pair.translation, pair.translation + 3, a.t);
    return a;
}

// E = M T_i T_j^-1.
Rigid ErrorPose(const PoseGraphPair& pair, const ICPPoseGraphSolver::SolverPose& first,
                const ICPPoseGraphSolver::SolverPose& second)
{
    // M measures T_j T_i^-1, so the product is the identity when the two poses agree with the
    // measurement.
    return Compose(FromPair(pair), Compose(FromPose(first), Inverse(FromPose(second))));
}

// Row-major 6 x 6 products.
void Multiply6(const double a[36], const double b[36], double c[36])
{
    // c must not overlap a or b, since entries are written while the inputs are still being read.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
        {
            double sum = 0;
            for (int k = 0; k < 6; ++k)
                sum += a[6 * i + k] * b[6 * k + j];
            c[6 * i + j] = sum;
        }
}

void Skew(const double v[3], double out[9])
{
    // The matrix of the cross product: k u = v x u.
    const double k[9] = {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0};
    std::copy(k, k + 9, out);
}

// The adjoint of a rigid motion on twists (v, w): [[R, [t]x R], [0, R]].
void Adjoint(const Rigid& a, double out[36])
{
    std::fill(out, out + 36, 0.0);
    double k[9];
    Skew(a.t, k);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            out[6 * i + j] = a.r[3 * i + j];
            out[6 * (i + 3) + j + 3] = a.r[3 * i + j];
            out[6 * i + j + 3] = k[3 * i] * a.r[j] + k[3 * i + 1] * a.r[3 + j] + k[3 * i + 2] * a.r[6 + j];
        }
}

// The inverse of the left Jacobian of the twist xi = (v, w): the Bernoulli
// series sum B_n / n! ad^n with ad = [[w]x, [v]x; 0, [w]x], through ad^10,
// which for a residual rotation below a radian is exact to about 1e-8 (the
// series converges up to 2 pi, and inliers sit far below a radian).
void InverseLeftJacobian(const double xi[6], double out[36])
{
    double ad[36] = {};
    double kv[9], kw[9];
    Skew(xi, kv);
    Skew(xi + 3, kw);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            ad[6 * i + j] = kw[3 * i + j];
            ad[6 * (i + 3) + j + 3] = kw[3 * i + j];
            ad[6 * i + j + 3] = kv[3 * i + j];
        }
    static constexpr double kCoefficients[11] = {1.0,           -0.5, 1.0 / 12.0, 0.0, -1.0 / 720.0, 0.0,
                                                 1.0 / 30240.0, 0.0,  -1.0 / 1209600.0, 0.0, 1.0 / 47900160.0};
    double power[36] = {};
    for (int i = 0; i < 6; ++i)
        power[7 * i] = 1.0;
    std::fill(out, out + 36, 0.0);
    for (int n = 0; n <= 10; ++n)
    {
        // A zero coefficient skips only the sum. The power still has to advance, as ad^4 is built
        // from ad^3.
        if (kCoefficients[n] != 0.0)
            for (int k = 0; k < 36; ++k)
                out[k] += kCoefficients[n] * power[k];
        double next[36];
        Multiply6(power, ad, next);
        std::copy(next, next + 36, power);
    }
}

// The pose moved by the increment on the left: exp(rho, omega) [R | t],
// the rotation's rows made orthonormal again.
ICPPoseGraphSolver::SolverPose ApplyPoseIncrement(const ICPPoseGraphSolver::SolverPose& pose,
                                                  const double increment[6])
{
    Rigid step;
    TwistExponential(increment, increment + 3, step.r, step.t);
    const Rigid moved = Compose(step, FromPose(pose));
    // Starts as a copy so that the keyframe handle goes along with the moved pose.
    ICPPoseGraphSolver::SolverPose out = pose;
    std::copy(moved.r, moved.r + 9, out.rotation);
    OrthonormalizeRotationD(out.rotation);
    std::copy(moved.t, moved.t + 3, out.translation);
    return out;
}

// To single precision, beyond its range clamped to its largest values (a
// wild pose must not overflow the conversion); NaN stays NaN.
double RoundToFloat(double value)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest)
        return kLargest;
    if (value < -kLargest)
        return -kLargest;
    return static_cast<float>(value);
}

// Gram-Schmidt on the rows of a float rotation, through doubles.
void OrthonormaliseFloatRotation(const double in[9], float out[9])
{
    double r[9];
    std::copy(in, in + 9, r);
    OrthonormalizeRotationD(r);
    for (int k = 0; k < 9; ++k)
        out[k] = static_cast<float>(r[k]);
}
}

ICPPoseGraphSolver::ICPPoseGraphSolver(double costLimit, double decreaseLimit, double stepLimit,
                                       int32_t iterationLimit)
    : m_IterationLimit(iterationLimit), m_CostLimit(costLimit), m_DecreaseLimit(decreaseLimit), m_StepLimit(stepLimit)
{
}

ICPPoseGraphSolver::~ICPPoseGraphSolver() = default;

void ICPPoseGraphSolver::setKeyframeCount(int32_t n)
{
    // Drops the last run's problem but not the pair cache, whose entries go by keyframe id and not
    // by position.
    m_Poses.truncate(0);
    m_Frames.truncate(0);
    m_Pairs.truncate(0);
    m_FirstJacobians.truncate(0);
    m_SecondJacobians.truncate(0);
    m_Residuals.truncate(0);
    if (n > 0)
    {
        const uint64_t count = static_cast<uint64_t>(n);
        m_Poses.reserve(count);
        m_Frames.reserve(count);
        // Room for more than buildPairs() can add: 4 keyframes reserve 10 places and form at most
        // 6 pairs.
        m_Pairs.reserve(count * (count + 1) / 2);
    }
}

int32_t ICPPoseGraphSolver::addKeyframePose(const float rotation[9], const float translation[3],
                                            KeyframeHandle handle)
{
    SolverPose pose;
    for (int32_t i = 0; i < 9; ++i)
        pose.rotation[i] = rotation[i];
    for (int32_t i = 0; i < 3; ++i)
        pose.translation[i] = translation[i];
    pose.handle = handle;
    if (!m_Poses.pushBack(pose))
        return -1;
    // Gives the keyframe its list before any pair is looked up. If that fails, the keyframe is
    // still solved, but pairs with it as the first one are not remembered.
    m_PairCache.addList(handle);
    return static_cast<int32_t>(m_Poses.size() - 1);
}

int32_t ICPPoseGraphSolver::addObservations(KitRefCounted* features, KitRefCounted* depth, uint16_t featuresId,
                                            uint16_t depthId, KeyframeHandle handle)
{
    // The frame holds references, so features and depth stay alive for the solver even if the
    // keyframe lets them go. Its position must match that of the pose, as measurePair() uses one
    // index for both.
    if (!m_Frames.pushBack(
            Frame{SmartPtr<KitRefCounted>(features), SmartPtr<KitRefCounted>(depth), featuresId, depthId, handle}))
        return -1;
    return static_cast<int32_t>(m_Frames.size() - 1);
}

void ICPPoseGraphSolver::clearObservations()
{
    // Only the solve's working storage goes; poses, frames, pairs and cached measurements stay.
    m_System = PosePairSystem();
    m_Factor = LDLFactor();
    m_FirstJacobians.clear();
    m_SecondJacobians.clear();
    m_Residuals.clear();
}

void ICPPoseGraphSolver::setCalibration(const CameraCalibration& calibration)
{
    m_Camera = calibration;
}

bool ICPPoseGraphSolver::measurePair(uint64_t i, uint64_t j, float relative[12])
{
    // Frame i's features are in camera i's frame: the run starts from the
    // current T_j T_i^-1 and refines it into the measurement itself.
    if (i >= m_Frames.size() || j >= m_Frames.size())
        return false;
    const Rigid current = Compose(FromPose(m_Poses[j]), Inverse(FromPose(m_Poses[i])));
    float initial[12];
    for (int k = 0; k < 9; ++k)
        initial[k] = static_cast<float>(current.r[k]);
    for (int k = 0; k < 3; ++k)
        initial[9 + k] = static_cast<float>(current.t[k]);
    static constexpr float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const Frame& first = m_Frames[i];
    // The feature pose is the identity because the points are already in camera i's frame. A
    // refused alignment leaves relative unwritten.
    if (!m_Run.align(m_Camera, first.features.get(), kIdentity, first.handle, m_Frames[j].depth.get(), initial))
        return false;
    std::copy(m_Run.result, m_Run.result + 12, relative);
    return true;
}

bool ICPPoseGraphSolver::buildPairs()
{
    m_Pairs.truncate(0);
    const uint64_t n = m_Poses.size();
    // Each pair is visited once, with i < j. The direction matters, since the measurement leads
    // from i to j and the cache is addressed in that order. With everything cached, a fifth
    // keyframe costs 4 new alignments, not 10.
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = i + 1; j < n; ++j)
        {
            // Tested before each pair because an alignment is the slow part. Pairs finished before
            // an abort stay in the cache, so the next run continues from there.
            if (aborting())
                return false;
            ICPPairCacheEntry* entry = pairCacheEntry(m_Poses[i].handle, m_Poses[j].handle);
            PoseGraphPair pair;
            pair.first = i;
            pair.second = j;
            // A pair without an entry counts as not measured: it is aligned again on every build
            // and its outcome is not kept.
            const int32_t state = entry != nullptr ? entry->state : ICPPairCacheEntry::kNotMeasured;
            // A failed pair is not tried again until the cache is emptied.
            if (state == ICPPairCacheEntry::kFailed)
                continue;
            if (state == ICPPairCacheEntry::kMeasured)
            {
                std::copy(entry->pose, entry->pose + 9, pair.rotation);
                std::copy(entry->pose + 9, entry->pose + 12, pair.translation);
                m_Pairs.pushBack(pair);
                continue;
            }
            float relative[12];
            if (!measurePair(i, j, relative))
            {
                if (entry != nullptr)
                    entry->state = ICPPairCacheEntry::kFailed;
                continue;
            }
            double rotation[9];
            std::copy(relative, relative + 9, rotation);
            // Refinement in single precision can leave the rows slightly off orthonormal. The
            // corrected rotation is what gets cached, so a later run sees the same pair as this
            // one.
            OrthonormaliseFloatRotation(rotation, pair.rotation);
            std::copy(relative + 9, relative + 12, pair.translation);
            if (entry != nullptr)
            {
                entry->state = ICPPairCacheEntry::kMeasured;
                std::copy(pair.rotation, pair.rotation + 9, entry->pose);
                std::copy(pair.translation, pair.translation + 3, entry->pose + 9);
            }
            m_Pairs.pushBack(pair);
        }
    return true;
}

int32_t ICPPoseGraphSolver::assignVariables()
{
    m_Variables.truncate(0);
    if (!m_Variables.resize(m_Poses.size()))
        return -1;
    for (int32_t& variable : m_Variables)
        variable = -1;
    // Numbers poses in the order in which pairs first name them. With pairs (0,2) and (2,3) among
    // four poses, poses 0, 2 and 3 become variables 0, 1 and 2, giving 18 unknowns. Pose 1 keeps
    // -1, and applyStep() leaves it in place.
    int32_t next = 0;
    for (const PoseGraphPair& pair : m_Pairs)
        for (const uint64_t index : {pair.first, pair.second})
            if (m_Variables[index] < 0)
                m_Variables[index] = next++;
    return next;
}

int32_t ICPPoseGraphSolver::variableIndex(int32_t pose) const
{
    return pose >= 0 && static_cast<uint64_t>(pose) < m_Variables.size() ? m_Variables[uint64_t(pose)] : -1;
}

bool ICPPoseGraphSolver::linearise()
{
    const uint64_t count = m_Pairs.size();
    // One 6 x 6 block per pair and side, so pair p starts at element 36 * p.
    if (!m_FirstJacobians.resize(36 * count) || !m_SecondJacobians.resize(36 * count))
        return false;
    for (uint64_t p = 0; p < count; ++p)
    {
        if (aborting())
            return false;
        const PoseGraphPair& pair = m_Pairs[p];
        const Rigid error = ErrorPose(pair, m_Poses[pair.first], m_Poses[pair.second]);
        double xi[6];
        RigidMotionLogD(error.r, error.t, xi);
        double inverseLeft[36];
        // Both Jacobians share this factor and differ only in the adjoint it is multiplied with.
        InverseLeftJacobian(xi, inverseLeft);
        // exp(d) on the first pose: E -> exp(Ad_M d) E, so J_i = J_l^-1 Ad_M.
        // exp(d) on the second: E -> E exp(-d), so J_j = -J_r^-1 = -J_l^-1 Ad_E.
        double adjoint[36];
        Adjoint(FromPair(pair), adjoint);
        Multiply6(inverseLeft, adjoint, &m_FirstJacobians[36 * p]);
        Adjoint(error, adjoint);
        double* second = &m_SecondJacobians[36 * p];
        Multiply6(inverseLeft, adjoint, second);
        for (int k = 0; k < 36; ++k)
            second[k] = -second[k];
    }
    return true;
}

double ICPPoseGraphSolver::cost()
{
    // Besides the returned sum, this sets the residuals, the threshold, its inverse and the
    // outlier count for the poses now in m_Poses. solve() builds its equations from them, so it
    // must run again whenever the poses change or are put back.
    const uint64_t count = m_Pairs.size();
    m_SquaredErrors.truncate(0);
    if (!m_Residuals.resize(6 * count) || !m_SquaredErrors.reserve(count))
    {
        // No room for the residuals: nothing is known of any pair.
        m_Threshold = 0;
        m_InverseThreshold = std::numeric_limits<double>::infinity();
        m_Outliers = count;
        return std::numeric_limits<double>::infinity();
    }
    for (uint64_t p = 0; p < count; ++p)
    {
        const PoseGraphPair& pair = m_Pairs[p];
        const Rigid error = ErrorPose(pair, m_Poses[pair.first], m_Poses[pair.second]);
        double xi[6];
        RigidMotionLogD(error.r, error.t, xi);
        double e = 0;
        for (int k = 0; k < 6; ++k)
        {
            // Rounded to single precision but kept as a double, so the sums here and in solve()
            // use the very same values.
            const double r = RoundToFloat(xi[k]);
            m_Residuals[6 * p + uint64_t(k)] = r;
            e += r * r;
        }
        // A non-finite residual (a wild pose) sorts last and stays an outlier.
        m_SquaredErrors.pushBack(std::isfinite(e) ? static_cast<float>(RoundToFloat(e))
                                                  : std::numeric_limits<float>::infinity());
    }
    // The median pass reorders its own copy; the sums read the residuals.
    m_Threshold = count == 0 ? 0.0 : double(TukeyThresholdSquared(m_SquaredErrors, 1));
    // The floor keeps the threshold from shrinking towards 0 when nearly all pairs fit, where tiny
    // differences would turn good pairs into outliers.
    if (m_Threshold < m_ThresholdFloor)
        m_Threshold = m_ThresholdFloor;
    m_InverseThreshold = m_Threshold > 0 ? 1.0 / m_Threshold : std::numeric_limits<double>::infinity();
    m_Outliers = 0;
    double sum = 0;
    for (uint64_t p = 0; p < count; ++p)
    {
        const double* r = &m_Residuals[6 * p];
        double e = 0;
        for (int k = 0; k < 6; ++k)
            e += r[k] * r[k];
        // Negated so that a NaN error counts as an outlier.
        if (!(e <= m_Threshold))
        {
            ++m_Outliers;
            continue;
        }
        // A zero threshold leaves only exactly-zero residuals, which add 0.
        if (e > 0)
        {
            // The contribution fades out towards the threshold: with a threshold of 4, an error of
            // 1 gets the factor 0.75 and adds 0.5625, while an error of 4 adds 0.
            const double f = 1.0 - e * m_InverseThreshold;
            sum += e * f * f;
        }
    }
    return sum;
}

double ICPPoseGraphSolver::applyStep(const KitVector<double>& delta)
{
    // The moved poses go into m_Candidates and m_Poses stays untouched, so the caller can undo a
    // step by swapping the two.
    m_Candidates.resize(m_Poses.size());
    double step = 0;
    for (uint64_t i = 0; i < m_Poses.size(); ++i)
    {
        const int32_t v = m_Variables[i];
        if (v < 0 || 6 * uint64_t(v) + 6 > delta.size())
        {
            m_Candidates[i] = m_Poses[i];
            continue;
        }
        const double* d = &delta[6 * uint64_t(v)];
        // The solution is subtracted: the increment that lowers the error is its negative.
        const double increment[6] = {-d[0], -d[1], -d[2], -d[3], -d[4], -d[5]};
        m_Candidates[i] = ApplyPoseIncrement(m_Poses[i], increment);
        double norm = 0;
        for (int k = 0; k < 6; ++k)
            norm += d[k] * d[k];
        // Adds up lengths, not squares: two poses moved by 0.03 and 0.04 give 0.07. solve()
        // compares this total with the step limit.
        step += std::sqrt(norm);
    }
    return step;
}

ICPSolveResult ICPPoseGraphSolver::solve(ICPRunStatistics& statistics)
{
    m_Total.start();
    m_Phase.start();
    const bool built = buildPairs();
    statistics.pairSeconds = m_Phase.elapsedSeconds(true);
    statistics.poseCount = static_cast<int64_t>(m_Poses.size());
    statistics.pairCount = static_cast<int64_t>(m_Pairs.size());
    // Every exit goes through here. The abort state is read before the hold flag is cleared,
    // because clearing it first could hide the request from the statistics.
    const auto finish = [&](ICPSolveResult result) {
        statistics.solverSeconds = m_Total.elapsedSeconds(true);
        statistics.aborted = aborting();
        hold.store(0, std::memory_order_relaxed);
        return result;
    };
    if (!built || m_Pairs.empty() || aborting())
        return finish(ICPSolveResult{});

    m_Phase.start();
    const int32_t variables = assignVariables();
    // The variables must be numbered first, as the system's size and block offsets come from them.
    // cost() runs at the same poses as linearise(), so Jacobians and residuals match.
    const bool linearised = variables > 0 && linearise();
    const double initial = linearised ? cost() : 0.0;
    statistics.linearisationSeconds = m_Phase.elapsedSeconds(true);
    // Without room for the system (or the residuals) nothing is solved.
    if (!linearised || aborting() || !std::isfinite(initial) || !m_System.resize(6 * int64_t(variables)) ||
        !m_Candidates.resize(m_Poses.size()))
        return finish(ICPSolveResult{});

    double lambda = 1.0;
    double f = initial;
    // Starts at the whole cost so that a rejected first step does not look like convergence.
    double decrease = initial;
    double step = 0;
    int32_t iterations = 0;
    int32_t accepted = 0;
    while (!aborting())
    {
        m_Phase.start();
        m_Candidates.resize(m_Poses.size());
        // Rebuilt on every pass, even after a rejected step, because the damping below is added
        // into the matrix itself.
        m_System.clear();
        for (double& value : m_System.g)
            value = 0;
        for (uint64_t p = 0; p < m_Pairs.size(); ++p)
        {
            const double* r = &m_Residuals[6 * p];
            double e = 0;
            for (int k = 0; k < 6; ++k)
                e += r[k] * r[k];
            // An outlier (or a non-finite residual) adds nothing: skipped.
            if (!(e <= m_Threshold))
                continue;
            double w = 1;  // e = 0: also when the threshold is 0, where 1 - 0/0 is no weight
            if (e > 0)
            {
                const double g = 1.0 - e * m_InverseThreshold;
                // The same weight as in cost(), held constant while this step is solved.
                w = g * g;
            }
            const PoseGraphPair& pair = m_Pairs[p];
            // Offsets count scalar unknowns, six per variable: variable 2 starts at row 12.
            m_System.addPair(&m_FirstJacobians[36 * p], &m_SecondJacobians[36 * p], r, w,
                             6 * int64_t(m_Variables[pair.first]), 6 * int64_t(m_Variables[pair.second]));
        }
        statistics.normalEquationSeconds += m_Phase.elapsedSeconds(true);

        m_Phase.start();
        // Moving all poses by one common motion on the right changes no error, so the undamped
        // matrix is singular. Enlarging the diagonal by the share lambda (1 doubles it) lets it be
        // factorised without fixing a pose.
        for (int64_t k = 0; k < m_System.size(); ++k)
            m_System.h(k, k) += lambda * m_System.h(k, k);
        const bool factorised = m_Factor.factorise(m_System);
        ++iterations;
        // Assumes failure, and only an accepted step overrides it: from 1, a success leads to 0.1
        // and a rejection to 10. More damping means a shorter, more cautious step.
        double nextLambda = 10.0 * lambda;
        double v = f;
        if (factorised && m_Factor.solve(m_System.g, m_System.x))
        {
            step = applyStep(m_System.x);
            // cost() reads m_Poses, so the trial poses have to be swapped in; the old ones wait in
            // m_Candidates.
            m_Poses.swap(m_Candidates);
            v = cost();
            // An infinite or NaN cost fails this test, so such a step is undone.
            if (v < f)
            {
                // New Jacobians are needed only if another pass can follow.
                if (iterations < m_IterationLimit && !aborting())
                {
                    // Books the time so far, so that linearising is not counted as factorisation.
                    statistics.factorisationSeconds += m_Phase.elapsedSeconds(true);
                    m_Phase.start();
                    linearise();
                    statistics.linearisationSeconds += m_Phase.elapsedSeconds(true);
                    m_Phase.start();
                }
                nextLambda = 0.1 * lambda;
                decrease = f - v;
                ++accepted;
            }
            else
            {
                m_Poses.swap(m_Candidates);
                if (!aborting())
                    cost();
                v = f;
            }
        }
        statistics.factorisationSeconds += m_Phase.elapsedSeconds(true);
        // Going on needs all four: passes left, a step that still moves the poses, a cost above
        // its limit and a last accepted decrease above its limit. A rejected step leaves the
        // decrease as it was, so the loop can retry with more damping.
        const bool more = iterations < m_IterationLimit && step > m_StepLimit && v > m_CostLimit &&
                          decrease > m_DecreaseLimit;
        f = v;
        if (!more)
            break;
        lambda = nextLambda;
    }
    statistics.finalCost = static_cast<float>(RoundToFloat(f));
    statistics.costDecrease = static_cast<float>(RoundToFloat(initial - f));
    statistics.iterations = iterations;
    return finish(ICPSolveResult{f, iterations, accepted});
}

const ICPPoseGraphSolver::SolverPose* ICPPoseGraphSolver::pose(int32_t i) const
{
    // The pointer refers to the solver's own array; the next setKeyframeCount() or solve() makes
    // it stale.
    return i >= 0 && static_cast<uint64_t>(i) < m_Poses.size() ? &m_Poses[static_cast<uint64_t>(i)] : nullptr;
}

void SetICPSolverMaker(ICPSolverMaker maker)
{
    // Null brings the default maker back, so the stored pointer is never null and MakeICPSolver()
    // can call it untested. The release store pairs with the acquire load there.
    g_ICPSolverMaker.store(maker != nullptr ? maker : &DefaultICPSolver, std::memory_order_release);
}

ICPPoseGraphSolver* MakeICPSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit)
{
    // The caller owns the solver and frees it with delete, so a replacement maker has to allocate
    // with new. It may return null, which the bundle adjuster treats as having no state.
    return g_ICPSolverMaker.load(std::memory_order_acquire)(costLimit, decreaseLimit, stepLimit, iterationLimit);
}

bool registerMapListener(SLAMMapStore* owner, KitRefCounted* listener)
{
    return owner != nullptr && owner->addListener(listener);
}
}

// The external pose measurement: a tracked reference (an image target) seen
// from the camera. Its first pose anchors the reference on a clone of the
// body pose, whose covariance takes that pose's noise; every later one is a
// six-row measurement of the reference in the current camera, whose rows
// touch only twelve state columns (the body and the anchor clone's poses).
//
// The rotation rows use the left error throughout: the innovation is
// log(R_z R^T) of the measured rotation R_z itself and the predicted R, and
// column i of their Jacobian is the vector of the skew matrix
// (dR/dtheta_i) R^T. Differentiating log(R) instead agrees only while R is
// near the identity; a target seen face on (R near a half turn) would get
// wrong corrections.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SmallMatrix.h"

namespace VRIX::SensorFusion
{
using namespace blocks;

namespace
{
constexpr int32_t kPoseStride = FilterState::kStride;
// A pose's rotation rows must be orthonormal within this to be used.
constexpr float kOrthonormalTolerance = 1e-3f;
// The external pose's Jacobian touches twelve state columns.
constexpr int kColumns = 12;

void Transpose(const double* a, double* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * c + r];
}

// Entry (r, c) of dR/dw_i from R's 9 x 3 derivative, as a 3 x 3 block.
void DerivativeBlock(const double* jacobian, int i, double* out)
{
    for (int k = 0; k < 9; ++k)
        out[k] = jacobian[3 * k + i];
}

// The vector of the skew part of D R^T (D = dR/dtheta): the left
// perturbation the derivative makes.
void LeftPerturbation(const double* D, const double* R, double out[3])
{
    double M[9];
    double Rt[9];
    Transpose(R, Rt);
    Mul(D, Rt, M);
    out[0] = 0.5 * (M[7] - M[5]);
    out[1] = 0.5 * (M[2] - M[6]);
    out[2] = 0.5 * (M[3] - M[1]);
}

// The model of the reference at one state: everything the prediction and
// the Jacobian share.
struct ExternalPoseModel
{
    double q[3];        // the reference origin in the anchor's body frame
    double d[3];        // r - t_O: the origin from the body, in the world
    double RbcT[9];     // Rbc^T
    double RbcTROT[9];  // Rbc^T R_O^T
    double RbcRm[9];    // Rbc R_m
    double Rhat[9];     // the predicted orientation
    double zhat[6];
};

bool AnchorOf(const SensorFusionCore& core, const StepRecord& record, uint64_t& k)
{
    const int32_t a = record.poseIndex;
    const int32_t base = core.baseSize();
    if (a < base || (a - base) % 6 != 0 || a + 6 > core.state.N)
        return false;
    k = static_cast<uint64_t>((a - base) / 6);
    return k < core.state.rotations.poseRotations.size() && k < core.state.rotations.poseJacobians.size();
}

void EvaluateModel(const SensorFusionCore& core, const double* x, const StepRecord& record, uint64_t k,
                   ExternalPoseModel& m)
{
    const RotationCache& cache = core.state.rotations;
    const double* Rbc = cache.Rbc.m;
    const double* tbc = core.state.calibration.tbc;
    const double* RO = cache.Rsb.m;
    const double* RA = cache.poseRotations[k].m;
    const int32_t a = record.poseIndex;
    const double* tm = record.referencePose;
    const double* Rm = record.referencePose + 3;
    Apply(Rbc, tm, m.q);
    for (int i = 0; i < 3; ++i)
        m.q[i] += tbc[i];
    double r[3];
    Apply(RA, m.q, r);
    for (int i = 0; i < 3; ++i)
        m.d[i] = x[a + i] + r[i] - x[9 + i];
    Transpose(Rbc, m.RbcT);
    double ROT[9];
    Transpose(RO, ROT);
    Mul(m.RbcT, ROT, m.RbcTROT);
    Mul(Rbc, Rm, m.RbcRm);
    double p[3];
    ApplyTransposed(RO, m.d, p);
    for (int i = 0; i < 3; ++i)
        p[i] -= tbc[i];
    ApplyTransposed(Rbc, p, m.zhat);
    double left[9];
    Mul(m.RbcTROT, RA, left);
    Mul(left, m.RbcRm, m.Rhat);
    const Vector3d w = RotationToVector(m.Rhat, nullptr);
    Copy3(m.zhat + 3, w.v);
}

// The six rows over their twelve columns (body rotation, body position,
// anchor position, anchor rotation) at the model's state.
void ExternalPoseRows(const SensorFusionCore& core, const ExternalPoseModel& model, uint64_t k,
                      double H[6][kColumns])
{
    const RotationCache& cache = core.state.rotations;
    const double* RA = cache.poseRotations[k].m;
    const double* dRO = cache.RsbJacobian.d;
    const double* dRA = cache.poseJacobians[k].d;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < kColumns; ++c)
            H[r][c] = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        double D[9], Dt[9], v[3], u[3], block[9], Rd[9];
        // Body rotation: R_O^T moves.
        DerivativeBlock(dRO, i, D);
        Transpose(D, Dt);
        Apply(Dt, model.d, v);
        Apply(model.RbcT, v, u);
        for (int r = 0; r < 3; ++r)
            H[r][i] = u[r];
        Mul(model.RbcT, Dt, block);
        Mul(block, RA, Rd);
        Mul(Rd, model.RbcRm, block);
        LeftPerturbation(block, model.Rhat, u);
        for (int r = 0; r < 3; ++r)
            H[3 + r][i] = u[r];
        // Anchor rotation: R_A moves.
        DerivativeTimes(dRA, i, model.q, v);
        Apply(model.RbcTROT, v, u);
        for (int r = 0; r < 3; ++r)
            H[r][9 + i] = u[r];
        DerivativeBlock(dRA, i, D);
        Mul(model.RbcTROT, D, Rd);
        Mul(Rd, model.RbcRm, block);
        LeftPerturbation(block, model.Rhat, u);
        for (int r = 0; r < 3; ++r)
            H[3 + r][9 + i] = u[r];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            H[r][3 + c] = -model.RbcTROT[3 * r + c];
            H[r][6 + c] = model.RbcTROT[3 * r + c];
        }
}

// The kind-4 record of the reference: its clone, and the first pose as the
// reference's offset from that clone's camera.
void FillReferenceRecord(const SensorFusionCore& core, const ExternalPoseReference& reference, StepRecord& record)
{
    record.kind = kExternalPose;
    record.interval = 0.0;
    record.poseCount = core.anchorPoseCount;
    record.poseIndex = reference.fields[0];
    std::copy_n(core.processNoise, 14, record.processNoise);
    for (int i = 0; i < 3; ++i)
    {
        record.referencePose[i] = static_cast<double>(reference.pose[4 * i + 3]);
        for (int j = 0; j < 3; ++j)
            record.referencePose[3 + 3 * i + j] = static_cast<double>(reference.pose[4 * i + j]);
    }
}

bool Invert3(const double* m, double* out)
{
    const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (!(std::fabs(det) > 1e-12))
        return false;
    const double s = 1.0 / det;
    out[0] = c0 * s, out[1] = (m[2] * m[7] - m[1] * m[8]) * s, out[2] = (m[1] * m[5] - m[2] * m[4]) * s;
    out[3] = c1 * s, out[4] = (m[0] * m[8] - m[2] * m[6]) * s, out[5] = (m[2] * m[3] - m[0] * m[5]) * s;
    out[6] = c2 * s, out[7] = (m[1] * m[6] - m[0] * m[7]) * s, out[8] = (m[0] * m[4] - m[1] * m[3]) * s;
    return true;
}

// The anchoring pose is a measurement like every later one: the reference
// lies where it says only within its noise R. The new clone is the body's
// exact copy, so without more the state would hold that pose's error as
// certain and no later pose could correct it. Its block gains the noise in
// its own coordinates, J R J^T with J the inverse of the rows' anchor
// columns at this state; nothing else changes (no update, the mean kept).
void AddAnchoringNoise(SensorFusionCore& core, const StepRecord& record)
{
    uint64_t k = 0;
    if (!AnchorOf(core, record, k))
        return;
    ExternalPoseModel model;
    EvaluateModel(core, core.state.X.items, record, k, model);
    double H[6][kColumns];
    ExternalPoseRows(core, model, k, H);
    // The anchor columns are [A X; 0 Y] (the rotation rows do not depend on
    // its position): J = [A^-1, -A^-1 X Y^-1; 0, Y^-1], A a rotation.
    double A[9], X[9], Y[9], Yi[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            A[3 * r + c] = H[r][6 + c];
            X[3 * r + c] = H[r][9 + c];
            Y[3 * r + c] = H[3 + r][9 + c];
        }
    if (!Invert3(Y, Yi))
        return;
    double At[9], AtX[9], B[9];
    Transpose(A, At);
    Mul(At, X, AtX);
    Mul(AtX, Yi, B);
    double J[6][6] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            J[r][c] = At[3 * r + c];
            J[r][3 + c] = -B[3 * r + c];
            J[3 + r][3 + c] = Yi[3 * r + c];
        }
    const SensorFusionParameters& p = *core.parameters;
    const double noise[6] = {p.externalPosePositionVariance, p.externalPosePositionVariance,
                             p.externalPosePositionVariance, p.externalPoseRotationVariance,
                             p.externalPoseRotationVariance, p.externalPoseRotationVariance};
    const int32_t a = record.poseIndex;
    for (int r = 0; r < 6; ++r)
        for (int c = r; c < 6; ++c)
        {
            double s = 0.0;
            for (int l = 0; l < 6; ++l)
                s += J[r][l] * noise[l] * J[c][l];
            core.state.covariance(a + r, a + c) += s;
            if (c != r)
                core.state.covariance(a + c, a + r) += s;
        }
}

bool UsablePose(const float pose[12])
{
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(pose[i]))
            return false;
    // Rows orthonormal, and a rotation rather than a reflection.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j)
        {
            const float dot = pose[4 * i] * pose[4 * j] + pose[4 * i + 1] * pose[4 * j + 1] +
                              pose[4 * i + 2] * pose[4 * j + 2];
            if (std::fabs(dot - (i == j ? 1.0f : 0.0f)) > kOrthonormalTolerance)
                return false;
        }
    const float* r0 = pose;
    const float* r1 = pose + 4;
    const float* r2 = pose + 8;
    const float det = r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
                      r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
    return det > 0.0f;
}
}

void SensorFusionCore::keepExternalReferenceIndex(int32_t index)
{
    if (!externalReference)
        return;
    // The anchoring clone left the state (not protected): the reference has
    // nothing to be measured against, and the next pose anchors it anew.
    if (index < 0)
    {
        externalReference = false;
        externalReferencePoseIndex = -1;
        return;
    }
    externalReferencePoseIndex = index;
    externalPose.fields[0] = index;
}

void SensorFusionCore::applyExternalPose(const float pose[12])
{
    if (!stateInitialised || parameters == nullptr || !UsablePose(pose))
        return;
    if (externalReference)
    {
        externalPoseUpdate(externalPose, pose);
        followExternalReference();
        return;
    }
    const int32_t before = state.N;
    appendPoseClone(anchorPoseCount, filterTime);
    if (state.N == before)
        return;  // no room in the state
    externalReference = true;
    double R[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = static_cast<double>(pose[4 * i + j]);
    double Rsc[9], spatial[9];
    Mul(state.rotations.Rsb.m, state.rotations.Rbc.m, Rsc);
    Mul(Rsc, R, spatial);
    ExternalPoseReference reference;
    std::memcpy(reference.pose, pose, sizeof reference.pose);
    for (int i = 0; i < 9; ++i)
        reference.spatialOrientation[i] = static_cast<float>(spatial[i]);
    reference.fields[0] = baseSize() + 6 * anchorPoseCount - 6;
    reference.fields[1] = 0;
    externalPose.assign(reference);
    externalReferencePoseIndex = reference.fields[0];
    StepRecord record;
    FillReferenceRecord(*this, externalPose, record);
    AddAnchoringNoise(*this, record);
    followExternalReference();
}

void SensorFusionCore::externalPoseUpdate(const ExternalPoseReference& reference, const float pose[12])
{
    const float w = reference.weight;
    for (int i = 0; i < 3; ++i)
        externalPoseMeasurement[i] = static_cast<double>(w * pose[4 * i + 3]);
    double R[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = static_cast<double>(pose[4 * i + j]);
    const Vector3d v = RotationToVector(R, nullptr);
    Copy3(externalPoseMeasurement + 3, v.v);

    StepRecord& record = externalPoseRecord;
    FillReferenceRecord(*this, reference, record);
    std::memcpy(record.measuredRotation, R, sizeof R);
    CountedArray<double> values;
    values.resize(6);
    std::memcpy(values.items, externalPoseMeasurement, sizeof externalPoseMeasurement);
    applyMeasurement(values, 6, record);
}

void SensorFusionCore::predictExternalPose(const CountedArray<double>& stateCopy, const StepRecord& record)
{
    CountedArray<double>& zhat = state.predictedMeasurement;
    uint64_t k = 0;
    if (!AnchorOf(*this, record, k))
    {
        zhat.resize(0);
        return;
    }
    ExternalPoseModel model;
    EvaluateModel(*this, stateCopy.items, record, k, model);
    zhat.resize(6);
    std::memcpy(zhat.items, model.zhat, sizeof model.zhat);
}

int32_t SensorFusionCore::linearizeExternalPose(const CountedArray<double>& stateCopy, const StepRecord& record,
                                                const CountedArray<double>& values)
{
    uint64_t k = 0;
    if (values.count < 6 || !AnchorOf(*this, record, k))
        return 0;
    ExternalPoseModel model;
    EvaluateModel(*this, stateCopy.items, record, k, model);
    const int32_t a = record.poseIndex;
    // H over its twelve columns: body rotation, body position, anchor
    // position, anchor rotation.
    const int32_t columns[kColumns] = {3, 4, 5, 9, 10, 11, a, a + 1, a + 2, a + 3, a + 4, a + 5};
    double H[6][kColumns];
    ExternalPoseRows(*this, model, k, H);

    // P H^T over the twelve columns of P (its upper triangle), then H P H^T.
    const int32_t N = state.N;
    double* C = state.crossCovariance();
    double* A = state.projectedCovariance();
    for (int32_t row = 0; row < N; ++row)
    {
        double p[kColumns];
        for (int c = 0; c < kColumns; ++c)
            p[c] = state.upper(row, columns[c]);
        for (int l = 0; l < 6; ++l)
        {
            double s = 0.0;
            for (int c = 0; c < kColumns; ++c)
                s += p[c] * H[l][c];
            C[row * kPoseStride + l] = s;
        }
    }
    for (int l = 0; l < 6; ++l)
        for (int m = 0; m < 6; ++m)
        {
            double s = 0.0;
            for (int c = 0; c < kColumns; ++c)
                s += H[l][c] * C[columns[c] * kPoseStride + m];
            A[l * kPoseStride + m] = s;
        }

    // The innovation: the position's difference, the rotation's left error.
    CountedArray<double>& y = state.innovation;
    y.resize(6);
    for (int i = 0; i < 3; ++i)
        y[i] = values.items[i] - model.zhat[i];
    double RhatT[9], E[9];
    Transpose(model.Rhat, RhatT);
    Mul(record.measuredRotation, RhatT, E);
    const Vector3d e = RotationToVector(E, nullptr);
    for (int i = 0; i < 3; ++i)
        y[3 + i] = e.v[i];
    return 6;
}
}

#pragma once
// The inertial motion of the filter written anew with Eigen, as the tests'
// independent reference: rotation vectors through Rodrigues' formula and an
// atan2 logarithm, the rotation-vector rate through the inverse right
// Jacobian of the rotation group, a classical Runge-Kutta step of the
// attitude, position and velocity, and the transition matrix of the Euler
// step as the automatic derivative of that step (forward mode), over a base
// block of 19 or 40 entries (the calibration in the state).
#include <Eigen/Dense>
#include <unsupported/Eigen/AutoDiff>

#include <cmath>

namespace VRIX::SensorFusion::test
{
using Matrix3 = Eigen::Matrix3d;
using Vector3 = Eigen::Vector3d;

template<class S>
Eigen::Matrix<S, 3, 3> Skew(const Eigen::Matrix<S, 3, 1>& w)
{
    Eigen::Matrix<S, 3, 3> m;
    m << S(0), -w(2), w(1), w(2), S(0), -w(0), -w(1), w(0), S(0);
    return m;
}

// exp([w]x); at zero the second-order series, whose derivative there is exact.
template<class S>
Eigen::Matrix<S, 3, 3> Exp(const Eigen::Matrix<S, 3, 1>& w)
{
    using std::cos;
    using std::sin;
    using std::sqrt;
    const S squared = w.squaredNorm();
    const Eigen::Matrix<S, 3, 3> K = Skew(w);
    const Eigen::Matrix<S, 3, 3> I = Eigen::Matrix<S, 3, 3>::Identity();
    if (squared < S(1e-24))
        return I + K + K * K * S(0.5);
    const S theta = sqrt(squared);
    return I + K * (sin(theta) / theta) + K * K * ((S(1) - cos(theta)) / squared);
}

// The rotation vector of R, its angle from atan2 (no half turns here).
template<class S>
Eigen::Matrix<S, 3, 1> Log(const Eigen::Matrix<S, 3, 3>& R)
{
    using std::atan2;
    using std::sqrt;
    const Eigen::Matrix<S, 3, 1> d(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    const S c = (R.trace() - S(1)) * S(0.5);
    const S s2 = d.squaredNorm() * S(0.25);
    if (s2 < S(1e-30))
        return d * S(0.5);
    const S s = sqrt(s2);
    const S theta = atan2(s, c);
    return d * (theta / (S(2) * s));
}

// The rate of the rotation vector phi under the body rate w.
inline Vector3 RotationVectorRate(const Vector3& phi, const Vector3& w)
{
    const double theta = phi.norm();
    const Matrix3 K = Skew<double>(phi);
    if (theta < 1e-8)
        return w + 0.5 * K * w;
    const double a = 1.0 / (theta * theta) - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta));
    return (Matrix3::Identity() + 0.5 * K + a * K * K) * w;
}

// The readings and calibration a step holds.
struct Readings
{
    Vector3 rate;   // the latest gyroscope reading
    Vector3 force;  // the latest accelerometer reading
};

// The gain matrices and mounting of a state: from its entries 19-33 when
// the base is 40, else the identities and no mounting.
template<class S>
void Calibration(const Eigen::Matrix<S, Eigen::Dynamic, 1>& x, int base, Eigen::Matrix<S, 3, 3>& G,
                 Eigen::Matrix<S, 3, 3>& KaInverse)
{
    using M = Eigen::Matrix<S, 3, 3>;
    if (base < 40)
    {
        G = M::Identity();
        KaInverse = M::Identity();
        return;
    }
    M Kg, Ka;
    Kg << S(1) + x(19), x(25), x(26), S(0), S(1) + x(20), x(27), S(0), S(0), S(1) + x(21);
    Ka << S(1) + x(22), x(28), x(29), S(0), S(1) + x(23), x(30), S(0), S(0), S(1) + x(24);
    G = Exp<S>(Eigen::Matrix<S, 3, 1>(x(31), x(32), x(33))) * Kg.inverse();
    KaInverse = Ka.inverse();
}

// The filter's Euler step of a base state: phi' = log(R exp(G u)),
// p' = p + v dt, v' = v + (R Ka^-1 (a - b_a) + g) dt, the rest kept.
template<class S>
Eigen::Matrix<S, Eigen::Dynamic, 1> EulerStep(const Eigen::Matrix<S, Eigen::Dynamic, 1>& x, int base,
                                              const Readings& readings, double dt)
{
    using V = Eigen::Matrix<S, 3, 1>;
    using M = Eigen::Matrix<S, 3, 3>;
    M G, KaInverse;
    Calibration<S>(x, base, G, KaInverse);
    const V u = (readings.rate.cast<S>() - x.template segment<3>(0)) * S(dt);
    const M R = Exp<S>(V(x.template segment<3>(3)));
    Eigen::Matrix<S, Eigen::Dynamic, 1> out = x;
    out.template segment<3>(3) = Log<S>(M(R * Exp<S>(V(G * u))));
    out.template segment<3>(9) = x.template segment<3>(9) + x.template segment<3>(12) * S(dt);
    const V a = readings.force.cast<S>() - x.template segment<3>(6);
    out.template segment<3>(12) =
        x.template segment<3>(12) + (R * (KaInverse * a) + V(x.template segment<3>(15))) * S(dt);
    return out;
}

// Its Jacobian at x: the transition matrix over the base.
inline Eigen::MatrixXd Transition(const Eigen::VectorXd& x, int base, const Readings& readings, double dt)
{
    using Scalar = Eigen::AutoDiffScalar<Eigen::VectorXd>;
    Eigen::Matrix<Scalar, Eigen::Dynamic, 1> ax(base);
    for (int i = 0; i < base; ++i)
        ax(i) = Scalar(x(i), base, i);
    const Eigen::Matrix<Scalar, Eigen::Dynamic, 1> y = EulerStep<Scalar>(ax, base, readings, dt);
    Eigen::MatrixXd phi(base, base);
    for (int r = 0; r < base; ++r)
        phi.row(r) = y(r).derivatives().transpose();
    return phi;
}

// The motion's rate at a base state (fixed calibration).
inline Eigen::VectorXd Rate(const Eigen::VectorXd& y, const Readings& readings)
{
    Eigen::VectorXd rate = Eigen::VectorXd::Zero(y.size());
    const Vector3 w = readings.rate - y.segment<3>(0);
    rate.segment<3>(3) = RotationVectorRate(y.segment<3>(3), w);
    rate.segment<3>(9) = y.segment<3>(12);
    rate.segment<3>(12) = Exp<double>(Vector3(y.segment<3>(3))) * (readings.force - y.segment<3>(6)) +
                          y.segment<3>(15);
    return rate;
}

// One classical Runge-Kutta step (no wrap: the references stay far from a
// half turn).
inline Eigen::VectorXd RungeKutta(const Eigen::VectorXd& x, const Readings& readings, double dt)
{
    const Eigen::VectorXd k1 = Rate(x, readings);
    const Eigen::VectorXd k2 = Rate(x + 0.5 * dt * k1, readings);
    const Eigen::VectorXd k3 = Rate(x + 0.5 * dt * k2, readings);
    const Eigen::VectorXd k4 = Rate(x + dt * k3, readings);
    return x + dt * (k1 / 6.0 + k2 / 3.0 + k3 / 3.0 + k4 / 6.0);
}

// The noise a step adds: the process deviations (the record's order) on the
// diagonal, the sensor noise through the transition's bias blocks.
struct StepNoise
{
    double deviations[14] = {};
    double gyroscope = 0.0;      // gyroNoiseSqr
    double accelerometer = 0.0;  // accNoiseSqr
};

// P := Phi_N P Phi_N^T + diag(q) + the sensor blocks, dense, for a state of
// the base, poses clones and the rest features.
inline Eigen::MatrixXd DenseCovarianceStep(const Eigen::MatrixXd& P, const Eigen::MatrixXd& phi, int base, int poses,
                                           const StepNoise& noise, double dt)
{
    const int n = static_cast<int>(P.rows());
    Eigen::MatrixXd full = Eigen::MatrixXd::Identity(n, n);
    full.topLeftCorner(base, base) = phi;
    Eigen::MatrixXd out = full * P * full.transpose();
    const double* s = noise.deviations;
    auto add = [&](int first, int count, double deviation) {
        for (int i = first; i < first + count && i < n; ++i)
            out(i, i) += (deviation * dt) * (deviation * dt);
    };
    add(0, 3, s[0]);
    add(6, 3, s[1]);
    add(15, 3, s[2]);
    add(18, 1, s[3]);
    if (base == 40)
        for (int m = 0; m < 7; ++m)
            add(19 + 3 * m, 3, s[7 + m]);
    for (int c = 0; c < poses; ++c)
    {
        add(base + 6 * c, 3, s[5]);
        add(base + 6 * c + 3, 3, s[6]);
    }
    for (int i = base + 6 * poses; i < n; ++i)
        add(i, 1, s[4]);
    const Eigen::Matrix3d Fg = phi.block<3, 3>(3, 0), Fa = phi.block<3, 3>(12, 6);
    out.block<3, 3>(3, 3) += noise.gyroscope * Fg * Fg.transpose();
    out.block<3, 3>(12, 12) += noise.accelerometer * Fa * Fa.transpose();
    return out;
}
}

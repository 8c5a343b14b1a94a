#pragma once
// The pose smoother every target's tracking state keeps: two exponential
// stages for the rotation (quaternions) and two for the translation, with
// gains b and a, read out with a lead (the smoothed pose some steps ahead).
// A stage whose first value is 1e10 is empty.
namespace VRIX
{
struct PoseSmoother
{
    static constexpr float kEmpty = 1e10f;

    float rotationGain = 0.5f;  // b
    float q1[4] = {kEmpty, 0, 0, 0};
    float q2[4] = {kEmpty, 0, 0, 0};
    float translationGain = 0.5f;  // a
    float s1[3] = {kEmpty, 0, 0};
    float s2[3] = {kEmpty, 0, 0};

    // Empties every stage.
    void reset();
    // One step with the pose (rotation rows, then the translation); a stage
    // holding a NaN empties them all first, empty stages start at the pose.
    void update(const float pose[12]);
    // The smoothed pose `lead` steps ahead into out; a part (rotation or
    // translation) whose stages are empty is not written.
    void estimate(float lead, float out[12]) const;
};

// The unit quaternion (x, y, z, w) of a rotation (rows; a 3 x 4 pose's
// first nine values), from the trace or, when that is not positive, from the
// largest diagonal entry. Its sign is the formula's (update flips it to
// w >= 0).
void QuaternionFromRotation(const float rotation[9], float q[4]);
}

#pragma once
// Velocity-sampling avoidance: the agent's neighbours, obstacles and walls
// as moving circles, moving segments and walls on the horizontal plane, and
// candidate velocities tried in rings around the desired velocity, the
// cheapest kept. One sampler per job slice, reset for every agent; it is
// one fixed-size block and never allocates.
#include <cstdint>

struct AvoidanceQualitySettings
{
    float velocityBias = 0.7f;
    float desiredVelocityWeight = 0.2f;
    float currentVelocityWeight = 0.1f;
    float collisionTimeWeight = 2.0f;
    uint8_t patternDivisions = 7;
    uint8_t patternRings = 3;
    uint8_t refinementDepth = 3;
};

// What the sampler needs of an avoidance obstacle (the crowd's record).
struct AvoidanceObstacleShape
{
    float centre[3];
    float velocity[3];
    float halfSize[3];
    float axisX[3];
    float axisY[3];
    float axisZ[3];
};

struct AvoidanceSampler
{
    enum : int
    {
        kMaxItems = 104
    };
    struct Circle
    {
        float x, z, vx, vz, radius, weight;
    };
    struct Wall
    {
        float sx, sz, ex, ez, timeFactor;
        uint8_t touching;
    };
    struct Segment
    {
        float sx, sz, ex, ez, vx, vz, mx, mz, dx, dz, halfLength, radius, weight;
    };
    Circle circles[kMaxItems];
    Wall walls[kMaxItems];
    Segment segments[kMaxItems];
    AvoidanceQualitySettings settings;
    float position[3];
    float radius;
    float height;
    float horizon;
    float inverseHorizon;
    float inverseMaxSpeed;
    int32_t circleCount;
    int32_t wallCount;
    int32_t segmentCount;
};

void ResetSampler(AvoidanceSampler& sampler, const float position[3], float radius, float height);
void AddCircle(AvoidanceSampler& sampler, const float centre[3], const float velocity[3], float otherRadius,
               float weight);
void AddWall(AvoidanceSampler& sampler, const float start[3], const float end[3]);
void AddCapsuleObstacle(AvoidanceSampler& sampler, const AvoidanceObstacleShape& obstacle);
void AddBoxObstacle(AvoidanceSampler& sampler, const AvoidanceObstacleShape& obstacle);
// The new velocity (y 0) and the number of candidates whose penalty was
// computed.
void SampleVelocity(AvoidanceSampler& sampler, const float velocity[3], const float desiredVelocity[3],
                    const AvoidanceQualitySettings& settings, float maxSpeed, float horizon, float outVelocity[3],
                    int* outSamples);
// One candidate's penalty (the sampler prepared by SampleVelocity).
float CandidatePenalty(const AvoidanceSampler& sampler, float ux, float uz, float vx, float vz, float dvx, float dvz,
                       float maxSpeed);

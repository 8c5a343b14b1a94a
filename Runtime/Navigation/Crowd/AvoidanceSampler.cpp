/*
 * Turns an agent's surroundings into circles, walls and segments on the horizontal plane and picks
 * the velocity with the lowest penalty. ResetSampler must come first, because the Add functions
 * read the agent's position, radius and height from the sampler and store shapes already grown by
 * that radius. SampleVelocity then completes the segments, stores the settings and inverse scales,
 * and calls CandidatePenalty for each candidate within the speed limit. Once kMaxItems of a kind
 * are stored, further ones are dropped silently, so callers should add the most important first.
 */
#include "Runtime/Navigation/Crowd/AvoidanceSampler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/ObstacleShapes.h"

namespace
{
Vector3f V3(const float* v)
{
    return Vector3f(v[0], v[1], v[2]);
}

// The radius must already include the agent's own. The midpoint, direction and half length stay
// zero until SampleVelocity fills them in.
void AddSegment(AvoidanceSampler& sampler, const Vector2f& a, const Vector2f& b, const float velocity[3], float radius)
{
    if (sampler.segmentCount >= AvoidanceSampler::kMaxItems)
        return;
    AvoidanceSampler::Segment& s = sampler.segments[sampler.segmentCount++];
    s = {};
    s.sx = a.x, s.sz = a.y, s.ex = b.x, s.ez = b.y;
    s.vx = velocity[0], s.vz = velocity[2];
    s.radius = radius;
    s.weight = 1.0f;
}

void AddCircleAt(AvoidanceSampler& sampler, const Vector2f& at, const float velocity[3], float otherRadius)
{
    // Vector2f carries z in its y member. AddCircle adds the agent's radius itself, so otherRadius
    // must not include it.
    const float centre[3] = {at.x, 0.0f, at.y};
    AddCircle(sampler, centre, velocity, otherRadius, 1.0f);
}

// Entry and exit times of relative velocity (rx, rz) into the circle of
// radius around (dx, dz) (its centre minus the agent's position).
bool CircleTimes(float rx, float rz, float dx, float dz, float radius, float& t0, float& t1)
{
    // Solves |r * t - d| = radius for t. The relative velocity must not be zero, since a is the
    // divisor; the callers skip tiny ones first. With r = (2, 0), d = (10, 0) and radius 2, a is
    // 4, b is 20 and disc is 16, giving entry at 4 and exit at 6. A negative disc means the path
    // misses the circle.
    const float a = rx * rx + rz * rz;
    const float b = rx * dx + rz * dz;
    const float disc = b * b - a * (dx * dx + dz * dz - radius * radius);
    if (disc < 0.0f)
        return false;
    const float root = std::sqrt(disc);
    t0 = (b - root) / a;
    t1 = (b + root) / a;
    return true;
}

float ClampTime(float t)
{
    // An overflowed quotient becomes a finite time, so the later products and divisions of entry
    // and exit do not start from infinity.
    return std::clamp(t, -FLT_MAX, FLT_MAX);
}
}

void ResetSampler(AvoidanceSampler& sampler, const float position[3], float radius, float height)
{
    // Only the counts are cleared; old array entries remain but are not read, as every loop stops
    // at its count.
    sampler.circleCount = sampler.wallCount = sampler.segmentCount = 0;
    sampler.position[0] = position[0], sampler.position[1] = position[1], sampler.position[2] = position[2];
    sampler.radius = radius;
    sampler.height = height;
}

void AddCircle(AvoidanceSampler& sampler, const float centre[3], const float velocity[3], float otherRadius,
               float weight)
{
    if (sampler.circleCount >= AvoidanceSampler::kMaxItems)
        return;
    sampler.circles[sampler.circleCount++] = {centre[0], centre[2], velocity[0], velocity[2],
                                              sampler.radius + otherRadius, weight};
}

void AddWall(AvoidanceSampler& sampler, const float start[3], const float end[3])
{
    const float* p = sampler.position;
    float t = 0.0f;
    const float d2 = distancePointSegment2D(p, start, end, t);
    // A touching wall is kept whichever side the agent is on, because so close to the line the
    // side test below could drop it through a tiny error.
    const bool touching = d2 < 0.0025f;
    // Walls are one-sided. For a wall from (0, 0) to (1, 0) in (x, z), the expression is -z of the
    // agent, so an agent at z = 1 ignores it and one at z = -1 keeps it.
    if (!touching && (p[0] - start[0]) * (end[2] - start[2]) - (end[0] - start[0]) * (p[2] - start[2]) < 0.0f)
        return;
    if (sampler.wallCount >= AvoidanceSampler::kMaxItems)
        return;
    // The 0.5 is the timeFactor that hit times are divided by, so a wall reached in 1 second is
    // judged like another shape reached in 2.
    sampler.walls[sampler.wallCount++] = {start[0], start[2], end[0], end[2], 0.5f, static_cast<uint8_t>(touching)};
}

void AddCapsuleObstacle(AvoidanceSampler& sampler, const AvoidanceObstacleShape& obstacle)
{
    Vector2f p0, p1;
    float footprint = 0.0f;
    const float ymin = sampler.position[1], ymax = sampler.position[1] + sampler.height;
    const int kind = CapsuleSlabFootprint(V3(obstacle.centre), V3(obstacle.halfSize), V3(obstacle.axisY), ymin, ymax,
                                          p0, p1, footprint);
    // Kind 0 adds nothing, 1 a single circle, and 2 two end circles joined by a segment. The
    // segment gets the agent's radius added here because AddSegment, unlike AddCircle, does not
    // add it.
    if (kind >= 1)
        AddCircleAt(sampler, p0, obstacle.velocity, footprint);
    if (kind == 2)
    {
        AddCircleAt(sampler, p1, obstacle.velocity, footprint);
        AddSegment(sampler, p0, p1, obstacle.velocity, footprint + sampler.radius);
    }
}

void AddBoxObstacle(AvoidanceSampler& sampler, const AvoidanceObstacleShape& obstacle)
{
    float corners[8][3];
    orientedBoxCorners(corners, obstacle.centre, obstacle.halfSize, obstacle.axisX, obstacle.axisY, obstacle.axisZ);
    Vector3f boxCorners[8];
    for (int i = 0; i < 8; ++i)
        boxCorners[i] = V3(corners[i]);
    ObstacleSegment2D offset[kMaxBoxHullPoints];
    Vector2f hull[kMaxBoxHullPoints];
    const float ymin = sampler.position[1], ymax = sampler.position[1] + sampler.height;
    const int n = BuildBoxObstacleSegments(boxCorners, ymin, ymax, sampler.radius, offset, hull);
    // Fewer than three hull points enclose no area, so the box adds nothing.
    if (n <= 2)
        return;
    const float px = sampler.position[0], pz = sampler.position[2];
    bool facing[kMaxBoxHullPoints];
    for (int k = 0; k < n; ++k)
    {
        const ObstacleSegment2D& s = offset[k];
        // The offset side of a clockwise hull's edge is where the turn from
        // the edge to the point is not negative.
        const float side = (s.endX - s.startX) * (pz - s.startZ) - (s.endZ - s.startZ) * (px - s.startX);
        const float start[3] = {s.startX, 0.0f, s.startZ}, end[3] = {s.endX, 0.0f, s.endZ};
        float t = 0.0f;
        // An agent almost on an edge counts as facing it even when slightly inside, so the edge
        // does not vanish at contact.
        facing[k] = side >= 0.0f || distancePointSegment2D(sampler.position, start, end, t) < 0.0025f;
    }
    // This needs a loop of its own: corner 0 also depends on the last edge's flag. If only edge 0
    // of 4 faces the agent, one segment and the circles at corners 0 and 1 are added, which round
    // off the segment's ends.
    for (int k = 0; k < n; ++k)
    {
        if (facing[k])
            AddSegment(sampler, hull[k], hull[(k + 1) % n], obstacle.velocity, sampler.radius);
        if (facing[k] || facing[(k + n - 1) % n])
            AddCircleAt(sampler, hull[k], obstacle.velocity, 0.0f);
    }
}

float CandidatePenalty(const AvoidanceSampler& sampler, float ux, float uz, float vx, float vz, float dvx, float dvz,
                       float maxSpeed)
{
    const float px = sampler.position[0], pz = sampler.position[2];
    // Starting from the horizon means that later hits are ignored and a free path scores as if it
    // hit exactly at the horizon.
    float t = sampler.horizon;
    for (int i = 0; i < sampler.circleCount; ++i)
    {
        const AvoidanceSampler::Circle& c = sampler.circles[i];
        // The weight decides whose velocity the candidate is measured against: 1 takes the
        // other's, 0.5 the mean of both. With vx = 2, c.vx = -2 and ux = 1, the closing speed is 3
        // at weight 1 but only 1 at weight 0.5, where the other is expected to do its share.
        const float rx = ux - ((1.0f - c.weight) * vx + c.weight * c.vx);
        const float rz = uz - ((1.0f - c.weight) * vz + c.weight * c.vz);
        if (rx * rx + rz * rz < 0.0001f)
            continue;
        float t0, t1;
        if (!CircleTimes(rx, rz, c.x - px, c.z - pz, c.radius, t0, t1))
            continue;
        // Already overlapping: the time is replaced by a score that grows the sooner the candidate
        // gets out. Entry -1 and exit 4 give 0.5, while entry -4 and exit 1 give 8. If both times
        // are negative the circle lies behind, and the entry stays negative and is ignored.
        if (t0 < 0.0f && t1 > 0.0f)
            t0 = -2.0f * t0 / t1;
        if (t0 >= 0.0f && t0 < t)
            t = t0;
    }
    for (int i = 0; i < sampler.segmentCount; ++i)
    {
        const AvoidanceSampler::Segment& s = sampler.segments[i];
        const float rx = ux - ((1.0f - s.weight) * vx + s.weight * s.vx);
        const float rz = uz - ((1.0f - s.weight) * vz + s.weight * s.vz);
        float entry;
        // Such a short segment has no direction, so it is tested as a circle around its midpoint.
        if (s.halfLength < 0.000001f)
        {
            if (rx * rx + rz * rz < 0.0001f)
                continue;
            float t1;
            if (!CircleTimes(rx, rz, s.mx - px, s.mz - pz, s.radius, entry, t1))
                continue;
            if (entry < 0.0f && t1 > 0.0f)
                entry = -2.0f * entry / t1;
        }
        else
        {
            const float sx = px - s.mx, sz = pz - s.mz;
            entry = -FLT_MAX;
            float exit = FLT_MAX;
            bool any = false;
            // Narrows the time interval spent inside the rectangle, one axis at a time: the latest
            // entry and the earliest exit win. With the midpoint 5 ahead along the segment, half
            // length 1 and a speed of 1 along it, that axis gives entry 4 and exit 6.
            auto slab = [&](float ax, float az, float half) {
                const float rate = rx * ax + rz * az;
                if (std::fabs(rate) <= 0.000001f)
                    return;
                const float offsetAlong = sx * ax + sz * az;
                const float a = ClampTime((-half - offsetAlong) / rate), b = ClampTime((half - offsetAlong) / rate);
                entry = std::max(entry, std::min(a, b));
                exit = std::min(exit, std::max(a, b));
                any = true;
            };
            slab(s.dx, s.dz, s.halfLength);
            slab(-s.dz, s.dx, s.radius);
            if (!any || entry > exit)
                continue;
            if (entry < 0.0f && exit > 0.0f)
                entry = -2.0f * entry / exit;
            // Hits near the segment's middle count as closer.
            const float hx = px + rx * entry, hz = pz + rz * entry;
            const float wx = s.ex - s.sx, wz = s.ez - s.sz;
            const float l2 = wx * wx + wz * wz;
            float along = 0.0f;
            if (l2 > 0.0f)
            {
                // The hit's position along the segment, clamped and scaled to 0 to 2 so that 1 is
                // the middle. The factor below is 1 at the ends, 0.5 in the middle and 0.625 at a
                // quarter of the length; being positive, it leaves a negative entry negative.
                const float m = ((hx - s.sx) * wx + (hz - s.sz) * wz) / l2;
                along = m < 0.0f ? 0.0f : m > 1.0f ? 2.0f : 2.0f * m;
            }
            entry *= (1.0f - along) * (1.0f - along) * 0.5f + 0.5f;
        }
        if (entry >= 0.0f && entry < t)
            t = entry;
    }
    for (int i = 0; i < sampler.wallCount; ++i)
    {
        const AvoidanceSampler::Wall& w = sampler.walls[i];
        const float wx = w.ex - w.sx, wz = w.ez - w.sz;
        if (w.touching)
        {
            // At a touching wall, any candidate that does not move away from it counts as an
            // immediate hit, including standing still or sliding along it. No later wall can lower
            // 0, hence the break.
            if (-wz * ux + wx * uz >= 0.0f)
            {
                t = 0.0f;
                break;
            }
            continue;
        }
        const float dx = px - w.sx, dz = pz - w.sz;
        const float g = wx * uz - wz * ux;
        if (std::fabs(g) < 0.000001f)
            continue;
        // k is the hit time and s the fraction along the wall. For a wall from (0, 0) to (1, 0),
        // an agent at (0.5, -2) and velocity (0, 1), k is 2 and s is 0.5; timeFactor 0.5 then
        // makes the time 4.
        const float k = (wz * dx - wx * dz) / g;
        const float s = (dx * uz - dz * ux) / g;
        if (k < 0.0f || s < 0.0f || s > 1.0f)
            continue;
        t = std::min(t, k / w.timeFactor);
    }
    const float dDesired = std::sqrt((ux - dvx) * (ux - dvx) + (uz - dvz) * (uz - dvz));
    const float dCurrent = std::sqrt((ux - vx) * (ux - vx) + (uz - vz) * (uz - vz));
    const AvoidanceQualitySettings& S = sampler.settings;
    // As t lies between 0 and the horizon, the last divisor runs from 0.1 to 1.1. A
    // collisionTimeWeight of 2 thus costs 20 for an immediate hit and about 1.8 for a free path.
    return S.desiredVelocityWeight * dDesired * sampler.inverseMaxSpeed +
           S.currentVelocityWeight * dCurrent * sampler.inverseMaxSpeed +
           S.collisionTimeWeight / (t * sampler.inverseHorizon + 0.1f);
}

void SampleVelocity(AvoidanceSampler& sampler, const float velocity[3], const float desiredVelocity[3],
                    const AvoidanceQualitySettings& settings, float maxSpeed, float horizon, float outVelocity[3],
                    int* outSamples)
{
    *outSamples = 0;
    outVelocity[0] = outVelocity[1] = outVelocity[2] = 0.0f;
    const float dvx = desiredVelocity[0], dvz = desiredVelocity[2];
    // Segments need no check: whatever adds a segment also adds a circle, unless the circles are
    // already full.
    if (horizon < 0.00001f || (sampler.circleCount == 0 && sampler.wallCount == 0))
    {
        outVelocity[0] = dvx, outVelocity[1] = desiredVelocity[1], outVelocity[2] = dvz;
        return;
    }
    // NaN speeds give no candidate.
    if (!(maxSpeed >= 0.00001f))
        return;
    // Done once here, since CandidatePenalty reads these values for every candidate.
    for (int i = 0; i < sampler.segmentCount; ++i)
    {
        AvoidanceSampler::Segment& s = sampler.segments[i];
        s.mx = 0.5f * (s.sx + s.ex), s.mz = 0.5f * (s.sz + s.ez);
        const float wx = s.ex - s.sx, wz = s.ez - s.sz;
        const float length = std::sqrt(wx * wx + wz * wz);
        if (length < 0.000001f)
            s.dx = s.dz = s.halfLength = 0.0f;
        else
            s.dx = wx / length, s.dz = wz / length, s.halfLength = 0.5f * length;
    }
    sampler.settings = settings;
    sampler.horizon = horizon;
    sampler.inverseHorizon = 1.0f / horizon;
    sampler.inverseMaxSpeed = 1.0f / maxSpeed;

    const int divisions = std::clamp<int>(settings.patternDivisions, 1, 7);
    const int rings = std::clamp<int>(settings.patternRings, 1, 3);
    // Holds the centre plus at most 3 rings of 7 points; the clamps above keep the writes within
    // it.
    float pattern[22][2];
    int points = 0;
    pattern[points][0] = 0.0f, pattern[points][1] = 0.0f, ++points;
    const float step = 6.2831853f / static_cast<float>(divisions);
    const float start = std::atan2(dvz, dvx);
    for (int ring = 0; ring < rings; ++ring)
    {
        // Rings go from the outside in, with three at 1, 2/3 and 1/3 of the search radius. Every
        // second ring is turned by half a step, so its points fall between its neighbours'
        // directions.
        const float fraction = static_cast<float>(rings - ring) / static_cast<float>(rings);
        float angle = start + ((ring & 1) != 0 ? 0.5f : 0.0f) * step;
        for (int k = 0; k < divisions; ++k, angle += step)
        {
            pattern[points][0] = std::cos(angle) * fraction;
            pattern[points][1] = std::sin(angle) * fraction;
            ++points;
        }
    }
    const float bias = settings.velocityBias;
    // The search centre is the scaled desired velocity plus a small sideways shift, which makes
    // the candidates uneven to the left and right. A desired velocity of (1, 0) with bias 0.7
    // gives (0.7, -0.04).
    float cx = bias * dvx + 0.04f * dvz, cz = bias * dvz - 0.04f * dvx;
    float searchRadius = (1.0f - bias) * maxSpeed;
    // The small margin keeps candidates at full speed from being rejected through rounding.
    const float limit = (maxSpeed + 0.001f) * (maxSpeed + 0.001f);
    const float vx = velocity[0], vz = velocity[2];
    bool accepted = false;
    for (int depth = 0; depth < settings.refinementDepth; ++depth)
    {
        float bestX = 0.0f, bestZ = 0.0f, lowest = FLT_MAX;
        for (int k = 0; k < points; ++k)
        {
            float ux, uz;
            // The desired velocity itself replaces the centre as the very first candidate and
            // skips the speed limit.
            if (depth == 0 && k == 0)
                ux = dvx, uz = dvz;
            else
            {
                ux = cx + pattern[k][0] * searchRadius, uz = cz + pattern[k][1] * searchRadius;
                if (ux * ux + uz * uz > limit)
                    continue;
            }
            const float penalty = CandidatePenalty(sampler, ux, uz, vx, vz, dvx, dvz, maxSpeed);
            ++*outSamples;
            // The strict comparison keeps the earlier candidate on a tie, so the desired velocity
            // wins over equals at the first depth. A NaN penalty is not accepted.
            if (penalty < lowest)
            {
                lowest = penalty;
                bestX = ux, bestZ = uz;
                accepted = true;
            }
        }
        // The next depth searches around this depth's best with half the radius; pattern point 0
        // puts that best up for comparison again.
        cx = bestX, cz = bestZ;
        searchRadius *= 0.5f;
    }
    // With a refinementDepth of 0, or no accepted candidate, the result stays zero.
    if (accepted)
        outVelocity[0] = cx, outVelocity[2] = cz;
}

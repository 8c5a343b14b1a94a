#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <libqhull_r/qhull_ra.h>

namespace VRIX
{
namespace
{
// qhull reports its errors to a stream; the triangulation reports them by
// its answer alone. Opened once for the process (never closed).
FILE* QuietStream()
{
    static FILE* const stream = []
    {
        FILE* opened = std::fopen("/dev/null", "w");
        return opened != nullptr ? opened : stderr;
    }();
    return stream;
}

bool RunQhull(qhT* qh, std::vector<coordT>& coordinates, int32_t count, KitVector<uint16_t>& indices)
{
    char options[] = "qhull d QJ i";
    FILE* quiet = QuietStream();
    qh_zero(qh, quiet);
    qh->IStracing = 0;
    qh->TRACElevel = 0;
    qh->NOerrexit = False;
    qh_init_A(qh, nullptr, quiet, quiet, 0, nullptr);
    // qhull's errors come back here through longjmp: nothing below owns an
    // object with a destructor, and what is read after the jump is volatile.
    volatile bool built = false;
    if (setjmp(qh->errexit) == 0)
    {
        qh->NOerrexit = False;
        qh_initflags(qh, options);
        // The points go in as they are: qhull lifts them onto the paraboloid
        // itself and neither scales nor drops a coordinate.
        qh->DELAUNAY = True;
        qh->PROJECTdelaunay = True;
        qh->DROPdim = -1;
        qh->SCALEinput = False;
        qh->SCALElast = False;
        qh->PRINTprecision = False;
        qh_init_B(qh, coordinates.data(), count, 2, False);
        qh_qhull(qh);
        qh_check_output(qh);
        qh_prepare_output(qh);
        facetT* facet;
        vertexT* vertex;
        vertexT** vertexp;
        built = true;
        FORALLfacets
        {
            if (facet->upperdelaunay || qh_setsize(qh, facet->vertices) != 3)
                continue;
            FOREACHvertex_(facet->vertices)
            {
                if (!indices.pushBack(static_cast<uint16_t>(qh_pointid(qh, vertex->point))))
                    built = false;
            }
        }
    }
    qh->NOerrexit = True;
    return built;
}
}

bool DelaunayTriangulate2D(const KitVector<Vec2F>& points, KitVector<uint16_t>& indices)
{
    indices.truncate(0);
    const uint64_t count = points.size();
    if (count < 3 || count > kMaxTriangulatedPoints)
        return false;
    for (const Vec2F& p : points)
        if (!std::isfinite(p.data[0]) || !std::isfinite(p.data[1]))
            return false;
    if (count == 3)
        return indices.pushBack(0) && indices.pushBack(1) && indices.pushBack(2);
    std::vector<coordT> coordinates(count * 2);
    for (uint64_t i = 0; i < count; ++i)
    {
        coordinates[2 * i] = points[i].data[0];
        coordinates[2 * i + 1] = points[i].data[1];
    }
    qhT state;
    const bool built = RunQhull(&state, coordinates, static_cast<int32_t>(count), indices);
    qh_freeqhull(&state, !qh_ALL);
    int stillLong = 0, totalLong = 0;
    qh_memfreeshort(&state, &stillLong, &totalLong);
    if (!built)
        indices.truncate(0);
    return built;
}

bool TriangulateXY(const KitVector<Vec3F>& positions, KitVector<uint16_t>& indices)
{
    KitVector<Vec2F> points;
    if (!points.reserve(positions.size()))
    {
        indices.truncate(0);
        return false;
    }
    for (const Vec3F& p : positions)
        points.pushBack(Vec2F{{p.data[0], p.data[1]}});
    return DelaunayTriangulate2D(points, indices);
}
}

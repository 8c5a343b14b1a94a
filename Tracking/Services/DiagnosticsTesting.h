#pragma once
#include <cstdint>

// Seams of the diagnostics for tests: the clock the records, file names and
// upload times read (and the UTC offset of the time-base record), the local
// month the upload quotas count in, the upload's start delays divided (so a
// test waits 1 s where the kit waits 10 s), and the uploads' transport.
// Null or 1: the real ones.
namespace VRIX
{
class HttpConnectionProvider;

void SetDiagClockForTesting(double (*now)(), int32_t (*utcOffsetSeconds)());
void SetDiagLocalMonthForTesting(int32_t (*month)());
void SetDiagUploadDelayDivisorForTesting(uint32_t divisor);
// The transport the uploads the recorder makes send through (null: the
// platform's requests); not owned.
void SetDiagUploadClientForTesting(HttpConnectionProvider* client);
// The time base back to 0, as a start of the diagnostics sets it.
void ResetDiagTimeBase();
}

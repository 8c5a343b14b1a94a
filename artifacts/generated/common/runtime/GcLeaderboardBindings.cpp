// OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard: one leaderboard's
// scores, through the native record in m_InternalLeaderboard.
#include <string>

#include "Classes/Orvex/GameCenter.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
// A new load replaces the record of an earlier one, which goes first.
void StoreLeaderboard(NativeLeaderboard** field, NativeLeaderboard* record)
{
    // The new record was made before this call, so for a moment both exist. On a first load the
    // field is null and there is nothing to dispose of.
    if (NativeLeaderboard* earlier = *field)
        earlier->Dispose();
    *field = record;
}

// Starts a load and keeps its record in the wrapper's field, where Loading and Dispose find it
// later. The wrapper itself also goes to the native side along with the request.
void GcLeaderboard_Internal_LoadScores(ScriptingObjectPtr self, ScriptingStringPtr category, int32_t from,
                                       int32_t count, int32_t playerScope, int32_t timeScope)
{
    // Checks the address of the field, not the record in it: a field that still holds null passes,
    // as it must on a first load. The check precedes the load, so no record is made without a
    // place to keep it.
    NativeLeaderboard** field = RequireNonNull(ScriptingRecordField<NativeLeaderboard>(self));
    const ScriptingUTF8String text(category);
    StoreLeaderboard(field,
                     NativeLeaderboard::Internal_LoadScores(self, text.Get(), from, count, playerScope, timeScope));
}

// Names the players by their IDs instead of taking a range and a player scope; the record is
// stored and replaced just as in Internal_LoadScores.
void GcLeaderboard_Internal_LoadScoresWithUsers(ScriptingObjectPtr self, ScriptingStringPtr category,
                                                int32_t timeScope, ScriptingArrayPtr userIDs)
{
    NativeLeaderboard** field = RequireNonNull(ScriptingRecordField<NativeLeaderboard>(self));
    const ScriptingUTF8String text(category);
    StoreLeaderboard(field, NativeLeaderboard::Internal_LoadScoresWithUsers(self, text.Get(), timeScope,
                                                                            ScriptingStringArrayToUTF8(userIDs)));
}

ScriptingBool GcLeaderboard_Loading(ScriptingObjectPtr self)
{
    return ToScriptingBool(ScriptingRecord<NativeLeaderboard>(self).Loading());
}

// Can be called repeatedly: the first call disposes of the record and clears the field, the second
// finds null and does nothing. Unlike the loads, it returns quietly when there is no field to
// reach.
void GcLeaderboard_Dispose(ScriptingObjectPtr self)
{
    NativeLeaderboard** field = ScriptingRecordField<NativeLeaderboard>(self);
    if (field == nullptr)
        return;
    if (*field != nullptr)
        (*field)->Dispose();
    *field = nullptr;
}
}

void CollectGcLeaderboardBindings(std::vector<InternalCallEntry>& entries)
{
// Loading becomes the text ending in "GcLeaderboard::Loading" and the address of
// GcLeaderboard_Loading, so the function names must follow the managed ones.
#define ORVEX_LEADERBOARD_CALL(name)                                                                           \
    InternalCall("OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::" #name, &GcLeaderboard_##name)
    entries.insert(entries.end(), {
        ORVEX_LEADERBOARD_CALL(Internal_LoadScores),
        ORVEX_LEADERBOARD_CALL(Internal_LoadScoresWithUsers),
        ORVEX_LEADERBOARD_CALL(Loading),
        ORVEX_LEADERBOARD_CALL(Dispose),
    });
#undef ORVEX_LEADERBOARD_CALL
}

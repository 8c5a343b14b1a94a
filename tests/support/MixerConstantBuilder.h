/*
 * Gathers mixer parts in plain vectors and copies them into a freshly allocated constant when
 * Build is called. Adding a group, effect or snapshot returns its position, and those positions
 * are the indices that parents, send targets and effect chains refer to, so the order of the calls
 * fixes the numbering. Indices are copied as given, without a check or a reordering. Build only
 * reads the vectors, so a builder can be extended and built again, each call giving a constant of
 * its own.
 */
#pragma once
// Audio mixer constants made at test time: groups, effects with their
// parameters and sends, snapshots with transition lists, exposed parameters,
// name buffers and identifiers, built into an allocator as a loaded
// constant would be (one block per array). Header only.
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/Audio/mixer/AudioMixerConstant.h"

namespace orvex::test
{
class MixerConstantBuilder
{
public:
    using Constant = audio::mixer::AudioMixerConstant;
    static constexpr uint32_t kNone = audio::mixer::kNoIndex;

    // An aggregate, so a caller can brace-initialise type and group and leave the rest at the
    // defaults; those two have no default and must be given.
    struct Effect
    {
        int32_t type;
        uint32_t group;
        uint32_t wetMixLevelIndex = kNone;
        // Copied to parameterIndices, so these are indices and not the parameters' own values.
        std::vector<uint32_t> parameters = {};
        uint32_t sendTarget = kNone;
        // The chain is not derived from the order of AddEffect calls; the caller links each effect
        // to its predecessor.
        uint32_t prevEffect = kNone;
        bool bypass = false;
    };
    struct Snapshot
    {
        std::string name;
        // Each snapshot takes its valueCount from its own vector; Build does not bring different
        // lengths into line.
        std::vector<float> values;
        // (value index, curve) pairs.
        std::vector<std::pair<uint32_t, uint32_t>> transitions = {};
    };

    // A group (parent -1 for the master) whose volume and pitch are those values.
    int AddGroup(const std::string& name, int parent, uint32_t volumeIndex, uint32_t pitchIndex, bool mute = false,
                 bool solo = false, bool bypassEffects = false)
    {
        audio::mixer::GroupConstant g;
        g.parentConstantIndex = parent;
        g.volumeIndex = volumeIndex;
        g.pitchIndex = pitchIndex;
        g.mute = mute;
        g.solo = solo;
        g.bypassEffects = bypassEffects;
        groups.push_back(g);
        // Pushed in step with groups, so name k in the joined buffer belongs to group k.
        groupNames.push_back(name);
        // The first group gets 0, the next 1; this is the number to pass as parent for its
        // children.
        return static_cast<int>(groups.size()) - 1;
    }
    int AddEffect(const Effect& effect)
    {
        effects.push_back(effect);
        return static_cast<int>(effects.size()) - 1;
    }
    int AddSnapshot(const Snapshot& snapshot)
    {
        snapshots.push_back(snapshot);
        return static_cast<int>(snapshots.size()) - 1;
    }
    // Entries keep their call order, and the same name exposed twice gives two entries with one
    // hash.
    void Expose(const std::string& name, uint32_t valueIndex) { exposed.emplace_back(name, valueIndex); }
    // A plug-in's name: effects of type 1000 + its position use it.
    void AddPluginName(const std::string& name) { pluginNames.push_back(name); }

    // The identifier of group, effect or snapshot n: words (kind, n + 1, 0x5A, 0xC3).
    static GUID MakeGUID(uint32_t kind, uint32_t n)
    {
        GUID guid;
        // Kind is 1 for groups, 2 for effects and 3 for snapshots, so group 0 and effect 0 differ:
        // (1, 1, 0x5A, 0xC3) against (2, 1, 0x5A, 0xC3).
        const uint32_t words[4] = {kind, n + 1, 0x5A, 0xC3};
        std::memcpy(guid.GetBytes(), words, sizeof words);
        return guid;
    }
    static GUID GroupGUID(uint32_t n) { return MakeGUID(1, n); }

    // The constant in the allocator; null when a block cannot be had.
    Constant* Build(galvrin::memory::Allocator& allocator) const
    {
        Constant* c = audio::mixer::CreateEmptyMixerConstant(allocator);
        if (c == nullptr)
            return nullptr;
        // Allocates n elements and sets the count and the pointer together, so the two agree. For
        // n = 0 the pointer is null and the count 0; the fill loops then run zero times and never
        // touch the null address returned.
        auto array = [&allocator](auto& count, auto& pointer, size_t n) {
            using T = typename std::remove_reference_t<decltype(pointer)>::value_type;
            pointer.Set(n != 0 ? galvrin::memory::NewArray<T>(allocator, n) : nullptr);
            count = static_cast<uint32_t>(n);
            return pointer.Get();
        };
        audio::mixer::GroupConstant* g = array(c->groupCount, c->groups, groups.size());
        // Sized from groups, as the constant keeps a separate count for the identifiers.
        GUID* gg = array(c->groupGUIDCount, c->groupGUIDs, groups.size());
        for (size_t i = 0; i < groups.size(); ++i)
        {
            g[i] = groups[i];
            gg[i] = MakeGUID(1, static_cast<uint32_t>(i));
        }
        audio::mixer::EffectConstant* e = array(c->effectCount, c->effects, effects.size());
        GUID* eg = array(c->effectGUIDCount, c->effectGUIDs, effects.size());
        for (size_t i = 0; i < effects.size(); ++i)
        {
            const Effect& from = effects[i];
            e[i].type = from.type;
            e[i].groupConstantIndex = from.group;
            e[i].sendTargetEffectIndex = from.sendTarget;
            e[i].wetMixLevelIndex = from.wetMixLevelIndex;
            e[i].prevEffectIndex = from.prevEffect;
            e[i].bypass = from.bypass;
            // The count and pointer live inside the effect element, so the effects array must
            // exist before its parameter arrays are made.
            uint32_t* p = array(e[i].parameterCount, e[i].parameterIndices, from.parameters.size());
            std::copy(from.parameters.begin(), from.parameters.end(), p);
            eg[i] = MakeGUID(2, static_cast<uint32_t>(i));
        }
        c->numSideChainBuffers = sideChainBuffers;
        audio::mixer::SnapshotConstant* s = array(c->snapshotCount, c->snapshots, snapshots.size());
        GUID* sg = array(c->snapshotGUIDCount, c->snapshotGUIDs, snapshots.size());
        for (size_t i = 0; i < snapshots.size(); ++i)
        {
            const Snapshot& from = snapshots[i];
            // The snapshot itself holds only the hash; the text goes into the shared name buffer
            // further down.
            s[i].nameHash = audio::mixer::MixerNameHash(from.name.c_str());
            float* v = array(s[i].valueCount, s[i].values, from.values.size());
            std::copy(from.values.begin(), from.values.end(), v);
            // The pairs are split into two parallel arrays: (5, 2) at position k becomes
            // transitionIndices[k] = 5 and transitionTypes[k] = 2.
            uint32_t* types = array(s[i].transitionCount, s[i].transitionTypes, from.transitions.size());
            uint32_t* indices = array(s[i].transitionIndexCount, s[i].transitionIndices, from.transitions.size());
            for (size_t k = 0; k < from.transitions.size(); ++k)
            {
                indices[k] = from.transitions[k].first;
                types[k] = from.transitions[k].second;
            }
            sg[i] = MakeGUID(3, static_cast<uint32_t>(i));
        }
        // Joins a list into one buffer with a zero byte after every name, the last included: "A"
        // and "Bc" take 5 bytes. An empty list gives a null buffer of size 0.
        auto names = [&array](uint32_t& size, OffsetPtr<char>& buffer, const std::vector<std::string>& list) {
            std::string joined;
            for (const std::string& name : list)
                joined.append(name).push_back('\0');
            char* bytes = array(size, buffer, joined.size());
            std::copy(joined.begin(), joined.end(), bytes);
        };
        std::vector<std::string> snapshotNames;
        for (const Snapshot& snapshot : snapshots)
            snapshotNames.push_back(snapshot.name);
        names(c->groupNameBufferSize, c->groupNameBuffer, groupNames);
        names(c->snapshotNameBufferSize, c->snapshotNameBuffer, snapshotNames);
        names(c->pluginEffectNameBufferSize, c->pluginEffectNameBuffer, pluginNames);
        uint32_t* hashes = array(c->exposedCount, c->exposedParameterNames, exposed.size());
        uint32_t* indices = array(c->exposedIndexCount, c->exposedParameterIndices, exposed.size());
        for (size_t i = 0; i < exposed.size(); ++i)
        {
            hashes[i] = audio::mixer::MixerNameHash(exposed[i].first.c_str());
            indices[i] = exposed[i].second;
        }
        return c;
    }

    std::vector<audio::mixer::GroupConstant> groups;
    std::vector<std::string> groupNames;
    std::vector<Effect> effects;
    std::vector<Snapshot> snapshots;
    std::vector<std::pair<std::string, uint32_t>> exposed;
    std::vector<std::string> pluginNames;
    // Written to numSideChainBuffers as it stands; it is not worked out from the effects.
    uint32_t sideChainBuffers = 0;
};
}

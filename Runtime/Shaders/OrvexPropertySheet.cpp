/*
 * Keeps a material's saved floats, colors and texture bindings in three maps keyed by property
 * name, and moves them between storage, shader defaults and the runtime sheet. Values missing from
 * the maps are filled in from a shader's defaults or another saved sheet, without replacing what
 * is there. Applying them to a runtime sheet writes only properties that sheet already declares.
 * Saved colors stay in gamma space; conversion to linear happens on the way into the runtime
 * sheet, so the maps never hold converted values.
 */
#include "Runtime/Shaders/OrvexPropertySheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/PropertySheet.h"

// The sRGB curve below 1, with a straight segment near zero that also takes negative input. For
// example, 0.5 gives about 0.214.
float GammaToLinearSpace(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    // From 1 upward a plain power takes over; both curves give 1 at 1, so there is no jump. An
    // input of 2 gives about 4.59.
    return std::pow(value, 2.2f);
}

// Reverses the conversion above approximately, 0.214 giving about 0.5. Negative input becomes 0,
// so negative values do not survive a round trip.
float LinearToGammaSpace(float value)
{
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return value * 12.92f;
    if (value < 1.0f)
        return 1.055f * std::pow(value, 0.41666f) - 0.055f;
    return std::pow(value, 0.45454547f);
}

ColorRGBAf GammaToLinearSpace(const ColorRGBAf& color)
{
    // Alpha is passed through unchanged, since only the color channels are gamma encoded.
    return ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
}

ColorRGBAf LinearToGammaSpace(const ColorRGBAf& color)
{
    return ColorRGBAf(LinearToGammaSpace(color.r), LinearToGammaSpace(color.g), LinearToGammaSpace(color.b), color.a);
}

template<class TransferFunction>
void OrvexTexEnv::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Texture, "m_Texture");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_Offset, "m_Offset");
}

namespace
{
bool NameTextLess(FastPropertyName a, FastPropertyName b)
{
    return std::strcmp(a.GetName(), b.GetName()) < 0;
}

// The map iterates in id order, so entries are copied out and sorted by name text. The output
// order then depends on the names alone, not on which ids they hold.
template<class Value>
void SortedEntries(const std::map<FastPropertyName, Value>& map, std::vector<std::pair<FastPropertyName, Value>>& out)
{
    out.clear();
    out.reserve(map.size());
    for (const auto& entry : map)
        out.push_back(entry);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return NameTextLess(a.first, b.first); });
}

// Written in name order; read into the map, the first of repeated names kept.
template<class TransferFunction, class Value>
void TransferPropertyMap(TransferFunction& transfer, std::map<FastPropertyName, Value>& map, const char* name)
{
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
    {
        // References are visited (and rewritten) in place, in id order.
        for (auto& entry : map)
            transfer.Transfer(entry.second, "second");
        (void)name;
    }
    else
    {
        StoredOrderMap<FastPropertyName, Value> list;
        if constexpr (!TransferFunction::IsReading())
            SortedEntries(map, list);
        transfer.Transfer(list, name);
        if constexpr (TransferFunction::IsReading())
        {
            // When the converting reader did not read this property, the map keeps its present
            // content instead of being emptied. The check has to directly follow the transfer it
            // asks about.
            if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
                if (!transfer.DidReadLastProperty())
                    return;
            // A completed read replaces the map rather than merging into it, and entries with an
            // invalid name are dropped.
            map.clear();
            for (auto& entry : list)
                if (entry.first.IsValid())
                    map.insert(entry);
        }
    }
}
}

template<class TransferFunction>
void OrvexPropertySheet::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    // These strings are the stored names of the maps, so changing one stops existing data from
    // being matched by name.
    TransferPropertyMap(transfer, m_TexEnvs, "m_TexEnvs");
    TransferPropertyMap(transfer, m_Floats, "m_Floats");
    TransferPropertyMap(transfer, m_Colors, "m_Colors");
}
INSTANTIATE_TEMPLATE_TRANSFER(OrvexPropertySheet)

bool OrvexPropertySheet::AddMissingFromShader(const Prismel::PropertySheet& defaults)
{
    bool added = false;
    // emplace leaves an existing key alone, so a saved value wins over the shader's default; its
    // second result is true only for a new entry.
    for (const auto& entry : defaults.GetFloats())
        added |= m_Floats.emplace(FastPropertyName(entry.first), entry.second).second;
    for (const auto& entry : defaults.GetVectors())
    {
        // The companions of textures belong to their textures.
        bool companion = false;
        for (const auto& texture : defaults.GetTextures())
        {
            // Companions are recognized by address, not by name: a texture entry points at the
            // vector values inside this same sheet. Without the skip they would be saved as colors
            // too.
            const float* value = entry.second.GetPtr();
            if (value == texture.second.scaleOffset || value == texture.second.texelSize ||
                value == texture.second.hdrDecode)
                companion = true;
        }
        if (companion)
            continue;
        const Vector4f& v = entry.second;
        added |= m_Colors.emplace(FastPropertyName(entry.first), ColorRGBAf(v.x, v.y, v.z, v.w)).second;
    }
    for (const auto& entry : defaults.GetTextures())
    {
        if (m_TexEnvs.count(FastPropertyName(entry.first)) != 0)
            continue;
        // Only the default scale and offset are taken over; the texture reference stays as
        // OrvexTexEnv constructs it. With no binding, scale and offset do as well.
        OrvexTexEnv env;
        if (const Prismel::TexEnv* binding = entry.second.texEnv)
        {
            env.m_Scale = Vector2f(binding->GetScaleX(), binding->GetScaleY());
            env.m_Offset = Vector2f(binding->GetOffsetX(), binding->GetOffsetY());
        }
        m_TexEnvs.emplace(FastPropertyName(entry.first), env);
        added = true;
    }
    return added;
}

// Walks the sheet's properties, not the saved ones: a saved value the sheet does not declare is
// ignored, and a declared property with no saved value keeps what the sheet holds.
void OrvexPropertySheet::ApplyToPropertySheet(Prismel::PropertySheet& sheet) const
{
    const bool linear = GetActiveColorSpace() == 1;
    for (const auto& entry : sheet.GetFloats())
    {
        const auto saved = m_Floats.find(FastPropertyName(entry.first));
        if (saved == m_Floats.end())
            continue;
        // Floats flagged as color properties are converted as well, so a saved 0.5 arrives as
        // about 0.214 in linear space and as 0.5 otherwise.
        const float value = linear && sheet.IsColorProperty(entry.first) ? GammaToLinearSpace(saved->second)
                                                                          : saved->second;
        sheet.SetFloat(entry.first, value);
    }
    // Matches are gathered first and written after the loop, so the sheet's vectors are not
    // modified while being iterated.
    std::vector<std::pair<int, Vector4f>> vectors;
    for (const auto& entry : sheet.GetVectors())
    {
        const auto saved = m_Colors.find(FastPropertyName(entry.first));
        if (saved == m_Colors.end())
            continue;
        ColorRGBAf c = saved->second;
        if (linear && sheet.IsColorProperty(entry.first))
            c = ColorRGBAf(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a);
        vectors.emplace_back(entry.first, Vector4f(c.r, c.g, c.b, c.a));
    }
    for (const auto& vector : vectors)
        sheet.SetVector(vector.first, vector.second);
    // Same two steps for textures. The pointers refer to entries of m_TexEnvs, which this const
    // method leaves unchanged, so they stay valid until used.
    std::vector<std::pair<int, const OrvexTexEnv*>> textures;
    for (const auto& entry : sheet.GetTextures())
    {
        const auto saved = m_TexEnvs.find(FastPropertyName(entry.first));
        if (saved != m_TexEnvs.end())
            textures.emplace_back(entry.first, &saved->second);
    }
    for (const auto& texture : textures)
        sheet.SetTextureWithScaleOffset(texture.first, texture.second->m_Texture.Dereference(),
                                        texture.second->m_Scale, texture.second->m_Offset);
}

// insert never overwrites, so this sheet's own values win: a float of 1 here stays 1 when the
// other sheet has 2. A texture entry is taken whole or not at all; its scale and offset are not
// merged separately.
void OrvexPropertySheet::AddMissingFrom(const OrvexPropertySheet& other)
{
    for (const auto& entry : other.m_Floats)
        m_Floats.insert(entry);
    for (const auto& entry : other.m_Colors)
        m_Colors.insert(entry);
    for (const auto& entry : other.m_TexEnvs)
        m_TexEnvs.insert(entry);
}

// The three getters replace the content of out with copies in name order, so later changes to the
// sheet do not show in them.
void OrvexPropertySheet::GetSortedTexEnvs(std::vector<std::pair<FastPropertyName, OrvexTexEnv>>& out) const
{
    SortedEntries(m_TexEnvs, out);
}

void OrvexPropertySheet::GetSortedFloats(std::vector<std::pair<FastPropertyName, float>>& out) const
{
    SortedEntries(m_Floats, out);
}

void OrvexPropertySheet::GetSortedColors(std::vector<std::pair<FastPropertyName, ColorRGBAf>>& out) const
{
    SortedEntries(m_Colors, out);
}

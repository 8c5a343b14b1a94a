#pragma once
#include <map>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Shaders/FastPropertyName.h"

class Texture;
namespace Prismel
{
class PropertySheet;
}

// A saved texture entry: the texture and the material's scale and offset.
struct OrvexTexEnv
{
    PPtr<Texture> m_Texture;
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);

    static const char* GetTypeString() { return "OrvexTexEnv"; }
    static constexpr bool kMightContainPPtr = true;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The values a material keeps for its shader's properties, as the user gave
// them (colours in gamma space whatever the project's colour space); keyed by
// property-name id, written in the byte order of the names so that files do
// not depend on the ids of the running process. Serialization version 2.
class OrvexPropertySheet
{
public:
    typedef std::map<FastPropertyName, OrvexTexEnv> TexEnvMap;
    typedef std::map<FastPropertyName, float> FloatMap;
    typedef std::map<FastPropertyName, ColorRGBAf> ColorMap;

    // Adds every declared property of the shader's default sheet that is
    // missing, with its default; true when something was added.
    bool AddMissingFromShader(const Prismel::PropertySheet& defaults);
    // Writes the saved values the sheet declares into it, converting gamma
    // values to linear in a linear-space project.
    void ApplyToPropertySheet(Prismel::PropertySheet& sheet) const;
    void AddMissingFrom(const OrvexPropertySheet& other);
    OrvexTexEnv& GetTexEnv(FastPropertyName name) { return m_TexEnvs[name]; }

    void GetSortedTexEnvs(std::vector<std::pair<FastPropertyName, OrvexTexEnv>>& out) const;
    void GetSortedFloats(std::vector<std::pair<FastPropertyName, float>>& out) const;
    void GetSortedColors(std::vector<std::pair<FastPropertyName, ColorRGBAf>>& out) const;

    TexEnvMap m_TexEnvs;
    FloatMap m_Floats;
    ColorMap m_Colors;

    static const char* GetTypeString() { return "OrvexPropertySheet"; }
    static constexpr bool kMightContainPPtr = true;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// sRGB to linear and back, single precision (the engine's colour-space rule).
float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);
// A colour's red, green and blue so; alpha as it is.
ColorRGBAf GammaToLinearSpace(const ColorRGBAf& color);
ColorRGBAf LinearToGammaSpace(const ColorRGBAf& color);

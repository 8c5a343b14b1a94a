#pragma once
#include <string>

#include "Platform/Services/UIKit.h"

// The label stand-in: a text with its colour, its font (a face name and a
// size in points, as the font index knows them) and the number of lines it
// may take (0: any). Main thread only.
namespace orvex::ui
{
// The names the label takes for the system's own faces.
inline constexpr const char* kSystemFontName = "System";
inline constexpr const char* kBoldSystemFontName = "System-Bold";
inline constexpr const char* kItalicSystemFontName = "System-Italic";

class Label : public View
{
public:
    enum TextAlignment
    {
        kTextAlignmentLeft = 0,
        kTextAlignmentCenter = 1,
        kTextAlignmentRight = 2,
    };
    enum LineBreakMode
    {
        kLineBreakByWordWrapping = 0,
        kLineBreakByCharWrapping = 1,
        kLineBreakByTruncatingTail = 4,
    };
    using View::View;
    const std::string& GetText() const { return m_Text; }
    void SetText(const std::string& text) { m_Text = text; }
    const Color& GetTextColor() const { return m_TextColor; }
    void SetTextColor(const Color& color) { m_TextColor = color; }
    const std::string& GetFontName() const { return m_FontName; }
    double GetFontSize() const { return m_FontSize; }
    void SetFont(const std::string& name, double size)
    {
        m_FontName = name;
        m_FontSize = size;
    }
    int GetNumberOfLines() const { return m_NumberOfLines; }
    void SetNumberOfLines(int lines) { m_NumberOfLines = lines; }
    int GetTextAlignment() const { return m_Alignment; }
    void SetTextAlignment(int alignment) { m_Alignment = alignment; }
    int GetLineBreakMode() const { return m_LineBreakMode; }
    void SetLineBreakMode(int mode) { m_LineBreakMode = mode; }

private:
    int m_Alignment = kTextAlignmentLeft;
    int m_LineBreakMode = kLineBreakByTruncatingTail;
    std::string m_Text;
    Color m_TextColor;
    std::string m_FontName = kSystemFontName;
    double m_FontSize = 17;
    int m_NumberOfLines = 1;
};
}

#include "Scripting/OrvexEngine/StackTraceUtility.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
StackTraceUtility::Statics& GetStatics()
{
    return *static_cast<StackTraceUtility::Statics*>(mrt::ClassGetStatics(&kStackTraceUtilityClass));
}

std::string ProjectFolder()
{
    mrt::String* folder = GetStatics().projectFolder;
    return folder != nullptr ? mrt::StringToUtf8(folder) : std::string();
}

std::u16string_view Units(mrt::String* text)
{
    return text != nullptr && text->length > 0
               ? std::u16string_view(text->chars, static_cast<size_t>(text->length))
               : std::u16string_view();
}

// Whether the text (UTF-8 or UTF-16) starts with the ASCII prefix.
template <typename Char>
bool StartsWith(std::basic_string_view<Char> text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (text[i] != static_cast<Char>(prefix[i]))
            return false;
    return true;
}
bool StartsWith(std::string_view text, std::string_view prefix)
{
    return StartsWith<char>(text, prefix);
}

template <typename Char>
bool IsSystemLine(std::basic_string_view<Char> line)
{
    for (const char* prefix : {"OrvexEditor.", "OrvexEngine.", "System.", "OrvexScript.Lang.", "Boo.Lang.",
                               "OrvexEngine.SetupCoroutine"})
        if (StartsWith(line, prefix))
            return true;
    return false;
}

// The type's short name as System.Type.Name gives it ("Int32", "Vector3&").
std::string ShortName(const mrt::TypeRef& type)
{
    std::string name = type.klass != nullptr ? type.klass->name : "";
    if (type.mods & mrt::kTypeModSzArray)
        name += "[]";
    if (type.mods & mrt::kTypeModByRef)
        name += "&";
    return name;
}

// Every occurrence of what removed, in place, in one pass.
void RemoveAll(std::u16string& text, std::u16string_view what)
{
    if (what.empty())
        return;
    size_t at = text.find(what);
    if (at == std::u16string::npos)
        return;
    size_t to = at;
    while (at != std::u16string::npos)
    {
        const size_t from = at + what.size();
        at = text.find(what, from);
        const size_t end = at == std::u16string::npos ? text.size() : at;
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(end),
                  text.begin() + static_cast<std::ptrdiff_t>(to));
        to += end - from;
    }
    text.resize(to);
}

bool IsBlank(char16_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The text without white space at either end.
std::u16string_view TrimmedView(std::u16string_view text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string FormattedFrames(const std::vector<mrt::StackFrameInfo>& frames)
{
    const std::string folder = ProjectFolder();
    std::string text;
    text.reserve(255);
    for (const mrt::StackFrameInfo& frame : frames)
    {
        const mrt::MethodDef* method = frame.method;
        if (method == nullptr)
            continue;
        const mrt::ClassDef* type = mrt::MethodGetClass(method);
        if (type == nullptr)
            continue;
        if (type->nameSpace != nullptr && type->nameSpace[0] != '\0')
            text.append(type->nameSpace).append(".");
        text.append(type->name).append(":").append(method->name).append("(");
        for (int32_t i = 0; i < method->parameterCount; ++i)
        {
            if (i != 0)
                text.append(", ");
            text.append(ShortName(method->parameters[i]));
        }
        text.append(")");
        const bool isDebug = std::strcmp(type->name, "Debug") == 0 && type->nameSpace != nullptr &&
                             std::strcmp(type->nameSpace, "OrvexEngine") == 0;
        if (frame.fileName != nullptr && !isDebug)
        {
            std::string_view file = frame.fileName;
            if (!folder.empty() && StartsWith(file, folder))
                file.remove_prefix(folder.size());
            text.append(" (at ").append(file).append(":").append(std::to_string(frame.line)).append(")");
        }
        text.append("\n");
    }
    return text;
}
}

void StackTraceUtility::SetProjectFolder(mrt::String* folder)
{
    GetStatics().projectFolder = folder;
}

mrt::String* StackTraceUtility::ExtractStackTrace()
{
    return ExtractFormattedStackTrace(mrt::CurrentStackFrames(1));
}

mrt::String* StackTraceUtility::ExtractFormattedStackTrace(const std::vector<mrt::StackFrameInfo>& frames)
{
    return mrt::StringNew(FormattedFrames(frames).c_str());
}

bool StackTraceUtility::IsSystemStacktraceType(mrt::Object* name)
{
    NotNull(name);
    mrt::String* text = static_cast<mrt::String*>(CastTo(name, &mrt::kStringClass));
    return IsSystemLine(Units(text));
}

mrt::String* StackTraceUtility::ExtractStringFromException(mrt::Object* exception)
{
    mrt::String* message = nullptr;
    mrt::String* stackTrace = nullptr;
    ExtractStringFromExceptionInternal(exception, message, stackTrace);
    return mrt::StringNew((mrt::StringToUtf8(message) + "\n" + mrt::StringToUtf8(stackTrace)).c_str());
}

void StackTraceUtility::ExtractStringFromExceptionInternal(mrt::Object* exceptiono, mrt::String*& message,
                                                           mrt::String*& stackTrace)
{
    if (exceptiono == nullptr)
        mrt::RaiseByName("System", "ArgumentException",
                         "ExtractStringFromExceptionInternal called with null exception");
    if (!mrt::ClassIsSubclassOf(exceptiono->klass, &mrt::kExceptionClass))
        mrt::RaiseByName("System", "ArgumentException",
                         "ExtractStringFromExceptionInternal called with an exceptoin that was not of type "
                         "System.Exception");
    std::string text;
    mrt::ExceptionObject* first = static_cast<mrt::ExceptionObject*>(exceptiono);
    text.reserve(first->stackTrace != nullptr ? 2 * static_cast<size_t>(first->stackTrace->length) : 512);
    std::string messageText;
    // Each level's piece, outermost first: each inner level's trace comes
    // before what is already there, so the pieces join in reverse, the chain
    // walked without recursion and the text built in linear time.
    std::vector<std::string> pieces;
    for (mrt::Object* e = exceptiono; e != nullptr;)
    {
        mrt::ExceptionObject* exception = static_cast<mrt::ExceptionObject*>(e);
        std::string piece = exception->stackTrace != nullptr ? mrt::StringToUtf8(exception->stackTrace) : "";
        if (!pieces.empty())
            piece += "\n";
        std::string m = exception->klass->name;
        if (!TrimmedView(Units(exception->message)).empty())
            m += ": " + mrt::StringToUtf8(exception->message);
        messageText = m;
        mrt::Object* inner = exception->innerException;
        if (inner != nullptr && !mrt::ClassIsSubclassOf(inner->klass, &mrt::kExceptionClass))
            inner = nullptr;
        if (inner != nullptr)
            piece.insert(0, "Rethrow as " + m + "\n");
        pieces.push_back(std::move(piece));
        e = inner;
    }
    std::string trace;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        trace += *piece;
    text += trace + "\n";
    text += FormattedFrames(mrt::CurrentStackFrames(1));
    message = mrt::StringNew(messageText.c_str());
    stackTrace = mrt::StringNew(text.c_str());
}

mrt::String* StackTraceUtility::PostprocessStacktrace(mrt::String* oldString, bool stripEngineInternalInformation)
{
    if (oldString == nullptr)
        return mrt::StringNew("");
    // The work is on the string's own UTF-16 units: every pattern is ASCII.
    const std::u16string_view old = Units(oldString);
    const std::u16string folder(Units(GetStatics().projectFolder));
    // The trimmed lines as views of the text; one buffer for the line at work.
    std::vector<std::u16string_view> lines;
    lines.reserve(static_cast<size_t>(std::count(old.begin(), old.end(), u'\n')) + 1);
    for (size_t start = 0;;)
    {
        const size_t end = old.find(u'\n', start);
        lines.push_back(TrimmedView(old.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos
                                                                                       : end - start)));
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    constexpr size_t npos = std::u16string_view::npos;
    std::u16string result;
    result.reserve(old.size());
    std::u16string line;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::u16string_view view = lines[i];
        if (view.empty() || view[0] == u'\n' || StartsWith(view, "in (unmanaged)"))
            continue;
        if (stripEngineInternalInformation)
        {
            if (StartsWith(view, "OrvexEditor.EditorGUIUtility:RenderGameViewCameras"))
                break;
            if (i + 1 < lines.size() && IsSystemLine(view))
            {
                if (IsSystemLine(lines[i + 1]))
                    continue;
                const size_t at = view.find(u" (at");
                if (at != npos)
                    view = view.substr(0, at);
            }
        }
        // Each dropped pattern has a character to look for first.
        const bool hasAngle = view.find(u'<') != npos;
        const size_t wrapper = view.find(u"(wrapper ");
        if ((wrapper != npos && (view.find(u"(wrapper managed-to-native)", wrapper) != npos ||
                                 view.find(u"(wrapper delegate-invoke)", wrapper) != npos)) ||
            (hasAngle && view.find(u"at <0x00000> <unknown method>") != npos))
            continue;
        if (stripEngineInternalInformation && view.front() == u'[' && view.back() == u']')
            continue;
        if (StartsWith(view, "at "))
            view.remove_prefix(3);
        line.assign(view);
        const size_t offset = line.find(u"[0x");
        if (offset != npos)
        {
            const size_t close = line.find(u']', offset);
            if (close != npos)
                line.erase(offset, close - offset + 1);
        }
        if (hasAngle)
            RemoveAll(line, u"  in <filename unknown>:0");
        RemoveAll(line, folder);
        std::replace(line.begin(), line.end(), u'\\', u'/');
        const size_t in = line.rfind(u"  in ");
        if (in != npos)
        {
            line.replace(in, 5, u" (at ");
            line += u')';
        }
        result += line;
        result += u'\n';
    }
    return mrt::StringNewUtf16(result.data(), result.size());
}

namespace
{
const mrt::FieldDef kStackTraceUtilityFields[] = {MRT_STATIC_FIELD(StackTraceUtility::Statics, projectFolder)};
const mrt::MethodDef kStackTraceUtilityMethods[] = {
    mrt::StaticMethod<&StackTraceUtility::ExtractStackTrace>("ExtractStackTrace"),
    mrt::StaticMethod<&StackTraceUtility::ExtractStringFromException>("ExtractStringFromException"),
    mrt::StaticMethod<&StackTraceUtility::ExtractStringFromExceptionInternal>("ExtractStringFromExceptionInternal"),
    mrt::StaticMethod<&StackTraceUtility::IsSystemStacktraceType>("IsSystemStacktraceType"),
    mrt::StaticMethod<&StackTraceUtility::PostprocessStacktrace>("PostprocessStacktrace"),
    mrt::StaticMethod<&StackTraceUtility::SetProjectFolder>("SetProjectFolder"),
};
}

const mrt::ClassDef kStackTraceUtilityClass = {.nameSpace = "OrvexEngine",
                                               .name = "StackTraceUtility",
                                               .parent = &mrt::kObjectClass,
                                               .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = kObjectHeaderSize,
                                               .fields = kStackTraceUtilityFields,
                                               .fieldCount = MRT_COUNT(kStackTraceUtilityFields),
                                               .methods = kStackTraceUtilityMethods,
                                               .methodCount = MRT_COUNT(kStackTraceUtilityMethods),
                                               .staticsSize = sizeof(StackTraceUtility::Statics),
                                               .image = &kImage};
}

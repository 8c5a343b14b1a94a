#pragma once
// The programs of the bare GL loops the render benchmarks measure the engine
// against: GLSL stages compiled and linked by hand, with the vertex
// attributes bound where the engine binds them.
#include <GLES2/gl2.h>

#include <initializer_list>

namespace orvex::bench
{
struct BareAttribute
{
    GLuint location;
    const char* name;
};

// 0 when the stage does not compile (the benchmark then stops: what failed is
// not let go).
inline GLuint CompileBareStage(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    return compiled ? shader : 0;
}

// The two compiled stages linked (and let go) with the attributes bound; 0
// when the program does not link.
inline GLuint LinkBareProgram(GLuint vertex, GLuint fragment, std::initializer_list<BareAttribute> attributes)
{
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    for (const BareAttribute& attribute : attributes)
        glBindAttribLocation(program, attribute.location, attribute.name);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked ? program : 0;
}
}

#pragma once
// The baseline the camera-texture benchmarks measure the kit against: a
// 640 x 480 NV12 frame's two planes uploaded into power-of-two textures and
// drawn as one quad with the kit's own NV12 program, issued directly.
#include <GLES2/gl2.h>

#include <cstdint>

#include "Tracking/Platform/Textures/RenderingTextureInternal.h"

namespace orvex::bench
{
struct DirectNV12Draw
{
    GLuint textures[2] = {};
    GLuint program = 0;
    GLint position = -1;
    GLint texCoord = -1;
    int width = 640;
    int height = 480;

    // Linear luma (1024 x 512) and chroma (512 x 256) planes and the linked
    // program, in use, with the uniforms of a 640 x 480 frame.
    DirectNV12Draw()
    {
        glGenTextures(2, textures);
        const GLenum formats[2] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA};
        const GLsizei sizes[2][2] = {{1024, 512}, {512, 256}};
        for (int i = 0; i < 2; ++i)
        {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(formats[i]), sizes[i][0], sizes[i][1], 0, formats[i],
                         GL_UNSIGNED_BYTE, nullptr);
        }
        auto compile = [](GLenum kind, const char* text) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            return shader;
        };
        program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER, VRIX::CameraTextureVertexShader()));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER, VRIX::CameraTextureNV12Shader()));
        glLinkProgram(program);
        glUseProgram(program);
        position = glGetAttribLocation(program, "vertexPosition");
        texCoord = glGetAttribLocation(program, "vertexTexCoord");
        const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, projection);
        glUniform1i(glGetUniformLocation(program, "texSampler2D_Y"), 0);
        glUniform1i(glGetUniformLocation(program, "texSampler2D_UV"), 1);
        glUniform2f(glGetUniformLocation(program, "maxTexCoord"), 320.0f / 513, 240.0f / 257);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~DirectNV12Draw()
    {
        glActiveTexture(GL_TEXTURE0);
        glDeleteTextures(2, textures);
        glDeleteProgram(program);
    }
    DirectNV12Draw(const DirectNV12Draw&) = delete;
    DirectNV12Draw& operator=(const DirectNV12Draw&) = delete;

    // One frame: both planes uploaded, the quad drawn with these texture
    // coordinates, and glFinish.
    void Draw(const uint8_t* nv12, const float coordinates[8]) const
    {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, nv12);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, textures[1]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                        nv12 + width * height);
        glViewport(0, 0, width, height);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, VRIX::kQuadPositions);
        glEnableVertexAttribArray(static_cast<GLuint>(texCoord));
        glVertexAttribPointer(static_cast<GLuint>(texCoord), 2, GL_FLOAT, GL_FALSE, 0, coordinates);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, VRIX::kQuadIndices);
        glFinish();
    }
};
} // namespace orvex::bench

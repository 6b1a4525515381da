/*
 * Renders a mesh with a shader into an offscreen texture and hands back the pixels, and makes
 * pool-backed images for tests to use. Texture work runs inside KezGlContext_perform, whose blocks
 * capture locals by reference to pass pixels or a texture name back out. Drawing borrows a pool
 * texture, reads it back and returns it within one block. The image makers instead pass their
 * texture on to a KezImage, so it stays in use after the block that obtained it.
 */
#include "KezShaderTestSupport.h"

// Registration happens during static initialisation, so SetUp has selected the surfaceless context
// before the first test runs. GoogleTest owns and deletes the environment.
testing::Environment *const gpuTypesEnvironment = testing::AddGlobalTestEnvironment(new GpuTypesEnvironment);

std::vector<uint8_t> gpuTypesDraw(KezShader shader, int mode, KezMesh mesh, int width, int height, float scale,
                                  float primitiveHalfSize) {
  std::vector<uint8_t> pixels;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, width, height, GL_BGRA, nullptr);
    {
      // The inner scope ends the framebuffer's life before the texture it was built on goes back
      // to the pool.
      KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, texture);
      glViewport(0, 0, width, height);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_CULL_FACE);
      GLint position = -1, normal = -1, textureCoordinate = -1, color = -1;
      KezShader_getAttributeLocations(shader, mode, context, &position, &normal, &textureCoordinate, &color);
      KezGlProgram program;
      if (KezShader_activate(shader, mode, context, &program)) {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Only x and y are scaled. The matrix is diagonal, so row or column order makes no
        // difference; at scale 2 a corner at 0.5 lands on 1, the edge of clip space.
        const float model[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, identity);
        glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, identity);
        glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, model);
        glUniform1f(KezGlProgram_getUniformLocation(program, "aspectRatio"), (float)width / (float)height);
        glUniform2f(KezGlProgram_getUniformLocation(program, "viewportSize"), (float)width, (float)height);
        glUniform1f(KezGlProgram_getUniformLocation(program, "primitiveHalfSize"), primitiveHalfSize);
        unsigned int vertexCount = 0, elementCount = 0;
        GLuint combined = 0, elements = 0;
        unsigned long normalOffset = 0, textureOffset = 0, colorOffset = 0;
        KezMesh_getGPUBuffers(mesh, &vertexCount, &combined, &normalOffset, &textureOffset, &colorOffset, &elementCount,
                              &elements);
        // Positions start at offset 0 of the combined buffer, so a zero offset for another
        // attribute means the mesh lacks it.
        glUniform1i(KezGlProgram_getUniformLocation(program, "hasVertexColors"), colorOffset != 0);
        GLuint vertexArray = 0;
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, combined);
        // Skips attributes the program does not use (location -1) or the mesh lacks. Stride 0
        // means tightly packed: each attribute lies in its own block, not interleaved.
        auto attribute = [](GLint location, int size, unsigned long offset, bool present) {
          if (location < 0 || !present) return;
          glEnableVertexAttribArray(location);
          glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, (const void *)offset);
        };
        attribute(position, 3, 0, true);
        attribute(normal, 3, normalOffset, normalOffset != 0);
        attribute(textureCoordinate, 2, textureOffset, textureOffset != 0);
        attribute(color, 4, colorOffset, colorOffset != 0);
        if (elements) {
          glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
          glDrawElements(KezMesh_getGlMode(mesh), (GLsizei)KezMesh_getCompleteElementCount(mesh), GL_UNSIGNED_INT, nullptr);
        } else {
          glDrawArrays(KezMesh_getGlMode(mesh), 0, (GLsizei)KezMesh_getCompleteElementCount(mesh));
        }
        // The vertex array is unbound first because the element buffer binding is part of its
        // state.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDeleteVertexArrays(1, &vertexArray);
        KezShader_deactivate(shader, mode, context);
        pixels = KezGlTest_readTexture(GL_TEXTURE_2D, texture, width, height);
      }
      // Runs whether or not activation succeeded, undoing the glDisable above.
      glEnable(GL_CULL_FACE);
    }
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, width, height, texture);
  });
  return pixels;
}

KezImage gpuTypesImage(GLenum internalFormat, unsigned long pixelsWide, unsigned long pixelsHigh) {
  GLuint texture = 0;
  // Depth storage needs a matching depth pixel format; GL rejects a colour format such as GL_BGRA
  // for it.
  bool depth = internalFormat == GL_DEPTH_COMPONENT || internalFormat == GL_DEPTH_COMPONENT16;
  KezGlContext_perform([&](KezGlContextObj context) {
    // Width and height are narrowed to 16 bits here, so they must not exceed 65535.
    texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, internalFormat, (unsigned short)pixelsWide,
                                   (unsigned short)pixelsHigh, depth ? GL_DEPTH_COMPONENT : GL_BGRA, nullptr);
  });
  return KezImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
}

KezImage gpuTypesRectangleImage(unsigned long pixelsWide, unsigned long pixelsHigh) {
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_RECTANGLE, GL_RGBA, (unsigned short)pixelsWide,
                                   (unsigned short)pixelsHigh, GL_BGRA, nullptr);
  });
  return KezImage_makeClientOwnedGlTextureRectangle(
      texture, GL_RGBA, pixelsWide, pixelsHigh,
      [](KezImage image) {
        // Returns the texture under the same target, format and size it was requested with, read
        // back from the image.
        KezGlTexturePool_disuse(1, image->glTextureTarget, image->glInternalFormat, (unsigned short)image->pixelsWide,
                                (unsigned short)image->pixelsHigh, image->glTextureName);
      },
      nullptr);
}

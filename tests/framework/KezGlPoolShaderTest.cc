// The shader compiler and program cache: includes, extensions, versions, failures, geometry
// layouts, uniform locations and transform-feedback capture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KezGlPool.h"
#include "KezGlTestSupport.h"

namespace {

// Takes shader text through each stage of its life: expansion of includes, compilation, linking
// into a program, and finally a draw whose vertex outputs are captured and compared with expected
// numbers. The includes registered once for the suite are shared by the tests and must be in place
// before a source that names them is expanded. Expansion works on plain text and is called outside
// a GL block, while compiling, linking and drawing happen inside KezGlContext_perform. Shader
// names from KezGlShader_use feed KezGlProgram_use, with 0 standing for an absent stage or a
// failed result.
class KezGlShader : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // intBitsToFloat isn't part of GLSL 1.20, so this function depends on its extension line. GLSL
    // wants such lines ahead of ordinary code, which is why an include carrying one has to have it
    // moved up.
    KezShaderFile_registerInclude("testColor.glsl",
                                  "#extension GL_ARB_shader_bit_encoding : enable\n"
                                  "vec4 testColor() { return vec4(intBitsToFloat(0x3f800000), 0., 0., 1.); }\n");
    // Includes another include, so resolving it takes a second level of expansion.
    KezShaderFile_registerInclude("testOuter.glsl", "#include \"testColor.glsl\"\nvec4 testOuter() { return testColor(); }\n");
    // Carries a version of its own because the shift operator on integers arrives with GLSL 1.30.
    // A source at 120 that includes this must be raised.
    KezShaderFile_registerInclude("testNeeds130.glsl", "#version 130\nint testShift(int v) { return v << 1; }\n");
  }
};

// The built-in sources' layout: the include directive with code after it on the same line.
const char *const kFragmentWithInclude =
    "#version 120\n"
    "\n"
    "#include \"testOuter.glsl\" uniform float alpha; void main() { gl_FragColor = testOuter() * alpha; }";

TEST_F(KezGlShader, IncludesAreResolvedExtensionsHoistedAndTheRestOfTheLineKept) {
  bool ok = false;
  std::string text = KezGlShader_expand(GL_FRAGMENT_SHADER, kFragmentWithInclude, nullptr, &ok);
  EXPECT_TRUE(ok);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // exactly these two lines: the version first, then the extension lifted out of the inner
  // include.
  EXPECT_EQ(text.rfind("#version 120\n#extension GL_ARB_shader_bit_encoding : enable\n", 0), 0u) << text;
  EXPECT_NE(text.find("vec4 testColor()"), std::string::npos);
  EXPECT_NE(text.find("vec4 testOuter()"), std::string::npos);
  // GLSL needs a function declared before it is called, so the inner include's text must come
  // ahead of the outer function that uses it.
  EXPECT_LT(text.find("vec4 testColor()"), text.find("vec4 testOuter()"));
  EXPECT_NE(text.find("uniform float alpha; void main()"), std::string::npos);
  EXPECT_EQ(text.find("#include"), std::string::npos);

  KezGlContext_perform([](KezGlContextObj context) {
    GLuint shader = KezGlShader_use(context, GL_FRAGMENT_SHADER, kFragmentWithInclude, nullptr);
    EXPECT_NE(shader, 0u);
    // A second request with the same type and source returns the same shader name, so callers can
    // ask again for each use without compiling anew.
    EXPECT_EQ(KezGlShader_use(context, GL_FRAGMENT_SHADER, kFragmentWithInclude, nullptr), shader);  // cached
  });
}

TEST_F(KezGlShader, VersionsAreRaisedWhereAStageOrAnIncludeNeedsIt) {
  const struct {
    GLenum type;
    const char *source;
    // The expected beginning of the expanded text. A source without a version line gets 110, the
    // language's own default, and a geometry stage is lifted from 120 to 150 compatibility.
    const char *header;
  } cases[] = {
      {GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = vec4(0.); }", "#version 120\n"},
      {GL_VERTEX_SHADER, "#version 120\n#include \"testNeeds130.glsl\"\nvoid main() { gl_Position = vec4(float(testShift(1))); }",
       "#version 130\n"},
      {GL_GEOMETRY_SHADER, "#version 120\nvoid main() { EmitVertex(); }", "#version 150 compatibility\n"},
      {GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.); }", "#version 110\n"},
  };
  for (const auto &c : cases) {
    std::string text = KezGlShader_expand(c.type, c.source, nullptr);
    EXPECT_EQ(text.rfind(c.header, 0), 0u) << text;
  }
  KezGlContext_perform([&](KezGlContextObj context) {
    // The header check looks only at text. Compiling the second case shows that the raised version
    // really makes the include's shift operator acceptable to the driver.
    EXPECT_NE(KezGlShader_use(context, GL_VERTEX_SHADER, cases[1].source, nullptr), 0u);
  });
}

TEST_F(KezGlShader, ABrokenShaderFailsWithAnErrorLineAndAnIssueOnItsOwnLine) {
  const char *broken =
      "#version 120\n"
      "#include \"testColor.glsl\"\n"
      "void main() {\n"
      "  gl_FragColor = testColor();\n"
      "  undeclaredThing = 1.;\n"
      "}\n";
  // Set up before the compile so that the error line logged during it is captured.
  KezLogCapture log;
  KezShaderIssues issues;
  KezGlContext_perform([&](KezGlContextObj context) {
    EXPECT_EQ(KezGlShader_use(context, GL_FRAGMENT_SHADER, broken, &issues), 0u);
  });
  EXPECT_TRUE(log.contains("Error: Couldn't compile the fragment stage"));
  // Stops the test here when there are no issues, since the lines below index the first element.
  ASSERT_FALSE(issues.isEmpty());
  EXPECT_EQ(issues.getIssues()[0].stage, KezShaderIssues::Fragment);
  EXPECT_EQ(issues.getIssues()[0].lineNumber, 5);
  EXPECT_NE(issues.getIssues()[0].message.find("undeclaredThing"), std::string::npos);
}

TEST_F(KezGlShader, UnknownIncludesAndLinkFailuresGiveNoProgram) {
  KezLogCapture log;
  KezShaderIssues issues;
  KezGlContext_perform([&](KezGlContextObj context) {
    EXPECT_EQ(KezGlShader_use(context, GL_VERTEX_SHADER, "#version 120\n#include \"noSuchFile.glsl\"\nvoid main() {}",
                              &issues),
              0u);
    EXPECT_EQ(KezGlShader_use(context, GL_VERTEX_SHADER, "", nullptr), 0u);
    // A null source counts as a failure that returns 0, and the issues argument may be null as
    // well.
    EXPECT_EQ(KezGlShader_use(context, GL_VERTEX_SHADER, nullptr, nullptr), 0u);
    // A fragment stage reading a varying that the vertex stage doesn't write fails to link.
    GLuint v = KezGlShader_use(context, GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = vec4(0.); }", nullptr);
    GLuint f = KezGlShader_use(context, GL_FRAGMENT_SHADER,
                               "#version 120\nvarying vec4 neverWritten; void main() { gl_FragColor = neverWritten; }",
                               nullptr);
    // Inside the block an ASSERT returns from the lambda only. The checks after
    // KezGlContext_perform still run.
    ASSERT_NE(v, 0u);
    ASSERT_NE(f, 0u);
    // Kept apart from the outer issues, so the check for a reported link failure can't be
    // satisfied by the include error recorded above.
    KezShaderIssues linkIssues;
    // A transform-feedback program (no fragment stage) whose vertex stage lacks the outputs.
    KezGlProgram program = KezGlProgram_use(context, "Broken", v, 0, 0, 5, 1, &linkIssues);
    EXPECT_EQ(program.programName, 0u);
    EXPECT_FALSE(linkIssues.isEmpty());
    // A failed program can still be asked for a uniform and answers -1, a location that the
    // glUniform calls ignore.
    EXPECT_EQ(KezGlProgram_getUniformLocation(program, "anything"), -1);
    // A program needs a vertex stage: a valid fragment shader alone gives no program.
    EXPECT_EQ(KezGlProgram_use(context, "NoVertex", 0, 0, f, 0, 1, nullptr).programName, 0u);
  });
  ASSERT_FALSE(issues.isEmpty());
  EXPECT_EQ(issues.getIssues()[0].lineNumber, 2);
  EXPECT_EQ(issues.getIssues()[0].message, "Unknown include file \"noSuchFile.glsl\".");
  EXPECT_TRUE(log.contains("Error: Couldn't link 'Broken'"));
}

TEST_F(KezGlShader, ProgramsAreCachedAndKnowTheirUniforms) {
  KezGlContext_perform([](KezGlContextObj context) {
    GLuint v = KezGlShader_use(context, GL_VERTEX_SHADER,
                               "#version 120\nuniform mat4 modelviewMatrix; attribute vec3 position; void main() { "
                               "gl_Position = modelviewMatrix * vec4(position, 1.); }",
                               nullptr);
    GLuint f = KezGlShader_use(context, GL_FRAGMENT_SHADER,
                               "#version 120\nuniform vec4 colors[3]; uniform float alpha; void main() { "
                               "gl_FragColor = (colors[0] + colors[2]) * alpha; }",
                               nullptr);
    KezGlProgram program = KezGlProgram_use(context, "Uniforms", v, 0, f, 0, 1, nullptr);
    ASSERT_NE(program.programName, 0u);
    EXPECT_EQ(KezGlProgram_use(context, "Uniforms", v, 0, f, 0, 1, nullptr).programName, program.programName);
    // An array uniform can be looked up by its bare name or by its first element. Both must agree
    // with the driver's answer and be real locations, so two lookups that both returned -1
    // wouldn't pass.
    for (const char *name : {"modelviewMatrix", "alpha", "colors", "colors[0]"}) {
      EXPECT_EQ(KezGlProgram_getUniformLocation(program, name), glGetUniformLocation(program.programName, name)) << name;
      EXPECT_GE(KezGlProgram_getUniformLocation(program, name), 0) << name;
    }
    EXPECT_EQ(KezGlProgram_getUniformLocation(program, "colors[2]"), glGetUniformLocation(program.programName, "colors[2]"));
    EXPECT_EQ(KezGlProgram_getUniformLocation(program, "noSuchUniform"), -1);
    // The position attribute is at location 0 although the shader text doesn't ask for it. The
    // capture test below relies on this when it sets up attribute 0 without a lookup.
    EXPECT_EQ(glGetAttribLocation(program.programName, "position"), 0);
  });
}

TEST_F(KezGlShader, GeometryStagesInTheOlderSyntaxGetLayoutsFromTheMethod) {
  const char *vertex = "#version 120\nattribute vec3 position; varying vec3 geometryPosition; void main() { "
                       "geometryPosition = position; gl_Position = vec4(position, 1.); }";
  // Written for the older extension, with gl_VerticesIn and gl_PositionIn, and naming neither an
  // input primitive nor a vertex limit. Those have to come from the arguments given when the
  // program is made.
  const char *geometry =
      "#version 120\n#extension GL_EXT_geometry_shader4 : enable\n"
      "varying in vec3 geometryPosition[]; varying out vec3 fragmentPosition;\n"
      "void main() { for (int i = 0; i < gl_VerticesIn; ++i) { fragmentPosition = geometryPosition[i]; "
      "gl_Position = gl_PositionIn[i]; EmitVertex(); } EndPrimitive(); }";
  const char *fragment = "#version 120\nvarying vec3 fragmentPosition; void main() { gl_FragColor = vec4(fragmentPosition, 1.); }";
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint v = KezGlShader_use(context, GL_VERTEX_SHADER, vertex, nullptr);
    KezShaderIssues issues;
    GLuint g = KezGlShader_use(context, GL_GEOMETRY_SHADER, geometry, &issues);
    GLuint f = KezGlShader_use(context, GL_FRAGMENT_SHADER, fragment, nullptr);
    ASSERT_NE(g, 0u) << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    // The same three shaders are linked twice with different last arguments. Here 5 and 2 must
    // give point input and six output vertices; 0 and 1 in the next call must give triangle input.
    KezGlProgram points = KezGlProgram_use(context, "Points", v, g, f, 5, 2, nullptr);
    KezGlProgram triangles = KezGlProgram_use(context, "Triangles", v, g, f, 0, 1, nullptr);
    ASSERT_NE(points.programName, 0u);
    ASSERT_NE(triangles.programName, 0u);
    // The input primitive is fixed once a program is linked, so the cache must tell these two
    // apart even though their name strings aside, the stages are identical.
    EXPECT_NE(points.programName, triangles.programName);
    GLint input = 0, vertices = 0;
    glGetProgramiv(points.programName, GL_GEOMETRY_INPUT_TYPE, &input);
    glGetProgramiv(points.programName, GL_GEOMETRY_VERTICES_OUT, &vertices);
    EXPECT_EQ(input, GL_POINTS);
    EXPECT_EQ(vertices, 6);
    glGetProgramiv(triangles.programName, GL_GEOMETRY_INPUT_TYPE, &input);
    EXPECT_EQ(input, GL_TRIANGLES);
  });
}

TEST_F(KezGlShader, TheBuiltInPointGeometryCompilesAndLinks) {
  // cameraMatrixInverse and KezGlsl_projectPosition aren't declared in this text, so it compiles
  // only with the projection include resolved.
  const char *vertex =
      "#version 120\n\n#include \"KezGlslProjection.glsl\" uniform mat4 modelviewMatrix; attribute vec3 position; "
      "attribute vec3 normal; attribute vec2 textureCoordinate; attribute vec4 vertexColor; uniform bool hasVertexColors; "
      "varying vec3 geometryPosition; varying vec3 geometryNormal; varying vec2 geometryTextureCoordinate; varying vec4 "
      "geometryVertexColor; void main() { geometryPosition = (cameraMatrixInverse * modelviewMatrix * vec4(position, "
      "1.)).xyz; geometryNormal = (cameraMatrixInverse * modelviewMatrix * vec4(normal, 0.)).xyz; "
      "geometryTextureCoordinate = textureCoordinate; geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.); "
      "gl_Position = KezGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }";
  // The whole stage apart from its version comes from the include.
  const char *geometry = "#version 120\n\n#include \"trianglePoint.glsl\"";
  const char *fragment =
      "#version 120\nuniform vec4 color; varying vec3 fragmentPosition; varying vec3 fragmentNormal; varying vec2 "
      "fragmentTextureCoordinate; varying vec4 fragmentVertexColor; void main() { fragmentPosition; fragmentNormal; "
      "fragmentTextureCoordinate; gl_FragColor = color * fragmentVertexColor; }";
  if (!KezShaderFile_getInclude("trianglePoint.glsl") || !KezShaderFile_getInclude("KezGlslProjection.glsl"))
    GTEST_SKIP() << "the point geometry include is not built in";
  KezGlContext_perform([&](KezGlContextObj context) {
    KezShaderIssues issues;
    GLuint v = KezGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
    GLuint g = KezGlShader_use(context, GL_GEOMETRY_SHADER, geometry, &issues);
    GLuint f = KezGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
    // One issues object serves all three stages, so the message shown is the first one recorded,
    // whichever stage it came from.
    ASSERT_TRUE(v && g && f) << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    EXPECT_NE(KezGlProgram_use(context, "Color Shader (Unlit)", v, g, f, 5, 2, &issues).programName, 0u);
  });
}

TEST_F(KezGlShader, VertexOnlyProgramsCaptureFourSeparateOutputs) {
  // The add-noise shape: the deform include first, then the deform function after the include line.
  const char *vertex =
      "#version 120\n\n#include \"deform.glsl\" \nuniform vec3 amount; vec3 deform(vec3 position, vec3 normal, vec2 "
      "textureCoordinate) { return position + amount; }";
  const int n = 3;
  const float positions[n * 3] = {0, 0, 0, 1, 2, 3, -1, 0.5f, 4};
  const float textureCoordinates[n * 2] = {0, 0, 0.5f, 0.25f, 1, 1};
  std::vector<float> captured;
  KezGlContext_perform([&](KezGlContextObj context) {
    KezShaderIssues issues;
    GLuint v = KezGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
    ASSERT_NE(v, 0u) << (issues.isEmpty() ? "" : issues.getIssues()[0].message);
    KezGlProgram program = KezGlProgram_use(context, "Add Noise to Object", v, 0, 0, 5, 1, &issues);
    ASSERT_NE(program.programName, 0u);
    GLint mode = 0;
    glGetProgramiv(program.programName, GL_TRANSFORM_FEEDBACK_BUFFER_MODE, &mode);
    // Separate mode writes each output to its own binding point, which is what the four ranges
    // bound below depend on.
    EXPECT_EQ(mode, GL_SEPARATE_ATTRIBS);

    // Holds both arrays back to back: 36 bytes of positions, then 24 bytes of texture coordinates,
    // 60 in all.
    GLuint input = KezGlPool_use(context, 0, sizeof positions + sizeof textureCoordinates);
    // Each vertex yields 48 bytes: 12 for the position, 12 for the normal, 8 for the texture
    // coordinate and 16 for the colour. Three vertices make 144.
    GLuint output = KezGlPool_use(context, 0, 48 * n);
    // Both buffers are retained for the length of the draw and given back with KezGlPool_release,
    // which is passed the same sizes as were asked for here.
    KezGlPool_retain(input);
    KezGlPool_retain(output);
    glNamedBufferSubData(input, 0, sizeof positions, positions);
    glNamedBufferSubData(input, sizeof positions, sizeof textureCoordinates, textureCoordinates);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, input);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(0);
    GLint uv = glGetAttribLocation(program.programName, "textureCoordinate");
    ASSERT_GE(uv, 0);
    // With a buffer bound to GL_ARRAY_BUFFER the last argument is a byte offset, here 36, just
    // past the positions.
    glVertexAttribPointer((GLuint)uv, 2, GL_FLOAT, GL_FALSE, 8, (void *)sizeof positions);
    glEnableVertexAttribArray((GLuint)uv);
    // glUniform calls act on the program in use, so this must come before the matrices and the
    // amount are set.
    glUseProgram(program.programName);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, identity);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrixInverse"), 1, GL_FALSE, identity);
    glUniform3f(KezGlProgram_getUniformLocation(program, "amount"), 1.f, 2.f, 3.f);
    // Nothing is rasterised, but a draw needs a complete framebuffer (there is no default one).
    GLuint placeholder = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 1, 1, GL_BGRA, nullptr);
    KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, placeholder);
    // Drops the primitives after the vertex stage, which lets a program without a fragment stage
    // draw while its outputs are still captured.
    glEnable(GL_RASTERIZER_DISCARD);
    // With n = 3 the four ranges start at bytes 0, 36, 72 and 96 and are 36, 36, 24 and 48 long.
    // They fill the 144 bytes without gaps or overlap, in the order position, normal, texture
    // coordinate, colour.
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output, 0, 12 * n);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, output, 12 * n, 12 * n);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 2, output, 24 * n, 8 * n);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 3, output, 32 * n, 16 * n);
    // The capture mode has to suit the draw's primitive. Points record one vertex each, so three
    // go in and three come out.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, n);
    glEndTransformFeedback();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDisable(GL_RASTERIZER_DISCARD);
    // The binding points belong to the context and would otherwise still refer to the buffer after
    // it goes back to the pool.
    for (GLuint i = 0; i < 4; ++i) glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, 0);
    glUseProgram(0);
    glDisableVertexAttribArray((GLuint)uv);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    captured.resize(12 * n);
    // GL orders this read after the draw, so the captured data is complete when it arrives. The 36
    // floats of the vector match the 144 bytes.
    glGetNamedBufferSubData(output, 0, 48 * n, captured.data());
    KezGlPool_release(0, sizeof positions + sizeof textureCoordinates, input);
    KezGlPool_release(0, 48 * n, output);
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 1, 1, placeholder);
  });
  // If an ASSERT ended the block early the vector is still empty, and the loop below would read
  // past its end.
  ASSERT_EQ(captured.size(), 12u * n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // Counted in floats, the normals start at 9, the texture coordinates at 18 and the colours at
    // 24. For i = 1 the position is at 3 to 5: (1, 2, 3) moved by the amount (1, 2, 3) gives (2,
    // 4, 6).
    const float *p = &captured[3 * i], *normal = &captured[3 * n + 3 * i], *t = &captured[6 * n + 2 * i],
                *color = &captured[8 * n + 4 * i];
    EXPECT_FLOAT_EQ(p[0], positions[3 * i] + 1);
    EXPECT_FLOAT_EQ(p[1], positions[3 * i + 1] + 2);
    EXPECT_FLOAT_EQ(p[2], positions[3 * i + 2] + 3);
    // A translation leaves the derived normal at (0, 0, 1), as on the CPU path.
    EXPECT_NEAR(normal[0], 0, 1e-4);
    EXPECT_NEAR(normal[1], 0, 1e-4);
    EXPECT_NEAR(normal[2], 1, 1e-4);
    EXPECT_FLOAT_EQ(t[0], textureCoordinates[2 * i]);
    EXPECT_FLOAT_EQ(t[1], textureCoordinates[2 * i + 1]);
    // No colour array: white.
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(color[k], 1.f);
  }
}

TEST_F(KezGlShader, ShaderFilesExpandTheirIncludes) {
  // The arguments are the name, then the vertex, geometry and fragment sources. The sources are
  // expanded when asked for through the accessors, with no GL block needed.
  KezShaderFile file("Test Shader", "#version 120\n#include \"testColor.glsl\"\nvoid main() {}", "", kFragmentWithInclude);
  EXPECT_EQ(file.name(), "Test Shader");
  std::string vertex = file.expandedVertexSource();
  EXPECT_EQ(vertex.rfind("#version 120\n", 0), 0u);
  EXPECT_NE(vertex.find("vec4 testColor()"), std::string::npos);
  EXPECT_EQ(vertex.find("#include"), std::string::npos);
  EXPECT_EQ(file.expandedGeometrySource(), "");
  // The fragment source reaches testColor through two levels of include, and the code sharing the
  // directive's line must survive here too.
  EXPECT_NE(file.expandedFragmentSource().find("uniform float alpha; void main()"), std::string::npos);
}

}  // namespace

// A minimal hand-written OpenGL program that draws the composition's frame and reports how
// many frames per second it presents.
//
// Each frame:
//   1. deforms a grid of 24 x 230 points with 4D simplex noise by transform feedback (the
//      position plus two neighbour samples for the normal, as the deformation programs do);
//   2. renders the points as small squares (a geometry stage) into a multisampled colour and
//      depth target of the window's size, then resolves colour and depth into textures;
//   3. blends the new image over the previous output with the feedback opacity (normal blend,
//      new image in front) into the next output;
//   4. draws that output into the window and swaps (swap interval 0).
//
// Usage: KezReferenceFrame [seconds] [width] [height] [samples] [rows] [columns]
// (the grid is 24 x 230 points unless rows and columns are given)
// Prints "<fps> fps" (frames presented over the measured seconds, after one warm-up second) and
// "<ms> ms CPU per frame" (the process's user and system time over the same seconds, all threads
// including the rasteriser's, divided by the frames).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 230;
// Full side of a point's square in scene units; the geometry stage is given half of it.
constexpr float kPointSize = 0.005f;
constexpr float kNoiseScale = 0.32f;
// Noise time units per second of running time, so the motion doesn't depend on the frame rate.
constexpr float kNoiseSpeed = 0.22f;
// Used for all three axes; the minus sign moves points against the noise vector.
constexpr float kNoiseAmount = -0.2f;
constexpr float kFeedbackOpacity = 0.2f;

// Returns the whole file, or an empty string if it can't be opened, which main tests for.
std::string readFile(const char *path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns a compiled shader or ends the process with the compiler's log, so callers need no check
// of their own. GL copies the source text during glShaderSource, so the string may be a temporary.
GLuint compile(GLenum stage, const std::string &text) {
  GLuint shader = glCreateShader(stage);
  const char *source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    fprintf(stderr, "Error: shader: %s\n", log);
    exit(1);
  }
  return shader;
}

GLuint link(std::vector<GLuint> shaders, const char *const *feedbackVaryings = nullptr, int feedbackCount = 0) {
  GLuint program = glCreateProgram();
  for (GLuint s : shaders) glAttachShader(program, s);
  // The captured outputs take effect only at link time, so they have to be named before
  // glLinkProgram. Interleaved mode writes them one after another per vertex into a single buffer.
  if (feedbackCount) glTransformFeedbackVaryings(program, feedbackCount, feedbackVaryings, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    fprintf(stderr, "Error: link: %s\n", log);
    exit(1);
  }
  // The shaders are still attached, so this only marks them; GL deletes them together with the
  // program.
  for (GLuint s : shaders) glDeleteShader(s);
  return program;
}

// Has no version line, because main puts that and the noise source, which defines snoise4D3D, in
// front. The noise is applied after the model matrix, and the result is taken back through the
// inverse because the point program applies the model matrix again. The normal is the cross
// product of the differences to two samples 0.01 away in x and y; on a flat sheet (0.01, 0, 0) x
// (0, 0.01, 0) points to +z. Its w of 0 keeps the translation out of it.
const char *kDeformVertex = R"(
uniform mat4 modelviewMatrix;
uniform mat4 modelviewMatrixInverse;
uniform vec3 amount;
uniform float scale;
uniform float time;
in vec3 position;
in vec3 normal;
in vec2 textureCoordinate;
in vec4 vertexColor;
out vec3 feedbackPosition;
out vec3 feedbackNormal;
out vec2 feedbackTextureCoordinate;
out vec4 feedbackVertexColor;
vec3 deform(vec3 p) { return p + amount * snoise4D3D(vec4(p * scale, time)); }
void main()
{
	vec3 worldPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	vec3 deformed = deform(worldPosition);
	vec3 a = deform(worldPosition + vec3(0.01, 0., 0.)) - deformed;
	vec3 b = deform(worldPosition + vec3(0., 0.01, 0.)) - deformed;
	feedbackPosition = (modelviewMatrixInverse * vec4(deformed, 1.)).xyz;
	feedbackNormal = normalize((modelviewMatrixInverse * vec4(cross(a, b), 0.)).xyz);
	feedbackTextureCoordinate = textureCoordinate;
	feedbackVertexColor = vertexColor;
	gl_Position = vec4(feedbackPosition, 1.);
}
)";

const char *kPointVertex = R"(#version 150 compatibility
uniform mat4 modelviewMatrix;
uniform mat4 cameraMatrixInverse;
uniform mat4 projectionMatrix;
in vec3 position;
void main() { gl_Position = projectionMatrix * cameraMatrixInverse * modelviewMatrix * vec4(position, 1.); }
)";

const char *kPointGeometry = R"(#version 150 compatibility
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
uniform mat4 projectionMatrix;
uniform float primitiveHalfSize;
uniform float aspectRatio;
void corner(vec4 c, vec2 h, vec2 k) { gl_Position = c + vec4(k * h, 0., 0.); EmitVertex(); }
void main()
{
	vec4 c = gl_in[0].gl_Position;
	float s = projectionMatrix[0][0];
	vec2 h = vec2(primitiveHalfSize * s, primitiveHalfSize * s * aspectRatio);
	corner(c, h, vec2(-1., -1.)); corner(c, h, vec2(1., -1.)); corner(c, h, vec2(-1., 1.)); corner(c, h, vec2(1., 1.));
	EndPrimitive();
}
)";

// Writes colour already multiplied by alpha, as the blend function set in main expects.
const char *kPointFragment = R"(#version 150 compatibility
uniform vec4 color;
void main() { gl_FragColor = vec4(color.rgb * color.a, color.a); }
)";

// Maps the corners from -1..1 to texture coordinates 0..1, so the quad covers the whole target.
const char *kQuadVertex = R"(#version 150 compatibility
in vec2 corner;
out vec2 uv;
void main() { uv = corner * 0.5 + 0.5; gl_Position = vec4(corner, 0., 1.); }
)";

// Scales all four channels, because fading a premultiplied colour has to lower its alpha by the
// same factor.
const char *kQuadFragment = R"(#version 150 compatibility
uniform sampler2D image;
uniform float opacity;
in vec2 uv;
void main() { gl_FragColor = texture(image, uv) * opacity; }
)";

void identity(float m[16]) {
  // The diagonal of a 4 x 4 matrix lies at indices 0, 5, 10 and 15.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.f : 0.f;
}

// Allocates storage without contents, so a texture must be written or cleared before it is read.
// The new texture stays bound.
GLuint makeTexture(GLenum format, GLenum baseFormat, GLenum type, int width, int height) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, baseFormat, type, nullptr);
  // There is only one mipmap level, and GL's default minifying filter would need the others,
  // leaving the texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

// A depth of 0 means no depth attachment. The new framebuffer stays bound, and an incomplete one
// ends the process.
GLuint makeFramebuffer(GLuint color, GLuint depth) {
  GLuint framebuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  if (depth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    fprintf(stderr, "Error: incomplete framebuffer\n");
    exit(1);
  }
  return framebuffer;
}

}  // namespace

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 20.;
  const int width = argc > 2 ? atoi(argv[2]) : 1024;
  const int height = argc > 3 ? atoi(argv[3]) : 768;
  const int samples = argc > 4 ? atoi(argv[4]) : 2;
  const int rows = argc > 5 ? atoi(argv[5]) : kDefaultRows;
  const int columns = argc > 6 ? atoi(argv[6]) : kDefaultColumns;
  // Fewer than two rows or columns would divide by zero when the grid is laid out. The negated
  // comparison also turns away a NaN duration, and text that atof can't read arrives as 0 and is
  // refused. Zero samples is allowed and gives single-sampled targets.
  if (!(seconds > 0) || width <= 0 || height <= 0 || samples < 0 || rows < 2 || columns < 2 || rows > 100000 ||
      columns > 100000) {
    fprintf(stderr, "Error: usage: %s [seconds] [width] [height] [samples] [rows] [columns]\n", argv[0]);
    return 2;
  }

  if (!glfwInit()) {
    fprintf(stderr, "Error: glfwInit failed\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  // The framebuffer size is read just once below, so the window is kept at a fixed size.
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  GLFWwindow *window = glfwCreateWindow(width, height, "Reference frame", nullptr, nullptr);
  if (!window) {
    fprintf(stderr, "Error: no window\n");
    return 1;
  }
  // Every GL call below needs this context to be current.
  glfwMakeContextCurrent(window);
  // Swaps don't wait for the display's refresh, which would otherwise cap the measured rate.
  glfwSwapInterval(0);
  int windowWidth, windowHeight;
  // The size in pixels can differ from the requested window size; only the final draw into the
  // window uses it, while the offscreen targets keep width and height.
  glfwGetFramebufferSize(window, &windowWidth, &windowHeight);

  // Programs.
  std::string noise = readFile(KEZ_REFERENCE_NOISE_GLSL);
  if (noise.empty()) {
    fprintf(stderr, "Error: can't read %s\n", KEZ_REFERENCE_NOISE_GLSL);
    return 1;
  }
  // The order here sets the layout of the captured buffer: 3 + 3 + 2 + 4 floats, the same 12 per
  // vertex as the source grid, so one stride serves both.
  const char *varyings[] = {"feedbackPosition", "feedbackNormal", "feedbackTextureCoordinate", "feedbackVertexColor"};
  // A vertex stage alone is enough, as rasterisation is switched off while this program draws.
  GLuint deformProgram =
      link({compile(GL_VERTEX_SHADER, std::string("#version 150 compatibility\n") + noise + kDeformVertex)}, varyings, 4);
  GLuint pointProgram = link({compile(GL_VERTEX_SHADER, kPointVertex), compile(GL_GEOMETRY_SHADER, kPointGeometry),
                              compile(GL_FRAGMENT_SHADER, kPointFragment)});
  GLuint quadProgram = link({compile(GL_VERTEX_SHADER, kQuadVertex), compile(GL_FRAGMENT_SHADER, kQuadFragment)});

  // The grid: 1 unit wide and high, centred on the origin, facing +z; 12 floats per vertex.
  std::vector<float> grid;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      float u = (float)c / (columns - 1), v = (float)r / (rows - 1);
      // Position, normal, texture coordinate and white; the first vertex is at (-0.5, -0.5, 0)
      // with texture coordinate (0, 0).
      float vertex[12] = {u - 0.5f, v - 0.5f, 0, 0, 0, 1, u, v, 1, 1, 1, 1};
      grid.insert(grid.end(), vertex, vertex + 12);
    }
  const GLsizei vertexCount = rows * columns;
  const GLsizei stride = 12 * sizeof(float);
  GLuint buffers[3];
  glGenBuffers(3, buffers);
  GLuint gridBuffer = buffers[0], deformedBuffer = buffers[1], quadBuffer = buffers[2];
  glBindBuffer(GL_ARRAY_BUFFER, gridBuffer);
  glBufferData(GL_ARRAY_BUFFER, grid.size() * sizeof(float), grid.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, deformedBuffer);
  // Sized for exactly one captured vertex per grid vertex and left unfilled, since each frame's
  // deformation writes it before the points are drawn.
  glBufferData(GL_ARRAY_BUFFER, grid.size() * sizeof(float), nullptr, GL_DYNAMIC_COPY);
  // Strip order that makes both triangles counter-clockwise, so that culling doesn't drop them.
  const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);

  GLuint arrays[3];
  glGenVertexArrays(3, arrays);
  GLuint deformArray = arrays[0], pointArray = arrays[1], quadArray = arrays[2];
  glBindVertexArray(deformArray);
  // glVertexAttribPointer records the buffer bound at that moment in the vertex array, so each
  // buffer is bound before its pointers are set.
  glBindBuffer(GL_ARRAY_BUFFER, gridBuffer);
  const char *attributes[] = {"position", "normal", "textureCoordinate", "vertexColor"};
  // Each offset is the sum of the sizes before it, counted in floats.
  const int sizes[] = {3, 3, 2, 4}, offsets[] = {0, 3, 6, 8};
  for (int i = 0; i < 4; ++i) {
    GLint location = glGetAttribLocation(deformProgram, attributes[i]);
    // The linker may drop an attribute that doesn't affect the outputs, and its location is then
    // -1, which can't be enabled.
    if (location < 0) continue;
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, sizes[i], GL_FLOAT, GL_FALSE, stride, (void *)(offsets[i] * sizeof(float)));
  }
  glBindVertexArray(pointArray);
  glBindBuffer(GL_ARRAY_BUFFER, deformedBuffer);
  GLint pointPosition = glGetAttribLocation(pointProgram, "position");
  glEnableVertexAttribArray(pointPosition);
  // Position is the first captured output, so the offset is 0; the stride of 48 bytes steps over
  // the rest.
  glVertexAttribPointer(pointPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  glBindVertexArray(quadArray);
  glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
  GLint quadCorner = glGetAttribLocation(quadProgram, "corner");
  glEnableVertexAttribArray(quadCorner);
  glVertexAttribPointer(quadCorner, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindVertexArray(0);

  // Render targets: multisampled colour and depth, resolved colour and depth, two feedback images.
  GLuint renderbuffers[2];
  glGenRenderbuffers(2, renderbuffers);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
  // Colour and depth need the same sample count for the framebuffer to be complete.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  GLuint multisampleFramebuffer;
  glGenFramebuffers(1, &multisampleFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, multisampleFramebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    fprintf(stderr, "Error: incomplete multisampled framebuffer\n");
    return 1;
  }
  GLuint image = makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
  // Same depth format as the multisampled renderbuffer, which the depth blit requires.
  GLuint depthImage = makeTexture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, width, height);
  GLuint resolveFramebuffer = makeFramebuffer(image, depthImage);
  // Two images, because a texture can't be read reliably while it is being drawn into; each frame
  // reads one and writes the other.
  GLuint feedback[2] = {makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height),
                        makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height)};
  GLuint feedbackFramebuffer[2] = {makeFramebuffer(feedback[0], 0), makeFramebuffer(feedback[1], 0)};
  // The first frame reads feedback[0] as its previous output, so it must not hold undefined
  // contents.
  for (GLuint f : feedbackFramebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, f);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Matrices: the grid scaled (2, 1.3, 2), then translated 0.2 along z and scaled (1, 1, 2); a
  // perspective camera at z = 1 with a 90-degree field of view.
  float model[16], modelInverse[16], camera[16], projection[16];
  identity(model);
  // Column-major, so index 14 is the z translation: z becomes 4z + 0.2.
  model[0] = 2.f, model[5] = 1.3f, model[10] = 4.f, model[14] = 0.2f;
  identity(modelInverse);
  // Undoes the model matrix and must change with it: z = 0 goes to 0.2, and 0.2 / 4 - 0.05 is 0
  // again.
  modelInverse[0] = 1 / 2.f, modelInverse[5] = 1 / 1.3f, modelInverse[10] = 1 / 4.f, modelInverse[14] = -0.2f / 4.f;
  identity(camera);
  // This is already the inverse of the camera's placement: the grid plane at z = 0.2 ends up at
  // -0.8, a distance of 0.8 in front of the camera.
  camera[14] = -1.f;
  const float n = 0.1f, f = 10.f, a = (float)width / height, t = tanf(45.f * (float)M_PI / 180.f);
  for (float &m : projection) m = 0;
  // The field of view is the horizontal one; the aspect ratio in the y entry narrows the vertical
  // one. Index 11 makes w equal to -z. The depth entries map z = -0.1 to -1 and z = -10 to 1 after
  // the division by w.
  projection[0] = 1 / t, projection[5] = a / t, projection[10] = (n + f) / (n - f), projection[11] = -1,
  projection[14] = n * 2 * f / (n - f);

  // glUniform calls act on the program in use, so each group follows its own glUseProgram. The
  // values stay with the program, and only the time and the opacity are set again in the loop.
  glUseProgram(deformProgram);
  glUniformMatrix4fv(glGetUniformLocation(deformProgram, "modelviewMatrix"), 1, GL_FALSE, model);
  glUniformMatrix4fv(glGetUniformLocation(deformProgram, "modelviewMatrixInverse"), 1, GL_FALSE, modelInverse);
  glUniform3f(glGetUniformLocation(deformProgram, "amount"), kNoiseAmount, kNoiseAmount, kNoiseAmount);
  glUniform1f(glGetUniformLocation(deformProgram, "scale"), kNoiseScale);
  const GLint timeLocation = glGetUniformLocation(deformProgram, "time");
  glUseProgram(pointProgram);
  glUniformMatrix4fv(glGetUniformLocation(pointProgram, "modelviewMatrix"), 1, GL_FALSE, model);
  glUniformMatrix4fv(glGetUniformLocation(pointProgram, "cameraMatrixInverse"), 1, GL_FALSE, camera);
  glUniformMatrix4fv(glGetUniformLocation(pointProgram, "projectionMatrix"), 1, GL_FALSE, projection);
  glUniform1f(glGetUniformLocation(pointProgram, "primitiveHalfSize"), kPointSize / 2);
  glUniform1f(glGetUniformLocation(pointProgram, "aspectRatio"), a);
  glUniform4f(glGetUniformLocation(pointProgram, "color"), 0.13333334f, 1.f, 0.97647059f, 1.f);
  glUseProgram(quadProgram);
  // Texture unit 0, the unit made active below and used for every texture bind.
  glUniform1i(glGetUniformLocation(quadProgram, "image"), 0);
  const GLint opacityLocation = glGetUniformLocation(quadProgram, "opacity");

  glEnable(GL_BLEND);
  // Blending for premultiplied colour: the result is source + destination * (1 - source alpha). It
  // stays enabled for every pass.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_CULL_FACE);
  glActiveTexture(GL_TEXTURE0);

  using Clock = std::chrono::steady_clock;
  // User plus system time of the whole process in seconds, so only differences between two
  // readings are meaningful.
  auto cpuSeconds = [] {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  double cpuFrom = 0;
  const auto start = Clock::now();
  const double warmUp = 1.;
  long frames = 0;
  // Negative until the warm-up is over.
  double measuredFrom = -1;
  int current = 0;
  for (;;) {
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    // The commas put all three assignments under the condition. The frame count and the CPU
    // reading restart at the same moment, so both figures cover the same stretch of time.
    if (measuredFrom < 0 && now >= warmUp) measuredFrom = now, frames = 0, cpuFrom = cpuSeconds();
    // Tested before a frame is drawn, so the stretch can run a little over; the rate divides by
    // the real elapsed time, and 1000 frames in 20.5 seconds print 48.8.
    if (measuredFrom >= 0 && now - measuredFrom >= seconds) {
      printf("%.1f fps\n", frames / (now - measuredFrom));
      // With no frame presented there is nothing to divide by.
      if (frames) printf("%.2f ms CPU per frame\n", 1000. * (cpuSeconds() - cpuFrom) / (double)frames);
      break;
    }
    glfwPollEvents();
    // Closing the window early leaves the loop without printing any figures.
    if (glfwWindowShouldClose(window)) break;

    // 1. Deform.
    glUseProgram(deformProgram);
    glUniform1f(timeLocation, (float)(now * kNoiseSpeed));
    glBindVertexArray(deformArray);
    // The draw is only there to fill the buffer, so no fragments are produced.
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, deformedBuffer);
    // The mode has to match the primitive type drawn.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, vertexCount);
    // Capture has to end before step 2 reads the same buffer as vertex input.
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);

    // 2. Multisampled render with depth, resolved.
    glBindFramebuffer(GL_FRAMEBUFFER, multisampleFramebuffer);
    // Step 4 of the previous frame left the viewport at the window's size.
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(pointProgram);
    glBindVertexArray(pointArray);
    glDrawArrays(GL_POINTS, 0, vertexCount);
    // The quads that follow are layered by draw order and must not be depth tested.
    glDisable(GL_DEPTH_TEST);
    // Separate read and draw bindings let the blit average the samples into the plain textures.
    // Both rectangles are the same size, as a multisample resolve requires, and depth may be
    // copied only with GL_NEAREST.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampleFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);

    // 3. Feedback: the previous output faded, the new image in front.
    const int next = 1 - current;
    glBindFramebuffer(GL_FRAMEBUFFER, feedbackFramebuffer[next]);
    // Clears to the transparent black set in step 2, so the faded quad blended over it comes out
    // unchanged.
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(quadProgram);
    glBindVertexArray(quadArray);
    glBindTexture(GL_TEXTURE_2D, feedback[current]);
    // The previous output keeps 1 - 0.2 = 0.8 of its value, so a point that has moved on leaves
    // 0.8, then 0.64, then 0.512.
    glUniform1f(opacityLocation, 1.f - kFeedbackOpacity);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, image);
    // At full opacity the new image covers the trail where its alpha is 1 and leaves it visible
    // where its alpha is 0.
    glUniform1f(opacityLocation, 1.f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // From here current names the image just written, which step 4 shows and the next frame fades.
    current = next;

    // 4. Present.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, windowWidth, windowHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, feedback[current]);
    // Relies on the quad program, its vertex array and the opacity of 1 still being set from step
    // 3.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glfwSwapBuffers(window);
    // Counted after the swap, so only presented frames enter the rate.
    ++frames;
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

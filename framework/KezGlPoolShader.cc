// The shader and program caches: include resolution, extension hoisting, version raising,
// compilation with problems reported by line, linking with geometry layouts and
// transform-feedback outputs, and uniform-location tables.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "KezGlPool.h"
#include "KezHeap.h"

// Generated from framework/shaders/*.glsl at build time.
struct KezEmbeddedShaderInclude {
  const char *name;
  const char *text;
  // findInclude copies exactly this many bytes, while KezShaderFile_getInclude hands out the text
  // pointer as a C string, so the embedded text also has to end in a zero byte.
  size_t length;
};
extern const KezEmbeddedShaderInclude KezEmbeddedShaderIncludes[];
extern const size_t KezEmbeddedShaderIncludeCount;

void KezShaderIssues::addIssue(int stage, int lineNumber, const std::string &message) {
  issues_.push_back({stage, lineNumber, message});
}

namespace {

// Guards the registered texts only. The embedded table is constant and is read without the lock.
std::mutex gIncludesMutex;
// Call with gIncludesMutex held. The map is allocated once and not deleted, so it stays usable
// while other static objects are being destroyed at exit.
std::map<std::string, std::string> &registeredIncludes() {
  static auto *includes = new std::map<std::string, std::string>;
  return *includes;
}

// Registered texts are searched first, so registering a built-in name overrides the embedded text.
// The text is copied out under the lock, and a later registration of the same name can't change it
// in the middle of an expansion.
bool findInclude(const std::string &name, std::string &text) {
  {
    std::lock_guard<std::mutex> lock(gIncludesMutex);
    auto it = registeredIncludes().find(name);
    if (it != registeredIncludes().end()) {
      text = it->second;
      return true;
    }
  }
  for (size_t i = 0; i < KezEmbeddedShaderIncludeCount; ++i)
    if (name == KezEmbeddedShaderIncludes[i].name) {
      text.assign(KezEmbeddedShaderIncludes[i].text, KezEmbeddedShaderIncludes[i].length);
      return true;
    }
  return false;
}

int stageOf(GLenum type) {
  switch (type) {
    case GL_GEOMETRY_SHADER: return KezShaderIssues::Geometry;
    case GL_FRAGMENT_SHADER: return KezShaderIssues::Fragment;
    default: return KezShaderIssues::Vertex;
  }
}

const char *stageName(GLenum type) {
  switch (type) {
    case GL_GEOMETRY_SHADER: return "geometry";
    case GL_FRAGMENT_SHADER: return "fragment";
    default: return "vertex";
  }
}

// A problem goes either to the issues object or to the log, not to both. Callers that want a log
// line as well write it themselves.
void report(KezShaderIssues *issues, int stage, int line, const std::string &message) {
  if (issues)
    issues->addIssue(stage, line, message);
  else
    KEZ_LOG("Error: %s", message.c_str());
}

// Blank lines are kept, because line numbers are counted from the result: "a\n\nb" gives three
// entries. A final newline adds no empty entry, so "a\n" gives one. The carriage return of a CRLF
// ending is dropped.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

/// The directive name of a preprocessor line ("version", "include", ...) and what follows it.
bool directive(const std::string &line, std::string &name, std::string &rest) {
  size_t i = 0;
  while (i < line.size() && isspace((unsigned char)line[i])) ++i;
  if (i >= line.size() || line[i] != '#') return false;
  // Blanks are allowed between the # and the name: "#  version 120" gives the name "version" and
  // the rest " 120". A lone # gives an empty name, which Expansion::process copies through like
  // other directives it doesn't handle.
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t start = i;
  while (i < line.size() && isalpha((unsigned char)line[i])) ++i;
  name = line.substr(start, i - start);
  rest = line.substr(i);
  return true;
}

// Accepts 1 to 10000 followed by an optional profile word: " 150 core" gives 150 and "core", "
// 120" gives 120 and an empty profile. On failure both outputs keep the values they had.
bool parseVersion(const std::string &rest, int &version, std::string &profile) {
  const char *p = rest.c_str();
  char *end = nullptr;
  long v = strtol(p, &end, 10);
  if (end == p || v <= 0 || v > 10000) return false;
  version = (int)v;
  profile.clear();
  while (*end && isspace((unsigned char)*end)) ++end;
  while (*end && isalpha((unsigned char)*end)) profile += *end++;
  return true;
}

/// The include's file name and the code after it on the line.
bool parseInclude(const std::string &rest, std::string &file, std::string &after) {
  size_t i = 0;
  while (i < rest.size() && isspace((unsigned char)rest[i])) ++i;
  if (i >= rest.size() || (rest[i] != '"' && rest[i] != '<')) return false;
  // The closing mark has to match the opening one. The rest ' "a.glsl" float x;' gives the file
  // a.glsl and the remaining code " float x;".
  char close = rest[i] == '"' ? '"' : '>';
  size_t end = rest.find(close, i + 1);
  if (end == std::string::npos) return false;
  file = rest.substr(i + 1, end - i - 1);
  after = rest.substr(end + 1);
  return !file.empty();
}

bool isBlank(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return isspace(c); });
}

/// Rewrites a geometry text of the older extension syntax for version 150.
std::string translateGeometry(std::string text) {
  static const std::regex varyingIn(R"(\bvarying\s+in\b)"), varyingOut(R"(\bvarying\s+out\b)"),
      varyingArray(R"(\bvarying\b(\s+[^;]*\[\s*[0-9]*\s*\]\s*;))"), varyingPlain(R"(\bvarying\b)"),
      verticesIn(R"(\bgl_VerticesIn\b)");
  // The order of these replacements matters. The explicit "varying in" and "varying out" go first,
  // since the plain rule would turn "varying in" into "out in". Next, an unqualified array such as
  // "varying vec3 n[];" is taken as an input and becomes "in vec3 n[];". Only then does a
  // remaining "varying vec3 n;" become an output.
  text = std::regex_replace(text, varyingIn, "in");
  text = std::regex_replace(text, varyingOut, "out");
  text = std::regex_replace(text, varyingArray, "in$1");
  text = std::regex_replace(text, varyingPlain, "out");
  text = std::regex_replace(text, verticesIn, "gl_in.length()");
  // gl_PositionIn[i] -> gl_in[i].gl_Position, with the index's brackets matched.
  static const std::string positionIn = "gl_PositionIn";
  for (size_t at = text.find(positionIn); at != std::string::npos; at = text.find(positionIn, at)) {
    size_t i = at + positionIn.size();
    while (i < text.size() && isspace((unsigned char)text[i])) ++i;
    // A mention without an index is left as it is. Stepping past it is needed, or the search would
    // find the same place forever.
    if (i >= text.size() || text[i] != '[') {
      at += positionIn.size();
      continue;
    }
    // Counting depth finds the bracket that closes the index even when the index has brackets
    // itself: gl_PositionIn[order[0]] becomes gl_in[order[0]].gl_Position. If the brackets don't
    // balance, the loop ends and the rest of the text stays untouched for the compiler to report.
    int depth = 0;
    size_t close = i;
    for (; close < text.size(); ++close) {
      if (text[close] == '[') ++depth;
      if (text[close] == ']' && --depth == 0) break;
    }
    if (close >= text.size()) break;
    std::string index = text.substr(i + 1, close - i - 1);
    std::string replacement = "gl_in[" + index + "].gl_Position";
    text.replace(at, close + 1 - at, replacement);
    at += replacement.size();
  }
  return text;
}

/// Whether "#line N" numbers the following line N (true) or N + 1 (older GLSL rule).
bool gLineDirectiveNamesNextLine = true;
// The probe needs a current GL context, so it runs from KezGlShader_use just before the first
// expansion there, not at start-up. Until then the default above applies.
std::once_flag gLineProbeOnce;

void probeLineDirective() {
  GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const char *text = "#version 120\n#line 10 0\nthis_is_not_glsl\n";
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(length > 0 ? (size_t)length : 1, '\0');
  if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
  glDeleteShader(shader);
  int source = 0, line = 0;
  if (sscanf(log.c_str(), "%d:%d", &source, &line) == 2) gLineDirectiveNamesNextLine = line != 11;
}

// State of a single expansion. process() calls itself for includes on the same object, so version,
// extensions, include names and output accumulate across all texts, and result() is to be called
// once per object. With lineDirectives set the output is ready to compile; without it only the
// include lines are resolved, and extension lines stay where they are.
struct Expansion {
  int stage = 0;
  bool geometry = false;
  bool lineDirectives = true;  // false: include resolution only
  KezShaderIssues *issues = nullptr;
  // Cleared by a malformed, unknown or too deeply nested include. Expansion still carries on, so
  // one run can report several problems.
  bool ok = true;
  int version = 0;  // highest version seen (0: none)
  std::string profile;
  std::vector<std::string> extensions;
  std::vector<std::string> includeNames;  // source string n is includeNames[n - 1]
  std::set<std::string> included;
  std::string out;
  int depth = 0;

  void emitLine(int line, int sourceString) {
    if (!lineDirectives) return;
    out += "#line " + std::to_string(gLineDirectiveNamesNextLine ? line : line - 1) + " " +
           std::to_string(sourceString) + "\n";
  }

  // Handles one text, string 0 being the source itself and higher numbers its includes. Lines that
  // are removed or moved leave an empty line behind, so the lines after them keep their numbers.
  // Preprocessor conditions aren't evaluated here: an include or extension line is handled the
  // same inside an #if block.
  void process(const std::string &text, int sourceString) {
    std::vector<std::string> lines = splitLines(geometry && lineDirectives ? translateGeometry(text) : text);
    // Kept per text rather than per expansion, so the first version line of each include counts as
    // well. A second version line in the same text is copied through as an ordinary line.
    bool versionSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string &line = lines[i];
      int lineNumber = (int)i + 1;
      std::string name, rest;
      if (!directive(line, name, rest)) {
        out += line + "\n";
        continue;
      }
      if (name == "version" && !versionSeen) {
        versionSeen = true;
        int v = 0;
        std::string p;
        if (parseVersion(rest, v, p)) {
          if (v > version) version = v;
          // Includes can raise the version, but the profile is taken from the outermost text
          // alone.
          if (sourceString == 0) profile = p;
        }
        if (lineDirectives) {
          out += "\n";
          continue;
        }
        // When only includes are resolved, the source keeps its own version line. That of an
        // include is blanked, because GLSL allows #version only ahead of the other code.
        if (sourceString == 0) out += line + "\n";
        else out += "\n";
        continue;
      }
      if (name == "extension" && lineDirectives) {
        std::string extension = "#extension" + rest;
        while (!extension.empty() && isspace((unsigned char)extension.back())) extension.pop_back();
        // Geometry texts are translated to the built-in syntax of version 150, so the request for
        // the older extension is left out of the header.
        bool dropped = geometry && extension.find("GL_EXT_geometry_shader4") != std::string::npos;
        // The same line coming from several includes is listed once, in order of first appearance.
        // The comparison is by text, so differently spaced lines count as different.
        if (!dropped && std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
          extensions.push_back(extension);
        out += "\n";
        continue;
      }
      if (name == "include") {
        std::string file, after;
        if (!parseInclude(rest, file, after)) {
          // An issue's line number refers to the text as given, so a problem found inside an
          // include is reported without one.
          report(issues, stage, sourceString == 0 ? lineNumber : KezShaderIssues::NoLine,
                 "Malformed include line: " + line);
          ok = false;
          out += "\n";
          continue;
        }
        // A repeated include contributes nothing more than the code that follows it on its line.
        if (!included.count(file)) {
          std::string includeText;
          if (!findInclude(file, includeText)) {
            report(issues, stage, sourceString == 0 ? lineNumber : KezShaderIssues::NoLine,
                   "Unknown include file \"" + file + "\".");
            ok = false;
          } else if (depth >= 16) {
            report(issues, stage, KezShaderIssues::NoLine, "Includes nested too deeply at \"" + file + "\".");
            ok = false;
          } else {
            // Recorded before the nested call, so that an include which names itself, directly or
            // through others, isn't expanded again and the recursion ends.
            included.insert(file);
            includeNames.push_back(file);
            int includeString = (int)includeNames.size();
            // The include's lines are numbered from 1 under their own string number. That number
            // is the position just taken in includeNames, which lets reportLog turn it back into a
            // file name.
            emitLine(1, includeString);
            ++depth;
            process(includeText, includeString);
            --depth;
            if (!out.empty() && out.back() != '\n') out += "\n";
            emitLine(lineNumber, sourceString);
          }
        }
        out += (isBlank(after) ? std::string() : after) + "\n";
        continue;
      }
      out += line + "\n";
    }
  }

  std::string result(const std::string &source) {
    // The header can't be written until all includes have been walked, since any of them may raise
    // the version or add an extension.
    process(source, 0);
    if (!lineDirectives) return out;
    // GLSL takes a text without a version line as 110. A geometry text of version 120 ends up as
    // "150 compatibility", "330 core" keeps its profile, and 140 gets none.
    int finalVersion = version ? version : 110;
    if (geometry && finalVersion < 150) finalVersion = 150;
    std::string finalProfile = profile;
    if (finalVersion >= 150 && finalProfile.empty()) finalProfile = "compatibility";
    std::string header = "#version " + std::to_string(finalVersion);
    if (!finalProfile.empty()) header += " " + finalProfile;
    header += "\n";
    for (const std::string &extension : extensions) header += extension + "\n";
    std::string line;
    {
      // Number the text's first line 1 again after the header.
      std::string saved;
      // emitLine appends to out, so the finished body is set aside while the directive for the
      // text's first line is produced, then put back.
      saved.swap(out);
      emitLine(1, 0);
      line.swap(out);
      out.swap(saved);
    }
    // Offset just behind the version and extension lines and ahead of the first #line directive.
    // Layout declarations inserted there come after the extensions and don't shift the line
    // numbers of the text.
    headerLength = header.size();
    return header + line + out;
  }
  size_t headerLength = 0;
};

/// Turns the compiler's "S:L(C): error: message" lines into issues about the text as given.
void reportLog(const std::string &log, int stage, const std::vector<std::string> &includeNames,
               KezShaderIssues *issues) {
  if (!issues) return;
  // Matches messages of the form "0:12(5): error: text": source string, line, column, kind.
  // Drivers that write their logs differently fall through to the whole-log issue below.
  static const std::regex pattern(R"(^\s*([0-9]+):([0-9]+)\(([0-9]+)\):\s*(error|warning):\s*(.*)$)");
  bool any = false;
  for (const std::string &line : splitLines(log)) {
    std::smatch match;
    // Warnings are skipped, as this runs only for a stage that failed to compile.
    if (!std::regex_match(line, match, pattern) || match[4] != "error") continue;
    int source = std::stoi(match[1]), lineNumber = std::stoi(match[2]);
    if (source == 0) {
      issues->addIssue(stage, lineNumber, match[5]);
    } else {
      std::string where = source <= (int)includeNames.size() ? includeNames[source - 1] : "?";
      issues->addIssue(stage, KezShaderIssues::NoLine,
                       "In \"" + where + "\" line " + std::to_string(lineNumber) + ": " + std::string(match[5]));
    }
    any = true;
  }
  // Without a recognisable error line the complete log becomes one issue, so a failed compile
  // still leaves something in the issues object.
  if (!any) issues->addIssue(stage, KezShaderIssues::NoLine, log);
}

struct ShaderInfo {
  GLenum type;
  bool declaresInputLayout, declaresOutputLayout;
  // Non-empty text is also the sign KezGlProgram_use goes by to decide whether a variant with
  // other layouts may be needed.
  std::string text;     // geometry stages without layouts: the expanded text
  size_t headerLength;  // where layout declarations go in it
};

/// The layout declarations a geometry text lacks, for an input family (1 points, 2 lines,
/// 3 triangles) and an output primitive count.
std::string geometryLayouts(const ShaderInfo &info, int family, unsigned count) {
  std::string layouts;
  if (!info.declaresInputLayout)
    layouts += std::string("layout(") + (family == 3 ? "triangles" : family == 2 ? "lines" : "points") + ") in;\n";
  // Each expected primitive is allowed three vertices: a count of 4 gives max_vertices = 12. A
  // count of 0 is treated as 1, since a stage with no vertices could emit nothing.
  if (!info.declaresOutputLayout)
    layouts += "layout(triangle_strip, max_vertices = " + std::to_string(3 * (count ? count : 1)) + ") out;\n";
  return layouts;
}

// The record behind KezGlProgram::programInfo. All copies of a cached program share it, and the
// mutex is needed because lookups of array elements add entries after linking.
struct ProgramInfo {
  std::mutex mutex;
  std::unordered_map<std::string, GLint> uniforms;
};

// One mutex guards all four maps. It isn't held while GL compiles or links, so two threads may
// build the same object at once; the first to insert wins, and the other deletes its own and takes
// the cached one. The keys hold no context, so the names have to be valid in every context that
// uses these functions, which requires contexts that share objects.
struct Caches {
  std::mutex mutex;
  std::map<std::pair<GLenum, std::string>, GLuint> shaders;
  std::unordered_map<GLuint, ShaderInfo> shaderInfo;
  // Keyed by the vertex, geometry and fragment shader names, then the input family and the output
  // count. The last two are 0 for a program without a geometry stage.
  std::map<std::tuple<GLuint, GLuint, GLuint, int, unsigned>, KezGlProgram> programs;
  // Keyed by the original geometry shader's name, the input family and the output count. Programs
  // that differ only in their other stages share a variant.
  std::map<std::tuple<GLuint, int, unsigned>, GLuint> geometryVariants;
};

Caches &caches() {
  static auto *c = new Caches;
  return *c;
}

std::string shaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // GL counts the terminating zero in this length, so 1 means an empty log.
  if (length <= 1) return std::string();
  std::string log((size_t)length, '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  log.resize(strlen(log.c_str()));
  return log;
}

std::string programLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return std::string();
  std::string log((size_t)length, '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  log.resize(strlen(log.c_str()));
  return log;
}

bool declares(const std::string &text, const char *pattern) {
  std::regex expression(pattern);
  return std::regex_search(text, expression);
}

/// A shader object of the given stage compiled from an already complete text (no expansion).
GLuint compileRaw(GLenum type, const std::string &text) {
  GLuint shader = glCreateShader(type);
  const char *source = text.c_str();
  GLint length = (GLint)text.size();
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    KEZ_LOG("Error: Couldn't compile a %s stage: %s", stageName(type), shaderLog(shader).c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

extern "C" {

void KezShaderFile_registerInclude(const char *name, const char *text) {
  if (!name || !*name || !text) {
    KEZ_LOG("Error: An include needs a name and a text.");
    return;
  }
  std::lock_guard<std::mutex> lock(gIncludesMutex);
  // Copies the text, so the caller's string needn't outlive the call.
  registeredIncludes()[name] = text;
}

// Looks in the same order as findInclude but returns a pointer instead of a copy. For a registered
// text it points into the stored string and holds only until that name is registered again.
const char *KezShaderFile_getInclude(const char *name) {
  if (!name) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gIncludesMutex);
    auto it = registeredIncludes().find(name);
    if (it != registeredIncludes().end()) return it->second.c_str();
  }
  for (size_t i = 0; i < KezEmbeddedShaderIncludeCount; ++i)
    if (!strcmp(name, KezEmbeddedShaderIncludes[i].name)) return KezEmbeddedShaderIncludes[i].text;
  return nullptr;
}

}  // extern "C"

KezShaderFile::KezShaderFile(std::string name, std::string vertexSource, std::string geometrySource,
                             std::string fragmentSource)
    : name_(std::move(name)),
      vertexSource_(std::move(vertexSource)),
      geometrySource_(std::move(geometrySource)),
      fragmentSource_(std::move(fragmentSource)) {}

namespace {
// Include resolution for KezShaderFile, without the header, #line directives or geometry
// translation, which KezGlShader_use applies when it expands the result. An empty source stays
// empty, so a missing stage remains recognisable.
std::string resolveIncludes(const std::string &source, int stage, KezShaderIssues *issues) {
  if (source.empty()) return source;
  Expansion expansion;
  expansion.stage = stage;
  expansion.lineDirectives = false;
  expansion.issues = issues;
  return expansion.result(source);
}
}  // namespace

std::string KezShaderFile::expandedVertexSource(KezShaderIssues *issues) const {
  return resolveIncludes(vertexSource_, KezShaderIssues::Vertex, issues);
}
std::string KezShaderFile::expandedGeometrySource(KezShaderIssues *issues) const {
  return resolveIncludes(geometrySource_, KezShaderIssues::Geometry, issues);
}
std::string KezShaderFile::expandedFragmentSource(KezShaderIssues *issues) const {
  return resolveIncludes(fragmentSource_, KezShaderIssues::Fragment, issues);
}

namespace {
std::string expand(GLenum shaderType, const std::string &source, KezShaderIssues *issues, bool *ok,
                   std::vector<std::string> *includeNames, size_t *headerLength = nullptr) {
  Expansion expansion;
  expansion.stage = stageOf(shaderType);
  expansion.geometry = shaderType == GL_GEOMETRY_SHADER;
  expansion.issues = issues;
  std::string text = expansion.result(source);
  if (ok) *ok = expansion.ok;
  if (includeNames) *includeNames = expansion.includeNames;
  if (headerLength) *headerLength = expansion.headerLength;
  return text;
}
}  // namespace

std::string KezGlShader_expand(GLenum shaderType, const std::string &source, KezShaderIssues *issues, bool *ok) {
  return expand(shaderType, source, issues, ok, nullptr);
}

// A null source gives 0 without a log line; compile errors are logged by compileRaw.
GLuint KezGlShader_compileText(GLenum shaderType, const char *source) {
  return source ? compileRaw(shaderType, source) : 0;
}

GLuint KezGlShader_use(KezGlContextObj context, GLenum shaderType, const char *source, KezShaderIssues *issues) {
  int stage = stageOf(shaderType);
  if (!context) {
    KEZ_LOG("Error: KezGlShader_use needs a GL context.");
    return 0;
  }
  if (shaderType != GL_VERTEX_SHADER && shaderType != GL_GEOMETRY_SHADER && shaderType != GL_FRAGMENT_SHADER) {
    KEZ_LOG("Error: Unknown shader type 0x%x.", shaderType);
    return 0;
  }
  if (!source || !*source) {
    report(issues, stage, KezShaderIssues::NoLine, std::string("The ") + stageName(shaderType) + " source is empty.");
    return 0;
  }
  Caches &c = caches();
  // The key is the text before expansion, so a hit skips the expansion as well as the compiler and
  // adds nothing to issues. Failed texts aren't cached: each further use compiles and reports them
  // again.
  auto key = std::make_pair(shaderType, std::string(source));
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.shaders.find(key);
    if (it != c.shaders.end()) return it->second;
  }
  std::call_once(gLineProbeOnce, probeLineDirective);
  bool ok = true;
  std::vector<std::string> includeNames;
  size_t headerLength = 0;
  std::string text = expand(shaderType, key.second, issues, &ok, &includeNames, &headerLength);
  if (!ok) {
    KEZ_LOG("Error: The %s source can't be expanded.", stageName(shaderType));
    return 0;
  }
  ShaderInfo info{shaderType, false, false, std::string(), headerLength};
  if (shaderType == GL_GEOMETRY_SHADER) {
    // The expanded text is searched, so a layout declared in an include counts too.
    info.declaresInputLayout =
        declares(text, R"(layout\s*\(\s*(points|lines|lines_adjacency|triangles|triangles_adjacency)\s*\)\s*in\b)");
    info.declaresOutputLayout = declares(text, R"(layout\s*\([^)]*max_vertices[^)]*\)\s*out\b)");
    if (!info.declaresInputLayout || !info.declaresOutputLayout) {
      // The layouts come from the program's input primitives; this object is compiled with
      // those of triangles, and a program for other primitives gets a variant.
      info.text = text;
      // info.text keeps the text without these lines, and variants insert their own at the same
      // offset. The declarations added here are "layout(triangles) in;" and
      // "layout(triangle_strip, max_vertices = 3) out;", each only if the text lacks it.
      text.insert(headerLength, geometryLayouts(info, 3, 1));
    }
  }
  GLuint shader = glCreateShader(shaderType);
  const char *pointer = text.c_str();
  GLint length = (GLint)text.size();
  glShaderSource(shader, 1, &pointer, &length);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    std::string log = shaderLog(shader);
    KEZ_LOG("Error: Couldn't compile the %s stage: %s", stageName(shaderType), log.c_str());
    reportLog(log, stage, includeNames, issues);
    glDeleteShader(shader);
    return 0;
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  auto inserted = c.shaders.emplace(key, shader);
  if (!inserted.second) {
    glDeleteShader(shader);  // compiled meanwhile by another context
    return inserted.first->second;
  }
  // Stored under the same lock as the cache entry, so whoever finds the shader in the cache finds
  // its layout information too.
  c.shaderInfo[shader] = info;
  return shader;
}

KezGlProgram KezGlProgram_use(KezGlContextObj context, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, KezShaderIssues *issues) {
  KezGlProgram none{0, nullptr};
  const char *shaderName = name ? name : "(unnamed)";
  if (!context) {
    KEZ_LOG("Error: KezGlProgram_use needs a GL context.");
    return none;
  }
  if (!vertexShader) {
    report(issues, KezShaderIssues::Vertex, KezShaderIssues::NoLine,
           std::string("'") + shaderName + "' has no vertex stage to link.");
    return none;
  }
  // Geometry layouts come from the input primitive family and the output count.
  int family = 0;
  unsigned count = 0;
  if (geometryShader) {
    // Methods 0 to 2 give family 3 (triangles), 3 and 4 give 2 (lines), and other values, negative
    // ones included, give 1 (points).
    family = elementAssemblyMethod <= 2 && elementAssemblyMethod >= 0 ? 3 : (elementAssemblyMethod == 3 || elementAssemblyMethod == 4) ? 2 : 1;
    count = expectedOutputPrimitiveCount ? expectedOutputPrimitiveCount : 1;
  }
  Caches &c = caches();
  auto key = std::make_tuple(vertexShader, geometryShader, fragmentShader, family, count);
  // Stands in for a geometry shader that the cache has no record of, such as one from
  // KezGlShader_compileText. With both layouts marked as declared and no text, that shader is
  // linked as it is.
  ShaderInfo geometryInfo{GL_GEOMETRY_SHADER, true, true, std::string(), 0};
  GLuint geometryObject = geometryShader;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.programs.find(key);
    if (it != c.programs.end()) return it->second;
    if (geometryShader) {
      auto info = c.shaderInfo.find(geometryShader);
      if (info != c.shaderInfo.end()) geometryInfo = info->second;
    }
  }
  // Family 3 with count 1 is what KezGlShader_use already compiled, so it needs no variant. Method
  // 3 with a count of 4, for a text lacking both layouts, compiles one with "layout(lines) in;"
  // and max_vertices = 12.
  if (geometryShader && !geometryInfo.text.empty() && !(family == 3 && count == 1)) {
    auto variantKey = std::make_tuple(geometryShader, family, count);
    GLuint variant = 0;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      auto it = c.geometryVariants.find(variantKey);
      if (it != c.geometryVariants.end()) variant = it->second;
    }
    if (!variant) {
      std::string text = geometryInfo.text;
      text.insert(geometryInfo.headerLength, geometryLayouts(geometryInfo, family, count));
      variant = compileRaw(GL_GEOMETRY_SHADER, text);
      if (!variant) {
        if (issues)
          issues->addIssue(KezShaderIssues::Geometry, KezShaderIssues::NoLine,
                           "The geometry stage doesn't compile for these primitives.");
        return none;
      }
      std::lock_guard<std::mutex> lock(c.mutex);
      auto inserted = c.geometryVariants.emplace(variantKey, variant);
      if (!inserted.second) {
        glDeleteShader(variant);
        variant = inserted.first->second;
      }
    }
    geometryObject = variant;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  if (geometryObject) glAttachShader(program, geometryObject);
  if (fragmentShader) glAttachShader(program, fragmentShader);
  // The standard attributes get fixed locations, so that the context's current values of
  // generic attributes 1 to 3 (normal (0, 0, 1), texture coordinate (0, 0), colour white) stand
  // in for arrays a mesh lacks.
  glBindAttribLocation(program, 0, "position");
  // Attribute bindings, like the feedback outputs below, take effect at the next link, so they
  // have to be set before glLinkProgram.
  glBindAttribLocation(program, 1, "normal");
  glBindAttribLocation(program, 2, "textureCoordinate");
  glBindAttribLocation(program, 3, "vertexColor");
  if (!fragmentShader) {
    // The order of the names decides the binding points, 0 for position up to 3 for colour.
    // Linking fails if the last stage before rasterisation doesn't declare one of them.
    const char *varyings[] = {KEZ_GL_FEEDBACK_POSITION, KEZ_GL_FEEDBACK_NORMAL, KEZ_GL_FEEDBACK_TEXTURE_COORDINATE,
                              KEZ_GL_FEEDBACK_VERTEX_COLOR};
    glTransformFeedbackVaryings(program, 4, varyings, GL_SEPARATE_ATTRIBS);
  }
  glLinkProgram(program);
  GLint status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (!status) {
    std::string log = programLog(program);
    KEZ_LOG("Error: Couldn't link '%s': %s", shaderName, log.c_str());
    // GL doesn't tie a link error to one stage, so it is filed under the vertex stage without a
    // line.
    if (issues) issues->addIssue(KezShaderIssues::Vertex, KezShaderIssues::NoLine, "Link error: " + log);
    glDeleteProgram(program);
    return none;
  }
  auto *info = new ProgramInfo;
  GLint uniformCount = 0, maximumLength = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
  glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maximumLength);
  std::vector<char> buffer((size_t)std::max(maximumLength, 1) + 1);
  for (GLint i = 0; i < uniformCount; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, (GLuint)i, (GLsizei)buffer.size(), &length, &size, &type, buffer.data());
    std::string uniform(buffer.data(), (size_t)length);
    GLint location = glGetUniformLocation(program, uniform.c_str());
    if (location < 0) continue;  // a member of a uniform block
    info->uniforms[uniform] = location;
    // GL lists an array as "colors[0]". The location is stored under "colors" as well, so both
    // spellings are found without asking GL.
    if (uniform.size() > 3 && uniform.compare(uniform.size() - 3, 3, "[0]") == 0)
      info->uniforms[uniform.substr(0, uniform.size() - 3)] = location;
  }
  KezGlProgram result{program, info};
  std::lock_guard<std::mutex> lock(c.mutex);
  auto inserted = c.programs.emplace(key, result);
  // Another thread linked the same combination first. Its program is returned, and this one's
  // record can be deleted because no caller has seen it yet.
  if (!inserted.second) {
    glDeleteProgram(program);
    delete info;
    return inserted.first->second;
  }
  return result;
}

GLint KezGlProgram_getUniformLocation(KezGlProgram program, const char *uniformName) {
  if (!program.programName || !program.programInfo || !uniformName) return -1;
  auto *info = static_cast<ProgramInfo *>(program.programInfo);
  std::lock_guard<std::mutex> lock(info->mutex);
  auto it = info->uniforms.find(uniformName);
  if (it != info->uniforms.end()) return it->second;
  // The table holds the active uniforms with a location, so a plain name missing from it is
  // answered with -1 at once. Only a name with an index, such as "colors[2]", can still exist in
  // GL, and asking needs a current context.
  if (!strchr(uniformName, '[') || !KezGlContext_getCurrent()) return -1;
  GLint location = glGetUniformLocation(program.programName, uniformName);
  // A result of -1 is stored too, so each element name is asked of GL at most once per program.
  info->uniforms[uniformName] = location;
  return location;
}

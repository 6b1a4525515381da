// Scene objects: the JSON and text forms, the summary, the statistics and the debugging dump.
//
// JSON keys, in order: "id", "type", then the kind's own keys — group: "childObjects"; mesh:
// "mesh", "shader", "isRealSize", "preservePhysicalSize", "blendMode" (only when not normal);
// cameras: "cameraDistanceMin", "cameraDistanceMax" (perspective, stereo, orthographic),
// "cameraFieldOfView" (perspective, stereo, fisheye), "cameraConfocalDistance",
// "cameraIntraocularDistance" (stereo), "cameraWidth" (orthographic), "cameraVignetteWidth",
// "cameraVignetteSharpness" (fisheye); lights: "lightColor", "lightBrightness", "lightRange",
// "lightSharpness" (point, spot), "lightCone" (spot); text: "text", "textFont", "mesh",
// "textScaleWithScene", "textWrapWidth" — then "name" and "transform" (not for ambient lights).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KezBoolean.h"
#include "KezHeap.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"
#include "KezSceneObjectInternal.h"
#include "KezTypeCommon.h"

namespace {

using kez::sceneobject::typeName;

/// How deep the reader on this thread is inside nested groups.
thread_local int readDepth = 0;
// Limits the message about excessive nesting to one per outermost read on this thread, however
// many children are cut off.
thread_local bool reportedTooDeep = false;

void addNumber(struct json_object *js, const char *key, float value) {
  json_object_object_add(js, key, json_object_new_double((double)value));
}

// Gives a borrowed value that js still owns, so callers must not put it. A missing key and a JSON
// null both give NULL.
struct json_object *member(struct json_object *js, const char *key) {
  struct json_object *value = nullptr;
  return json_object_object_get_ex(js, key, &value) ? value : nullptr;
}

// The fallback applies only to a missing or null key. Other values go through json-c's conversion,
// so the string "2.5" reads as 2.5 and an array as 0, not as the fallback.
float readNumber(struct json_object *js, const char *key, float otherwise = 0) {
  struct json_object *value = member(js, key);
  return value ? (float)json_object_get_double(value) : otherwise;
}

bool readBoolean(struct json_object *js, const char *key) {
  struct json_object *value = member(js, key);
  return value ? KezBoolean_makeFromJson(value) != 0 : false;
}

// Finds the kind through the same typeName table that the writer uses. A missing, non-string or
// unknown type gives Empty, which readObject turns into NULL.
KezSceneObjectSubType readType(struct json_object *js) {
  struct json_object *value = member(js, "type");
  if (!value || json_object_get_type(value) != json_type_string) return KezSceneObjectSubType_Empty;
  const char *name = json_object_get_string(value);
  // The bounds cover Group (1) to Text (10); a new kind needs a higher upper bound to be readable.
  for (int i = 1; i <= 10; ++i)
    if (!strcmp(name, typeName((KezSceneObjectSubType)i))) return (KezSceneObjectSubType)i;
  return KezSceneObjectSubType_Empty;
}

/// Makes an object of the JSON's kind, reading only the keys that kind uses.
KezSceneObject readObject(struct json_object *js) {
  KezSceneObjectSubType type = readType(js);
  // Read for every kind before the switch; the point light uses only its translation and the
  // ambient light none of it.
  KezTransform transform = KezTransform_makeFromJson(member(js, "transform"));
  // These lambdas put off the reading until a case calls them, so a kind that has no colour or
  // font never parses one.
  auto readName = [&] { return KezText_makeFromJson(member(js, "name")); };
  auto readColor = [&] { return KezColor_makeFromJson(member(js, "lightColor")); };
  auto readFont = [&] {
    struct json_object *font = member(js, "textFont");
    return font ? KezFont_makeFromJson(font) : KezFont_makeDefault();
  };

  KezSceneObject so = nullptr;
  switch (type) {
    case KezSceneObjectSubType_Empty: return nullptr;
    case KezSceneObjectSubType_Group: {
      struct json_object *children = member(js, "childObjects");
      // The list's reader creates the children, and this is the nesting that readDepth counts.
      // Without the key the group gets a NULL list.
      so = KezSceneObject_makeGroup(children ? KezList_KezSceneObject_makeFromJson(children) : nullptr, transform);
      KezSceneObject_setName(so, readName());
      break;
    }
    case KezSceneObjectSubType_Mesh: {
      struct json_object *mesh = member(js, "mesh"), *shader = member(js, "shader"),
                         *blendMode = member(js, "blendMode");
      so = KezSceneObject_makeMesh(mesh ? KezMesh_makeFromJson(mesh) : nullptr,
                                   shader ? KezShader_makeFromJson(shader) : nullptr, transform);
      so->isRealSize = readBoolean(js, "isRealSize");
      so->preservePhysicalSize = readBoolean(js, "preservePhysicalSize");
      // The writer leaves the key out for the normal mode, so its absence has to read as normal.
      so->blendMode = blendMode ? KezBlendMode_makeFromJson(blendMode) : KezBlendMode_Normal;
      KezSceneObject_setName(so, readName());
      break;
    }
    case KezSceneObjectSubType_PerspectiveCamera:
      // Numbers missing from a camera's JSON read as 0; no camera defaults are filled in here.
      so = KezSceneObject_makePerspectiveCamera(readName(), transform, readNumber(js, "cameraFieldOfView"),
                                                readNumber(js, "cameraDistanceMin"),
                                                readNumber(js, "cameraDistanceMax"));
      break;
    case KezSceneObjectSubType_StereoCamera:
      so = KezSceneObject_makeStereoCamera(readName(), transform, readNumber(js, "cameraFieldOfView"),
                                           readNumber(js, "cameraDistanceMin"), readNumber(js, "cameraDistanceMax"),
                                           readNumber(js, "cameraConfocalDistance"),
                                           readNumber(js, "cameraIntraocularDistance"));
      break;
    case KezSceneObjectSubType_OrthographicCamera:
      so = KezSceneObject_makeOrthographicCamera(readName(), transform, readNumber(js, "cameraWidth"),
                                                 readNumber(js, "cameraDistanceMin"),
                                                 readNumber(js, "cameraDistanceMax"));
      break;
    case KezSceneObjectSubType_FisheyeCamera:
      // The depth distances are not read for this kind, matching the writer, which leaves them
      // out.
      so = KezSceneObject_makeFisheyeCamera(readName(), transform, readNumber(js, "cameraFieldOfView"),
                                            readNumber(js, "cameraVignetteWidth"),
                                            readNumber(js, "cameraVignetteSharpness"));
      break;
    case KezSceneObjectSubType_AmbientLight:
      so = KezSceneObject_makeAmbientLight(readColor(), readNumber(js, "lightBrightness"));
      break;
    case KezSceneObjectSubType_PointLight:
      // The maker takes only a position, so a rotation or scale in the JSON's transform is
      // dropped.
      so = KezSceneObject_makePointLight(readColor(), readNumber(js, "lightBrightness"), transform.translation,
                                         readNumber(js, "lightRange"), readNumber(js, "lightSharpness"));
      break;
    case KezSceneObjectSubType_Spotlight:
      so = KezSceneObject_makeSpotlight(readColor(), readNumber(js, "lightBrightness"), transform,
                                        readNumber(js, "lightCone"), readNumber(js, "lightRange"),
                                        readNumber(js, "lightSharpness"));
      break;
    case KezSceneObjectSubType_Text: {
      KezFont font = readFont();
      // A missing wrap width reads as infinity instead of the usual 0, which leaves the text
      // without a finite width to wrap at.
      so = KezSceneObject_makeText(KezText_makeFromJson(member(js, "text")), font,
                                   readBoolean(js, "textScaleWithScene"),
                                   readNumber(js, "textWrapWidth", INFINITY));
      // The text maker takes no transform, so it is stored in the record afterwards.
      so->transform = transform;
      struct json_object *mesh = member(js, "mesh");
      // Replaces the mesh only when the JSON carries one; otherwise the object keeps what the
      // maker gave it.
      if (mesh) KezSceneObject_setMesh(so, KezMesh_makeFromJson(mesh));
      KezSceneObject_setName(so, readName());
      break;
    }
  }
  return so;
}

// Turns "empty" into "Empty", for example. The cast to unsigned char is needed because toupper is
// undefined for negative char values.
std::string capitalizedTypeName(KezSceneObjectSubType type) {
  std::string name = typeName(type);
  if (!name.empty()) name[0] = (char)toupper((unsigned char)name[0]);
  return name;
}

/// Frees a malloc'd text when it goes out of scope.
struct Owned {
  // May be assigned after construction from nullptr, as lightSummary does for its optional parts.
  // Assigning does not free an earlier text, and a copy of the struct would free the same pointer
  // twice.
  char *text;
  explicit Owned(char *t) : text(t) {}
  ~Owned() { free(text); }
  // Gives an empty string for NULL, so an optional part can go straight to a %s and simply vanish.
  // The pointer is valid only as long as this object.
  const char *get() const { return text ? text : ""; }
};

// Builds an HTML fragment with the position, the target or rotation, the lens and the depth range.
// The caller frees the result.
char *cameraSummary(KezSceneObject so) {
  std::string kind = capitalizedTypeName(so->type);
  Owned translation(KezPoint3d_getSummary(so->transform.translation));
  const char *rotationLabel;
  KezPoint3d rotationPoint;
  // Transforms of any type but Euler are described by their target point, Euler ones by their
  // angles.
  if (so->transform.type != KezTransformTypeEuler) {
    rotationLabel = "Target";
    rotationPoint = so->transform.target;
  } else {
    rotationLabel = "Rotated";
    // This is -180/π, so a stored angle of π/2 radians is shown as about -90, with the sign
    // reversed.
    const float toDegrees = -57.29578f;
    KezPoint3d e = so->transform.eulerRotation;
    rotationPoint = KezPoint3d_make(e.x * toDegrees, e.y * toDegrees, e.z * toDegrees);
  }
  Owned rotation(KezPoint3d_getSummary(rotationPoint));
  // The field of view is printed as stored, without the conversion from radians that the angles
  // above get. Only the orthographic camera replaces the value, with its width.
  double value = so->cameraFieldOfView;
  const char *suffix = "° field of view";
  if (so->type == KezSceneObjectSubType_StereoCamera)
    suffix = "° field of view (stereoscopic)";
  else if (so->type == KezSceneObjectSubType_FisheyeCamera)
    suffix = "° field of view (fisheye)";
  else if (so->type == KezSceneObjectSubType_OrthographicCamera) {
    value = so->cameraWidth;
    suffix = " unit width";
  }
  return KezText_format(
      "<div>%s named \"%s\"</div><div>At (%s)</div><div>%s (%s)</div><div>%g%s</div><div>Shows objects between depth "
      "%g and %g</div>",
      kind.c_str(), so->name ? so->name : "", translation.get(), rotationLabel, rotation.get(), value, suffix,
      (double)so->cameraDistanceMin, (double)so->cameraDistanceMax);
}

// Puts colour and brightness first, then the parts that only some kinds have. Those start as NULL
// and print as nothing, so an ambient light shows neither position nor direction.
char *lightSummary(KezSceneObject so) {
  std::string kind = capitalizedTypeName(so->type);
  Owned color(KezColor_getShortSummary(so->lightColor));
  Owned position(nullptr), direction(nullptr);
  if (so->type == KezSceneObjectSubType_PointLight || so->type == KezSceneObjectSubType_Spotlight) {
    Owned translation(KezPoint3d_getSummary(so->transform.translation));
    position.text = KezText_format("<div>Position (%s)</div><div>Range %g units (%g sharpness)</div>",
                                   translation.get(), (double)so->lightRange, (double)so->lightSharpness);
  }
  if (so->type == KezSceneObjectSubType_Spotlight) {
    // The direction isn't a field of its own but is worked out from the transform.
    Owned towards(KezPoint3d_getSummary(KezTransform_getDirection(so->transform)));
    // The cone is stored in radians and shown in degrees, so π/6 prints as 30.
    direction.text =
        KezText_format("<div>Direction (%s)</div><div>Cone %g°</div>", towards.get(), so->lightCone * 180. / M_PI);
  }
  return KezText_format("<div>%s</div><div>Color %s</div><div>Brightness %g</div>%s%s", kind.c_str(), color.get(),
                        (double)so->lightBrightness, position.get(), direction.get());
}

// Shows only the x and y of the position. A NULL text appears as empty quotes.
char *textSummary(KezSceneObject so) {
  Owned font(KezFont_getSummary(so->textFont));
  return KezText_format("<div>\"%s\"</div><div>%sat (%g,%g)</div><div>ID %llu</div>", so->text ? so->text : "",
                        font.get(), (double)so->transform.translation.x, (double)so->transform.translation.y,
                        (unsigned long long)so->id);
}

// Describes groups and meshes, the kinds that KezSceneObject_getSummary has not sent to another
// helper. It gives the object's own counts first, then totals for the tree, then the shader names.
char *objectSummary(KezSceneObject so) {
  Owned named(so->name ? KezText_format("<div>Object named \"%s\"</div>", so->name) : nullptr);
  Owned transform(KezTransform_getSummary(so->transform));
  // Counts direct children only. The list is meaningful just for groups, so other kinds count as
  // 0.
  long childCount = so->type == KezSceneObjectSubType_Group ? (long)KezListGetCount_KezSceneObject(so->childObjects) : 0;

  Owned descendants(nullptr);
  if (childCount > 0) {
    // These must start at 0 because KezSceneObject_getStatistics adds to them. The vertex and
    // element totals include the object itself, while the descendant count does not: a group
    // holding one group of two meshes has 1 child object and 3 descendants.
    uint64_t descendantCount = 0, vertexCount = 0, elementCount = 0;
    KezSceneObject_getStatistics(so, &descendantCount, &vertexCount, &elementCount);
    descendants.text = KezText_format(
        "<div>%ld descendant%s</div><div>Total, including descendants:</div><div>%ld vertices, %ld elements</div>",
        (long)descendantCount, descendantCount == 1 ? "" : "s", (long)vertexCount, (long)elementCount);
  }

  std::vector<std::string> shaderNames;
  // Visits the whole tree, starting with the object itself, and collects each shader name once, in
  // the order first met. Unnamed shaders are left out. Returning true keeps the visit going to the
  // end.
  KezSceneObject_visit(so, [&](KezSceneObject o, const float *) {
    if (o->shader && o->shader->name) {
      std::string name = o->shader->name;
      bool seen = false;
      for (const std::string &n : shaderNames) seen = seen || n == name;
      if (!seen) shaderNames.push_back(name);
    }
    return true;
  });
  std::string shaders;
  if (!shaderNames.empty()) {
    shaders = "<div>Shaders:<ul>";
    for (const std::string &n : shaderNames) shaders += "<li>" + n + "</li>";
    shaders += "</ul></div>";
  }

  return KezText_format(
      "%s<div>%ld vertices, %ld elements</div><div>%s</div><div>ID %lld</div><div>%ld child object%s</div>%s%s",
      named.get(), (long)KezSceneObject_getVertexCount(so), (long)KezSceneObject_getElementCount(so),
      transform.get(), (long long)so->id, childCount, childCount == 1 ? "" : "s", descendants.get(),
      shaders.c_str());
}

// Writes one line per object, a parent before its children, indented by one tab per level. A NULL
// child gets its own line, so gaps in a child list stay visible.
void dumpAt(KezSceneObject so, int depth) {
  for (int i = 0; i < depth; ++i) fputc('\t', stderr);
  if (!so) {
    fputs("no object\n", stderr);
    return;
  }
  Owned transform(KezTransform_getSummary(so->transform));
  fprintf(stderr, "%s \"%s\" (%s) ", typeName(so->type), so->name ? so->name : "(no name)", transform.get());
  if (so->type == KezSceneObjectSubType_Mesh)
    fprintf(stderr, "%lu vertices, %lu elements, shader '%s' (%p)", KezSceneObject_getVertexCount(so),
            KezSceneObject_getElementCount(so), so->shader && so->shader->name ? so->shader->name : "",
            (void *)so->shader);
  fputc('\n', stderr);
  // Only a group's child list is meaningful, so other kinds end here without touching it.
  if (so->type != KezSceneObjectSubType_Group) return;
  uint64_t count = KezListGetCount_KezSceneObject(so->childObjects);
  KezSceneObject *children = KezListGetData_KezSceneObject(so->childObjects);
  for (uint64_t i = 0; i < count; ++i) dumpAt(children[i], depth + 1);
}

}  // namespace

extern "C" {

// Returns a new JSON object that the caller must put; NULL gives NULL. Each add hands the value
// over to js, so that one put frees everything. json-c keeps keys in the order they are added, so
// the order of these statements is the documented key order.
struct json_object *KezSceneObject_getJson(KezSceneObject so) {
  if (!so) return nullptr;
  struct json_object *js = json_object_new_object();
  // JSON integers are signed here, so an id of 2^63 or more is written as a negative number; the
  // reader's cast back to unsigned restores it.
  json_object_object_add(js, "id", json_object_new_int64((int64_t)so->id));
  json_object_object_add(js, "type", json_object_new_string(typeName(so->type)));

  switch (so->type) {
    case KezSceneObjectSubType_Group:
      if (so->childObjects) json_object_object_add(js, "childObjects", KezList_KezSceneObject_getJson(so->childObjects));
      break;
    case KezSceneObjectSubType_Mesh:
      if (so->mesh) json_object_object_add(js, "mesh", KezMesh_getJson(so->mesh));
      if (so->shader) json_object_object_add(js, "shader", KezShader_getJson(so->shader));
      json_object_object_add(js, "isRealSize", KezBoolean_getJson(so->isRealSize));
      json_object_object_add(js, "preservePhysicalSize", KezBoolean_getJson(so->preservePhysicalSize));
      if (so->blendMode != KezBlendMode_Normal) json_object_object_add(js, "blendMode", KezBlendMode_getJson(so->blendMode));
      break;
    case KezSceneObjectSubType_PerspectiveCamera:
    case KezSceneObjectSubType_StereoCamera:
    case KezSceneObjectSubType_OrthographicCamera:
    case KezSceneObjectSubType_FisheyeCamera:
      // The four cameras share one case, and these tests choose each one's keys. A key added for a
      // kind here also has to be read in that kind's case in readObject.
      if (so->type != KezSceneObjectSubType_FisheyeCamera) {
        addNumber(js, "cameraDistanceMin", so->cameraDistanceMin);
        addNumber(js, "cameraDistanceMax", so->cameraDistanceMax);
      }
      if (so->type != KezSceneObjectSubType_OrthographicCamera)
        addNumber(js, "cameraFieldOfView", so->cameraFieldOfView);
      if (so->type == KezSceneObjectSubType_StereoCamera) {
        addNumber(js, "cameraConfocalDistance", so->cameraConfocalDistance);
        addNumber(js, "cameraIntraocularDistance", so->cameraIntraocularDistance);
      }
      if (so->type == KezSceneObjectSubType_OrthographicCamera) addNumber(js, "cameraWidth", so->cameraWidth);
      if (so->type == KezSceneObjectSubType_FisheyeCamera) {
        addNumber(js, "cameraVignetteWidth", so->cameraVignetteWidth);
        addNumber(js, "cameraVignetteSharpness", so->cameraVignetteSharpness);
      }
      break;
    case KezSceneObjectSubType_AmbientLight:
    case KezSceneObjectSubType_PointLight:
    case KezSceneObjectSubType_Spotlight:
      json_object_object_add(js, "lightColor", KezColor_getJson(so->lightColor));
      addNumber(js, "lightBrightness", so->lightBrightness);
      // An ambient light reaches everything equally, so it has no range or sharpness to write.
      if (so->type != KezSceneObjectSubType_AmbientLight) {
        addNumber(js, "lightRange", so->lightRange);
        addNumber(js, "lightSharpness", so->lightSharpness);
      }
      if (so->type == KezSceneObjectSubType_Spotlight) addNumber(js, "lightCone", so->lightCone);
      break;
    case KezSceneObjectSubType_Text:
      if (so->text) json_object_object_add(js, "text", KezText_getJson(so->text));
      json_object_object_add(js, "textFont", KezFont_getJson(so->textFont));
      if (so->mesh) json_object_object_add(js, "mesh", KezMesh_getJson(so->mesh));
      json_object_object_add(js, "textScaleWithScene", KezBoolean_getJson(so->textScaleWithScene));
      json_object_object_add(js, "textWrapWidth", KezReal_getJson(so->textWrapWidth));
      break;
    // An empty object gets only the common keys. The reader turns it into NULL, so it does not
    // survive a round trip.
    default: break;
  }

  if (so->name) json_object_object_add(js, "name", KezText_getJson(so->name));
  // An ambient light has no place or direction, so its transform is left out.
  if (so->type != KezSceneObjectSubType_AmbientLight)
    json_object_object_add(js, "transform", KezTransform_getJson(so->transform));
  return js;
}

// Entry point for a whole tree and also for each nested child. It guards the depth, lets
// readObject build the object and then sets the id. Anything but a JSON object gives NULL.
KezSceneObject KezSceneObject_makeFromJson(struct json_object *js) {
  if (!js || json_object_get_type(js) != json_type_object) return nullptr;
  // Depth 0 means that this is an outermost call, so a new read may report again.
  if (readDepth == 0) reportedTooDeep = false;
  // The root is read at depth 0, so 128 nested groups occupy depths 0 to 127 and anything inside
  // the innermost one, group or not, becomes NULL. This bounds the recursion on the stack.
  if (readDepth >= KezSceneObject_maxJsonDepth) {
    if (!reportedTooDeep)
      KEZ_LOG("Error: Scene objects nested more than %d deep; the deeper objects are left out.",
              (int)KezSceneObject_maxJsonDepth);
    reportedTooDeep = true;
    return nullptr;
  }
  // The increment and decrement must stay paired. A return between them would leave the depth
  // raised for every later read on this thread.
  ++readDepth;
  KezSceneObject so = readObject(js);
  --readDepth;
  if (so) {
    struct json_object *id = member(js, "id");
    // Replaces whatever id the maker set, so reading the same JSON twice gives two trees with
    // equal ids. A missing id becomes 0.
    so->id = id ? (uint64_t)json_object_get_int64(id) : 0;
  }
  return so;
}

// The caller frees the returned text. A NULL object gives "null", which
// KezSceneObject_makeFromString reads back as NULL.
char *KezSceneObject_getString(KezSceneObject object) {
  struct json_object *js = KezSceneObject_getJson(object);
  // The string belongs to js and goes away with it, so it has to be duplicated before the put.
  char *text = strdup(json_object_to_json_string_ext(js, 0));
  json_object_put(js);
  return text;
}

KezSceneObject KezSceneObject_makeFromString(const char *str) {
  if (!str) return nullptr;
  struct json_object *js = json_tokener_parse(str);
  // Malformed text parses to NULL, which gives a NULL object here and is harmless to put below.
  KezSceneObject so = KezSceneObject_makeFromJson(js);
  json_object_put(js);
  return so;
}

char *KezSceneObject_getSummary(KezSceneObject so) {
  // Even this fixed text is duplicated, so the caller can free every result in the same way.
  if (!so || so->type == KezSceneObjectSubType_Empty) return strdup("No object");
  if (kez::sceneobject::isCamera(so->type)) return cameraSummary(so);
  if (kez::sceneobject::isLight(so->type)) return lightSummary(so);
  if (so->type == KezSceneObjectSubType_Text) return textSummary(so);
  return objectSummary(so);
}

// Adds to the counters without resetting them, so the caller sets them to 0 first; a counter
// passed as NULL is skipped.
void KezSceneObject_getStatistics(KezSceneObject so, uint64_t *descendantCount, uint64_t *totalVertexCount,
                                  uint64_t *totalElementCount) {
  if (!so) return;
  bool group = so->type == KezSceneObjectSubType_Group;
  uint64_t childCount = group ? KezListGetCount_KezSceneObject(so->childObjects) : 0;
  // Each group adds only its direct children and the recursion supplies the rest. For R with A (B,
  // C) and D (E), R adds 2, A adds 2 and D adds 1, which makes 5. A NULL child still counts as
  // one.
  if (descendantCount) *descendantCount += childCount;
  if (totalVertexCount) *totalVertexCount += KezSceneObject_getVertexCount(so);
  if (totalElementCount) *totalElementCount += KezSceneObject_getElementCount(so);
  KezSceneObject *children = KezListGetData_KezSceneObject(so->childObjects);
  // The child count is 0 for anything but a group, so the list data is used for groups only.
  for (uint64_t i = 0; i < childCount; ++i)
    KezSceneObject_getStatistics(children[i], descendantCount, totalVertexCount, totalElementCount);
}

void KezSceneObject_dump(KezSceneObject object) { dumpAt(object, 0); }

}  // extern "C"

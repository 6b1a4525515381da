// Geometry stage of the line programs: each line becomes a band of two triangles (a strip of
// four vertices, counter-clockwise with respect to the line's direction).
//
// `primitiveHalfSize` is half the band's width in scene units, measured perpendicular to the
// line as seen on the screen; `aspectRatio` is the viewport's width over its height. Texture
// coordinates run along the line in s (0 at the first end, 1 at the second) and across it in t.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 projectionMatrix;
uniform float primitiveHalfSize;
uniform float aspectRatio;

in vec3 geometryPosition[];
in vec3 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];

out vec3 fragmentPosition;
out vec3 fragmentNormal;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;
// For fragment stages that map normals from a tangent plane: tangent (1, 0, 0), bitangent
// (0, 1, 0) and the normal.
out mat3 vertexPlaneToWorld;

void KezGlsl_emitLineCorner(int end, vec2 offset, vec2 textureCoordinate)
{
	fragmentPosition = geometryPosition[end];
	fragmentNormal = geometryNormal[end];
	fragmentVertexColor = geometryVertexColor[end];
	vertexPlaneToWorld = mat3(vec3(1., 0., 0.), vec3(0., 1., 0.), fragmentNormal);
	fragmentTextureCoordinate = textureCoordinate;
	gl_Position = gl_in[end].gl_Position + vec4(offset, 0., 0.);
	EmitVertex();
}

void main()
{
	float aspect = aspectRatio > 0. ? aspectRatio : 1.;
	vec4 c0 = gl_in[0].gl_Position;
	vec4 c1 = gl_in[1].gl_Position;
	vec2 n0 = c0.xy / c0.w;
	vec2 n1 = c1.xy / c1.w;
	// Direction in a space with equal units on both axes.
	vec2 d = (n1 - n0) * vec2(1., 1. / aspect);
	float len = length(d);
	d = len > 0. ? d / len : vec2(1., 0.);
	vec2 perpendicular = vec2(-d.y, d.x * aspect);
	vec2 offset = perpendicular * primitiveHalfSize * projectionMatrix[0][0];
	KezGlsl_emitLineCorner(0, -offset, vec2(0., 0.));
	KezGlsl_emitLineCorner(1, -offset, vec2(1., 0.));
	KezGlsl_emitLineCorner(0,  offset, vec2(0., 1.));
	KezGlsl_emitLineCorner(1,  offset, vec2(1., 1.));
	EndPrimitive();
}

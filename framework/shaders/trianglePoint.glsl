// Geometry stage of the point programs: each point becomes a square of two triangles
// (a strip of four vertices, counter-clockwise), centred on the projected point.
//
// `primitiveHalfSize` is half the point's width in scene units; the square keeps that width at
// the point's depth and stays square in pixels (`aspectRatio` is the viewport's width over its
// height). The square's texture coordinates run from (0, 0) at its lower left to (1, 1).
layout(points) in;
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

void KezGlsl_emitPointCorner(vec4 center, vec2 halfSize, vec2 corner)
{
	fragmentPosition = geometryPosition[0];
	fragmentNormal = geometryNormal[0];
	fragmentVertexColor = geometryVertexColor[0];
	vertexPlaneToWorld = mat3(vec3(1., 0., 0.), vec3(0., 1., 0.), fragmentNormal);
	fragmentTextureCoordinate = corner * 0.5 + 0.5;
	gl_Position = center + vec4(corner * halfSize, 0., 0.);
	EmitVertex();
}

void main()
{
	vec4 center = gl_in[0].gl_Position;
	float scale = projectionMatrix[0][0];
	vec2 halfSize = aspectRatio > 0.
		? vec2(primitiveHalfSize * scale, primitiveHalfSize * scale * aspectRatio)
		: vec2(primitiveHalfSize * scale, primitiveHalfSize * projectionMatrix[1][1]);
	KezGlsl_emitPointCorner(center, halfSize, vec2(-1., -1.));
	KezGlsl_emitPointCorner(center, halfSize, vec2( 1., -1.));
	KezGlsl_emitPointCorner(center, halfSize, vec2(-1.,  1.));
	KezGlsl_emitPointCorner(center, halfSize, vec2( 1.,  1.));
	EndPrimitive();
}

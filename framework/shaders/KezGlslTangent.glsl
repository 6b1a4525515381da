// Per-vertex tangents and bitangents of a triangle from its positions, normals and texture
// coordinates (for normal mapping). The face's tangent follows increasing s and its bitangent
// increasing t; each vertex gets them made perpendicular to its own normal. A triangle whose
// texture coordinates do not span an area gets a tangent perpendicular to the normal instead.
struct KezGlslTangent_In
{
	vec3 position[3];
	vec3 normal[3];
	vec2 textureCoordinate[3];
};

struct KezGlslTangent_Out
{
	vec3 tangent[3];
	vec3 bitangent[3];
};

vec3 KezGlslTangent_perpendicular(vec3 n)
{
	vec3 axis = abs(n.x) < 0.9 ? vec3(1., 0., 0.) : vec3(0., 1., 0.);
	return normalize(cross(axis, n));
}

void KezGlsl_calculateTangent(KezGlslTangent_In i, out KezGlslTangent_Out o)
{
	vec3 e1 = i.position[1] - i.position[0];
	vec3 e2 = i.position[2] - i.position[0];
	vec2 d1 = i.textureCoordinate[1] - i.textureCoordinate[0];
	vec2 d2 = i.textureCoordinate[2] - i.textureCoordinate[0];
	float determinant = d1.x * d2.y - d1.y * d2.x;
	vec3 faceTangent = vec3(0.);
	vec3 faceBitangent = vec3(0.);
	if (abs(determinant) > 1e-12)
	{
		float r = 1. / determinant;
		faceTangent = r * (e1 * d2.y - e2 * d1.y);
		faceBitangent = r * (e2 * d1.x - e1 * d2.x);
	}
	for (int k = 0; k < 3; ++k)
	{
		vec3 n = length(i.normal[k]) > 0. ? normalize(i.normal[k]) : vec3(0., 0., 1.);
		vec3 t = faceTangent - n * dot(n, faceTangent);
		t = length(t) > 1e-12 ? normalize(t) : KezGlslTangent_perpendicular(n);
		vec3 b = faceBitangent - n * dot(n, faceBitangent);
		b = length(b) > 1e-12 ? normalize(b) : cross(n, t);
		o.tangent[k] = t;
		o.bitangent[k] = b;
	}
}

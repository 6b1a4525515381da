// Vertex stage of the deformation programs (transform feedback, no fragment stage).
//
// The including text defines `deform`, which moves one vertex in world space. Each vertex is taken
// to world space with `modelviewMatrix`, deformed, and taken back with `modelviewMatrixInverse`.
// Its normal is derived, as on the CPU path, from two extra samples of `deform` 0.01 along the
// world tangent (1, 0, 0) and bitangent (0, 1, 0), with the texture coordinate moved 0.01 along
// u and v. The outputs are the four captured outputs of transform-feedback programs.
uniform mat4 modelviewMatrix;
uniform mat4 modelviewMatrixInverse;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec3 feedbackPosition;
varying vec3 feedbackNormal;
varying vec2 feedbackTextureCoordinate;
varying vec4 feedbackVertexColor;

vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate);

void main()
{
	vec3 worldPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	vec3 worldNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);
	vec3 deformed = deform(worldPosition, worldNormal, textureCoordinate);
	vec3 a = deform(worldPosition + vec3(0.01, 0., 0.), worldNormal, textureCoordinate + vec2(0.01, 0.)) - deformed;
	vec3 b = deform(worldPosition + vec3(0., 0.01, 0.), worldNormal, textureCoordinate + vec2(0., 0.01)) - deformed;
	feedbackPosition = (modelviewMatrixInverse * vec4(deformed, 1.)).xyz;
	feedbackNormal = normalize((modelviewMatrixInverse * vec4(cross(a, b), 0.)).xyz);
	feedbackTextureCoordinate = textureCoordinate;
	feedbackVertexColor = vertexColor;
	gl_Position = vec4(feedbackPosition, 1.);
}

#version 330 core
// The source is an sRGB texture: sampling gives linear colour, which is encoded again for a
// framebuffer that stores what it is given.
uniform sampler2D source;
in vec2 uv;
out vec4 colour;

vec3 encode(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
    vec4 c = texture(source, uv);
    vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    colour = vec4(encode(straight) * c.a, c.a);
}

#version 330 core
// The Gaussian whose 3-sigma contour is the quad's inscribed ellipse, premultiplied.
in vec4 v_colour;
in vec2 v_uv;
out vec4 colour;
void main() {
    float r2 = dot(v_uv, v_uv);
    if (r2 > 1.0) discard;
    float a = v_colour.a * exp(-4.5 * r2);
    colour = vec4(v_colour.rgb * a, a);
}

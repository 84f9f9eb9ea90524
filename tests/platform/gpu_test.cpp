// GPU layer checks against a real GL 3.3 context. They skip without a display; gpu_test.sh runs
// them under Xvfb (Mesa) and insists on a context there.

#include "platform/gl.h"  // before GLFW, which would include GL without the 3.3 entry points

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/gpu.h"
#include "platform/gpu_objects.h"

namespace lum::platform {
namespace {

// The paint test reports this same size as the framebuffer's, so its rectangle and pixel checks
// hold for 200 by 100 only.
constexpr int kWindowW = 200;
constexpr int kWindowH = 100;

// One hidden window and its GL context serve the whole suite, and each test makes that context
// current before it runs. TearDown reads the GL error flag and clears the render state and the
// frame's paints, which live outside the fixture and would otherwise carry over into the next
// test.
class Gpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failed start leaves window_ null; SetUp turns that into a skip or a failure for each
        // test.
        if (!glfwInit()) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window_ = glfwCreateWindow(kWindowW, kWindowH, "gpu test", nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        if (window_) glfwDestroyWindow(window_);
        window_ = nullptr;
        glfwTerminate();
    }
    void SetUp() override {
        if (!window_) {
            // Only the variable's presence counts, so setting it to "0" still insists on a
            // context.
            if (std::getenv("LUMORANT_REQUIRE_GL")) {
                FAIL() << "no GL 3.3 context";
            }
            GTEST_SKIP() << "no display with GL 3.3";
        }
        glfwMakeContextCurrent(window_);
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too, when there is no context to ask for errors.
        if (window_) {
            // GL keeps an error flag until it is read, so a mistake made anywhere in the test body
            // shows up here.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        set_gpu_render_state(std::nullopt);
        end_gpu_frame();
    }

    // Runs a fragment shader over the whole target, after a full-viewport triangle.
    void fill(gl::Target& target, const gl::Program& program) {
        target.bind();
        program.use();
        vao_.bind();
        // Blending would mix the output by its alpha, and the storage test carries data bits in
        // that channel.
        glDisable(GL_BLEND);
        // No vertex attributes are set up, so the vertex shader has to make the three positions
        // itself. The core profile still demands a bound vertex array, hence vao_.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    static inline GLFWwindow* window_ = nullptr;
    gl::VertexArray vao_;  // the test's, gone before the suite's context
};

// Read during static initialisation, before the suite makes its window, so shader_source has to
// work without a GL context.
const std::string kFullscreenVs(gl::shader_source("present.vert"));

TEST_F(Gpu, ProgramsReportWhatTheDriverSays) {
    // The vertex stage is good and the fragment stage uses an undeclared name, so the error has to
    // name the fragment stage.
    auto bad = gl::Program::build(kFullscreenVs, "#version 330 core\nout vec4 c; void main() { c = nonsense; }\n");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("fragment shader: ", 0), 0u) << bad.error();
    // Only the length is checked after the prefix, because the compiler's wording differs between
    // drivers.
    EXPECT_GT(bad.error().size(), std::string("fragment shader: ").size());

    auto missing = gl::Program::from_files("present.vert", "absent.frag");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no shader absent.frag");

    auto present = gl::Program::from_files("present.vert", "present.frag");
    EXPECT_TRUE(present.ok()) << present.error();
}

TEST_F(Gpu, TargetsAreMadeAnewOnlyOnChangeAndReadTopDown) {
    gl::Target t;
    // ensure returns true when it made the storage anew. A repeat of the same arguments gives
    // false; a new size or a change of the last flag gives true again.
    EXPECT_TRUE(t.ensure(10, 10, gl::ColourFormat::Rgba8, true));
    EXPECT_FALSE(t.ensure(10, 10, gl::ColourFormat::Rgba8, true));
    EXPECT_TRUE(t.ensure(16, 16, gl::ColourFormat::Rgba8, true));
    EXPECT_EQ(t.width(), 16);
    EXPECT_TRUE(t.ensure(16, 16, gl::ColourFormat::Rgba8, false));
    // Sizes below one are raised to one, so 0 by -3 still yields a usable target instead of a GL
    // error.
    EXPECT_TRUE(t.ensure(0, -3, gl::ColourFormat::Rgba8, false));
    EXPECT_EQ(t.width(), 1);
    ASSERT_TRUE(t.ensure(4, 6, gl::ColourFormat::Rgba8, false));
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    // Blue everywhere, red over GL's upper half: the first rows read back are red.
    t.bind();
    // glClear obeys the scissor, so it must be off for the blue to reach the whole target.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom: y 3 with height 3 covers rows 3 to 5, the upper half, which
    // read_rgba returns as rows 0 to 2.
    glScissor(0, 3, 4, 3);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto px = t.read_rgba();
    ASSERT_EQ(px.size(), 4u * 6u * 4u);
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    for (int y = 0; y < 6; ++y) {
        const auto& want = y < 3 ? red : blue;
        // A row is 4 pixels of 4 bytes, hence the step of 16. Only the first pixel of each row is
        // compared.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), px.begin() + y * 16)) << "row " << y;
    }
}

TEST_F(Gpu, StorageWordsKeepTheirBitsAndShrinkInPlace) {
    // Colour words that read as NaN, negative zero, a denormal and all ones as floats.
    const std::array<std::uint32_t, 16> words{0x7FC00001u, 1, 2, 3, 0x80000000u, 4, 5, 6,
                                              0x00000001u, 7, 8, 9, 0xFFFFFFFFu, 10, 11, 12};
    gl::TextureBuffer data;
    // Four words make one texel, so the 16 words are 4 texels and the special bit patterns sit in
    // their x components, at words 0, 4, 8 and 12.
    data.assign(words.data(), sizeof words, GL_RGBA32UI);
    std::array<std::uint32_t, 1000> order{};
    // Counts down from 999, far past the 4 data texels; the shader's lookups are in range only
    // once the shorter order has been written.
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = 999 - i;
    gl::TextureBuffer ord;
    ord.assign(order.data(), sizeof order, GL_R32UI);
    // A shorter order written over the start of the same buffer.
    const std::array<std::uint32_t, 4> shorter{3, 2, 1, 0};
    ord.write(0, shorter.data(), sizeof shorter);
    // Writing 16 bytes leaves the size at 4000: write replaces a part and does not resize the
    // buffer.
    EXPECT_EQ(ord.bytes(), sizeof order);

    // Each pixel looks up its index in the order, then fetches that data texel. The word passes
    // through a float and back, which must not alter a bit, and is split into four bytes with the
    // lowest in red.
    auto program = gl::Program::build(kFullscreenVs, R"(#version 330 core
uniform usamplerBuffer data;
uniform usamplerBuffer order;
out vec4 colour;
void main() {
    int i = int(gl_FragCoord.x);
    uint s = texelFetch(order, i).x;
    float f = uintBitsToFloat(texelFetch(data, int(s)).x);
    uint w = floatBitsToUint(f);
    colour = vec4(uvec4(w, w >> 8u, w >> 16u, w >> 24u) & 255u) / 255.0;
}
)");
    ASSERT_TRUE(program.ok()) << program.error();
    // The unit numbers must match the ones the two buffers are bound to below.
    program->bind_sampler("data", 1);
    program->bind_sampler("order", 2);
    data.bind(1);
    ord.bind(2);
    gl::Target t;
    t.ensure(4, 1, gl::ColourFormat::Rgba8, false);
    fill(t, *program);
    const auto px = t.read_rgba();
    for (int i = 0; i < 4; ++i) {
        std::uint32_t got = 0;
        std::memcpy(&got, px.data() + 4 * i, 4);
        // Pixel i reads order 3 - i, so pixel 0 expects words[12], 0xFFFFFFFF, and pixel 3 expects
        // words[0]. Red being the lowest byte, the copy rebuilds the word on a little-endian
        // machine.
        EXPECT_EQ(got, words[4 * static_cast<std::size_t>(3 - i)]) << "pixel " << i;
    }
}

TEST_F(Gpu, UniformBlocksFollowStd140) {
    std::array<float, 36> block{};  // nine vec4: 144 bytes
    // Floats 32 to 35 are the ninth vec4, at byte 128, where std140 places fsk. The rest stays
    // zero, so a wrong offset would read as black.
    block[32] = 0.25f;
    block[33] = 0.5f;
    block[34] = 0.75f;
    block[35] = 1.0f;
    gl::Buffer ubo;
    ubo.assign(GL_UNIFORM_BUFFER, block.data(), sizeof block, GL_DYNAMIC_DRAW);
    EXPECT_EQ(ubo.bytes(), 144u);
    auto program = gl::Program::build(kFullscreenVs, R"(#version 330 core
layout(std140) uniform U { vec4 m0; vec4 m1; vec4 m2; vec4 t; vec4 right; vec4 up; vec4 fwd; vec4 campos; vec4 fsk; };
out vec4 colour;
void main() { colour = fsk + m0; }
)");
    ASSERT_TRUE(program.ok()) << program.error();
    // Block and buffer meet at binding point 0; both calls must name the same one.
    program->bind_block("U", 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo.id());
    gl::Target t;
    t.ensure(1, 1, gl::ColourFormat::Rgba8, false);
    fill(t, *program);
    const auto px = t.read_rgba();
    // 0.25, 0.5 and 0.75 times 255 give 63.75, 127.5 and 191.25; the tolerance of one covers the
    // driver's rounding.
    EXPECT_NEAR(px[0], 64, 1);
    EXPECT_NEAR(px[1], 128, 1);
    EXPECT_NEAR(px[2], 191, 1);
    EXPECT_EQ(px[3], 255);
}

TEST_F(Gpu, AnSrgbTargetLooksTheSameOnTheLinearWindow) {
    // Linear 0.2158605 is stored as 128 in an sRGB target and must be shown as 128.
    gl::Target srgb;
    srgb.ensure(8, 8, gl::ColourFormat::Srgb8Alpha8, true);
    srgb.bind();
    // While this is on, GL encodes linear values to sRGB as it writes them, for clears as well as
    // draws.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glClearColor(0.2158605f, 0.2158605f, 0.2158605f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_FRAMEBUFFER_SRGB);
    EXPECT_NEAR(srgb.read_rgba()[0], 128, 1);

    gl::SrgbPresenter presenter;
    ASSERT_TRUE(presenter.init().ok());
    gl::Target linear;
    linear.ensure(8, 8, gl::ColourFormat::Rgba8, false);
    linear.bind();
    // Starts from transparent black, so 128 and full alpha can only come from the presenter's
    // draw.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    presenter.draw(srgb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto px = linear.read_rgba();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[static_cast<std::size_t>(c)], 128, 2) << "channel " << c;
    EXPECT_EQ(px[3], 255);
}

// Counts the two calls apart, so the test can tell that prepare runs ahead of the toolkit's pass
// and paint inside it.
struct RecordingPaint : GpuPaint {
    int prepared = 0;
    int painted = 0;
    GpuPaintArea area;
    void prepare() override { ++prepared; }
    void paint(const GpuPaintArea& a) override {
        ++painted;
        area = a;
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);  // the scissor keeps it to the paint's rectangle
    }
};

TEST_F(Gpu, PaintsRunInTheToolkitPassOnTheirRectangle) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // Keeps the toolkit from reading or writing a settings file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWindowW, kWindowH);
    io.Fonts->AddFontDefault();
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

    auto paint = std::make_shared<RecordingPaint>();
    // Without a render state nothing is placed: the caller draws on the CPU.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    EXPECT_FALSE(add_gpu_paint(ImGui::GetForegroundDrawList(), {50, 10}, {150, 40}, paint));
    EXPECT_EQ(gpu_paints_this_frame(), 0u);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The toolkit's backend leaves an error behind on its first frame under Mesa; not ours.
    (void)glGetError();

    GpuRenderState state;
    state.framebuffer_width = kWindowW;
    state.framebuffer_height = kWindowH;
    set_gpu_render_state(state);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    EXPECT_TRUE(add_gpu_paint(ImGui::GetForegroundDrawList(), {50, 10}, {150, 40}, paint));
    EXPECT_EQ(gpu_paints_this_frame(), 1u);
    ImGui::Render();
    // Prepares run between building the frame and drawing it; paint must not have been called yet.
    run_gpu_prepares();
    EXPECT_EQ(paint->prepared, 1);
    EXPECT_EQ(paint->painted, 0);
    glViewport(0, 0, kWindowW, kWindowH);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Drawing the toolkit's lists is what calls paint.
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Ends the frame's list of paints, which is why the count is back to 0 below.
    end_gpu_frame();
    request_screenshot();
    // Reads the pixels just drawn and uses up the request.
    capture_screenshot_if_requested(kWindowW, kWindowH);
    EXPECT_FALSE(screenshot_requested());

    EXPECT_EQ(paint->painted, 1);
    EXPECT_EQ(paint->area.x, 50);
    EXPECT_EQ(paint->area.y, 60);  // 100 − 40: GL counts from the bottom
    EXPECT_EQ(paint->area.width, 100);
    EXPECT_EQ(paint->area.height, 30);
    EXPECT_FLOAT_EQ(paint->area.width_points, 100.0f);
    EXPECT_EQ(gpu_paints_this_frame(), 0u);

    ASSERT_TRUE(screenshot_ready());
    const auto shot = take_screenshot();
    ASSERT_TRUE(shot.has_value());
    // Taking the screenshot hands it over, so a second take finds nothing.
    EXPECT_FALSE(take_screenshot().has_value());
    ASSERT_EQ(shot->width, kWindowW);
    ASSERT_EQ(shot->rgba.size(), static_cast<std::size_t>(kWindowW * kWindowH * 4));
    auto green_at = [&](int x, int y) {
        const auto* p = shot->rgba.data() + (static_cast<std::size_t>(y) * kWindowW + static_cast<std::size_t>(x)) * 4;
        return p[0] == 0 && p[1] == 255 && p[2] == 0;
    };
    EXPECT_TRUE(green_at(100, 25));   // rows top-down: inside the rectangle
    EXPECT_TRUE(green_at(50, 10));
    // The rectangle includes its first column and row but not its end: 149, 39 is the last green
    // pixel, while x 150 and y 40 are outside.
    EXPECT_TRUE(green_at(149, 39));
    EXPECT_FALSE(green_at(100, 60));  // where GL's bottom-up rows would have put it
    EXPECT_FALSE(green_at(49, 25));
    EXPECT_FALSE(green_at(150, 25));
    EXPECT_FALSE(green_at(100, 40));

    // The backend must shut down while its own toolkit context is still alive and current; only
    // then is that context destroyed and the earlier one put back.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(previous);
}

}  // namespace
}  // namespace lum::platform

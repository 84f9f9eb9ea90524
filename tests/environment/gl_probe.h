#pragma once
// A hidden GLFW window with a GL 3.3 core context for pixel probes of the environment's GPU
// renderers. They run only through gpu_probe_test.sh (in its virtual display, where a context must exist)
// and skip elsewhere.

#include "platform/gl.h"  // before GLFW, which would include GL without the 3.3 entry points

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lum::test {

class GlProbe : public ::testing::Test {
protected:
    // One window for the whole run: a second glfwInit after glfwTerminate on a loaded display
    // sometimes gets no context, which failed the suites that came later.
    static void SetUpTestSuite() {
        if (window_ || !std::getenv("LUMORANT_REQUIRE_GL") || !glfwInit()) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        // A display just started under a loaded machine may refuse the first window.
        for (int attempt = 0; attempt < 5 && !window_; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            window_ = glfwCreateWindow(64, 64, "probe", nullptr, nullptr);
        }
        if (window_) std::atexit([] {
            glfwDestroyWindow(window_);
            window_ = nullptr;
            glfwTerminate();
        });
    }
    void SetUp() override {
        // Mesa leaks at exit: the probes run through the script, which turns leak checks off.
        if (!std::getenv("LUMORANT_REQUIRE_GL")) GTEST_SKIP() << "run by gpu_probe_test.sh";
        if (!window_) FAIL() << "no GL 3.3 context";
        glfwMakeContextCurrent(window_);
        (void)glGetError();
    }
    void TearDown() override {
        if (window_) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }

    static inline GLFWwindow* window_ = nullptr;
};

}  // namespace lum::test

/*
 * Tests render-node detection against a temporary folder that stands in for a device directory. It
 * also checks that choose_renderer leaves a value the user already set for the DMA-BUF switch
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/renderer_choice.hpp"

namespace {

namespace fs = std::filesystem;
using keldorix::shell::choose_renderer;
using keldorix::shell::has_render_node;

class RenderNode : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the gtest random seed with the test's name, so each test gets its
        // own folder, and TearDown removes it.
        dir = fs::temp_directory_path() /
              ("kdx-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Creates an empty regular file, which can be opened for writing, unlike the directory made in
    // the test.
    void node(const char* name) { std::ofstream(dir / name) << ""; }
    fs::path dir;
};

TEST_F(RenderNode, OnlyAnOpenableRenderNodeCounts) {
    EXPECT_FALSE(has_render_node(dir / "missing"));
    EXPECT_FALSE(has_render_node(dir)) << "empty folder";
    node("card0");
    EXPECT_FALSE(has_render_node(dir)) << "a display node alone is no render node";
    fs::create_directory(dir / "renderD129");
    EXPECT_FALSE(has_render_node(dir)) << "a folder cannot be opened for writing";
    node("renderD128");
    EXPECT_TRUE(has_render_node(dir));
}

TEST(RendererChoice, TheUsersOwnSettingStays) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    choose_renderer();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

}  // namespace

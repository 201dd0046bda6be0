#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/compositing.h"

namespace kv::shell {
namespace {

TEST(Compositing, SoftwareRenderersAreToldFromGraphicsDrivers) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Google SwiftShader", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        // Hardware, even where the name mentions LLVM (the shader compiler).
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"D3D12 (NVIDIA GeForce RTX 3070)", false},
        {"virgl (NVIDIA GeForce RTX 3070)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Compositing, TheVariableOverridesWithoutAskingTheRenderer) {
    int asked = 0;
    auto llvmpipe = [&]() -> std::optional<std::string> {
        ++asked;
        return "llvmpipe (LLVM 15.0.6, 256 bits)";
    };
    EXPECT_EQ(choose_compositing("on", llvmpipe).mode, Compositing::On);
    EXPECT_EQ(choose_compositing("ON", llvmpipe).mode, Compositing::On);
    EXPECT_EQ(choose_compositing("1", llvmpipe).mode, Compositing::On);
    EXPECT_EQ(choose_compositing("off", llvmpipe).mode, Compositing::Off);
    EXPECT_EQ(choose_compositing("0", llvmpipe).mode, Compositing::Off);
    EXPECT_EQ(asked, 0);

    // Unset, empty, "auto" and values it does not know decide from the renderer.
    for (const char* v : {static_cast<const char*>(nullptr), "", "auto", "yes please"}) {
        CompositingChoice c = choose_compositing(v, llvmpipe);
        EXPECT_EQ(c.mode, Compositing::Off) << (v ? v : "(unset)");
        EXPECT_NE(c.why.find("llvmpipe"), std::string::npos) << c.why;
    }
    EXPECT_EQ(asked, 4);
    EXPECT_NE(choose_compositing("yes please", llvmpipe).why.find("not understood"), std::string::npos);
}

TEST(Compositing, HardwareOrNoOpenGLKeepsWebKitsChoice) {
    auto intel = []() -> std::optional<std::string> { return "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"; };
    auto none = []() -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(choose_compositing(nullptr, intel).mode, Compositing::WebKitDefault);
    EXPECT_EQ(choose_compositing(nullptr, none).mode, Compositing::WebKitDefault);
    EXPECT_EQ(choose_compositing("off", intel).mode, Compositing::Off);
}

TEST(Compositing, TransparentViewsKeepCompositingUnlessForcedOn) {
    struct Case {
        Compositing choice;
        bool transparent;
        Compositing view;
    };
    const Case cases[] = {
        {Compositing::Off, false, Compositing::Off},
        {Compositing::Off, true, Compositing::WebKitDefault},
        {Compositing::On, true, Compositing::On},
        {Compositing::WebKitDefault, true, Compositing::WebKitDefault},
    };
    for (const Case& c : cases) EXPECT_EQ(compositing_for_view(c.choice, c.transparent), c.view);
}

}  // namespace
}  // namespace kv::shell

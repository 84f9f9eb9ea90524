// The native dialogs' toolkit takes the process locale from the environment when it starts. It
// starts in the dialogs' own process: under a French environment, the program's numbers are still
// read and written with a point after a dialog.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/file_dialog.h"
#include "scene3d/scene3d_buildings.h"
#include "support/gnss_net.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

void numbers_keep_their_point_after_the_toolkit_starts() {
    const std::string messages_before = std::setlocale(LC_MESSAGES, nullptr);
    {
        test::EnvGuard all("LC_ALL", "fr_FR.UTF-8");
        test::EnvGuard lang("LANG", "fr_FR.UTF-8");
        // The tests have no display: the toolkit starts and finds none.
        (void)platform::make_native_file_dialogs(test::binary_dir() / "lumorant-file-dialog")->open_file({});
        (void)platform::take_dialog_failures();
    }
    // The program's locale is its own.
    EXPECT_EQ(std::setlocale(LC_MESSAGES, nullptr), messages_before);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    // Read: the C library, the toolkit's number fields, and the program's own readers.
    EXPECT_EQ(std::strtod("12.5", nullptr), 12.5);
    double typed = 0.0;
    ImGui::DataTypeApplyOpFromText("12.5", "0", ImGuiDataType_Double, &typed, "%.3f");
    EXPECT_EQ(typed, 12.5);
    float typed_f = 0.0f;
    ImGui::DataTypeApplyOpFromText("0.25", "0", ImGuiDataType_Float, &typed_f, "%.2f");
    EXPECT_EQ(typed_f, 0.25f);
    EXPECT_EQ(parse_tag_number("12.5"), 12.5);

    // Written: printf-style formats, the toolkit's fields.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", 12.5);
    EXPECT_STREQ(buf, "12.500");
    const double v = 1234.5;
    ImGui::DataTypeFormatString(buf, sizeof buf, ImGuiDataType_Double, &v, "%.2f");
    EXPECT_STREQ(buf, "1234.50");

    std::setlocale(LC_ALL, "C");
}

TEST(FileDialogLocale, NumbersKeepTheirPointAfterADialogUnderAFrenchLocale) {
    const locale_t fr = ::newlocale(LC_ALL_MASK, "fr_FR.UTF-8", locale_t(0));
    if (fr == locale_t(0)) GTEST_SKIP() << "fr_FR.UTF-8 is not generated here (scripts/install-deps.sh makes it)";
    ::freelocale(fr);
    // The toolkit starts once per process: the checks run in a process of their own, so that no
    // earlier test (nor a repeat) has started it under another locale.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            numbers_keep_their_point_after_the_toolkit_starts();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace lum

#include "framework/autostart.hpp"

#include <gtest/gtest.h>

namespace {

namespace fw = quillet::fw;

TEST(AutostartRegCommand, AddsTheQuotedProgramPathUnderTheRunKey) {
    EXPECT_EQ(
        fw::autostart_reg_command(true, "Quillet", R"(C:\Program Files\Quillet\quillet.exe)"),
        (std::vector<std::string>{
            "reg", "add", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)", "/v", "Quillet",
            "/t", "REG_SZ", "/d", R"("C:\Program Files\Quillet\quillet.exe")", "/f"}));
    EXPECT_EQ(fw::autostart_reg_command(false, "Quillet", "ignored"),
              (std::vector<std::string>{"reg", "delete",
                                        R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)",
                                        "/v", "Quillet", "/f"}));
}

}  // namespace

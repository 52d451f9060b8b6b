#include "framework/gtk/program_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ProgramFile, ReplacedProgramFileIsTheNewFileAtItsPath) {
    const quillet::testing_support::TempDir temp;
    const fs::path& root = temp.path();
    std::ofstream(root / "quillet") << "new";
    std::ofstream(root / "odd (deleted)") << "a file of that very name";
    EXPECT_EQ(*quillet::fw::gtk::program_file_of_link(root / "quillet (deleted)"),
              root / "quillet");
    EXPECT_EQ(*quillet::fw::gtk::program_file_of_link(root / "quillet"), root / "quillet");
    EXPECT_EQ(*quillet::fw::gtk::program_file_of_link(root / "odd (deleted)"),
              root / "odd (deleted)");
    auto gone = quillet::fw::gtk::program_file_of_link(root / "gone (deleted)");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "the running program file was removed: " + (root / "gone").string());
}

}  // namespace

/*
 * Tests desktop_action by sending action texts straight to it and then reading the effects from a
 * PetWindowHarness: events the "main" page received, the window record, the exit request and the
 * world log. Recognised texts send pet events, quit, or move the window, and unrecognised texts do
 * nothing while still returning true.
 */
#include "shell/desktop_actions.hpp"

#include <gtest/gtest.h>

#include "framework/memory/memory_backend.hpp"
#include "support/pet_window_harness.hpp"

namespace {

using quillet::testing_support::PetWindowHarness;
namespace fw = quillet::fw;
using quillet::ojson;

std::vector<std::pair<std::string, ojson>> events(PetWindowHarness& h) {
    // Pumps first, so events queued by the action are delivered before they are read.
    h.backend->pump();
    return fw::memory::events_received(*h.world, "main");
}

TEST(DesktopAction, PetModeCarriesTheBehaviourName) {
    for (const char* mode : {"idle", "walk"}) {
        PetWindowHarness h;
        ASSERT_TRUE(quillet::desktop_action(*h.app, mode));
        auto received = events(h);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].first, "pet-mode");
        EXPECT_EQ(received[0].second, ojson(mode));
    }
}

TEST(DesktopAction, QuitEndsWithCodeZero) {
    PetWindowHarness h;
    ASSERT_TRUE(quillet::desktop_action(*h.app, "quit"));
    EXPECT_EQ(h.app->exit_requested(), 0);
}

TEST(DesktopAction, ResetPositionPlacesThePetBottomRight) {
    PetWindowHarness h;
    ASSERT_TRUE(quillet::desktop_action(*h.app, "reset_position"));
    // The bottom-right position the harness's screen yields.
    EXPECT_EQ(h.record().position, (fw::PhysicalPosition{1616, 736}));

    // A failing move is swallowed, and the action still reports true.
    h.fail("main.set_outer_position");
    EXPECT_TRUE(quillet::desktop_action(*h.app, "reset_position")) << "a failure is ignored";

    // Built with false, the harness leaves the action nothing to touch, so the log stays empty.
    PetWindowHarness none(false);
    EXPECT_TRUE(quillet::desktop_action(*none.app, "reset_position"));
    EXPECT_TRUE(none.world->log.empty());
}

TEST(DesktopAction, SimulationsSendPetEvents) {
    struct Case {
        const char* action;
        std::vector<std::string> kinds;
    };
    for (const auto& [action, kinds] : {
             Case{"simulate_eat", {"eat"}},
             Case{"simulate_drink", {"drink"}},
             Case{"simulate_play", {"play"}},
             Case{"simulate_sleep", {"sleep"}},
             Case{"simulate_all",
                  {"eat", "drink", "litter", "sleep", "move", "groom", "play", "alert"}},
         }) {
        PetWindowHarness h;
        ASSERT_TRUE(quillet::desktop_action(*h.app, action));
        std::vector<std::string> sent;
        for (const auto& [name, payload] : events(h)) {
            EXPECT_EQ(name, "pet-event");
            sent.push_back(payload.at("eventType").get<std::string>());
        }
        EXPECT_EQ(sent, kinds) << action;
    }
}

TEST(DesktopAction, OtherTextsDoNothing) {
    // Matching is exact: case, a hyphen for an underscore, or a leading space each make the text
    // unknown.
    for (const char* action :
         {"", "Quit", "IDLE", "simulate_litter", "simulate_move", "reset-position", " quit"}) {
        PetWindowHarness h;
        // Cleared so that entries from harness setup do not count as the action's work.
        h.world->log.clear();
        ASSERT_TRUE(quillet::desktop_action(*h.app, action));
        EXPECT_TRUE(events(h).empty()) << action;
        EXPECT_FALSE(h.app->exit_requested()) << action;
        EXPECT_TRUE(h.world->log.empty()) << action;
    }
}

}  // namespace

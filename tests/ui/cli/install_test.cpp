#include "ui/cli/install.hpp"

#include <gtest/gtest.h>

#include <latch>

#include "actions/actions.hpp"

namespace {

using actions::ProgressUpdate;
using ui::cli::InstallationResult;

struct Screen {
    std::string text;
    std::unique_ptr<ui::cli::ProgressBar> bar = std::make_unique<ui::cli::ProgressBar>(
        [this](std::string_view s) { text += s; }, [] { return std::size_t{20}; }, false);
};

const std::string ERASE = "\r\x1b[2K";

// Every pair reaches the bar in order, also those queued after the loop started waiting and
// those still queued when the task ends; the last position is the last pair's.
TEST(CliInstall, ProgressLoopAppliesEveryPairInOrder) {
    auto [sender, receiver] = actions::progress_channel();
    std::latch loop_waiting(1);
    auto task = platform::spawn([sender = std::move(sender), &loop_waiting]() mutable {
        sender.send(0.0F, "Not generating profile entry.");
        sender.send(0.0F, "Not installing Zelk.");
        loop_waiting.wait();
        sender.send(0.5F, "");  // moves the bar only
        for (int i = 0; i < 50; ++i) sender.send(0.5F + static_cast<float>(i) / 100.0F, "");
        sender.send(0.95F, "Step \x1b[31mred\x1b[0m\n done");
        return InstallationResult::Installed;
    });
    Screen screen;
    loop_waiting.count_down();
    ui::cli::show_progress(receiver, task, *screen.bar);
    EXPECT_EQ(task.get(), InstallationResult::Installed);
    EXPECT_FALSE(receiver.try_recv().has_value());

    const std::string& t = screen.text;
    auto first = t.find("Not generating profile entry.\n");
    auto second = t.find("Not installing Zelk.\n");
    auto third = t.find("Step [31mred[0m done\n");  // control characters removed
    ASSERT_NE(first, std::string::npos) << t;
    ASSERT_NE(second, std::string::npos) << t;
    ASSERT_NE(third, std::string::npos) << t;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_TRUE(t.ends_with(ERASE + "[#########>] [95%] ")) << t;
}

// A sender copy kept elsewhere leaves the queue open; the loop still ends with the task.
TEST(CliInstall, ProgressLoopEndsWithTheTaskWhileTheQueueIsOpen) {
    auto [sender, receiver] = actions::progress_channel();
    actions::ProgressSender kept = sender;
    auto task = platform::spawn([sender = sender]() {
        sender.send(0.3F, "working");
        return InstallationResult::NothingInstalled;
    });
    Screen screen;
    ui::cli::show_progress(receiver, task, *screen.bar);
    EXPECT_EQ(task.get(), InstallationResult::NothingInstalled);
    EXPECT_NE(screen.text.find("working\n"), std::string::npos);
    EXPECT_TRUE(screen.text.ends_with("[30%] "));
}

// Without a terminal the bar is hidden and the loop prints nothing, but for the wait for
// another installation, which it prints once, as it came.
TEST(CliInstall, WithoutATerminalOnlyTheWaitIsPrinted) {
    auto [sender, receiver] = actions::progress_channel();
    auto task = platform::spawn([sender = std::move(sender)]() {
        sender.send(0.2F, "starting");
        sender.send(actions::ProgressUpdate{0.6F, "Waiting for another installation into /g to finish...", true});
        sender.send(0.8F, "writing");
        return InstallationResult::Installed;
    });
    std::string plain;
    ui::cli::ProgressBar hidden(nullptr, nullptr, false, [&](std::string_view s) { plain += s; });
    ui::cli::show_progress(receiver, task, hidden);
    EXPECT_EQ(task.get(), InstallationResult::Installed);
    EXPECT_EQ(plain, "Waiting for another installation into /g to finish...\n");
}

TEST(CliInstall, JavaArgumentsSplitAtEverySpace) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ui::cli::split_java_args("-Xmx2G -Xms1G"), (V{"-Xmx2G", "-Xms1G"}));
    EXPECT_EQ(ui::cli::split_java_args("-Xmx2G  -Xms1G"), (V{"-Xmx2G", "", "-Xms1G"}));
    EXPECT_EQ(ui::cli::split_java_args(" -Xmx2G "), (V{"", "-Xmx2G", ""}));
    EXPECT_EQ(ui::cli::split_java_args(""), (V{""}));
}

TEST(CliInstall, NoteSentAtZero) {
    auto [sender, receiver] = actions::progress_channel();
    ui::cli::print_note_excluding_zelk(sender);
    EXPECT_EQ(receiver.try_recv(), (ProgressUpdate{0.0F, "Not installing Zelk."}));
    { auto gone = std::move(receiver); }
    ui::cli::print_note_excluding_zelk(sender);  // no receiver: ignored
}

}  // namespace

// What the desktop shell owns of GTK and WebKit is released on every path, the failing ones
// included. Runs the shell in this process; needs an X display (scripts/test-session).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/desktop_shell.h"

namespace kavelo::shell {
namespace {

// Counts the instances of one GObject class made and finalized while it watches, by wrapping the
// class's constructed and finalize. One watch at a time.
class InstanceWatch {
 public:
  explicit InstanceWatch(GType type) : class_(G_OBJECT_CLASS(g_type_class_ref(type))) {
    current_ = this;
    constructed_ = std::exchange(class_->constructed, &on_constructed);
    finalize_ = std::exchange(class_->finalize, &on_finalize);
  }
  InstanceWatch(const InstanceWatch&) = delete;
  InstanceWatch& operator=(const InstanceWatch&) = delete;
  ~InstanceWatch() {
    class_->constructed = constructed_;
    class_->finalize = finalize_;
    current_ = nullptr;
    g_type_class_unref(class_);
  }

  int made() const { return made_; }
  int live() const { return made_ - finalized_; }

 private:
  static void on_constructed(GObject* object) {
    ++current_->made_;
    current_->constructed_(object);
  }
  static void on_finalize(GObject* object) {
    ++current_->finalized_;
    current_->finalize_(object);
  }

  static inline InstanceWatch* current_ = nullptr;
  GObjectClass* class_;
  void (*constructed_)(GObject*) = nullptr;
  void (*finalize_)(GObject*) = nullptr;
  int made_ = 0;
  int finalized_ = 0;
};

const std::array<std::uint8_t, 4> kOnePixel = {0x20, 0x40, 0x80, 0xFF};

class GtkResources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run in scripts/test-session)";
    auto made = make_desktop_shell(ShellConfig{.program_name = "kavelo-resources-test",
                                               .application_id = "com.kavelo.ResourcesTest",
                                               .page_scheme = {},
                                               .page_origin = {},
                                               .serve_page = {},
                                               .window_icon = {kOnePixel, 1, 1},
                                               .dialog_owner_label = "main"});
    ASSERT_TRUE(made) << made.error();
    shell = std::move(*made);
  }

  // Runs the loop: `work` first, then the loop ends.
  void run_then_exit(std::function<void()> work) {
    ASSERT_EQ(shell->run([&]() -> Status {
      work();
      shell->post([&] { shell->exit(0); });
      return {};
    }),
              0);
  }

  // Runs the main context until `gone` holds, for up to five seconds: what the toolkit still
  // has under way (a D-Bus call) may hold a reference a while.
  template <class Check>
  static bool settles(Check gone) {
    bool timed_out = false;
    const guint timer = g_timeout_add(
        5000,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!gone() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return gone();
  }

  std::unique_ptr<Shell> shell;
};

TEST_F(GtkResources, AWindowThatCannotBeBuiltLeavesNothingBehind) {
  InstanceWatch content_managers(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  auto made = shell->create_window(WindowSpec{.label = "main",
                                              .title = "main",
                                              .content = ExternalUrl{"about:blank"},
                                              .inner_size = {300, 200},
                                              .min_inner_size = std::nullopt,
                                              .placement = DefaultPlacement{},
                                              .visible = false,
                                              .init_scripts = {},
                                              .page_bridge = true});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no page bridge is configured");
  EXPECT_EQ(content_managers.made(), 1);
  EXPECT_EQ(content_managers.live(), 0);
}

TEST_F(GtkResources, AFileDialogStillOpenWhenTheLoopEndsIsReleased) {
  InstanceWatch dialogs(GTK_TYPE_FILE_CHOOSER_NATIVE);
  auto held_by_answer = std::make_shared<int>(0);
  const std::weak_ptr<int> answer_alive = held_by_answer;
  bool answered = false;
  run_then_exit([&] {
    shell->open_dialog(FileDialog{.title = "open"},
                       [held = std::move(held_by_answer), &answered](std::vector<std::string>) {
                         answered = true;
                       });
  });
  shell.reset();
  EXPECT_EQ(dialogs.made(), 1);
  EXPECT_EQ(dialogs.live(), 0);
  EXPECT_TRUE(answer_alive.expired()) << "the dialog's answer was never released";
  EXPECT_FALSE(answered);
}

TEST_F(GtkResources, TheTrayReleasesItsMenu) {
  InstanceWatch menus(GTK_TYPE_MENU);
  run_then_exit([&] {
    ASSERT_TRUE(shell->create_tray(TraySpec{.icon = {},
                                            .tooltip = "tray",
                                            .menu = {{"quit", "Quit"}},
                                            .menu_on_left_click = false,
                                            .activation_item = "quit",
                                            .on_event = {},
                                            .on_menu = {}}));
  });
  shell.reset();
  EXPECT_EQ(menus.made(), 1);
  // The indicator holds the menu too, until the calls it has under way have come back.
  EXPECT_TRUE(settles([&] { return menus.live() == 0; }));
}

}  // namespace
}  // namespace kavelo::shell

// The page's side of the one-way message channel in a real browser: the shell's own scripts,
// run by message_channel_browser.mjs in the page tests' Chromium with a stand-in for WebView2's
// channel object.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "host/page_bridge.h"
#include "shell/message_channel.h"
#include "shell/page_scripts.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kavelo::shell {
namespace {

TEST(MessageChannelBrowser, BridgeCallsEventsAndLinksTravelTheChannelInTheTopFrameOnly) {
  // As the Windows shell installs them, in this order.
  Json scripts = Json::object();
  scripts["channel"] =
      top_frame_only(message_channel_script(std::string(host::kEventDeliveryFunction)));
  scripts["bridge"] = top_frame_only(host::page_bridge_script(message_channel_bridge_transport()));
  scripts["link"] = top_frame_only(link_interception_script(message_channel_link_transport()));
  test::TempDir dir;
  test::write_file(dir / "scripts.json", scripts.dump());

  const std::filesystem::path source(KAVELO_SOURCE_DIR);
  const auto run =
      test::run_process({"node", (source / "tests/shell/message_channel_browser.mjs").string(),
                         (dir / "scripts.json").string(), source.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace kavelo::shell

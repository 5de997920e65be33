#pragma once
// Names that data kept on the user's machine and programs outside this one rely on. Installed
// modules, the stored token, saved window geometry and the page's local storage are found again by
// these names after an upgrade, and the service's dashboard, a second program sharing the token
// entry and people reading the update log know them. Never rename one: the data kept under the old
// name would be lost or left behind.
#include <string_view>

namespace kavelo::external_names {

// Installed modules: <local data>/Lumadeck/modules/<id>/<version>.
inline constexpr std::string_view kServiceFolder = "Lumadeck";
inline constexpr std::string_view kModulesFolder = "modules";

// The agent token's credential entry. The Secret Service entry carries the attributes service and
// username; the Credential Manager entry's target name is the user name, a dot and the service.
inline constexpr std::string_view kCredentialService = "lumadeck";
inline constexpr std::string_view kCredentialUser = "agent_token";
inline constexpr std::string_view kCredentialTarget = "agent_token.lumadeck";

// Window labels. Each window's geometry is saved as <local data>/kavelo/<label>-window.json.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDashboardWindowLabel = "inkrider";
inline constexpr std::string_view kWindowStateFolder = "kavelo";
inline constexpr std::string_view kWindowStateFileSuffix = "-window.json";

// The update log, in the user's temporary folder.
inline constexpr std::string_view kUpdateLogName = "kavelo-upd.log";

// The embedded page's origin. The webview keeps local storage per origin, so the page's keys
// ("lumadeck.apiUrl" and "lumadeck.dashboardUrl", named in ui/app.js) live under it.
inline constexpr std::string_view kPageScheme = "kavelo";
inline constexpr std::string_view kPageOrigin = "kavelo://localhost";

}  // namespace kavelo::external_names

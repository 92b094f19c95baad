// The program's fixed configuration: identity, the main window and where the
// page comes from. Compiled in; nothing changes it at run time.
#pragma once

namespace penwick::app::config {

inline constexpr const char* kProductName = "Quillnest";
inline constexpr const char* kVersion = "0.29.0";
inline constexpr const char* kIdentifier = "com.penwick.desktop";
inline constexpr const char* kPackageName = "penwick";
inline constexpr const char* kDescription = "Quillnest desktop app";

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 1120;
inline constexpr int kWindowMinHeight = 720;

// The embedded page is served under this scheme and host; its entry is
// kPageEntry. A development build loads kDevServerUrl instead.
inline constexpr const char* kPageScheme = "penwick";
inline constexpr const char* kPageOrigin = "penwick://app";
inline constexpr const char* kPageEntry = "penwick://app/index.html";
inline constexpr const char* kDevServerOrigin = "http://localhost:1420";
inline constexpr const char* kDevServerUrl = "http://localhost:1420/";

// The fixed bodies of the page scheme's plain-text answers.
inline constexpr const char* kPageNotFoundText = "Not found";
inline constexpr const char* kPageUnreadableText = "Quillnest could not read this page file.";

#ifdef PENWICK_DEV_SERVER
inline constexpr bool kUseDevServer = true;
#else
inline constexpr bool kUseDevServer = false;
#endif

// The bridge's message handler (window.webkit.messageHandlers.penwick) and
// the script world it lives in, which only the relay of bridge_relay.js sees.
inline constexpr const char* kBridgeHandlerName = "penwick";
inline constexpr const char* kBridgeWorldName = "penwick-bridge";

// How long the page may take to answer a close request before the window is
// hidden anyway.
inline constexpr unsigned kCloseAnswerTimeoutMs = 3000;

}  // namespace penwick::app::config

// The Windows build has no browser engine to host yet (neither the WebView2 runtime nor
// its SDK is available to build against), so the launcher runs without a view and shows
// what it has to say in warning boxes.
#include "os/webview.hpp"

namespace morvane::os {

std::unique_ptr<WebView> createWebView(const WebViewOptions&) { return nullptr; }

}  // namespace morvane::os

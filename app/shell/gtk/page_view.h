#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tamberol::launcher::shell {

inline constexpr std::string_view kPageOrigin = "tamberol://app";
inline constexpr std::string_view kPageUri = "tamberol://app/index.html";

// The answer slot of one call from the page. Answered on the main thread, once; a slot dropped without an
// answer refuses the call.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  void send(const std::string& envelope);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool sent_ = false;
};

struct PageViewOptions {
  bool automation = false;
  bool accelerated_compositing = false;
  std::string content_security_policy;
  // A call from the application's own page: the posted text and its answer slot.
  std::function<void(std::string message, std::shared_ptr<PageReply> reply)> on_call;
  // WebDriver's session wants the view (automation only) or closed it.
  std::function<void()> on_automation_close;
};

// The web view of the main window: the page served from the application's scheme under its policy, the
// bridge script, and every road out of the page closed (navigation, new windows, downloads, printing,
// context menu, permissions, drops).
class PageView {
 public:
  explicit PageView(PageViewOptions options);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load();
  // True while the view shows the application's own page.
  bool shows_own_page() const;
  // Calls __TAMBEROL_IPC__.emit(event, payload) with both as arguments, only on the application's page.
  void emit(std::string_view event, const std::string& payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  PageViewOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tamberol::launcher::shell

/*
 * Shows embedded pages in a WebKitGTK web view under a custom scheme and carries messages between
 * them and the native side. The PageView constructor prepares the web context, then the content
 * manager with its scripts and message handler, and last the view that is built from both; nothing
 * is shown until load is called. A call from the page arrives in on_message, is wrapped in a
 * PageReply and goes to the on_call option as text, while emit carries events the other way. One
 * address test, is_own_uri, decides which files are served, which calls are heard, which events
 * are delivered and which navigations proceed.
 */
#include "app/shell/gtk/page_view.h"

#include <libsoup/soup.h>

#include "app/config/application.h"
#include "app/config/version.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/ipc/bridge_protocol.h"
#include "app/shell/page/embedded.h"
#include "core/log/log.h"

namespace tamberol::launcher::shell {
namespace {

// Has to agree with the start of kPageOrigin and with the address pattern in add_top_frame_script;
// otherwise pages would not be served or would load without the bridge.
constexpr const char* kScheme = "tamberol";
// The name is repeated as the detail of the script-message signal in the constructor, so both must
// change together or on_message is never called.
constexpr const char* kHandlerName = "tamberol";
// The script world of the bridge's relay, the only world in which the message handler exists.
constexpr const char* kRelayWorld = "tamberol-bridge";

auto log() { return core::log::get("tamberol_launcher::shell"); }

bool is_own_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  return text.starts_with(kPageOrigin) && text.size() > kPageOrigin.size() && text[kPageOrigin.size()] == '/';
}

// A log line never carries a whole address a page made up.
std::string shortened(const char* text) {
  std::string s = text != nullptr ? text : "";
  // The limit counts bytes: a text of 200 stays whole, one of 201 is cut to 200 and gets the
  // ellipsis.
  return s.size() > 200 ? s.substr(0, 200) + "…" : s;
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* policy = static_cast<const std::string*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = is_own_uri(uri) && path != nullptr ? page_files().find(path) : nullptr;

  std::string_view bytes = file != nullptr ? file->bytes : std::string_view("Not found");
  // The stream reads the bytes in place and frees nothing, so they have to outlive the request.
  // The "Not found" literal does, and embedded file data must too.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once headers are given WebKit takes the type from them only.
  soup_message_headers_append(headers, "Content-Type",
                              file != nullptr ? std::string(file->mime).c_str() : "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // This call takes over the headers, which is why they are not released below as the response and
  // the stream are.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (file != nullptr) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    log()->warn("page file {} not found", shortened(uri));
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Collects the outcome of the call started in emit. A script exception, for instance when the page
// has no __TAMBEROL_IPC__ object, ends up here as an error and is merely logged.
void ignore_script_result(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log()->debug("event delivery failed: {}", error->message);
    g_error_free(error);
  }
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  log()->warn("download refused");
  webkit_download_cancel(download);
}

// One of the shell's own scripts, at document start in the top frame of the launcher's pages; in the page's
// own script world when world is null.
void add_top_frame_script(WebKitUserContentManager* content, const char* file, const char* world) {
  // The name must exist in shell_files(), since the result is used directly. The copy supplies the
  // terminating null that the WebKit calls expect.
  const std::string source(shell_files().find(file)->bytes);
  const char* const own_pages[] = {"tamberol://app/*", nullptr};
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, own_pages, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// TRUE marks the signal as handled, so neither the context menu nor the print dialog appears. The
// arguments are not read, which lets both signals share this function.
gboolean refuse(GtkWidget*, gpointer) { return TRUE; }

gboolean refuse_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* no_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// Both objects are referenced because the answer may come long after the signal handler that
// received them has returned.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  if (!sent_) {
    // Nothing was answered: the page hears a refusal instead of waiting forever.
    JSCValue* text = jsc_value_new_string(context_, refusal_envelope("no answer").c_str());
    webkit_script_message_reply_return_value(reply_, text);
    g_object_unref(text);
  }
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PageReply::send(const std::string& envelope) {
  // The first answer wins and later ones are dropped. Setting sent_ also keeps the destructor from
  // adding a refusal.
  if (sent_) return;
  sent_ = true;
  JSCValue* text = jsc_value_new_string(context_, envelope.c_str());
  webkit_script_message_reply_return_value(reply_, text);
  g_object_unref(text);
}

PageView::PageView(PageViewOptions options) : options_(std::move(options)) {
  context_ = webkit_web_context_new();
  // WebKit keeps a bare pointer to the policy string inside options_, and serve_page_file reads it
  // for each response. The string must therefore stay at this address while the scheme can be
  // requested.
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_page_file, &options_.content_security_policy, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(context_, "download-started", G_CALLBACK(cancel_download), nullptr);
  if (options_.automation) {
    // Automation needs this permission on the context as well as the is-controlled-by-automation
    // property given to the view below.
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  // Both scripts go into the top frame of the launcher's own page only; a subframe gets neither the bridge
  // nor, since the handler lives in the relay's world alone, any way to post to the native side.
  add_top_frame_script(content_, "/bridge-relay.js", kRelayWorld);
  add_top_frame_script(content_, "/bridge.js", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, kRelayWorld);
  g_signal_connect(content_, "script-message-with-reply-received::tamberol", G_CALLBACK(on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  // With the option on, the policy is left at WebKit's default rather than forced on.
  if (!options_.accelerated_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // The context, the content manager and the automation flag can be given only while the view is
  // being constructed, so they cannot be set afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  // A new widget carries a floating reference; sinking it makes this object an owner, so the view
  // survives removal from its container until the destructor releases it.
  g_object_ref_sink(view_);
  g_object_unref(settings);
  // WebKit wants channels from 0 to 1, so 51 becomes 0.2; dividing by 255.0 avoids the integer
  // division that would give 0.
  const GdkRGBA background{config::kBackgroundRed / 255.0, config::kBackgroundGreen / 255.0,
                           config::kBackgroundBlue / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  // Files dropped from the desktop reach neither the page nor the shell.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(no_new_view), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(refuse), nullptr);
  g_signal_connect(view_, "print", G_CALLBACK(refuse), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(refuse_permission), nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

PageView::~PageView() {
  // Others may still hold references to these objects, so handlers that carry this pointer go
  // first; a later signal would otherwise reach a destroyed PageView. Handlers connected with null
  // data use no PageView and may stay.
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void PageView::load() { webkit_web_view_load_uri(view_, std::string(kPageUri).c_str()); }

bool PageView::shows_own_page() const { return is_own_uri(webkit_web_view_get_uri(view_)); }

void PageView::emit(std::string_view event, const std::string& payload_json) {
  // Events are dropped, not queued, while another address or none is shown, so one emitted before
  // load is lost.
  if (!shows_own_page()) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_dict_insert_value(&args, "payload", g_variant_new_string(payload_json.c_str()));
  // The dictionary entries become the variables event and payload of the function body, so quotes
  // in a payload cannot alter the script. The payload arrives as JSON text, not as a parsed
  // object. The null world is the page's own, where /bridge.js also runs.
  webkit_web_view_call_async_javascript_function(
      view_, "window.__TAMBEROL_IPC__.emit(event, payload);", -1, g_variant_dict_end(&args), nullptr,
      "tamberol://app/__shell__/emit", nullptr, ignore_script_result, nullptr);
}

gboolean PageView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  // Answers may be given on any thread; the slot itself is only ever touched on the main thread.
  std::shared_ptr<PageReply> slot(new PageReply(reply, jsc_value_get_context(value)),
                                  [](PageReply* p) { run_on_main([p] { delete p; }); });
  // Only the relay's world reaches the handler, and the relay runs only in the top frame of the launcher's own
  // pages; a view that shows anything else by now is refused all the same.
  if (!self->shows_own_page()) {
    log()->warn("call from {} refused", shortened(webkit_web_view_get_uri(self->view_)));
    slot->send(refusal_envelope("calls are answered only for the launcher's own page"));
    return TRUE;
  }
  // Checked before converting, because jsc_value_to_string would also turn an object into text
  // such as [object Object].
  if (!jsc_value_is_string(value)) {
    slot->send(refusal_envelope("malformed call"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  // The slot leaves with the message: if the receiver lets go of its last copy without sending,
  // the PageReply destructor refuses the call.
  self->options_.on_call(std::move(message), std::move(slot));
  return TRUE;
}

// Each branch settles the decision itself and returns TRUE, so WebKit's default handling does not
// run.
gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // Links leave the launcher only through the open_external command.
        log()->warn("navigation to {} refused", shortened(uri));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // Refused whatever the address, even one of the launcher's own; no_new_view gives the same
    // answer to the create signal.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);  // would be a download
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    // A decision type not listed above is refused rather than let through.
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  const config::VersionNumbers version = config::launcher_version_numbers();
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// Gives the WebDriver session the existing view instead of creating another, so tests drive the
// same page the window shows.
WebKitWebView* PageView::on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<PageView*>(data)->view_;
}

// Outside automation the signal has no effect here, so a script calling window.close() does not
// end anything through this path.
void PageView::on_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  if (self->options_.automation && self->options_.on_automation_close) self->options_.on_automation_close();
}

void PageView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Here the process was ended on request through the API, and loading the page would start it
  // again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The window has no frame of its own: without its page it could not even be closed.
  log()->error("the page's web process ended ({}); loading the page again",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
  // Starts from kPageUri whatever page was showing, and what the old page held in memory is gone.
  webkit_web_view_load_uri(view, std::string(kPageUri).c_str());
}

}  // namespace tamberol::launcher::shell

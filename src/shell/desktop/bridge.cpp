// The web view: the embedded front end under the "parvex" scheme, the
// page's calls and events, links, and files dropped on the window.

#include <fmt/format.h>

#include "diagnostics/diagnostics.hpp"
#include "shell/desktop/window.hpp"

namespace parvex_lib::shell::desktop {
namespace {

constexpr std::string_view kTarget = "parvex_lib::shell";
constexpr const char* kScheme = "parvex";
// The trailing slash belongs to the test in on_decide_policy: without it a host that merely begins
// with "app" would match as well.
constexpr std::string_view kOrigin = "parvex://app/";
constexpr const char* kStartPage = "parvex://app/index.html";

// window.parvex for the desktop page. Calls travel as JSON text through a
// message handler that answers each with the reply's JSON text.
constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.parvex;
  const listeners = new Map();
  window.__parvexEvent = (message) => {
    const callbacks = listeners.get(message.event);
    if (callbacks) for (const callback of [...callbacks]) callback(message.payload);
  };
  const invoke = (cmd, args = {}) =>
    handler.postMessage(JSON.stringify({ cmd, args })).then((text) => {
      const reply = JSON.parse(text);
      if ('error' in reply) throw reply.error;
      return reply.ok;
    });
  const listen = (name, callback) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => { listeners.get(name)?.delete(callback); };
  };
  window.parvex = Object.freeze({ mode: 'desktop', invoke, listen });
})();
)js";

// The request takes its own copy of the error, so this one is freed here.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  Asset bridge{"/parvex-bridge.js", "text/javascript; charset=utf-8", kBridgeScript};
  const Asset* asset = path == bridge.path ? &bridge : find_asset(path);
  if (asset == nullptr)
    return finish_not_found(request);
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The view shows only our own page; web links open in the user's browser.
// A page of our own that the page opens in a new window (the third-party
// notices): a plain window of its own with a view that shares the main
// view's scheme handler, so that the page keeps its state.
void open_own_page_window(WebKitWebView* related, std::string_view uri) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_related_view(related);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(uri).c_str());
  gtk_widget_show_all(window);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.starts_with(kOrigin) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  if (uri.starts_with(kOrigin))
    open_own_page_window(view, uri);
  else if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))
    (void)platform::open_address(uri);
  return TRUE;
}

// Handles one invoke() from the page. An unreadable request rejects the page's promise directly. A
// readable one is answered later with JSON text, in which a command's error travels as an "error"
// member that the script throws.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  char* text = jsc_value_to_string(value);
  auto request = parse_request(text ? text : "");
  g_free(text);
  if (!request) {
    webkit_script_message_reply_return_error_message(reply, request.error().c_str());
    return TRUE;
  }
  // The answer may come after this handler has returned, so the reply and the context are held
  // until then. The callback releases both and must therefore run exactly once.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  run_page_call(w, std::move(request->name), std::move(request->args),
                [reply, context](std::string answer) {
                  JSCValue* result = jsc_value_new_string(context, answer.c_str());
                  webkit_script_message_reply_return_value(reply, result);
                  g_object_unref(result);
                  g_object_unref(context);
                  webkit_script_message_reply_unref(reply);
                });
  // TRUE tells WebKit that the reply is taken care of, even if it is still to come.
  return TRUE;
}

void emit_drag(Window& w, std::string_view name, json::Value payload) {
  w.events.emit(name, payload);
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (!w.drag_inside)
    emit_drag(w, "drag-enter", json::Value());
  w.drag_inside = true;
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  // GTK also sends a leave just before the drop; the drop then follows.
  if (w.drag_inside && !w.drop_pending)
    emit_drag(w, "drag-leave", json::Value());
  w.drag_inside = false;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  // Marks the next data delivery as the drop; on_drag_data clears the mark when it takes the data.
  static_cast<Window*>(data)->drop_pending = true;
  return FALSE;
}

// Turns the dragged URIs into local paths, so `a%20b.txt` in a file URI becomes `a b.txt`. URIs
// that name no local file, such as web links, are skipped, and data without URIs gives an empty
// array.
json::Value paths_of_uris(GtkSelectionData* selection) {
  json::Array paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      // File names on Linux need not be UTF-8, but the JSON text for the page must be.
      paths.emplace_back(platform::lossy_utf8(file));
      g_free(file);
    }
  }
  g_strfreev(uris);
  return json::Value(std::move(paths));
}

// The web view asks for the dragged data while the pointer moves as well as
// on the drop; only the data that follows a drop is a drop, so one drop
// gives one event.
void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                  guint, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (!w.drop_pending)
    return;
  w.drop_pending = false;
  json::Object payload;
  payload.push_back({"paths", paths_of_uris(selection)});
  emit_drag(w, "drag-drop", json::Value(std::move(payload)));
}

void connect_drops(Window& w, WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
}

// In portable mode the web view keeps its profile in data/webview beside the
// executable; if that folder cannot be made, the default place is used.
WebKitWebContext* create_context() {
  const auto& portable = app::portable_dir();
  if (!portable)
    return webkit_web_context_new();
  std::filesystem::path dir = *portable / "data" / "webview";
  if (!platform::create_directories(dir))
    return webkit_web_context_new();
  std::string base = (dir / "data").string();
  std::string cache = (dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

}  // namespace

WebKitWebView* create_web_view(Window& w) {
  WebKitWebContext* context = create_context();
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "parvex",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::parvex",
                   G_CALLBACK(on_page_message), &w);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  connect_drops(w, view);
  webkit_web_view_load_uri(view, kStartPage);
  return view;
}

// The line must be JSON text with "event" and "payload" members: it is placed in the script as an
// expression, so the page receives an object without parsing. Before the bridge script has run,
// the guard makes the call do nothing, and that event is lost to the page.
void deliver_event(Window& w, const std::string& line) {
  std::string script = fmt::format("window.__parvexEvent && window.__parvexEvent({});", line);
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void run_page_call(Window& w, std::string name, json::Value args,
                   std::function<void(std::string)> answer) {
  diagnostics::log(diagnostics::Level::Debug, kTarget, "page call " + name);
  if (auto reply = run_dialog(w, name, args))
    return answer(reply_json(*reply));
  using Job = std::pair<std::function<void(std::string)>, std::string>;
  w.runner->submit(std::move(name), std::move(args), [answer = std::move(answer)](Reply reply) {
    // Back to the main thread, where the page lives.
    auto* job = new Job(answer, reply_json(reply));
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> owned(static_cast<Job*>(data));
          owned->first(std::move(owned->second));
          return G_SOURCE_REMOVE;
        },
        job);
  });
}

}  // namespace parvex_lib::shell::desktop

// The Linux shell: GTK 3 window with a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <pwd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "drop_handover.h"
#include "gobject_ptr.h"
#include "shell.h"
#include "user_dirs.h"

namespace tolvane {
namespace {

// The signal detail in openWindow spells this name out again; the two must stay equal or the
// page's messages reach no handler.
constexpr const char* kDropHandler = "tolvaneDrop";

// Only these schemes may leave the window for the user's browser.
bool isExternalLink(const char* uri) {
  return g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
         g_str_has_prefix(uri, "mailto:");
}

bool isOwnAddress(const char* uri) {
  const std::string own = std::string(kScheme) + "://" + std::string(kHost) + "/";
  return g_str_has_prefix(uri, own.c_str());
}

void openInBrowser(const char* uri) {
  if (!uri || !isExternalLink(uri)) return;
  GError* error = nullptr;
  // A failed launch is only logged; the window stays as it is.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("cannot open %s: %s", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// Joins the two with one separator, so "/home/u/.cache" and "tolvane-calculator" give
// "/home/u/.cache/tolvane-calculator". The package is copied into a string because a string_view
// need not end in a NUL, which the GLib call relies on.
std::string userDir(const gchar* base, std::string_view package) {
  GCharPtr path(g_build_filename(base, std::string(package).c_str(), nullptr));
  return path.get();
}

// Startup timing on stderr, switched on by the mere presence of TOLVANE_TRACE, even with an empty
// value. The clock starts when the shell object is made, since this is one of its members.
struct Trace {
  bool on = std::getenv("TOLVANE_TRACE") != nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  void mark(const char* what) const {
    if (!on) return;
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "tolvane: %s after %.1f ms\n", what, ms.count());
  }
};

// run registers the application and blocks in its loop; activation leads to onActivate, which
// builds the window once through openWindow. The GTK and WebKit callbacks are static functions
// that get the shell back through their user data pointer, so the object must stay at one address
// and outlive the loop; that is also why it can't be copied.
class GtkShell final : public Shell {
 public:
  GtkShell() = default;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void run(const AppContext& context) override {
    // Only the address is kept, and scheme requests read the assets through it during the loop, so
    // the caller's context must live until run returns.
    context_ = &context;
    saneHomeEnvironment();
    const std::string packageName(context.identity.packageName);
    g_set_prgname(packageName.c_str());
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    g_set_application_name(std::string(context.identity.productName).c_str());
    // The window's class (X11) and application id (Wayland) are the package name, which the
    // desktop entry's StartupWMClass names, so docks group the window under its entry.
    gdk_set_program_class(packageName.c_str());

    // One instance per user: a second start hands over to the first (which brings its
    // window to the front) instead of opening a second writer of the same saved state.
    GObjectPtr<GtkApplication> app(
        gtk_application_new(std::string(context.identity.applicationId).c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(app.get(), "activate", G_CALLBACK(&GtkShell::onActivate), this);
    GError* error = nullptr;
    // Registering by hand, before g_application_run would do it, leaves room to react to a
    // failure: the second attempt uses NON_UNIQUE, which looks for no other instance. The flags
    // can only change while the application is still unregistered.
    if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
      warn(std::string("cannot look for a running instance (") + (error ? error->message : "unknown error") +
           "); opening a window of its own");
      // Besides freeing the message this sets error back to null, which the second register call
      // needs.
      g_clear_error(&error);
      g_application_set_flags(G_APPLICATION(app.get()), G_APPLICATION_NON_UNIQUE);
      if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
        // The text is copied first because the next line frees the error it comes from.
        const std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot register the application: " + reason);
      }
    }
    if (g_application_get_is_remote(G_APPLICATION(app.get()))) {
      trace_.mark("handed over to the running instance");
    } else if (!g_application_get_dbus_connection(G_APPLICATION(app.get()))) {
      warn("no session bus to find a running instance; a second start would open a second window");
    }
    // In the first instance this emits "activate" and blocks until the last window is gone. In a
    // remote one it passes the activation on and returns without calling onActivate here.
    g_application_run(G_APPLICATION(app.get()), 0, nullptr);
    // A C++ exception must not travel through GLib's C frames, so onActivate stores the text and
    // it is thrown from here, once the loop has ended.
    if (!startError_.empty()) throw std::runtime_error(startError_);
  }

 private:
  static void warn(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", std::string(kIdentity.productName).c_str(), text.c_str());
  }

  // Runs before any library reads the environment (GLib keeps the folders it derives).
  static void saneHomeEnvironment() {
    // The lookup returns null for a user id without an account entry; HOME is then left unchanged.
    const passwd* account = getpwuid(getuid());
    if (const auto home = homeReplacement(std::getenv("HOME"), account ? account->pw_dir : nullptr)) {
      g_setenv("HOME", home->c_str(), TRUE);
    }
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      // With the variable gone GLib falls back to its default below HOME: XDG_CACHE_HOME=cache is
      // dropped and the cache goes to $HOME/.cache.
      if (isIgnoredXdgDir(std::getenv(name))) g_unsetenv(name);
    }
  }

  // Where the saved state lives. A folder that cannot be written is reported and the app
  // opens without one: nothing is restored or saved, but nothing half-written either.
  GObjectPtr<WebKitWebsiteDataManager> dataManager(std::string_view package) const {
    const std::string dataDir = userDir(g_get_user_data_dir(), package);
    if (trace_.on) std::fprintf(stderr, "tolvane: data folder %s\n", dataDir.c_str());
    if (const std::string problem = folderProblem(dataDir); !problem.empty()) {
      warn("cannot keep settings in " + dataDir + " (" + problem +
           "); saved settings are not restored and changes are not saved");
      return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    }
    std::string cacheDir = userDir(g_get_user_cache_dir(), package);
    if (const std::string problem = folderProblem(cacheDir); !problem.empty()) {
      // The data folder has just passed the write test, so a cache folder inside it is the
      // fallback, for example ~/.local/share/tolvane-calculator/cache. Unlike a bad data folder, a
      // bad cache folder doesn't cost the user the saved state.
      const std::string fallback = userDir(dataDir.c_str(), "cache");
      warn("cannot use the cache folder " + cacheDir + " (" + problem + "); using " + fallback);
      cacheDir = fallback;
    }
    return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
  }

  // Runs for the first start and again for each later start that is handed over, so it must cope
  // with a window that is already open.
  static void onActivate(GtkApplication* app, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_) {
      gtk_window_present(shell->window_);
      shell->trace_.mark("presented the open window");
      return;
    }
    try {
      shell->openWindow(app);
    } catch (const std::exception& e) {
      // Quitting makes g_application_run return, after which run finds this text and throws it.
      shell->startError_ = e.what();
      g_application_quit(G_APPLICATION(app));
    }
  }

  // Builds from the inside out: storage, web context with its scheme, message handler, window,
  // view. The view takes the finished parts at construction, and loading starts only after the
  // scheme and all signal handlers are in place, so the first request and the first load events
  // are not missed. Any failure is thrown to onActivate.
  void openWindow(GtkApplication* app) {
    const AppContext& context = *context_;
    // The local handle may go at the end of this function, as the web context holds its own
    // reference to the manager.
    GObjectPtr<WebKitWebsiteDataManager> manager = dataManager(context.identity.packageName);
    webContext_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!webContext_) throw std::runtime_error("cannot create the web view's context");

    const std::string scheme(kScheme);
    // Must come before the load below, or the start address would have no handler. No destroy
    // function is passed because the shell is not owned by the context.
    webkit_web_context_register_uri_scheme(webContext_.get(), scheme.c_str(), &GtkShell::onSchemeRequest,
                                           this, nullptr);
    // A secure context (clipboard, workers); not "local", which breaks blob workers.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(content.get(), "script-message-with-reply-received::tolvaneDrop",
                     G_CALLBACK(&GtkShell::onDropRequest), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kDropHandler,
                                                                           nullptr);

    // Lets the page start sound without waiting for a user gesture.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    GtkWidget* window = gtk_application_window_new(app);
    if (!window) throw std::runtime_error("cannot create the main window");
    const WindowSettings& ws = context.window;
    gtk_window_set_title(GTK_WINDOW(window), std::string(ws.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
    // Only the minimum fields are filled in; GDK_HINT_MIN_SIZE tells GTK to ignore the zeros in
    // the others.
    GdkGeometry hints{};
    hints.min_width = ws.minWidth;
    hints.min_height = ws.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    setIcons(GTK_WINDOW(window), context);

    // These properties can only be set while the view is being constructed, hence g_object_new
    // with all three instead of setters afterwards.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_.get(),
                                              "user-content-manager", content.get(),
                                              "website-policies", policies.get(), nullptr));
    if (!view) throw std::runtime_error("cannot create the web view");
    // GdkRGBA wants 0 to 1, so 0xf2 becomes 242 / 255.0, about 0.949. Dividing by the integer 255
    // would give 0 for every channel below 255.
    const GdkRGBA background{ws.background.r / 255.0, ws.background.g / 255.0, ws.background.b / 255.0,
                             ws.background.a / 255.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (trace_.on) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkShell::onCreate), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::onLoadChanged), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&GtkShell::onDragDataReceived), this);

    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(kStartUri).c_str());
    // Set last, so onActivate takes a non-null window_ as proof that the window was built
    // completely.
    window_ = GTK_WINDOW(window);
    trace_.mark("window shown");
  }

  // Collects up to two sizes and leaves out one that doesn't fit or decode; a missing icon never
  // stops the start.
  static void setIcons(GtkWindow* window, const AppContext& context) {
    GList* icons = nullptr;
    // 1024 bytes, four per pixel. The pixbuf below is told to read 16 rows of 64 bytes, so a
    // shorter buffer must not get there.
    if (context.iconRgba16.size() == 16 * 16 * 4) {
      // Static means not copied: the icon data has to stay valid as long as the pixbuf uses it.
      GBytes* bytes = g_bytes_new_static(context.iconRgba16.data(), context.iconRgba16.size());
      icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4));
      g_bytes_unref(bytes);
    }
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // Closing the loader completes the decoding, so the pixbuf is fetched only after both calls
    // succeed.
    if (gdk_pixbuf_loader_write(loader.get(), context.iconPng.data(), context.iconPng.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* large = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        // The loader only lends its pixbuf. The extra reference is the one that g_list_free_full
        // gives back below; the window keeps its own.
        icons = g_list_append(icons, g_object_ref(large));
      }
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  static void finishNotFound(WebKitURISchemeRequest* request) {
    // Static because the stream reads this memory without copying it, possibly after the function
    // has returned. The length is sizeof minus one, 9 bytes, to leave out the closing NUL.
    static constexpr char kNotFound[] = "not found";
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), sizeof kNotFound - 1));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // Streams the file the user just dropped; the page reads it like any fetch.
  static bool serveDroppedFile(GtkShell* shell, WebKitURISchemeRequest* request, std::string_view path) {
    // This spends the token, so the address is used up even if the file can't be opened in the
    // steps that follow.
    const auto file = shell->drop_.openPath(path);
    if (!file) return false;
    GObjectPtr<GFile> gfile(g_file_new_for_path(file->c_str()));
    GObjectPtr<GFileInfo> info(g_file_query_info(gfile.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE,
                                                 nullptr, nullptr));
    GObjectPtr<GFileInputStream> stream(g_file_read(gfile.get(), nullptr, nullptr));
    // The file may have gone since the drop was taken. Nothing has been sent at this point, so the
    // caller can still answer with a 404; a request must be finished exactly once.
    if (!info || !stream) return false;
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return true;
  }

  // Answers every request under the app's scheme: paths below "/drop/" go to the dropped file, all
  // others to the asset table. Each branch finishes the request once, with a body or a 404. A null
  // path is treated as empty, which serve maps to the document.
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const gchar* rawPath = webkit_uri_scheme_request_get_path(request);
    const std::string_view path = rawPath ? rawPath : "";
    if (path.starts_with(DropHandover::kPathPrefix)) {
      const bool ok = serveDroppedFile(shell, request, path);
      if (shell->trace_.on) std::fprintf(stderr, "tolvane: %s a dropped file\n", ok ? "served" : "not found");
      if (!ok) finishNotFound(request);
      return;
    }
    auto served = serve(shell->context_->assets, path);
    if (shell->trace_.on) {
      std::fprintf(stderr, "tolvane: %s %s\n", served ? "served" : "not found", std::string(path).c_str());
    }
    if (!served) {
      finishNotFound(request);
      return;
    }
    // The stream is read after this callback returns, so the body moves to the heap and the lambda
    // deletes it when the last reference to the bytes is dropped. A local string would be gone too
    // early.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    // The stream holds its own reference, so the bytes live on; the size had to be read before
    // giving this one up.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // Returning TRUE means the decision has been made here, FALSE leaves it to WebKit's default,
  // which lets the navigation go on.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are a different type, so they must leave before the cast to a navigation
    // decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      openInBrowser(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // The window shows the app and nothing else.
    if (!uri || !isOwnAddress(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // Called when the page asks for a new view, as window.open does. Null means none is created; the
  // address goes to the browser if its scheme allows.
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    openInBrowser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkShell*>(self)->trace_.mark("document loaded");
  }

  // This web view hides dropped files from the page; remember what was
  // dropped so the page can ask for exactly those files.
  static void onDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                                 guint, gpointer self) {
    // Null when the drag carries no URIs, such as plain text; the earlier drop is then kept. The
    // strings are copied before the array is freed.
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> list;
    for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
    g_strfreev(uris);
    static_cast<GtkShell*>(self)->drop_.remember(std::move(list));
  }

  // Answers the page's message at once with the JSON from takeAsJson, "[]" if there is no drop.
  // The message's content isn't read; its value only supplies the script context in which the
  // answer is built. TRUE tells WebKit that the reply has been handled.
  static gboolean onDropRequest(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const std::string json = shell->drop_.takeAsJson();
    GObjectPtr<JSCValue> answer(jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
  }

  const AppContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;  // owned by the application
  std::string startError_;       // why the window could not be opened
  GObjectPtr<WebKitWebContext> webContext_;
  // Filled by onDragDataReceived, turned into an address by onDropRequest and used up by
  // serveDroppedFile.
  DropHandover drop_;
  Trace trace_;
};

}  // namespace

std::unique_ptr<Shell> makeShell() { return std::make_unique<GtkShell>(); }

}  // namespace tolvane

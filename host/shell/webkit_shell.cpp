// The WebKitGTK 4.1 shell: one GTK window per web view, a persistent profile
// per user, the asset origin, the bridge and WebDriver automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "assets.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_transport.hpp"
#include "shell/context_menu.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/launch_key.hpp"
#include "shell/navigation.hpp"
#include "shell/notifications.hpp"
#include "shell/page_recovery.hpp"
#include "shell/renderer_choice.hpp"
#include "shell/sandbox_choice.hpp"
#include "shell/shell.hpp"
#include "shell/window_closing.hpp"

namespace keldorix::shell {
namespace {

// Decodes the embedded PNG into a pixbuf the caller owns; the loader's pixbuf is referenced before
// the loader is dropped. Any failure gives nullptr and the window keeps no icon.
GdkPixbuf* decode_icon() {
    const auto png = assets::window_icon_png();
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// Holds the web context, the bridge endpoint and the navigation rules that every window shares.
// run stores the config pointer that open_window and on_automation_started read, so neither may
// run before it.
class WebKitShell final : public Shell {
public:
    explicit WebKitShell(const ShellOptions& options) : options_(options) {
        // Drawn once per shell; every window's bridge is built from this same endpoint_.
        endpoint_.launch_key_hex = draw_launch_key_hex();
    }

    void set_command_handler(CommandHandler handler) override {
        // Kept in endpoint_, the state each window's bridge content manager is created from.
        endpoint_.handler = std::move(handler);
    }

    void report_startup_failure(const std::string& text) override { show_startup_failure(text); }

    void run(const HostConfig& config) override {
        // Kept by address, so the config must outlive run, which blocks in gtk_main until the main
        // window is destroyed.
        config_ = &config;
        create_context();
        // Both rule fields are filled before the first window, so apply_navigation_rules sees them
        // there too.
        rules_.automation = options_.automation;
        rules_.open_asset_window = [this](WebKitWebView* parent) { return open_window(parent); };

        main_view_ = open_window(nullptr);
        if (!main_view_) throw WindowSetupError("the web view could not be created");
        // The start address is the asset origin with the entry document appended as it is.
        const std::string start = std::string(kAssetOrigin) + config.entry_document;
        webkit_web_view_load_uri(main_view_, start.c_str());
        // Returns once gtk_main_quit runs, which the main window's destroy signal calls.
        gtk_main();
    }

private:
    void create_context() {
        const auto data_dir =
            std::filesystem::path(g_get_user_data_dir()) / config_->identifier;
        const auto cache_dir =
            std::filesystem::path(g_get_user_cache_dir()) / config_->identifier;
        // Made here, not left to WebKit: without it the page would run with
        // nowhere to keep its data and say nothing.
        std::error_code made;
        // Only the data folder is made and checked; the cache folder is left to WebKit.
        std::filesystem::create_directories(data_dir, made);
        if (made) {
            throw WindowSetupError("the profile folder " + data_dir.string() +
                                   " cannot be created: " + made.message());
        }
        GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                         data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr)));
        context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
        if (!context_) throw WindowSetupError("the web view context could not be created");

        const char* path = std::getenv("PATH");
        // With PATH unset the search falls back to "/usr/bin:/bin"; the choice is set on the
        // context before any view exists.
        const SandboxChoice sandbox = choose_sandbox(path ? path : "/usr/bin:/bin");
        webkit_web_context_set_sandbox_enabled(context_.get(), sandbox.enabled);
        if (sandbox.enabled) {
            std::cerr << "keldorix: web process sandbox on\n";
        } else {
            std::cerr << "keldorix: web process sandbox off: " << sandbox.reason << "\n";
        }

        // Scheme, downloads and notification grants go on the context before any view is created
        // from it.
        register_asset_scheme(context_.get());
        handle_downloads(context_.get());
        grant_own_notifications(context_.get());
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_.get(), TRUE);
            // The shell is passed as user data, so it must outlive the context's automation
            // sessions.
            g_signal_connect(context_.get(), "automation-started",
                             G_CALLBACK(on_automation_started), this);
        }
    }

    // The main window when `parent` is null (closing it ends the program),
    // else a further window for an asset-origin page the parent asked for.
    WebKitWebView* open_window(WebKitWebView* parent) {
        const auto& settings = config_->main_window;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window) return nullptr;
        gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
        // Further windows take the role "relay-feed", the main window its configured label; both
        // use the main window's size settings.
        gtk_window_set_role(GTK_WINDOW(window), parent ? "relay-feed" : settings.label.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
        GdkGeometry minimum{};
        minimum.min_width = settings.min_width;
        minimum.min_height = settings.min_height;
        // Only a minimum size is hinted; the window may grow freely.
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        // A null icon is skipped; the temporary reference is dropped at the end of this block.
        if (GObjectPtr<GdkPixbuf> icon{decode_icon()}) {
            gtk_window_set_icon(GTK_WINDOW(window), icon.get());
        }

        // Each window gets its own content manager, built from the shared endpoint_.
        GObjectPtr<WebKitUserContentManager> content(create_bridge_content_manager(endpoint_));
        // WebKit's default page permissions otherwise: the page copies through
        // the asynchronous clipboard on a click and needs no more.
        WebKitSettings* web_settings = webkit_settings_new_with_settings(
            "enable-javascript", TRUE, "enable-developer-extras", FALSE, nullptr);
        // Owned here and released when the function returns, after the view has been made with it.
        GObjectPtr<WebKitSettings> owned_settings(web_settings);
        // A further window is a related view of its parent and so shares the parent's context;
        // only the main view sets the context and the automation flag.
        GtkWidget* widget = parent
            ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent,
                                      "user-content-manager", content.get(), "settings",
                                      web_settings, nullptr))
            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                      "user-content-manager", content.get(), "settings",
                                      web_settings, "is-controlled-by-automation",
                                      options_.automation ? TRUE : FALSE, nullptr));
        // Without a view the empty window is destroyed and the caller gets null.
        if (!widget) {
            gtk_widget_destroy(window);
            return nullptr;
        }
        auto* view = WEBKIT_WEB_VIEW(widget);
        bind_bridge_to_view(content.get(), view);
        // Before the recovery: a page loaded anew after its process ended
        // is a first load again.
        apply_navigation_rules(view, rules_);
        recover_from_web_process_end(view, GTK_WINDOW(window));
        restrict_context_menu(view);
        handle_permissions_and_notifications(view);
        ask_page_before_closing(GTK_WINDOW(window), view);
        gtk_container_add(GTK_CONTAINER(window), widget);

        if (parent) {
            // A further window follows its page's title and shows once WebKit
            // has the page ready.
            g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), window);
            // Swapped, so gtk_widget_show_all receives the window, not the view.
            g_signal_connect_swapped(view, "ready-to-show", G_CALLBACK(gtk_widget_show_all),
                                     window);
        } else {
            // Only the main window ends the event loop; closing a further window leaves the
            // program running.
            g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
            gtk_widget_show_all(window);
            gtk_window_present(GTK_WINDOW(window));
        }
        return view;
    }

    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
        // Null or empty titles are ignored, so the window keeps the title it had.
        if (const char* title = webkit_web_view_get_title(view); title && *title) {
            gtk_window_set_title(GTK_WINDOW(window), title);
        }
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self_ptr) {
        auto* self = static_cast<WebKitShell*>(self_ptr);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->config_->product_name.c_str());
        guint64 major = 0, minor = 0, micro = 0;
        // Fields the version lacks stay 0; "2.5" gives 2.5.0.
        std::sscanf(self->config_->version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
        webkit_application_info_set_version(info, major, minor, micro);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Every view a WebDriver session asks for is the main view; no new window is opened for
        // it.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) {
                             return static_cast<WebKitShell*>(s)->main_view_;
                         }),
                         self);
    }

    ShellOptions options_;
    BridgeEndpoint endpoint_;
    NavigationRules rules_;
    const HostConfig* config_ = nullptr;
    GObjectPtr<WebKitWebContext> context_;
    WebKitWebView* main_view_ = nullptr;
};

}  // namespace

std::unique_ptr<Shell> create_shell(const ShellOptions& options) {
    // Runs before gtk_init_check and before any WebKit object, while the renderer variable can
    // still take effect.
    choose_renderer();
    // The name desktop notifications carry.
    g_set_application_name("KELDORIX");
    // gtk_init_check returns false instead of exiting when no display can be opened.
    if (!gtk_init_check(nullptr, nullptr)) {
        throw ShellStartError("cannot open the display (is DISPLAY set?)");
    }
    try {
        return std::make_unique<WebKitShell>(options);
    } catch (const std::runtime_error& e) {
        throw ShellStartError(e.what());
    }
}

}  // namespace keldorix::shell

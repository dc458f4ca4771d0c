/*
 * Sends page notifications to the desktop notification service over the session bus and carries
 * clicks and closes back. show_on_desktop makes a Shown entry and sends an asynchronous Notify.
 * on_shown files the entry under the id the service returns. ActionInvoked presents the window and
 * reports the click to the page; NotificationClosed frees the entry, and the page's closed signal
 * asks the service to close its notification. All state lives in one process-wide Notifier, built
 * on first use.
 */
#include "shell/desktop_notifier.hpp"

#include <map>
#include <string>

namespace keldorix::shell {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// One notification on the desktop: the page's object and its window, both
// held weakly (the window may close, the page may drop the notification).
struct Shown {
    GWeakRef notification;
    GWeakRef window;
};

struct Notifier {
    GDBusConnection* bus = nullptr;
    std::map<guint32, Shown*> shown;  // by the service's id
};

// Declared ahead because forget and on_service_signal use it, while its definition subscribes
// on_service_signal.
Notifier& notifier();

// Clears both weak references and frees the entry for a service id; an unknown id does nothing.
void forget(guint32 id) {
    auto& n = notifier();
    const auto it = n.shown.find(id);
    if (it == n.shown.end()) return;
    g_weak_ref_clear(&it->second->notification);
    g_weak_ref_clear(&it->second->window);
    delete it->second;
    n.shown.erase(it);
}

void on_service_signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                       GVariant* parameters, gpointer) {
    guint32 id = 0;
    if (g_strcmp0(name, "ActionInvoked") == 0) {
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto it = notifier().shown.find(id);
        // Only the "default" action counts, and only for recorded ids, so a click that arrives
        // before the Notify reply has been filed is ignored.
        if (g_strcmp0(action, "default") != 0 || it == notifier().shown.end()) return;
        if (auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&it->second->window))) {
            gtk_window_present(window);
            g_object_unref(window);
        }
        if (auto* page =
                static_cast<WebKitNotification*>(g_weak_ref_get(&it->second->notification))) {
            webkit_notification_clicked(page);
            g_object_unref(page);
        }
    } else if (g_strcmp0(name, "NotificationClosed") == 0) {
        // The close reason is skipped by passing nullptr for it.
        g_variant_get(parameters, "(uu)", &id, nullptr);
        forget(id);
    }
}

Notifier& notifier() {
    // Made once and never freed. Without a session bus, bus stays null and show_on_desktop returns
    // at once.
    static Notifier* n = [] {
        auto* made = new Notifier;
        made->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (made->bus) {
            g_dbus_connection_signal_subscribe(made->bus, nullptr, kService, nullptr, kPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal,
                                               nullptr, nullptr);
        }
        return made;
    }();
    return *n;
}

// The id of the shown notification with this tag: a new one with the same
// tag takes its place, as on the web.
guint32 shown_with_tag(const char* tag) {
    // A replaces id of 0 asks the service for a new notification, so an empty or missing tag never
    // replaces one.
    if (!tag || !*tag) return 0;
    for (auto& [id, entry] : notifier().shown) {
        // Entries whose page object is gone are skipped, so their tag can no longer be matched.
        auto* page = static_cast<WebKitNotification*>(g_weak_ref_get(&entry->notification));
        if (!page) continue;
        const bool same = g_strcmp0(webkit_notification_get_tag(page), tag) == 0;
        g_object_unref(page);
        if (same) return id;
    }
    return 0;
}

void on_page_closed(WebKitNotification* page, gpointer) {
    auto& n = notifier();
    for (auto& [id, entry] : n.shown) {
        // The strong reference is only needed for the address comparison, so it is dropped at
        // once.
        auto* held = g_weak_ref_get(&entry->notification);
        if (held) g_object_unref(held);
        if (held != page) continue;
        g_dbus_connection_call(n.bus, kService, kPath, kService, "CloseNotification",
                               g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
        return;
    }
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer entry_ptr) {
    auto* entry = static_cast<Shown*>(entry_ptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // On failure the entry never reaches the map, so it is freed here.
    if (!reply) {
        g_warning("keldorix: the desktop did not show a notification: %s", error->message);
        g_error_free(error);
        g_weak_ref_clear(&entry->notification);
        g_weak_ref_clear(&entry->window);
        delete entry;
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // When Notify replaced a tagged notification, the service hands back the same id, so the old
    // entry is freed before this one takes its slot.
    forget(id);  // replaced by this one
    notifier().shown[id] = entry;
}

}  // namespace

void show_on_desktop(WebKitNotification* notification, GtkWindow* window) {
    auto& n = notifier();
    if (!n.bus) return;
    auto* entry = new Shown;
    g_weak_ref_init(&entry->notification, notification);
    g_weak_ref_init(&entry->window, window);
    g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), nullptr);

    // The actions are key and label pairs; on_service_signal reacts to the "default" key.
    const char* actions[] = {"default", "Openen", nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("keldorix"));
    const char* body = webkit_notification_get_body(notification);
    // No reply deadline of our own: a slow service shows it late rather than never.
    g_dbus_connection_call(n.bus, kService, kPath, kService, "Notify",
                           g_variant_new("(susss^asa{sv}i)", g_get_application_name(),
                                         shown_with_tag(webkit_notification_get_tag(notification)),
                                         "keldorix", webkit_notification_get_title(notification),
                                         body ? body : "", actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown,
                           entry);
}

}  // namespace keldorix::shell

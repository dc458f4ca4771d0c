// Test tool: a desktop notification service on the session bus, as a
// desktop's own would be (org.freedesktop.Notifications). It prints "ready"
// once it owns the name, then one JSON line per notification shown:
//   {"id":1,"app":"...","summary":"...","body":"...","actions":["default","..."]}
// A line "click ID" on its standard input clicks that notification (the
// "default" action), as a person clicking the bubble would.
//   fake-notification-service
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Introspection data for the single interface; main registers interfaces[0], and these argument
// lists fix the tuples on_method unpacks.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Shared by main and both callbacks; main sets it before the main loop, the only place callbacks
// run.
GDBusConnection* bus = nullptr;
guint32 last_id = 0;

std::string json_string(const char* text) {
    std::string out = "\"";
    for (const unsigned char c : std::string(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        // Advertising actions lets clients send action lists; the null pointer ends the array for
        // the ^as conversion.
        const char* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "Notify") == 0) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        GVariantIter* actions;
        // The & formats borrow strings from parameters instead of copying them; the nullptr
        // targets skip the hints dictionary and the expiry timeout.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                      &actions, nullptr, nullptr);
        // A nonzero replaces id is reused and leaves the counter alone: replaces 5 yields 5, while
        // replaces 0 on the first call yields 1.
        const guint32 id = replaces ? replaces : ++last_id;
        std::string line = "{\"id\":" + std::to_string(id) + ",\"app\":" + json_string(app) +
                           ",\"summary\":" + json_string(summary) +
                           ",\"body\":" + json_string(body) + ",\"actions\":[";
        const char* action;
        bool first = true;
        // With &s each action is borrowed and the loop releases the previous item itself; the
        // iterator still needs freeing.
        while (g_variant_iter_loop(actions, "&s", &action)) {
            line += (first ? "" : ",") + json_string(action);
            first = false;
        }
        g_variant_iter_free(actions);
        // Flushed per notification, since a piped stdout is block-buffered and the test reads each
        // line as it arrives.
        std::printf("%s]}\n", line.c_str());
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
        guint32 id;
        g_variant_get(parameters, "(u)", &id);
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 3u), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(ssss)", "fake-notification-service", "keldorix tests", "1", "1.2"));
    }
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    // A return of 0 (end of input) or an error means the writing side is gone, so the service
    // exits with success.
    if (n <= 0) {
        std::exit(0);  // the test went away
    }
    buffer[n] = '\0';
    unsigned id = 0;
    // Any id is accepted, shown or not; "click 1" emits ActionInvoked(1, "default").
    if (std::sscanf(buffer, "click %u", &id) == 1) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        // Flushed now so the signal goes out before the callback returns, not whenever the
        // connection next writes.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "fake-notification-service: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static so the table outlives this call while the registration points at it; only method
    // calls are handled.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    // REPLACE asks to take the name from a current owner; the acquired callback prints ready, the
    // lost one exits with 1, and unary plus turns each lambda into a plain function pointer.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        +[](GDBusConnection*, const char*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const char*, gpointer) {
            std::fprintf(stderr, "fake-notification-service: the name is taken\n");
            std::exit(1);
        },
        nullptr, nullptr);
    g_unix_fd_add(0, G_IO_IN, on_input, nullptr);
    // Runs without end; the process stops on its own only through the exit calls in on_input and
    // the name-lost callback.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}

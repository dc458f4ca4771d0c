#include "shell/bridge_transport.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "bridge/call.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"

namespace keldorix::shell {
namespace {

constexpr char kViewKey[] = "keldorix-bridge-view";

// A string member of the posted call, copied out; the page's copy is
// overwritten before it is freed, since it may hold key material.
std::optional<std::string> string_member(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    GObjectPtr<JSCValue> member(jsc_value_object_get_property(message, name));
    if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
    char* text = jsc_value_to_string(member.get());
    if (!text) return std::nullopt;
    std::optional<std::string> copy(text);
    bridge::wipe(text, std::strlen(text));
    g_free(text);
    return copy;
}

bridge::WipedText answer_call(const BridgeEndpoint& endpoint, WebKitWebView* view,
                              JSCValue* message) {
    if (!view || !is_asset_uri(webkit_web_view_get_uri(view))) {
        return bridge::refusal("bridge calls are only answered for the application page");
    }
    bridge::PostedCall call{string_member(message, "key"), string_member(message, "command"),
                            string_member(message, "args")};
    return bridge::answer_call(call, endpoint.launch_key_hex, endpoint.handler);
}

gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer user_data) {
    const auto& endpoint = *static_cast<const BridgeEndpoint*>(user_data);
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kViewKey));
    // Sent as JSON text: a structured value would lose the members' order
    // on its way into the page.
    const bridge::WipedText answer = answer_call(endpoint, view, message);
    GObjectPtr<JSCValue> value(
        jsc_value_new_string(jsc_value_get_context(message), answer.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

}  // namespace

WebKitUserContentManager* create_bridge_content_manager(const BridgeEndpoint& endpoint) {
    auto* manager = webkit_user_content_manager_new();
    const std::string source = bridge_script(endpoint.launch_key_hex);
    const char* const allow_list[] = {"keldorix://*/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    const std::string signal =
        std::string("script-message-with-reply-received::") + kMessageHandlerName;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message),
                     const_cast<BridgeEndpoint*>(&endpoint));
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, kMessageHandlerName, nullptr);
    return manager;
}

void bind_bridge_to_view(WebKitUserContentManager* manager, WebKitWebView* view) {
    // A weak link: the view owns a reference to the manager, not the reverse,
    // so the link is cut when the view goes.
    g_object_set_data(G_OBJECT(manager), kViewKey, view);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer m) {
                         g_object_set_data(G_OBJECT(m), kViewKey, nullptr);
                     }),
                     manager);
}

}  // namespace keldorix::shell

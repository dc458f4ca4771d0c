#include "shell/bridge_transport.hpp"

#include <openssl/crypto.h>

#include <string_view>

#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"

namespace keldorix::shell {
namespace {

constexpr char kViewKey[] = "keldorix-bridge-view";

bool key_matches(const bridge::Json& call, std::string_view expected) {
    const auto it = call.find("key");
    if (it == call.end() || !it->is_string()) return false;
    const auto& given = it->get_ref<const std::string&>();
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

bridge::Json answer_call(const BridgeEndpoint& endpoint, WebKitWebView* view, JSCValue* message) {
    auto refuse = [](std::string text) {
        return bridge::Json{{"ok", false}, {"error", std::move(text)}};
    };
    if (!view || !is_asset_uri(webkit_web_view_get_uri(view))) {
        return refuse("bridge calls are only answered for the application page");
    }
    GCharPtr text(jsc_value_to_json(message, 0));
    const auto call = bridge::Json::parse(text ? text.get() : "", nullptr, false);
    if (!call.is_object() || !key_matches(call, endpoint.launch_key_hex)) {
        return refuse("bridge call refused: not from the application page");
    }
    const auto command = call.find("command");
    if (command == call.end() || !command->is_string()) return refuse("bridge call without a command");
    const auto args = call.find("args");
    const auto outcome = endpoint.handler(command->get_ref<const std::string&>(),
                                          args == call.end() ? bridge::Json() : *args);
    if (!outcome.ok()) return refuse(outcome.error());
    return bridge::Json{{"ok", true}, {"value", outcome.value()}};
}

gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer user_data) {
    const auto& endpoint = *static_cast<const BridgeEndpoint*>(user_data);
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kViewKey));
    const auto answer = answer_call(endpoint, view, message);
    // Sent as JSON text: a structured value would lose the members' order
    // on its way into the page.
    const std::string json = answer.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), json.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

}  // namespace

WebKitUserContentManager* create_bridge_content_manager(const BridgeEndpoint& endpoint) {
    auto* manager = webkit_user_content_manager_new();
    const std::string source = bridge_script(endpoint.launch_key_hex);
    const char* const allow_list[] = {"keldorix://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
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

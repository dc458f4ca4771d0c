#include "shell/asset_scheme.hpp"

#include <exception>
#include <string>

#include "assets.hpp"
#include "shell/gobject_ptr.hpp"

namespace keldorix::shell {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    try {
        const auto& asset = assets::resolve(webkit_uri_scheme_request_get_path(request));
        const std::string body = assets::decompress(asset);
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
        // The memory stream holds its own reference on the bytes, so this one can be dropped
        // before the response is built.
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), size));
        // Every asset is labelled as HTML, whatever its path.
        webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
}

}  // namespace keldorix::shell

#include "shell/bridge_script.hpp"

namespace keldorix::shell {

// The host answers every call with the JSON text of {ok, value} or
// {ok: false, error}; the script turns that into a resolved value or a
// rejection with the bare error text. What it relies on is captured before
// any page script runs, and the bridge object cannot be replaced afterwards.
std::string bridge_script(std::string_view launch_key_hex) {
    std::string script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.)JS";
    script += kMessageHandlerName;
    script += R"JS(;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const key = ")JS";
    script += launch_key_hex;
    script += R"JS(";
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      post({ key, command: String(command), args: args === undefined ? null : args }).then(
        (text) => {
          const answer = parse(text);
          if (answer.ok) resolve(answer.value);
          else reject(answer.error);
        },
        (error) => reject(error instanceof Error ? error.message : String(error)));
    });
  Object.defineProperty(window, '__KELDORIX__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";
    return script;
}

}  // namespace keldorix::shell

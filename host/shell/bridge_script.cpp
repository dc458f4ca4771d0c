#include "shell/bridge_script.hpp"

#include "bridge/call.hpp"

namespace keldorix::shell {

// The host answers every call with the JSON text of {ok, value} or
// {ok: false, error}; the script turns that into a resolved value or a
// rejection with the bare error text. The arguments travel as JSON text
// written here: a value JSON cannot hold (a function, a symbol, a cycle, a
// BigInt) is refused at once instead of leaving the promise unsettled, and
// every rejection is a string. What the script relies on is captured before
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
  const stringify = JSON.stringify;
  const ErrorType = Error;
  const key = ")JS";
    script += launch_key_hex;
    script += R"JS(";
  const noFunctionsOrSymbols = (_, value) => {
    const type = typeof value;
    if (type === 'function' || type === 'symbol') throw new TypeError(type);
    return value;
  };
  const describe = (error) => {
    try {
      return error instanceof ErrorType ? String(error.message) : String(error);
    } catch {
      return 'bridge call failed';
    }
  };
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      let name;
      try {
        name = String(command);
      } catch {
        reject(')JS";
    script += bridge::kNoCommand;
    script += R"JS(');
        return;
      }
      let json;
      try {
        json = args === undefined ? 'null' : stringify(args, noFunctionsOrSymbols);
      } catch {
        json = undefined;
      }
      if (json === undefined) {
        reject('invalid args for command `' + name + '`: )JS";
    script += bridge::kUnreadableArgsReason;
    script += R"JS(');
        return;
      }
      post({ key, command: name, args: json }).then(
        (text) => {
          let answer;
          try {
            answer = parse(text);
          } catch {
            reject('bridge answer unreadable');
            return;
          }
          if (answer.ok) resolve(answer.value);
          else reject(answer.error);
        },
        (error) => reject(describe(error)));
    });
  Object.defineProperty(window, '__KELDORIX__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";
    return script;
}

}  // namespace keldorix::shell

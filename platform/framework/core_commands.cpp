// The framework's own commands and page script.
#include "platform/framework/app_core.hpp"

namespace pv::fw {

std::string_view bridge_script() {
  // The page side of the command bridge. The engine delivers `window.__bridgeChannel` (a native
  // message port); calls carry an id, and replies come back through `__bridgeReply`.
  return R"JS((function () {
  if (window.__bridge) return;
  var pending = new Map();
  var next = 1;
  var channel = window.__bridgeChannel;
  function reply(id, ok, value) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value); else entry.reject(value);
  }
  Object.defineProperty(window, '__bridgeReply', { value: reply });
  Object.defineProperty(window, '__bridge', {
    value: Object.freeze({
      invoke: function (name, args) {
        return new Promise(function (resolve, reject) {
          if (!channel) { reject('the command bridge is not available'); return; }
          var id = next++;
          pending.set(id, { resolve: resolve, reject: reject });
          channel.postMessage(JSON.stringify({ id: id, name: String(name), args: args || {} }));
        });
      }
    })
  });
})();
)JS";
}

bool answer_core_command(AppCore& core, const PageCall& call,
                         const std::function<void(PageReply)>& respond) {
  constexpr std::string_view prefix = "fw.";
  if (!call.name.starts_with(prefix)) return false;
  const AppContext& context = core.context;
  if (call.name == "fw.app.name") {
    respond({true, context.product_name});
  } else if (call.name == "fw.app.version") {
    respond({true, context.version});
  } else if (call.name == "fw.app.identifier") {
    respond({true, context.app_identifier});
  } else {
    respond({false, "command " + call.name + " is not offered by this framework build"});
  }
  return true;
}

}  // namespace pv::fw

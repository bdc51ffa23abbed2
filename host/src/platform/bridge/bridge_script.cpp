#include "platform/bridge/bridge_script.h"

namespace nomlark::platform {

std::string bridge_over(std::string_view channel) {
  std::string script = R"JS((() => {
  if (window.top !== window || window.__NOMLARK_HOST__) return;
  const settle = (answer) => {
    if (answer.ok) return answer.value;
    throw answer.error;
  };
)JS";
  script += channel;
  script += R"JS(
  const listeners = new Map();
  const host = {
    invoke(command, args) {
      return post({ kind: "invoke", command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return () => { listeners.get(name).delete(entry); };
    },
    startDragging() {
      return post({ kind: "drag" }).then(() => undefined);
    },
  };
  const hidden = Object.assign({
    __emit(event, payload) {
      for (const entry of Array.from(listeners.get(event) || [])) {
        try { entry(payload); } catch (error) { console.error(error); }
      }
    },
  }, members);
  for (const [name, value] of Object.entries(hidden)) Object.defineProperty(host, name, { value });
  Object.defineProperty(window, "__NOMLARK_HOST__", { value: Object.freeze(host) });

  // Links that would open a new browsing context go to the URL opener, which
  // pages are not granted: such clicks open nothing by themselves. Pages open
  // links in the browser with open_external.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    const newContext = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    if (!newContext || !["http:", "https:", "mailto:", "tel:"].includes(link.protocol)) return;
    event.preventDefault();
    host.invoke("nomlark:open_url", { url: link.href }).catch(() => {});
  });
})();)JS";
  return script;
}

std::string bridge_script(const std::string& token) {
  // WebKit's script messages answer each call with a promise of its own.
  return bridge_over(R"JS(  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nomlark;
  if (!channel) return;
  const token = ")JS" + token + R"JS(";
  const post = (message) => channel.postMessage(Object.assign({ token }, message)).then((text) => settle(JSON.parse(text)));
  const members = {};)JS");
}

std::string emit_script(const std::string& event_json, const std::string& payload_json) {
  return "window.__NOMLARK_HOST__ && window.__NOMLARK_HOST__.__emit(" + event_json + ", " + payload_json + ");";
}

}  // namespace nomlark::platform

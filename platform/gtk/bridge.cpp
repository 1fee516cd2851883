#include "bridge.hpp"

#include <nlohmann/json.hpp>

namespace platform::bridge {

// The page world and the bridge's world share the DOM but no objects, so they talk through
// events on the document whose details are JSON text.
const char* page_script() {
    return R"JS((() => {
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__TC_IPC__')) return;
  const pending = new Map();
  let next = 0;
  document.addEventListener('tc-ipc:answer', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    const waiting = pending.get(message && message.id);
    if (!waiting) return;
    pending.delete(message.id);
    let answer;
    try { answer = JSON.parse(message.answer); } catch (_) { answer = null; }
    if (answer && answer.ok === true) waiting.resolve(answer.value === undefined ? null : answer.value);
    else if (answer && answer.error === null) waiting.reject(null);
    else waiting.reject(answer && typeof answer.error === 'string' ? answer.error : 'Something went wrong in the app. Try again.');
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = ++next;
    let detail;
    try {
      detail = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error && error.message || error));
      return;
    }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('tc-ipc:call', { detail }));
  });
  Object.defineProperty(window, '__TC_IPC__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";
}

// A window that opens another shares its scripts with it, so the relay alone cannot tell
// whose page it runs in. The native side therefore arms the relay of each new page with a
// token of its window (none for windows without a bridge) and knows the caller by it; calls
// made before the token arrives wait for it. A page kept for Back is shown again under a new
// token, so leaving disarms it and its calls wait for that one.
const char* relay_script() {
    return R"JS((() => {
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tc_ipc;
  if (!handler) return;
  const answer = (id, text) => document.dispatchEvent(
    new CustomEvent('tc-ipc:answer', { detail: JSON.stringify({ id, answer: text }) }));
  let armed = false;
  let token = null;
  const waiting = [];
  const send = (call) => {
    if (!token) {
      answer(call.id, JSON.stringify({ ok: false, error: 'Command ' + String(call.command) + ' not allowed by ACL' }));
      return;
    }
    handler.postMessage(JSON.stringify({ token, command: call.command, args: call.args })).then(
      (text) => answer(call.id, String(text)),
      (error) => answer(call.id, JSON.stringify({ ok: false, error: String(error && error.message || error) })));
  };
  window.__tc_arm = (given) => {
    armed = true;
    token = typeof given === 'string' && given ? given : null;
    waiting.splice(0).forEach(send);
  };
  window.addEventListener('pagehide', (event) => {
    if (!event.persisted) return;
    armed = false;
    token = null;
  });
  if (window.__tc_armed) window.__tc_arm(window.__tc_armed.token);
  document.addEventListener('tc-ipc:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call.id !== 'number') return;
    if (armed) send(call); else waiting.push(call);
  });
})();)JS";
}

std::string arm_script(const std::string& token) {
    std::string value = nlohmann::json(token).dump();
    return "if (window.__tc_arm) window.__tc_arm(" + value + "); else window.__tc_armed = { token: " + value + " };";
}

std::string encode_ok(const std::string& json_value) { return R"({"ok":true,"value":)" + json_value + "}"; }

// A command that has nothing to tell the person (its failure was printed) fails with an
// empty sentence; the page gets null for it rather than an empty text.
std::string encode_error(const std::string& sentence) {
    const nlohmann::json error = sentence.empty() ? nlohmann::json() : nlohmann::json(sentence);
    return nlohmann::json{{"ok", false}, {"error", error}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::bridge

/*
 * Produces a complete JavaScript call that draws the update bar in a page. The constant holds a
 * function expression up to its opening parenthesis, and `bar_script` appends the two arguments
 * and closes the call. In the page the function leaves at once inside frames, on addresses that
 * are not http or https, and, unless forced, when session storage holds this version under the
 * "Later" key. Otherwise it builds the bar, at once or when the document is ready, and an existing
 * bar is not doubled. The restart button calls `update_restart` through the page's IPC object if
 * there is one.
 */
#include "tallowcreek_desktop_lib/updates/bar_script.hpp"

#include <nlohmann/json.hpp>

namespace tallowcreek_desktop_lib::updates {
namespace {

// Built from DOM nodes with textContent only, so nothing of the version can become markup.
constexpr std::string_view bar_js = R"js((function (version, force) {
  if (window.top !== window.self) return;
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
  var key = 'tc-desktop:update-later';
  if (!force) {
    try { if (window.sessionStorage.getItem(key) === version) return; } catch (e) {}
  }
  var shown = String(version).replace(/[^A-Za-z0-9.\-]/g, '');
  var css =
    '#tc-desktop-update{position:fixed;right:20px;bottom:20px;z-index:2147483647;display:flex;flex-direction:row;' +
    'align-items:center;gap:12px;max-width:440px;padding:14px 14px 14px 18px;background:#12152A;color:#EEF0FA;' +
    'border:1px solid #2A2F52;border-radius:12px;box-shadow:0 12px 32px rgba(0,0,0,0.35);font-size:14px;' +
    'line-height:1.35;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif;' +
    'animation:tc-up-in 200ms cubic-bezier(0.22,1,0.36,1)}' +
    '#tc-desktop-update .t{display:flex;flex-direction:column;gap:2px;flex:1}' +
    '#tc-desktop-update .t span{color:#A3A9CC;font-size:13px}' +
    '#tc-desktop-update button{font:inherit;font-weight:600;border-radius:8px;padding:8px 12px;cursor:pointer;' +
    'border:none;white-space:nowrap}' +
    '#tc-desktop-update button.go{background:#9DA9FF;color:#0C1238}' +
    '#tc-desktop-update button.later{background:transparent;color:#A3A9CC}' +
    '#tc-desktop-update button:focus-visible{outline:2px solid #9DA9FF;outline-offset:2px}' +
    '@keyframes tc-up-in{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}' +
    '@media (prefers-reduced-motion:reduce){#tc-desktop-update{animation:none}}';

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text) node.textContent = text;
    return node;
  }

  function build() {
    if (document.getElementById('tc-desktop-update')) return;
    var bar = element('div');
    bar.id = 'tc-desktop-update';
    bar.setAttribute('role', 'status');
    var style = element('style');
    style.textContent = css;
    var text = element('div', 't');
    text.appendChild(element('strong', '', 'MIRELAN ' + shown + ' is ready'));
    text.appendChild(element('span', '', 'Restart to update. It takes a few seconds.'));
    var go = element('button', 'go', 'Restart now');
    go.type = 'button';
    var later = element('button', 'later', 'Later');
    later.type = 'button';
    go.addEventListener('click', function () {
      go.textContent = 'Updating\u2026';
      go.disabled = true;
      var ipc = window.__TC_IPC__;
      if (ipc && typeof ipc.invoke === 'function') {
        try { Promise.resolve(ipc.invoke('update_restart', {})).catch(function () {}); } catch (e) {}
      }
    });
    later.addEventListener('click', function () {
      try { window.sessionStorage.setItem(key, version); } catch (e) {}
      bar.remove();
    });
    bar.appendChild(style);
    bar.appendChild(text);
    bar.appendChild(go);
    bar.appendChild(later);
    document.body.appendChild(bar);
  }

  if (document.body) build();
  else document.addEventListener('DOMContentLoaded', build, { once: true });
})(
)js";

}  // namespace

std::string bar_script(std::string_view version, bool force) {
    std::string literal;
    try {
        // The JSON form escapes quotes, backslashes and control characters, so the version stays
        // one string literal and cannot end the call early. The last argument also escapes
        // everything outside ASCII.
        literal = nlohmann::json(std::string(version)).dump(-1, ' ', true);
    } catch (const nlohmann::json::exception&) {
        // `dump` throws on text that is not valid UTF-8; an empty literal keeps the script well
        // formed.
        literal = "\"\"";
    }
    std::string script(bar_js);
    // The arguments must follow the order of the function's parameters, version then force. For
    // 0.2.2 without force the script ends in `("0.2.2", false);`, with a line break after the
    // parenthesis.
    script += literal;
    script += ", ";
    script += force ? "true" : "false";
    script += ");\n";
    return script;
}

}  // namespace tallowcreek_desktop_lib::updates

// Runs at the start of every page load in the main window's top frame, before the page's
// own scripts. The shell fills the seven numbered slots with JSON texts when it builds the window.
(function () {
  "use strict";
  if (window.top !== window.self) return;

  var TARGET = @@1@@;
  var LIVE_HOST = @@5@@;
  var OLD_HOST = @@6@@;
  var HOSTS = @@7@@;

  window.__TC_DESKTOP__ = {
    target: TARGET,
    firstRun: @@2@@,
    menuShortcuts: @@3@@,
    version: @@4@@,
    updater: true,
    computer: true,
    desk: true
  };

  function invoke(command, args) {
    var bridge = window.__TC_IPC__;
    if (bridge && typeof bridge.invoke === "function") return bridge.invoke(command, args || {});
    return Promise.resolve(null);
  }

  // The browser's own menu (back, save as, print) has no place here; cut, copy and paste
  // stay where there is something to edit or a selection.
  function isEditable(node) {
    for (var el = node; el && el.nodeType === 1; el = el.parentElement) {
      var tag = el.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
      if (el.hasAttribute("contenteditable")) {
        var value = el.getAttribute("contenteditable");
        if (value === "" || value === "true") return true;
      }
    }
    return false;
  }
  window.addEventListener("contextmenu", function (event) {
    var target = event.target && event.target.nodeType === 1 ? event.target : null;
    var selection = window.getSelection ? String(window.getSelection() || "").trim() : "";
    if ((target && isEditable(target)) || selection !== "") return;
    event.preventDefault();
  });

  // The application's own pages (the start page) get the global and nothing more.
  var here = window.location;
  if (here.protocol === "tc:" && here.hostname === "app") return;

  var target;
  try {
    target = new URL(TARGET);
  } catch (e) {
    return;
  }

  // The workspace moved from the older solutions host; sign-in returns under /api/ still
  // land there and the web application passes them on itself.
  if (target.hostname === LIVE_HOST && here.protocol === "https:" && here.hostname === OLD_HOST &&
      here.pathname.indexOf("/api/") !== 0) {
    here.replace("https://" + LIVE_HOST + here.pathname + here.search + here.hash);
    return;
  }

  var onWorkspace = here.origin === target.origin ||
      (here.protocol === "https:" && HOSTS.indexOf(here.hostname) !== -1);
  if (!onWorkspace) return;

  if (window.__TC_DESKTOP__.menuShortcuts) {
    window.print = function () {
      invoke("print_page").catch(function () {});
    };
  }

  var toldNight = null;
  function tellTheme() {
    var root = document.documentElement;
    var night = !!root && root.getAttribute("data-theme") === "night";
    if (night === toldNight) return;
    toldNight = night;
    invoke("page_theme", { night: night }).catch(function () {});
  }
  document.addEventListener("DOMContentLoaded", function () {
    tellTheme();
    new MutationObserver(tellTheme).observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["data-theme"]
    });
  });

  // A page that holds a lock keeps running while the window is hidden, so the checks go on.
  try {
    if (navigator.locks && navigator.locks.request) {
      navigator.locks.request("tc-desktop:keep-awake", function () {
        return new Promise(function () {});
      }).catch(function () {});
    }
  } catch (e) {}

  var KEY = "tc-desktop:ticker-seen";
  var EVERY_MS = 30000;
  var FIRST_MS = 4000;
  var RECENT_MS = 15 * 60 * 1000;
  var BULK = 25;
  var KEEP = 2000;
  var TELL = 20;
  var DAY_MS = 86400000;

  var signedIn = null;
  var seen = null;
  try {
    seen = JSON.parse(window.localStorage.getItem(KEY));
  } catch (e) {
    seen = null;
  }

  function isRecent(ticket, oldestDay, now) {
    if (ticket.work_date && String(ticket.work_date).slice(0, 10) < oldestDay) return false;
    var created = Date.parse(ticket.created_at || ticket.updated_at || "");
    return isNaN(created) || created >= now - RECENT_MS;
  }

  function isSample(ticket) {
    var sample = Number(ticket.sample);
    return !(sample === 0 || isNaN(sample));
  }

  async function check() {
    try {
      var response = await fetch("/api/rota/tickets", {
        credentials: "same-origin",
        headers: { accept: "application/json" }
      });
      if (response.status === 401) {
        if (signedIn === true) await invoke("ticker_signed_out");
        signedIn = false;
        return;
      }
      if (!response.ok) return;
      if (signedIn !== true) {
        signedIn = true;
        invoke("ticker_signed_in").catch(function () {});
      }
      var body = await response.json();
      var list = body && Array.isArray(body.tickets) ? body.tickets : [];
      var ids = list.map(function (ticket) { return ticket.id; });
      if (!Array.isArray(seen)) {
        seen = ids;
        window.localStorage.setItem(KEY, JSON.stringify(seen));
        return;
      }
      var old = seen;
      var unseen = list.filter(function (ticket) { return old.indexOf(ticket.id) === -1; });
      seen = ids.concat(old.filter(function (id) { return ids.indexOf(id) === -1; })).slice(0, KEEP);
      window.localStorage.setItem(KEY, JSON.stringify(seen));

      var now = Date.now();
      var oldestDay = new Date(now - 2 * DAY_MS).toISOString().slice(0, 10);
      var fresh = unseen.length > BULK ? [] : unseen.filter(function (ticket) {
        return isRecent(ticket, oldestDay, now) && !isSample(ticket);
      });
      if (fresh.length === 0) return;
      await invoke("ticker_new", {
        tickets: fresh.slice(0, TELL).map(function (ticket) {
          return {
            number: String(ticket.number),
            customer: ticket.customer === undefined ? null : ticket.customer,
            status: ticket.status === undefined ? null : ticket.status
          };
        })
      });
    } catch (e) {}
  }

  setTimeout(check, FIRST_MS);
  setInterval(check, EVERY_MS);
})();

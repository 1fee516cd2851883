// What the Computer access page and the ask page share: the way to the app, and its refusals
// put into the words the person reads.
(function () {
  "use strict";

  function call(command, args) {
    var ipc = window.__TC_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") return Promise.reject("Something went wrong in the app. Try again.");
    return ipc.invoke(command, args || {});
  }

  function said(reason) {
    if (reason && typeof reason === "object" && "message" in reason) return String(reason.message);
    return String(reason);
  }

  function byId(name) { return document.getElementById(name); }

  window.TC_ACCESS = Object.freeze({call: call, said: said, byId: byId});
})();

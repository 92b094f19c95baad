// The page's one way to the shell. The shell runs this script in a script
// world of its own, in the top frame only, and its message handler exists in
// that world alone: the page's scripts cannot see the handler, and no frame
// (sandboxed, blank or of any address) has a relay or a handler at all.
//
// The page asks with a cancelable "penwick:request" event on its window whose
// detail is the JSON text {"id": id, "request": {...}}, id a number or a
// string. The relay cancels every such event it sees, which is how the page
// knows the shell is there, and posts the request. The shell's answer, a
// JSON text {"ok": value} or {"error": "text"}, comes back as the detail of a
// "penwick:reply:<id>" event.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.penwick;
  const answer = (id, text) => window.dispatchEvent(new CustomEvent(`penwick:reply:${id}`, { detail: text }));
  window.addEventListener("penwick:request", (event) => {
    if (typeof event.detail !== "string") return;
    event.preventDefault();
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (message === null || typeof message !== "object") return;
    const { id, request } = message;
    if (typeof id !== "number" && typeof id !== "string") return;
    handler.postMessage(request).then(
      (reply) => answer(id, typeof reply === "string" ? reply : JSON.stringify(reply)),
      (reason) => {
        const text = typeof reason === "string" ? reason : reason?.message;
        answer(id, JSON.stringify({ error: text || "The desktop shell did not answer the request." }));
      },
    );
  });
})();

// Stand-in page for the shell's end-to-end tests: it speaks the bridge the way
// the real page does (refuses a close and hides the window, records events)
// and proves that modules, lazy chunks and local storage work.
const firstScriptAt = Date.now();
const log = (line) => {
  document.getElementById("log").textContent += `${line}\n`;
};

const handler = window.webkit?.messageHandlers?.penwick;

async function call(request) {
  if (!handler) throw "Quillnest is not running inside its desktop shell.";
  const text = await handler.postMessage(request);
  const reply = typeof text === "string" ? JSON.parse(text) : text;
  if (reply && "error" in reply) throw reply.error;
  return reply.ok;
}

const fixture = {
  firstScriptAt,
  events: [],
  closeRequests: [],
  closeMode: "refuse",
  boot: {},
  invoke: (command, args = {}) => call({ kind: "invoke", command, args }),
  window: (op) => call({ kind: "window", op }),
  post: (request) => call(request),
};
window.fixture = fixture;

window.addEventListener("penwick:event", (event) => {
  fixture.events.push(event.detail);
  log(`event ${event.detail.event}`);
});

window.addEventListener("penwick:close-requested", async (event) => {
  const { id } = event.detail;
  fixture.closeRequests.push(id);
  if (fixture.closeMode === "ignore") return;
  const allow = fixture.closeMode === "allow";
  if (!allow) await fixture.window("hide");
  await call({ kind: "close-response", id, allow });
});

async function boot() {
  const visits = Number(localStorage.getItem("penwick:fixture-visits") ?? "0") + 1;
  localStorage.setItem("penwick:fixture-visits", String(visits));
  fixture.boot.visits = visits;
  fixture.boot.cryptoSubtle = typeof crypto?.subtle?.digest === "function";
  const lazy = await import("./lazy.js");
  fixture.boot.lazyChunk = lazy.answer();
  try {
    fixture.boot.notes = await fixture.invoke("list_notes");
  } catch (error) {
    fixture.boot.notesError = String(error);
  }
  fixture.boot.done = true;
  log(`booted: ${JSON.stringify(fixture.boot)}`);
}

boot();

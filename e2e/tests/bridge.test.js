import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import {
  PAGE_POST,
  bridge,
  invoke,
  makeSandbox,
  sleep,
  startSession,
  trayMenu,
  waitFor,
  waitForPage,
} from "../lib/harness.js";

async function withSession(sandbox, args, body) {
  const session = await startSession(sandbox, args);
  try {
    await waitForPage(session.driver);
    await waitFor(async () => (await trayMenu(session.pid())).length === 4, { what: "the tray menu" });
    return await body(session);
  } finally {
    await session.close();
  }
}

test("the bridge answers the allow-listed calls and refuses everything else with a clear text", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, [], async ({ driver }) => {
      const refusals = [
        [{ kind: "invoke", command: "exit", args: {} }, "Quillnest refused the call: the page may not use 'exit'."],
        [{ kind: "invoke", command: "LIST_NOTES" }, "Quillnest refused the call: the page may not use 'LIST_NOTES'."],
        [{ kind: "process", op: "exit" }, "Quillnest refused the call: the page may not use 'process.exit'."],
        [{ kind: "window", op: "maximize" }, "Quillnest refused the call: the page may not use 'window.maximize'."],
        [{ kind: "invoke" }, "Quillnest refused the call: the call names no command."],
        ["list_notes", "Quillnest refused the call: the request is not a JSON object."],
      ];
      for (const [request, text] of refusals) {
        assert.deepEqual(await bridge(driver, request), { error: text }, JSON.stringify(request));
      }
      // Argument errors are the router's, unchanged.
      assert.deepEqual(await invoke(driver, "get_note", { noteid: "x" }), {
        error: "command get_note missing required key noteId",
      });

      for (const [op, visible] of [["hide", false], ["show", true], ["set_focus", true]]) {
        assert.deepEqual(await bridge(driver, { kind: "window", op }), { ok: null }, op);
        assert.deepEqual(await bridge(driver, { kind: "window", op: "is_visible" }), { ok: visible }, op);
      }
      assert.deepEqual(await bridge(driver, { kind: "close-response", id: 999, allow: true }), { ok: null });
      assert.deepEqual(await bridge(driver, { kind: "window", op: "is_visible" }), { ok: true }, "unknown close ids are ignored");
    });
  } finally {
    sandbox.cleanup();
  }
});

// Run inside a frame: whether the frame holds a message handler or a relay of its own.
const FRAME_PROBE = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const handler = window.webkit?.messageHandlers?.penwick;
    let reached = "no handler";
    if (handler) {
      try {
        reached = "answered " + (await handler.postMessage({ kind: "invoke", command: "list_notes", args: {} }));
      } catch (error) {
        reached = "refused " + error;
      }
    }
    const relayed = !window.dispatchEvent(new CustomEvent("penwick:request", { cancelable: true, detail: "" }));
    return { handler: reached, relay: relayed ? "relay" : "no relay", text: document.body?.textContent ?? "" };
  })().then(done, (error) => done({ failed: String(error) }));`;

test("only the app's own top-level page reaches the bridge; no frame does", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, ["--background"], async ({ driver }) => {
      // [name, attributes, the frame's text when it matters]
      const frames = [
        ["a sandboxed srcdoc frame (never loaded)", { sandbox: "allow-scripts", srcdoc: "<p>srcdoc</p>" }, ""],
        ["a sandboxed frame of the app's own page", { sandbox: "allow-scripts", src: "/index.html" }, null],
        ["an about:blank frame", { src: "about:blank" }, ""],
        ["a javascript: frame", { src: "javascript:'<p>script</p>'" }, "script"],
      ];
      for (const [name, attributes, text] of frames) {
        await driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           document.querySelectorAll("iframe.e2e-probe").forEach((old) => old.remove());
           const frame = document.createElement("iframe");
           frame.className = "e2e-probe";
           for (const [key, value] of Object.entries(arguments[0])) frame.setAttribute(key, value);
           frame.addEventListener("load", () => done(), { once: true });
           setTimeout(done, 3000); // a refused load fires no event; the blank frame is probed then
           document.body.appendChild(frame);`,
          attributes,
        );
        await driver.switchTo().frame(await driver.findElement(By.css("iframe.e2e-probe")));
        const reached = await driver.executeAsyncScript(FRAME_PROBE);
        await driver.switchTo().defaultContent();
        assert.deepEqual(reached, { handler: "no handler", relay: "no relay", text: text ?? reached.text }, name);
      }
      // The page itself still reaches it.
      assert.ok(Array.isArray((await invoke(driver, "list_notes")).ok));
    });
  } finally {
    sandbox.cleanup();
  }
});

test("store calls sent together run in arrival order and are answered in that order", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, [], async ({ driver }) => {
      const replies = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        ${PAGE_POST}
        const call = (command, args = {}) => post({ kind: "invoke", command, args });
        const order = [];
        const calls = [
          call("create_note", { input: { title: "", content: "first note body", language: "Plain Text" } }),
          call("list_notes"),
          call("create_note", { input: { title: "", content: "second note body", language: "Plain Text" } }),
          call("list_notes"),
        ].map((promise, index) => promise.then((reply) => { order.push(index); return reply; }));
        Promise.all(calls).then((replies) => done({ order, replies }));`);
      assert.deepEqual(replies.order, [0, 1, 2, 3]);
      assert.ok(replies.replies[0].ok, JSON.stringify(replies.replies[0]));
      assert.equal(replies.replies[1].ok.length, 1, "the list sees the note created before it");
      assert.equal(replies.replies[3].ok.length, 2);
    });
  } finally {
    sandbox.cleanup();
  }
});

test("local storage and notes persist across restarts", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, ["--background"], async ({ driver }) => {
      await driver.executeScript(`localStorage.setItem("penwick:e2e-probe", "kept")`);
      assert.ok((await invoke(driver, "create_note", { input: { title: "", content: "kept note", language: "Plain Text" } })).ok);
      await sleep(500);
    });
    await withSession(sandbox, ["--background"], async ({ driver }) => {
      assert.equal(await driver.executeScript(`return localStorage.getItem("penwick:e2e-probe")`), "kept");
      assert.equal((await invoke(driver, "list_notes")).ok.length, 1);
    });
  } finally {
    sandbox.cleanup();
  }
});

test("the page never navigates away from its own address", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, [], async ({ driver }) => {
      const before = await driver.getCurrentUrl();
      assert.match(before, /^penwick:\/\/app\//);
      for (const target of ["https://example.com/", "file:///etc/hostname", "data:text/html,<p>x</p>"]) {
        await driver.executeScript(`location.href = arguments[0]`, target);
        await sleep(300);
        assert.equal(await driver.getCurrentUrl(), before, target);
      }
      // A frame of another origin gets no bridge: its navigation is refused.
      const frameUrl = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const frame = document.createElement("iframe");
        frame.src = "https://example.com/";
        document.body.appendChild(frame);
        setTimeout(() => { try { done(frame.contentWindow.location.href); } catch (e) { done("cross-origin"); } }, 500);`);
      assert.equal(frameUrl, "about:blank");
    });
  } finally {
    sandbox.cleanup();
  }
});

test("the embedded page is served with content types; module scripts load and missing files are refused", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, ["--background"], async ({ driver }) => {
      const served = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const index = await fetch("/index.html");
          const scripts = [...document.querySelectorAll("script[type=module][src]")].map((s) => s.src);
          const script = await fetch(scripts[0]);
          const imported = typeof (await import(scripts[0]));
          const notFound = await fetch("/no-such-<b>file</b>.js");
          const missing = { status: notFound.status, type: notFound.headers.get("content-type"), body: await notFound.text() };
          done({
            index: index.headers.get("content-type"),
            script: script.headers.get("content-type"),
            scripts: scripts.length,
            missing,
            subtle: typeof crypto.subtle?.digest,
            imported,
          });
        })().catch((e) => done({ failed: String(e) }));`);
      assert.deepEqual(served, {
        index: "text/html; charset=utf-8",
        script: "text/javascript; charset=utf-8",
        scripts: served.scripts,
        missing: { status: 404, type: "text/plain; charset=utf-8", body: "Not found" },
        subtle: "function",
        imported: "object",
      });
      assert.ok(served.scripts >= 1, "the page has a module entry");
    });
  } finally {
    sandbox.cleanup();
  }
});

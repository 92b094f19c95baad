import { test } from "node:test";
import assert from "node:assert/strict";
import {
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

test("store calls sent together run in arrival order and are answered in that order", async () => {
  const sandbox = makeSandbox();
  try {
    await withSession(sandbox, [], async ({ driver }) => {
      const replies = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const post = (command, args = {}) => window.webkit.messageHandlers.penwick.postMessage({ kind: "invoke", command, args });
        const order = [];
        const calls = [
          post("create_note", { input: { title: "", content: "first note body", language: "Plain Text" } }),
          post("list_notes"),
          post("create_note", { input: { title: "", content: "second note body", language: "Plain Text" } }),
          post("list_notes"),
        ].map((promise, index) => promise.then((reply) => { order.push(index); return JSON.parse(reply); }));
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
          let missing = "served";
          try { const r = await fetch("/no-such-file.js"); if (!r.ok) missing = "refused"; } catch { missing = "refused"; }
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
        missing: "refused",
        subtle: "function",
        imported: "object",
      });
      assert.ok(served.scripts >= 1, "the page has a module entry");
    });
  } finally {
    sandbox.cleanup();
  }
});

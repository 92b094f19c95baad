import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appWindow, invoke, isInShell, listen, NOT_IN_SHELL, wellFormed } from "../src/bridge";
import { installShellRelay, removeShellWindow } from "./support/shellRelay";

type Reply = unknown | ((request: Record<string, unknown>) => unknown);

let requests: Record<string, unknown>[];
let reply: Reply;

// The shell's relay over a handler that records each request and answers with `reply`.
function installShell(): EventTarget {
  return installShellRelay(async (request) => {
    requests.push(request as Record<string, unknown>);
    return typeof reply === "function"
      ? (reply as (r: Record<string, unknown>) => unknown)(request as Record<string, unknown>)
      : reply;
  });
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  requests = [];
  reply = { ok: null };
});

afterEach(() => {
  removeShellWindow();
});

describe("outside the desktop shell", () => {
  it.each([
    ["no window", () => {}],
    [
      "a window without the shell's relay",
      () => ((globalThis as { window?: unknown }).window = new EventTarget()),
    ],
  ])("fails every operation with one clear text: %s", async (_name, setUp) => {
    setUp();
    expect(isInShell()).toBe(false);
    await expect(invoke("list_notes")).rejects.toBe(NOT_IN_SHELL);
    await expect(listen("penwick://new-note", () => {})).rejects.toBe(NOT_IN_SHELL);
    await expect(appWindow.isVisible()).rejects.toBe(NOT_IN_SHELL);
    await expect(appWindow.onCloseRequested(() => {})).rejects.toBe(NOT_IN_SHELL);
  });
});

describe("requests", () => {
  it("sends commands and window operations in the shell's request shape", async () => {
    installShell();
    expect(isInShell()).toBe(true);
    reply = { ok: [{ id: "n1" }] };
    await expect(invoke("get_note", { noteId: "n1" })).resolves.toEqual([{ id: "n1" }]);
    reply = { ok: true };
    await expect(appWindow.isVisible()).resolves.toBe(true);
    reply = { ok: null };
    await expect(invoke("list_notes")).resolves.toBeNull();
    expect(requests).toEqual([
      { kind: "invoke", command: "get_note", args: { noteId: "n1" } },
      { kind: "window", op: "is_visible" },
      { kind: "invoke", command: "list_notes", args: {} },
    ]);
  });

  const failures: [string, Reply, string][] = [
    ["the backend's error text", { error: "Note not found: n1" }, "Note not found: n1"],
    ["a reply without ok or error", {}, "The desktop shell sent an unreadable reply."],
    ["a reply that is not an object", 42, "The desktop shell sent an unreadable reply."],
    ["a rejected message", () => Promise.reject(new Error("handler gone")), "handler gone"],
  ];
  it.each(failures)("rejects with %s", async (_name, answer, text) => {
    installShell();
    reply = answer;
    await expect(invoke("list_notes")).rejects.toBe(text);
  });
});

describe("text JSON cannot carry", () => {
  const cases: [string, string, string][] = [
    ["a high surrogate alone", "a\uD800b", "a\uFFFDb"],
    ["a low surrogate alone", "a\uDC00b", "a\uFFFDb"],
    ["a high surrogate at the end", "end\uDBFF", "end\uFFFD"],
    ["a pair in the wrong order", "\uDC00\uD800", "\uFFFD\uFFFD"],
    ["a real pair, kept", "smile \uD83D\uDE00", "smile \uD83D\uDE00"],
  ];
  it.each(cases)("sends %s as well-formed text", async (_name, content, sent) => {
    expect(wellFormed(content)).toBe(sent);
    installShell();
    await invoke("save_note", { input: { id: "n1", title: content, content, language: "Plain Text" } });
    expect(requests).toEqual([
      {
        kind: "invoke",
        command: "save_note",
        args: { input: { id: "n1", title: sent, content: sent, language: "Plain Text" } },
      },
    ]);
  });
});

describe("replies", () => {
  it("reach the request they answer when the shell answers out of order", async () => {
    const answers: ((value: unknown) => void)[] = [];
    installShellRelay(
      (request) => new Promise((resolve) => answers.push(() => resolve(JSON.stringify({ ok: request })))),
    );
    const first = invoke("get_note", { noteId: "first" });
    const second = invoke("get_note", { noteId: "second" });
    answers[1](null);
    answers[0](null);
    await expect(second).resolves.toMatchObject({ args: { noteId: "second" } });
    await expect(first).resolves.toMatchObject({ args: { noteId: "first" } });
  });
});

describe("events", () => {
  it("hands a subscriber only its own event until it unsubscribes", async () => {
    const target = installShell();
    const seen: unknown[] = [];
    const stop = await listen<{ n: number }>("penwick://new-note", (event) => seen.push(event.payload));
    const send = (event: string, payload: unknown) =>
      target.dispatchEvent(new CustomEvent("penwick:event", { detail: { event, payload } }));
    send("penwick://new-note", { n: 1 });
    send("penwick://quit-requested", null);
    stop();
    send("penwick://new-note", { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
  });

  const verdicts: [string, (event: { preventDefault(): void }) => void | Promise<void>, boolean][] = [
    ["a hook that refuses", (event) => event.preventDefault(), false],
    ["a hook that lets it close", () => {}, true],
    [
      "a hook that refuses after waiting",
      async (event) => {
        await flush();
        event.preventDefault();
      },
      false,
    ],
    [
      "a hook that fails after refusing",
      (event) => {
        event.preventDefault();
        throw new Error("boom");
      },
      false,
    ],
  ];
  it.each(verdicts)("answers a close request from %s", async (_name, hook, allow) => {
    const target = installShell();
    await appWindow.onCloseRequested(hook);
    target.dispatchEvent(new CustomEvent("penwick:close-requested", { detail: { id: 7 } }));
    await flush();
    await flush();
    expect(requests).toEqual([{ kind: "close-response", id: 7, allow }]);
  });
});

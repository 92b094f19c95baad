import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUSY_DELAY_MS, RESULT_MS, runBusy, undoLast, useBusyStore } from "../src/busy";

/** A promise settled from the outside. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const busy = () => useBusyStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  useBusyStore.setState({ running: null, shown: false, result: null, undo: null });
});
afterEach(() => vi.useRealTimers());

describe("long actions", () => {
  it.each([
    { what: "a quick action never shows as busy", runsFor: BUSY_DELAY_MS - 1, shownWhileRunning: false },
    {
      what: "a long action shows as busy once it has run a moment",
      runsFor: BUSY_DELAY_MS,
      shownWhileRunning: true,
    },
  ])("$what, then shows its result for a while", async ({ runsFor, shownWhileRunning }) => {
    const work = deferred<string | null>();
    const running = runBusy("Deleting Budget…", () => work.promise);
    expect(busy()).toMatchObject({ running: "Deleting Budget…", shown: false });
    vi.advanceTimersByTime(runsFor);
    expect(busy().shown).toBe(shownWhileRunning);

    work.resolve("Deleted Budget and its 922 notes");
    await expect(running).resolves.toBe(true);
    expect(busy()).toEqual({
      running: null,
      shown: false,
      result: "Deleted Budget and its 922 notes",
      undo: null,
    });
    vi.advanceTimersByTime(RESULT_MS);
    expect(busy().result).toBeNull();
  });

  it("cannot be started twice: a second action is refused while the first runs", async () => {
    const first = deferred<string | null>();
    const running = runBusy("Deleting Budget…", () => first.promise);
    const second = vi.fn(async () => "Deleted Garden");
    await expect(runBusy("Deleting Garden…", second)).resolves.toBe(false);
    expect(second).not.toHaveBeenCalled();
    expect(busy().running).toBe("Deleting Budget…");
    first.resolve(null);
    await running;
    await expect(runBusy("Deleting Garden…", second)).resolves.toBe(true);
    expect(busy().result).toBe("Deleted Garden");
  });

  it.each([
    {
      what: "reported its own failure",
      settle: (work: ReturnType<typeof deferred<string | null>>) => work.resolve(null),
    },
    {
      what: "threw",
      settle: (work: ReturnType<typeof deferred<string | null>>) => work.reject(new Error("disk full")),
    },
  ])("ends busy without a result when the action $what", async ({ settle }) => {
    const work = deferred<string | null>();
    const running = runBusy("Deleting Budget…", () => work.promise).catch(() => "threw");
    vi.advanceTimersByTime(BUSY_DELAY_MS);
    settle(work);
    await running;
    expect(busy()).toEqual({ running: null, shown: false, result: null, undo: null });
    vi.advanceTimersByTime(BUSY_DELAY_MS);
    expect(busy().shown).toBe(false);
  });

  it("offers its undo beside the result, once, and only while the result is shown", async () => {
    const restore = vi.fn(async () => "Restored 3 notes");
    const undo = { label: "Restoring 3 notes…", run: restore };
    await runBusy("Deleting Budget…", async () => ({ text: "Deleted Budget and its 3 notes", undo }));
    expect(busy()).toMatchObject({ result: "Deleted Budget and its 3 notes", undo });

    await expect(undoLast()).resolves.toBe(true);
    expect(restore).toHaveBeenCalledTimes(1);
    expect(busy()).toMatchObject({ running: null, result: "Restored 3 notes", undo: null });
    await expect(undoLast()).resolves.toBe(false);

    await runBusy("Deleting Garden…", async () => ({ text: "Deleted Garden and its note", undo }));
    vi.advanceTimersByTime(RESULT_MS);
    expect(busy()).toMatchObject({ result: null, undo: null });
    await expect(undoLast()).resolves.toBe(false);
    expect(restore).toHaveBeenCalledTimes(1);
  });
});

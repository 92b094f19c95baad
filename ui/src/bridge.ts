// The page side of the page <-> shell protocol. The shell's message handler is out of the page's
// reach: a relay that the shell runs in the top frame alone (src/app/bridge_relay.js) carries each
// request to it. The page asks with a cancelable "penwick:request" event whose detail is the JSON
// text {"id", "request"}; the relay cancels it (so the page knows the shell is there) and answers
// with a "penwick:reply:<id>" event whose detail is the shell's JSON text, {"ok": value} or
// {"error": "text"}. Events from the shell come back as DOM events on the window.

export const NOT_IN_SHELL = "Quillnest is not running inside its desktop shell.";

const REQUEST_DOM_NAME = "penwick:request";
const REPLY_DOM_NAME = "penwick:reply:";
const EVENT_DOM_NAME = "penwick:event";
const CLOSE_REQUEST_DOM_NAME = "penwick:close-requested";
const UNREADABLE_REPLY = "The desktop shell sent an unreadable reply.";

/** A backend event as handed to `listen` handlers. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** The argument of an `onCloseRequested` handler; calling `preventDefault` keeps the window open. */
export interface CloseRequestedEvent {
  preventDefault(): void;
}

// Offers one request to the relay; true when the shell took it.
function offer(detail: string): boolean {
  if (typeof window === "undefined") return false;
  return !window.dispatchEvent(new CustomEvent(REQUEST_DOM_NAME, { cancelable: true, detail }));
}

/** True when the page runs inside the desktop shell (its relay takes requests). */
export function isInShell(): boolean {
  return offer("");
}

// A UTF-16 surrogate without its partner: script strings may hold one (a half-typed or pasted
// character), JSON text cannot carry it to the backend. It becomes U+FFFD, the replacement
// character, so the rest of the note is still saved.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** `text` with every lone surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, "\uFFFD");
}

let lastRequestId = 0;

// Sends one request and gives the shell's reply text. Rejects with NOT_IN_SHELL outside it.
function post(request: Record<string, unknown>): Promise<unknown> {
  if (typeof window === "undefined") return Promise.reject(NOT_IN_SHELL);
  const id = ++lastRequestId;
  const detail = JSON.stringify({ id, request }, (_key, value: unknown) =>
    typeof value === "string" ? wellFormed(value) : value,
  );
  return new Promise((resolve, reject) => {
    const replyName = `${REPLY_DOM_NAME}${id}`;
    const onReply = (event: Event) => {
      window.removeEventListener(replyName, onReply);
      resolve((event as CustomEvent<unknown>).detail);
    };
    window.addEventListener(replyName, onReply);
    if (!offer(detail)) {
      window.removeEventListener(replyName, onReply);
      reject(NOT_IN_SHELL);
    }
  });
}

// Sends one request and unwraps the reply. Rejects with a string: the shell's error text, or a
// text describing why no usable reply came back.
async function send<T>(request: Record<string, unknown>): Promise<T> {
  let reply = await post(request);
  if (typeof reply !== "string") throw UNREADABLE_REPLY;
  // The shell hands replies over as JSON text, which is much cheaper to pass than an object.
  try {
    reply = JSON.parse(reply);
  } catch {
    throw UNREADABLE_REPLY;
  }
  if (reply === null || typeof reply !== "object") throw UNREADABLE_REPLY;
  const record = reply as { ok?: unknown; error?: unknown };
  if ("error" in record) throw typeof record.error === "string" ? record.error : "Unknown error";
  if (!("ok" in record)) throw UNREADABLE_REPLY;
  return record.ok as T;
}

/**
 * Runs one backend command with its named arguments. Resolves with the command's JSON result;
 * rejects with the backend's error text (a string).
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>({ kind: "invoke", command, args });
}

/**
 * Subscribes to a backend event such as "penwick://new-note". Resolves to a function that ends the
 * subscription; rejects outside the shell.
 */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  if (!isInShell()) throw NOT_IN_SHELL;
  const onEvent = (domEvent: Event) => {
    const detail = (domEvent as CustomEvent<{ event?: unknown; payload?: unknown }>).detail;
    if (!detail || detail.event !== event) return;
    handler({ event, payload: detail.payload as T });
  };
  window.addEventListener(EVENT_DOM_NAME, onEvent);
  return () => window.removeEventListener(EVENT_DOM_NAME, onEvent);
}

function windowOp<T>(op: string): Promise<T> {
  return send<T>({ kind: "window", op });
}

/** The main window of the desktop shell. */
export const appWindow = {
  isVisible: (): Promise<boolean> => windowOp<boolean>("is_visible"),
  hide: (): Promise<void> => windowOp<void>("hide"),
  show: (): Promise<void> => windowOp<void>("show"),
  setFocus: (): Promise<void> => windowOp<void>("set_focus"),
  destroy: (): Promise<void> => windowOp<void>("destroy"),

  /**
   * Hooks the user's request to close the window. The handler may call `preventDefault` (then the
   * window stays, usually hidden by the handler itself); the verdict is sent once the handler has
   * finished. Resolves to a function that removes the hook.
   */
  async onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<() => void> {
    if (!isInShell()) throw NOT_IN_SHELL;
    const onRequest = (domEvent: Event) => {
      const id = (domEvent as CustomEvent<{ id?: unknown }>).detail?.id;
      if (typeof id !== "number") return;
      let allow = true;
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          allow = false;
        },
      };
      void (async () => {
        try {
          await handler(event);
        } catch {
          // A failing hook must not leave the shell waiting; its verdict so far stands.
        }
        try {
          await send<null>({ kind: "close-response", id, allow });
        } catch {
          // Nothing to report to: the shell hides the window by itself when no answer comes.
        }
      })();
    };
    window.addEventListener(CLOSE_REQUEST_DOM_NAME, onRequest);
    return () => window.removeEventListener(CLOSE_REQUEST_DOM_NAME, onRequest);
  },
};

/**
 * Sends one request of another kind than a command (the updater's and the process facility's);
 * resolves with its result or rejects with the shell's error text.
 */
export const sendShellRequest = send;

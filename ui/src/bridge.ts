// The page side of the page <-> shell protocol. Every request goes through the script message
// handler "penwick" that the desktop shell registers with reply; the shell answers each request
// with {"ok": value} or {"error": "text"}. Events come back as DOM events on the window.

export const NOT_IN_SHELL = "Quillnest is not running inside its desktop shell.";

const EVENT_DOM_NAME = "penwick:event";
const CLOSE_REQUEST_DOM_NAME = "penwick:close-requested";

interface ShellHandler {
  postMessage(request: unknown): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { penwick?: ShellHandler } };
}

/** A backend event as handed to `listen` handlers. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** The argument of an `onCloseRequested` handler; calling `preventDefault` keeps the window open. */
export interface CloseRequestedEvent {
  preventDefault(): void;
}

function shellHandler(): ShellHandler | null {
  if (typeof window === "undefined") return null;
  return (window as unknown as ShellWindow).webkit?.messageHandlers?.penwick ?? null;
}

/** True when the page runs inside the desktop shell (its message handler exists). */
export function isInShell(): boolean {
  return shellHandler() !== null;
}

function replyError(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error && reason.message) return reason.message;
  return "The desktop shell did not answer the request.";
}

// Sends one request and unwraps the reply. Rejects with a string: the shell's error text, or a
// text describing why no usable reply came back.
async function send<T>(request: Record<string, unknown>): Promise<T> {
  const handler = shellHandler();
  if (!handler) throw NOT_IN_SHELL;
  let reply: unknown;
  try {
    reply = await handler.postMessage(request);
  } catch (reason) {
    throw replyError(reason);
  }
  if (typeof reply === "string") {
    // The shell hands replies over as JSON text, which is much cheaper to pass than an object.
    try {
      reply = JSON.parse(reply);
    } catch {
      throw "The desktop shell sent an unreadable reply.";
    }
  }
  if (reply === null || typeof reply !== "object") throw "The desktop shell sent an unreadable reply.";
  const record = reply as { ok?: unknown; error?: unknown };
  if ("error" in record) throw typeof record.error === "string" ? record.error : "Unknown error";
  if (!("ok" in record)) throw "The desktop shell sent an unreadable reply.";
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

// Carries command calls and shell-service calls to the native side. Inside the desktop window the
// web view's script message handler answers; otherwise the page talks to the test harness over
// HTTP, with the token it was given in the URL fragment.

export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebKitWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

/** Name of the DOM event through which the shell delivers its events (close requests) to the page. */
export const SHELL_EVENT = "spokewright-shell";

/** One event of an update download; `rid` names the update handle it belongs to. */
export interface UpdateProgressDetail {
  event: "update-progress";
  rid: number;
  kind: "Started" | "Progress" | "Finished";
  contentLength?: number | null;
  chunkLength?: number;
}

export type ShellEventDetail = { event: "close-requested" } | UpdateProgressDetail;

type Channel = "command" | "shell";

interface Transport {
  readonly kind: "webview" | "harness";
  call(channel: Channel, name: string, args: object): Promise<Envelope>;
}

function webViewTransport(handler: MessageHandler): Transport {
  return {
    kind: "webview",
    async call(channel, name, args) {
      return (await handler.postMessage({ kind: channel, name, args })) as Envelope;
    },
  };
}

function harnessTransport(token: string): Transport {
  return {
    kind: "harness",
    async call(channel, name, args) {
      const base = channel === "command" ? "/ipc/" : "/__shell/call/";
      const response = await fetch(base + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Spokewright-Token": token },
        body: JSON.stringify(args),
      });
      // Refusals (an unknown command) still carry an envelope with the reason.
      const envelope = (await response.json().catch(() => null)) as Envelope | null;
      if (envelope === null) throw new Error(`The command service answered HTTP ${response.status}`);
      return envelope;
    },
  };
}

/** The token the harness hands over as "#token=…"; empty when there is none. */
export function tokenFromFragment(hash: string): string {
  const params = new URLSearchParams(hash.startsWith("#") ? hash.slice(1) : hash);
  return params.get("token") ?? "";
}

let transport: Transport | null = null;

function pick(): Transport {
  if (transport) return transport;
  const handler = (window as unknown as WebKitWindow).webkit?.messageHandlers?.spokewright;
  transport = handler ? webViewTransport(handler) : harnessTransport(tokenFromFragment(location.hash));
  return transport;
}

export function transportKind(): "webview" | "harness" {
  return pick().kind;
}

async function call(channel: Channel, name: string, args: object): Promise<unknown> {
  const envelope = await pick().call(channel, name, args);
  if (envelope && typeof envelope === "object" && "ok" in envelope) {
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  }
  throw new Error("The native side sent a malformed answer");
}

/** Calls a native command; rejects with the command's error (normally one message string). */
export function invoke<T>(command: string, args: object = {}): Promise<T> {
  return call("command", command, args) as Promise<T>;
}

/** Calls a desktop-shell service (window, dialogs, version, updater, restart). */
export function shellCall<T>(service: string, args: object = {}): Promise<T> {
  return call("shell", service, args) as Promise<T>;
}

/** The text shown for a failure: the error when it is a string, an error object's message, else a fixed text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "An unexpected error occurred.";
}

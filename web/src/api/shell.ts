// Desktop-shell services the page uses: window controls, close interception, dialogs, the
// application version and host platform, the updater and process restart.
import { shellCall, SHELL_EVENT, transportKind, type ShellEventDetail, type UpdateProgressDetail } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "warning" | "info";

export interface UpdateHandle {
  /** Identifies the handle on the native side, for download and release. */
  rid: number;
  version: string;
  date: string | null;
  body: string | null;
}

export const minimizeWindow = () => shellCall<null>("window.minimize");
export const toggleMaximizeWindow = () => shellCall<null>("window.toggle_maximize");
export const startDraggingWindow = () => shellCall<null>("window.start_dragging");
export const destroyWindow = () => shellCall<null>("window.destroy");

/** Asks the window to close; the shell answers with a close request, which the page's handler decides. */
export async function requestWindowClose(): Promise<void> {
  await shellCall<null>("window.close");
  // The harness cannot push events to the page, so its fake raises the request here.
  if (transportKind() === "harness" && closeIntercepted) raiseShellEvent({ event: "close-requested" });
}

let closeIntercepted = false;

/**
 * Registers the page's close-requested handler. From then on the shell leaves every close of the
 * window to the page; before it (or when start-up stops early) the window closes by itself.
 */
export async function onCloseRequested(handler: () => void | Promise<void>): Promise<void> {
  window.addEventListener(SHELL_EVENT, (event) => {
    const detail = (event as CustomEvent<ShellEventDetail>).detail;
    if (detail?.event === "close-requested") void handler();
  });
  await shellCall<null>("window.intercept_close");
  closeIntercepted = true;
}

function raiseShellEvent(detail: ShellEventDetail): void {
  window.dispatchEvent(new CustomEvent<ShellEventDetail>(SHELL_EVENT, { detail }));
}

export const appVersion = () => shellCall<string>("app.version");
/** The host system the shell runs on: "linux" or "windows"; the harness answers null unless a test scripts it. */
export const hostPlatform = () => shellCall<string | null>("app.platform");

export const openDialog = (options: OpenDialogOptions) => shellCall<string | null>("dialog.open", options);
export const saveDialog = (options: SaveDialogOptions) => shellCall<string | null>("dialog.save", options);

/** Message dialog with OK and Cancel; true only for OK. */
export async function confirmDialog(message: string, title: string, kind: MessageKind): Promise<boolean> {
  return (await shellCall<boolean>("dialog.confirm", { message, title, kind })) === true;
}

/** Message dialog with Yes and No; true only for Yes. */
export async function askDialog(message: string, title: string, kind: MessageKind = "info"): Promise<boolean> {
  return (await shellCall<boolean>("dialog.ask", { message, title, kind })) === true;
}

export const checkForUpdate = (timeoutMs: number) => shellCall<UpdateHandle | null>("updater.check", { timeoutMs });
export const releaseUpdate = (rid: number) => shellCall<null>("updater.release", { rid });

/**
 * Downloads, verifies and installs the update; the shell reports the download's progress as
 * "update-progress" events until the call answers.
 */
export async function downloadAndInstallUpdate(
  rid: number,
  timeoutMs: number,
  onProgress: (event: UpdateProgressDetail) => void,
): Promise<void> {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<ShellEventDetail>).detail;
    if (detail?.event === "update-progress" && detail.rid === rid) onProgress(detail);
  };
  window.addEventListener(SHELL_EVENT, listener);
  try {
    await shellCall<null>("updater.download_and_install", { rid, timeoutMs });
  } finally {
    window.removeEventListener(SHELL_EVENT, listener);
  }
}
export const restartProcess = () => shellCall<null>("process.restart");

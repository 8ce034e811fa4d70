// The toast notice and the busy overlay.
import { els } from "./page";
import { setShown } from "./dom";

export const NOTICE_MS = 4200;
export const ERROR_NOTICE_MS = 6200;

let hideTimer: number | undefined;

export function showNotice(title: string, message: string, isError = false): void {
  const { toast, toastTitle, toastMessage } = els();
  window.clearTimeout(hideTimer);
  toastTitle.textContent = title;
  toastMessage.textContent = message;
  toast.classList.toggle("is-error", isError);
  // Restart the entry animation for a notice that replaces a visible one.
  toast.classList.remove("is-visible");
  void toast.offsetWidth;
  setShown(toast, true);
  toast.classList.add("is-visible");
  hideTimer = window.setTimeout(() => {
    toast.classList.remove("is-visible");
    setShown(toast, false);
  }, isError ? ERROR_NOTICE_MS : NOTICE_MS);
}

export function showError(title: string, message: string): void {
  showNotice(title, message, true);
}

export function setBusy(busy: boolean, title = "Working…", detail = ""): void {
  const { busyOverlay, busyTitle, busyDetail } = els();
  if (busy) {
    busyTitle.textContent = title;
    busyDetail.textContent = detail;
  }
  setShown(busyOverlay, busy);
}

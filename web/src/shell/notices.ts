// The toast notice and the busy overlay.
import { els } from "./page";
import { el, setShown } from "./dom";

export const NOTICE_MS = 4200;
export const ERROR_NOTICE_MS = 6200;

let hideTimer: number | undefined;

/**
 * Puts a notice's title and message into the toast as new elements that take over the ids. WebKitGTK
 * announces a live region's added children, not a change of their text: rewritten in place, a
 * notice that follows another while it is shown would go unheard.
 */
function replaceNoticeText(title: string, message: string): void {
  const e = els();
  const freshTitle = el("div", { className: "toast-title", text: title });
  const freshMessage = el("div", { className: "toast-message", text: message });
  const place = e.toastTitle.parentElement ?? e.toast;
  e.toastTitle.remove();
  e.toastMessage.remove();
  freshTitle.id = "toastTitle";
  freshMessage.id = "toastMessage";
  place.append(freshTitle, freshMessage);
  e.toastTitle = freshTitle;
  e.toastMessage = freshMessage;
}

export function showNotice(title: string, message: string, isError = false): void {
  const { toast } = els();
  window.clearTimeout(hideTimer);
  replaceNoticeText(title, message);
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

// What a key event names, as the engines report it.

/**
 * Whether the event is Tab, with or without Shift. WebKitGTK names Shift+Tab by GDK's ISO_Left_Tab,
 * which its key table lacks, so `key` reads "Unidentified" there; the physical key still reads "Tab".
 */
export function isTabKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

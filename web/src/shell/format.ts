// Display formats shared by every screen.

const counts = new Intl.NumberFormat(undefined, { useGrouping: true, maximumFractionDigits: 20 });

export function formatCount(value: number): string {
  return counts.format(value);
}

export function formatBytes(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1048576) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1048576).toFixed(1)} MB`;
}

export function formatDate(ms: number): string {
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(new Date(ms));
}

export function formatDateTime(ms: number): string {
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms));
}

/** The singular word for a count of 1, the plural otherwise. */
export function plural(count: number, singular: string, pluralWord = singular + "s"): string {
  return count === 1 ? singular : pluralWord;
}

/** A formatted count and its word, singular for a count of 1: "1 row", "12,345 rows". */
export function counted(count: number, singular: string, pluralWord = singular + "s"): string {
  return formatCount(count) + " " + plural(count, singular, pluralWord);
}

/**
 * A default file name built from data, made safe for the save dialog: the characters file systems
 * refuse (`\ / : * ? " < > |`) and control characters become "_".
 */
export function safeFileName(name: string): string {
  return name.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, "_");
}

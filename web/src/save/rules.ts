// The texts and path rules of the save flow and the health review, from their inputs alone.
import type { HealthIssue, HealthReport } from "../api/types";
import { counted, formatCount } from "../shell/format";
import type { HealthCountStyle } from "../shell/health-count";

/** The next save's default: a final ".mrd" in any letter case becomes "_edited.mrd". */
export function editedSavePath(path: string): string {
  return path.replace(/\.mrd$/i, "_edited.mrd");
}

/** The last component of a path, split at "\" and "/". */
export function lastComponent(path: string): string {
  return path.split(/[\\/]/).at(-1) ?? path;
}

export function conflictQuestion(warnings: string[]): string {
  return "Spokewright found a possible save conflict:\n\n" + warnings.map((w) => "• " + w).join("\n") + "\n\nSave this copy anyway?";
}

export function savedMessage(path: string, backups: number): string {
  if (backups === 0) return path + ".";
  return path + ". " + backups + " existing file" + (backups === 1 ? " was" : "s were") + " backed up.";
}

export function healthCountView(report: HealthReport): { text: string; style: HealthCountStyle } {
  const clean = report.totalIssues === 0;
  const text = report.newErrorCount > 0 ? report.newErrorCount + " new" : clean ? "Clean" : String(report.totalIssues);
  const style = clean ? "clean" : report.newErrorCount > 0 ? "error" : "warning";
  return { text, style };
}

export function healthStatus(report: HealthReport): { passing: boolean; heading: string; line: string } {
  const clean = report.totalIssues === 0;
  if (!report.canSave) {
    return {
      passing: false,
      heading: counted(report.newErrorCount, "new error") + " must be resolved",
      line: "Saving is blocked so this editing session cannot introduce new database damage.",
    };
  }
  if (clean) {
    return {
      passing: true,
      heading: "No integrity problems found",
      line: "The database structure, identifiers and known relationships are healthy.",
    };
  }
  return {
    passing: true,
    heading: "Safe to save with existing issues",
    line: "These issues already existed when the file was opened; Spokewright has not made them worse.",
  };
}

export interface HealthFigure {
  label: string;
  value: number | string;
  style: "error" | "warning" | "muted" | null;
}

export function healthFigures(report: HealthReport): HealthFigure[] {
  return [
    { label: "New errors", value: report.newErrorCount, style: report.newErrorCount > 0 ? "error" : null },
    { label: "Existing errors", value: Math.max(0, report.errorCount - report.newErrorCount), style: null },
    { label: "Warnings", value: report.warningCount, style: report.warningCount > 0 ? "warning" : null },
    { label: "References checked", value: report.checkedReferences, style: null },
    {
      label: "Companion",
      value: report.companionPresent ? "Found" : "Not found",
      style: report.companionPresent ? null : "muted",
    },
  ];
}

export function healthFootnote(report: HealthReport, continuesSave: boolean): string {
  if (report.truncated) return "Showing " + formatCount(report.returnedIssues) + " of " + counted(report.totalIssues, "issue") + ".";
  if (continuesSave && !report.canSave) return "Resolve the new errors, then run the health check again.";
  return counted(report.totalIssues, "issue") + " found.";
}

/** Table, column and place of an issue; `formatRow` formats the one-based row number. */
export function issueLocation(issue: HealthIssue, formatRow: (row: number) => string): string {
  const place = issue.rowIndex === null ? "table structure" : "row " + formatRow(issue.rowIndex + 1);
  return issue.tableName + " · " + (issue.columnName ?? "Table") + " · " + place;
}

// --- The visual-mod package a save can build as well ---

/** The package's mod name: the database's file name without ".mrd", "_" and "-" runs as one space. */
export function visualModName(databasePath: string): string {
  const name = lastComponent(databasePath).replace(/\.mrd$/i, "").replace(/[_-]+/g, " ").trim();
  return name === "" ? "Spokewright Mod" : name;
}

/**
 * The package's default path beside the database. A path without ".mrd" still gets the package
 * extension, so the database itself is never offered as the target.
 */
export function visualModPackagePath(databasePath: string): string {
  return /\.mrd$/i.test(databasePath) ? databasePath.replace(/\.mrd$/i, ".spokewright-mod") : databasePath + ".spokewright-mod";
}

/** Whether Save As asks to package the staged replacements too. */
export function asksVisualModQuestion(build: boolean, stagedCount: number, buildPending: boolean, hadPendingChanges: boolean): boolean {
  return !build && stagedCount > 0 && (buildPending || hadPendingChanges);
}

export function visualModQuestion(stagedCount: number): string {
  return (
    "This database has " +
    counted(stagedCount, "staged visual replacement") +
    ".\n\nChoose Yes to save the database and build one combined Visual Mod package. Choose No to save only the database."
  );
}

export function visualModBusyDetail(stagedCount: number): string {
  return "Bundling the database and " + counted(stagedCount, "visual replacement");
}

export function visualModBuiltNotice(result: { fileName: string; assetCount: number; replaced: boolean }): { title: string; message: string } {
  return {
    title: result.replaced ? "Visual Mod rebuilt" : "Visual Mod created",
    message: result.fileName + " · database plus " + counted(result.assetCount, "visual replacement") + ".",
  };
}

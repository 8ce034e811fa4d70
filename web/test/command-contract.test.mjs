// The page's command wrappers and records against the native command table. Runs in node, no
// browser; needs the native build's command-contract.json, found through SPOKEWRIGHT_COMMAND_CONTRACT
// or beside the harness that SPOKEWRIGHT_HARNESS names (build/<preset>/tools/harness/).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { contractMismatches } from "./support/command-contract.mjs";

const api = fileURLToPath(new URL("../src/api/", import.meta.url));
const commandsText = readFileSync(join(api, "commands.ts"), "utf8");
const typesText = readFileSync(join(api, "types.ts"), "utf8");

function contractPath() {
  if (process.env.SPOKEWRIGHT_COMMAND_CONTRACT) return process.env.SPOKEWRIGHT_COMMAND_CONTRACT;
  const harness = process.env.SPOKEWRIGHT_HARNESS;
  return harness ? join(resolve(dirname(harness), "../.."), "command-contract.json") : null;
}
const path = contractPath();
const skip = path ? false : "neither SPOKEWRIGHT_COMMAND_CONTRACT nor SPOKEWRIGHT_HARNESS is set";
const contract = () => {
  assert.ok(existsSync(path), `no command contract at ${path} (the native build writes it)`);
  return JSON.parse(readFileSync(path, "utf8"));
};

describe("the page's commands and records match the native table", { skip }, () => {
  test("every command, argument, record field and enumeration agrees", () => {
    const c = contract();
    assert.ok(c.commands.length > 0 && Object.keys(c.records).length > 0, "the contract lists commands and records");
    assert.deepEqual(contractMismatches(c, commandsText, typesText), []);
  });

  test("a change on either side is reported", () => {
    const c = contract();
    const replaceOnce = (text, from, to) => {
      assert.ok(text.includes(from), `the sources contain ${from}`);
      return text.replace(from, to);
    };
    const renameNative = (record, from, to) => (k) => {
      k.records[record].fields.find((f) => f.key === from).key = to;
    };
    const cases = [
      {
        what: "a field renamed in types.ts",
        types: (t) => replaceOnce(t, "  displayedValue: string;\n  referenceLabel", "  displayValue: string;\n  referenceLabel"),
        expect: /CellUpdateResult: no field `displayedValue`/,
      },
      { what: "a field renamed natively", contract: renameNative("TableInfo", "rowCount", "rows"), expect: /TableInfo: field `rowCount` is not in the native record/ },
      {
        what: "null dropped from an optional answer",
        types: (t) => replaceOnce(t, "  companionPath: string | null;\n  backupPaths", "  companionPath: string;\n  backupPaths"),
        expect: /SaveDatabaseResult\.companionPath: the native field is optional/,
      },
      {
        what: "a request field made required",
        types: (t) => replaceOnce(t, "  sourceHash?: string | null;", "  sourceHash: string | null;"),
        expect: /CsvImportRequest\.sourceHash: the native side lets the page leave it out/,
      },
      {
        what: "an argument renamed in a wrapper",
        commands: (t) => replaceOnce(t, '"restore_database_backup", { backupPath }', '"restore_database_backup", { path: backupPath }'),
        expect: /restore_database_backup sends \{path\} but "restore_database_backup" reads \{backupPath\}/,
      },
      {
        what: "a wrapper removed",
        commands: (t) => replaceOnce(t, 'export const get_health_report = () => invoke<T.HealthReport>("get_health_report", {});', ""),
        expect: /no wrapper invokes "get_health_report"/,
      },
      {
        what: "a wrapper expecting another record",
        commands: (t) => replaceOnce(t, 'invoke<T.SaveSafetyReport>("check_save_safety"', 'invoke<T.SaveDatabaseResult>("check_save_safety"'),
        expect: /check_save_safety: the result: the native value is SaveSafetyReport but the page's type is SaveDatabaseResult/,
      },
      {
        what: "a native enumeration text the page lacks",
        contract: (k) => k.enumerations.FilterMode.push("none"),
        expect: /FilterMode is "all" \| "any" but the native texts are "all" \| "any" \| "none"/,
      },
    ];
    for (const { what, types, commands, contract: mutate, expect } of cases) {
      const k = structuredClone(c);
      mutate?.(k);
      const found = contractMismatches(k, commands ? commands(commandsText) : commandsText, types ? types(typesText) : typesText);
      assert.ok(found.some((line) => expect.test(line)), `${what}: expected ${expect}, got ${JSON.stringify(found)}`);
    }
  });
});

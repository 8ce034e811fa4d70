// Test-only entry: the history model and the texts of the changes and the save flow, for node.
export { History, revertAllQuestion } from "../../src/history/model";
export * as changeTexts from "../../src/history/texts";
export * as saveRules from "../../src/save/rules";

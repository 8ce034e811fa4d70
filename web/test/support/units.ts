// Test-only entry: the page's pure rules, bundled for node without a browser.
export { errorText, tokenFromFragment } from "../../src/api/bridge";
export { loadProfileLocations, locations, readStoredLocations, storeProfileLocations } from "../../src/artwork/locations";
export { loadStaging, staging, stagingKey } from "../../src/artwork/staging";
export { discardQuestion } from "../../src/shell/close";
export { formatBytes, formatCount, plural, safeFileName } from "../../src/shell/format";
export { tableMatches } from "../../src/shell/sidebar";
export { parseThemeChoice, themeStatusText } from "../../src/shell/theme";
export { windowTitleText } from "../../src/shell/title";
export { configuredInstallations } from "../../src/artwork/locations";
export { adoptInstallation, switchActiveProfile } from "../../src/artwork/indexing";
export * as libraryRules from "../../src/welcome/library-rules";
export * as storedLists from "../../src/welcome/stored-lists";
export { downloadPercent, publishedDate } from "../../src/updates/updates";
export * as viewRules from "../../src/views/rules";
export { storedViews, storeViews } from "../../src/views/saved-views";
export * as bulkRules from "../../src/bulk/rules";
export * as csvRules from "../../src/csv/rules";
export * as compareRules from "../../src/compare/rules";

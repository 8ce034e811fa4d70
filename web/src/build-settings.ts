// Settings the page build hands in (build.mjs defines them); the program's build decides them.
declare const SPOKEWRIGHT_UPDATE_HOST: string;

/** Host name of the update server that the updater checks; shown in the updates tool. */
export const UPDATE_HOST: string = SPOKEWRIGHT_UPDATE_HOST;

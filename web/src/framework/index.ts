export * from "./core";
export * from "./commands";
export * from "./window";
export * from "./updater";
export * from "./process";

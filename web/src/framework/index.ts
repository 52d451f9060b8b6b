export * from "./core";
export * from "./window";
export * from "./updater";
export * from "./process";

export * from "./core";
export * from "./window";

import { beforeEach } from "vitest";
import { installFakeTransport } from "../support/fakeTransport.js";

beforeEach(() => {
  installFakeTransport();
  localStorage.clear();
});

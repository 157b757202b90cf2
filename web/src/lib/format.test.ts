import { formatDuration, formatSavedBytes, formatSize } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0B"],
    [1023, "1023B"],
    [1024, "1.0KB"],
    [1280, "1.3KB"], // 1.25 exactly: half away from zero
    [1536, "1.5KB"],
    [1048575, "1024.0KB"],
    [1048576, "1.0MB"],
    [1073741824, "1024.0MB"],
    [5000000000, "4768.4MB"],
  ])("%d bytes -> %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("formatDuration", () => {
  it.each([
    [12.34, "12ms"],
    [0.5, "1ms"],
    [999.4, "999ms"],
    [999.5, "1000ms"],
    [1000, "1.00s"],
    [1234.5678, "1.23s"],
    [60000, "60.00s"],
  ])("%d ms -> %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("formatSavedBytes", () => {
  it.each([
    [0, "0KB"],
    [511, "0KB"],
    [512, "1KB"],
    [1048575, "1024KB"],
    [1048576, "1.0MB"],
    [1073741823, "1024.0MB"],
    [1073741824, "1.00GB"],
    [-100, "-0KB"],
    [-2048, "-2KB"],
    [-5000000, "-4883KB"],
  ])("%d bytes -> %s", (bytes, text) => expect(formatSavedBytes(bytes)).toBe(text));
});

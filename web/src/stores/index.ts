// The stores are created in this order when the page script loads.
export * from "./settingsStore";
export * from "./statsStore";
export * from "./fileStore";

import { installFakeBridge } from "@/test/bridge";
import { eventually } from "@/test/wait";
import { invoke, onDragDropEvent, readFile, type DragDropPayload } from "./ipc";

afterEach(() => vi.useRealTimers());

describe("invoke", () => {
  it("resolves with the reply and drops both callbacks", async () => {
    const bridge = installFakeBridge({ get_output_path: () => "/home/u/Compressed" });
    await expect(invoke("get_output_path", { outputPath: "" })).resolves.toBe("/home/u/Compressed");
    const [call] = bridge.calls;
    expect(call.callbackId).not.toBe(call.errorId);
    expect(bridge.callbacks.size).toBe(0);
  });

  it("rejects with the error text and drops both callbacks", async () => {
    const bridge = installFakeBridge({
      compress_image: () => {
        throw "无法打开图片: gone";
      },
    });
    await expect(invoke("compress_image")).rejects.toBe("无法打开图片: gone");
    expect(bridge.calls[0].argsJson).toBe("{}");
    expect(bridge.callbacks.size).toBe(0);
  });

  it("writes the arguments as JSON: undefined left out, null kept, non-finite as null", async () => {
    const bridge = installFakeBridge({ x: () => null });
    await invoke("x", { a: undefined, b: null, c: 800, d: -5, e: 1.5, f: NaN, g: Infinity, h: ["s"] });
    expect(bridge.calls[0].argsJson).toBe('{"b":null,"c":800,"d":-5,"e":1.5,"f":null,"g":null,"h":["s"]}');
  });

  it("settles each call by its own callback, in any order", async () => {
    const bridge = installFakeBridge();
    const first = invoke("a");
    const second = invoke("b");
    const [a, b] = bridge.calls;
    bridge.internals.runCallback(b.callbackId, "B");
    bridge.internals.runCallback(a.errorId, "A failed");
    await expect(second).resolves.toBe("B");
    await expect(first).rejects.toBe("A failed");
  });

  it("holds calls until the bridge appears and sends them in call order", async () => {
    vi.useFakeTimers();
    const first = invoke("one", { n: 1 });
    const second = invoke("two", { n: 2 });
    await vi.advanceTimersByTimeAsync(120);
    const bridge = installFakeBridge({ one: () => 1, two: () => 2 });
    expect(bridge.calls).toHaveLength(0);
    // a call made now still goes out after the held ones
    const third = invoke("one", { n: 3 });
    expect(bridge.calls.map((c) => c.args.n)).toEqual([1, 2, 3]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(Promise.all([first, second, third])).resolves.toEqual([1, 2, 1]);
  });

  it("sends held calls within 50 ms of the bridge appearing", async () => {
    vi.useFakeTimers();
    void invoke("late");
    await vi.advanceTimersByTimeAsync(30);
    const bridge = installFakeBridge();
    await vi.advanceTimersByTimeAsync(50);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["late"]);
  });
});

describe("readFile", () => {
  it.each([
    ["bytes", new Uint8Array([1, 2, 3])],
    ["a JSON number list", [1, 2, 3]],
  ])("accepts %s", async (_, reply) => {
    const bridge = installFakeBridge({ "plugin:fs|read_file": () => reply });
    const bytes = await readFile("/a/b.png");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 3]);
    expect(bridge.calls[0].args).toEqual({ path: "/a/b.png" });
  });
});

describe("onDragDropEvent", () => {
  it("subscribes the four events in order, each after the previous is confirmed", async () => {
    const confirms: Array<() => void> = [];
    const bridge = installFakeBridge({
      "plugin:event|listen": () => new Promise((resolve) => confirms.push(() => resolve(confirms.length))),
      "plugin:event|unlisten": () => null,
    });
    const seen: DragDropPayload[] = [];
    const pending = onDragDropEvent((e) => seen.push(e.payload));
    for (let i = 1; i <= 4; i++) {
      await eventually(() => expect(confirms).toHaveLength(i));
      // the next subscription waits for this one's confirmation
      expect(bridge.callsOf("plugin:event|listen")).toHaveLength(i);
      confirms[i - 1]();
    }
    const unlisten = await pending;

    const listens = bridge.callsOf("plugin:event|listen");
    expect(listens.map((c) => c.args.event)).toEqual([
      "vantorel://drag-enter",
      "vantorel://drag-over",
      "vantorel://drag-drop",
      "vantorel://drag-leave",
    ]);
    expect(listens[0].args.target).toEqual({ kind: "WebviewWindow", label: "main" });

    bridge.emit("vantorel://drag-enter", { paths: ["/a.png"], position: { x: 1, y: 2 } });
    bridge.emit("vantorel://drag-over", { position: { x: 3, y: 4 } });
    bridge.emit("vantorel://drag-drop", { paths: ["/a.png"], position: { x: 5, y: 6 } });
    bridge.emit("vantorel://drag-leave", null);
    expect(seen).toEqual([
      { type: "enter", paths: ["/a.png"], position: { x: 1, y: 2 } },
      { type: "over", position: { x: 3, y: 4 } },
      { type: "drop", paths: ["/a.png"], position: { x: 5, y: 6 } },
      { type: "leave" },
    ]);

    unlisten();
    bridge.emit("vantorel://drag-drop", { paths: ["/b.png"], position: { x: 0, y: 0 } });
    expect(seen).toHaveLength(4);
    await eventually(() => expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(4));
  });

  it("rejects and ends the subscriptions made so far when one fails", async () => {
    let n = 0;
    const bridge = installFakeBridge({
      "plugin:event|listen": () => {
        if (++n === 3) throw "Command plugin:event|listen not allowed by ACL";
        return n;
      },
      "plugin:event|unlisten": () => null,
    });
    await expect(onDragDropEvent(() => {})).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    await eventually(() => expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(2));
    await eventually(() => expect(bridge.callbacks.size).toBe(0));
  });
});

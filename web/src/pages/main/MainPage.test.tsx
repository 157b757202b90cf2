import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type Handler } from "@/test/bridge";
import { eventually } from "@/test/wait";
import { resetPageState } from "@/test/app";
import { fileStore, statsStore, type FileStatus, type QueuedImage } from "@/stores";
import i18n from "@/i18n";
import { activityLog } from "@/lib/activityLog";
import App from "@/App";
import MainPage from "./MainPage";

function queue(...entries: Array<Partial<QueuedImage> & { name: string; status: FileStatus }>) {
  fileStore.getState().addFiles(
    entries.map((e) => ({ id: `id-${e.name}`, path: `/p/${e.name}`, size: 2048, thumbnail: "", ...e })),
  );
}

const lastLog = () => activityLog.getLogs().at(-1)?.message;

function setup(handlers: Record<string, Handler> = {}) {
  const bridge = installFakeBridge(handlers);
  const user = userEvent.setup();
  render(<MainPage />);
  return { bridge, user };
}

beforeEach(async () => {
  await resetPageState();
  activityLog.clear();
});

describe("queue page layout", () => {
  it("shows only the heading and the drop zone while the queue is empty", () => {
    setup();
    expect(screen.getByText("拖拽图片到此处")).toBeInTheDocument();
    expect(screen.queryByRole("tablist")).not.toBeInTheDocument();
    expect(screen.queryByText("~/Compressed")).not.toBeInTheDocument();
  });

  it("counts each list and leaves processing entries out of all of them", async () => {
    queue({ name: "a.jpg", status: "processing" }, { name: "b.jpg", status: "processing" });
    const { user } = setup();
    expect(screen.getByRole("tab", { name: "待处理 (0)" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "已完成 (0)" })).toBeInTheDocument();
    expect(screen.getByText("没有待处理的文件")).toBeInTheDocument();
    await user.click(screen.getByRole("tab", { name: "失败 (0)" }));
    expect(screen.getByText("没有失败的文件")).toBeInTheDocument();
    expect(screen.getByText("清空")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "开始压缩 (0)" })).toBeEnabled();
  });

  it("lists pending entries with their size, thumbnail and remove button", async () => {
    queue(
      { name: "a.jpg", status: "pending", thumbnail: "blob:a" },
      { name: "b.jpg", status: "pending", size: 0 },
    );
    const { user } = setup();
    const rows = screen.getAllByTestId("file-row");
    expect(within(rows[0]).getByRole("img", { name: "a.jpg" })).toHaveAttribute("src", "blob:a");
    expect(within(rows[0]).getByText("2.0KB")).toBeInTheDocument();
    expect(within(rows[1]).queryByRole("img")).not.toBeInTheDocument();
    expect(within(rows[1]).getByText("0B")).toBeInTheDocument();
    await user.click(within(rows[0]).getByRole("button"));
    expect(fileStore.getState().files.map((f) => f.name)).toEqual(["b.jpg"]);
  });

  it("leaves the thumbnail box plain when the web view cannot draw the bytes", async () => {
    queue({ name: "scan.tiff", status: "pending", thumbnail: "blob:scan" });
    setup();
    const row = screen.getByTestId("file-row");
    fireEvent.error(within(row).getByRole("img", { name: "scan.tiff" }));
    expect(within(row).queryByRole("img")).not.toBeInTheDocument();
    expect(within(row).getByText("scan.tiff")).toBeInTheDocument();
  });
});

describe("completed list", () => {
  const MAR1 = "2025-03-01T12:00:00.000Z";
  const MAR2 = "2025-03-02T12:00:00.000Z";

  it("sorts by date or size and groups by day", async () => {
    queue(
      { name: "old-big.jpg", status: "completed", completedAt: MAR1, size: 9000, compressedSize: 8000, outputPath: "/o/1" },
      { name: "new-small.jpg", status: "completed", completedAt: MAR2, size: 5000, compressedSize: 0 },
    );
    const { user } = setup();
    await user.click(screen.getByRole("tab", { name: "已完成 (2)" }));
    const groupNames = () => screen.getAllByTestId("day-group").map((g) => within(g).getAllByText(/\.jpg$/).map((e) => e.textContent));
    expect(groupNames()).toEqual([["new-small.jpg"], ["old-big.jpg"]]);
    expect(screen.getByText("2025年3月2日星期日")).toBeInTheDocument();
    expect(screen.getAllByText("(1 个文件)")).toHaveLength(2);
    // no compressed size: only the input size; the reveal button only with an output path
    const [newRow, oldRow] = screen.getAllByTestId("file-row");
    expect(within(newRow).getByText(/^4\.9KB/)).toBeInTheDocument();
    expect(within(newRow).queryByRole("button", { name: "打开文件位置" })).not.toBeInTheDocument();
    expect(within(oldRow).getByText(/^8\.8KB → 7\.8KB/)).toBeInTheDocument();

    // switching to size starts with the larger first; a second click flips it
    await user.click(screen.getByRole("button", { name: "按大小排序" }));
    expect(groupNames()).toEqual([["old-big.jpg"], ["new-small.jpg"]]);
    expect(screen.getByTestId("sort-desc")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "按大小排序" }));
    expect(groupNames()).toEqual([["new-small.jpg"], ["old-big.jpg"]]);
    expect(screen.getByTestId("sort-asc")).toBeInTheDocument();
  });

  it("reveals a compressed file and logs the outcome", async () => {
    queue({ name: "a.jpg", status: "completed", completedAt: MAR1, outputPath: "/o/a_1.jpg" });
    let fail = false;
    const { user, bridge } = setup({
      "plugin:opener|reveal_item_in_dir": () => {
        if (fail) throw "no file manager";
        return null;
      },
    });
    await user.click(screen.getByRole("tab", { name: "已完成 (1)" }));
    await user.click(screen.getByRole("button", { name: "打开文件位置" }));
    await eventually(() => expect(lastLog()).toBe("已打开文件位置: /o/a_1.jpg"));
    expect(bridge.callsOf("plugin:opener|reveal_item_in_dir")[0].args).toEqual({ paths: ["/o/a_1.jpg"] });
    fail = true;
    await user.click(screen.getByRole("button", { name: "打开文件位置" }));
    await eventually(() => expect(lastLog()).toBe("打开文件位置失败: no file manager"));
  });
});

describe("clearing", () => {
  it("removes exactly the entries of the selected list after confirmation", async () => {
    queue(
      { name: "a.jpg", status: "pending" },
      { name: "b.jpg", status: "completed" },
      { name: "c.jpg", status: "completed" },
      { name: "d.jpg", status: "error" },
    );
    const { user } = setup();
    await user.click(screen.getByRole("tab", { name: "已完成 (2)" }));
    await user.click(screen.getByText("清空"));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText('确定要清空当前"已完成"列表吗？此操作不可撤销。')).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "取消" })).toHaveFocus();

    await user.click(within(dialog).getByRole("button", { name: "取消" }));
    expect(fileStore.getState().files).toHaveLength(4);

    await user.click(screen.getByText("清空"));
    await user.click(screen.getByRole("button", { name: "确认清空" }));
    expect(fileStore.getState().files.map((f) => f.name)).toEqual(["a.jpg", "d.jpg"]);
    expect(lastLog()).toBe("已清空 2 个文件");
    expect(screen.queryByRole("alertdialog")).not.toBeInTheDocument();
  });

  it("names the failed list in English and logs the count 0 for an empty list", async () => {
    await i18n.changeLanguage("en-US");
    queue({ name: "a.jpg", status: "pending" });
    const { user } = setup();
    await user.click(screen.getByRole("tab", { name: "Failed (0)" }));
    await user.click(screen.getByText("Clear"));
    expect(
      screen.getByText('Are you sure you want to clear the "Failed" list? This action cannot be undone.'),
    ).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Confirm Clear" }));
    expect(lastLog()).toBe("Cleared 0 files");
    expect(fileStore.getState().files).toHaveLength(1);
  });
});

describe("output folder chip", () => {
  it("resolves the folder, reveals it and logs it", async () => {
    queue({ name: "a.jpg", status: "pending" });
    const { user, bridge } = setup({
      get_output_path: () => "/home/u/Compressed",
      "plugin:opener|reveal_item_in_dir": () => null,
    });
    await user.click(screen.getByText("~/Compressed"));
    await eventually(() => expect(lastLog()).toBe("已打开目录: /home/u/Compressed"));
    expect(bridge.callsOf("get_output_path")[0].args).toEqual({ outputPath: "" });
    expect(bridge.callsOf("plugin:opener|reveal_item_in_dir")[0].args).toEqual({ paths: ["/home/u/Compressed"] });
  });

  it("shows a set folder as typed and logs a failure", async () => {
    queue({ name: "a.jpg", status: "pending" });
    fileStore.getState().updateCompressSettings({ outputPath: "~/My Photos " });
    const { user, bridge } = setup({
      get_output_path: () => {
        throw "无法创建输出目录: denied";
      },
    });
    await user.click(screen.getByText("~/My Photos"));
    await eventually(() => expect(lastLog()).toBe("打开目录失败: 无法创建输出目录: denied"));
    expect(bridge.callsOf("get_output_path")[0].args).toEqual({ outputPath: "~/My Photos " });
    expect(bridge.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(0);
  });
});

describe("start button", () => {
  it("counts pending entries, shows the panel while the batch runs and the results after", async () => {
    // The estimate's clock stands still, however long the clicks take.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    let answer: (v: unknown) => void = () => {};
    queue({ name: "a.jpg", status: "pending" }, { name: "b.jpg", status: "error" });
    const { user, bridge } = setup({ batch_compress_images: () => new Promise((r) => (answer = r)) });
    await user.click(screen.getByRole("button", { name: "开始压缩 (1)" }));
    expect(screen.getByRole("button", { name: "压缩中..." })).toBeDisabled();
    expect(screen.getByText("压缩进度: 0/2")).toBeInTheDocument();
    expect(screen.getByText("0%")).toBeInTheDocument();
    await eventually(() => expect(bridge.callsOf("batch_compress_images")).toHaveLength(1));

    await act(async () =>
      answer({
        success: false,
        message: "",
        results: [
          { success: true, message: "", original_size: 2048, compressed_size: 1024, output_path: "/o/a.jpg" },
          { success: false, message: "不支持的格式", original_size: 0, compressed_size: 0, output_path: "" },
        ],
      }),
    );
    await eventually(() => expect(screen.getByRole("button", { name: "开始压缩 (0)" })).toBeEnabled());
    expect(screen.queryByText(/压缩进度/)).not.toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "已完成 (1)" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "失败 (1)" })).toBeInTheDocument();
  });

  it("keeps a running batch across leaving the page and showing it again, and applies its reply once", async () => {
    let answer: (v: unknown) => void = () => {};
    queue({ name: "a.jpg", status: "pending" }, { name: "b.jpg", status: "pending" });
    const bridge = installFakeBridge({ batch_compress_images: () => new Promise((r) => (answer = r)) });
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole("button", { name: "开始压缩 (2)" }));
    await vi.waitFor(() => expect(bridge.callsOf("batch_compress_images")).toHaveLength(1));

    await user.click(screen.getByText("压缩设置"));
    await user.click(screen.getByText("VANTOREL"));
    // the new showing still knows the batch: panel shown, Start disabled
    const start = screen.getByRole("button", { name: "压缩中..." });
    expect(start).toBeDisabled();
    expect(screen.getByText(/^压缩进度: [01]\/2$/)).toBeInTheDocument();
    await user.click(start);
    expect(bridge.callsOf("batch_compress_images")).toHaveLength(1);

    // the reply arrives while another page is shown
    await user.click(screen.getByText("压缩设置"));
    const ok = { success: true, message: "", original_size: 2048, compressed_size: 1024, output_path: "/o/x.jpg" };
    await act(async () => answer({ success: true, message: "", results: [ok, ok] }));
    await vi.waitFor(() => expect(statsStore.getState().processedCount).toBe(2));
    expect(statsStore.getState().savedBytes).toBe(2048);
    expect(fileStore.getState().files.map((f) => f.status)).toEqual(["completed", "completed"]);

    await user.click(screen.getByText("VANTOREL"));
    expect(screen.getByRole("button", { name: "开始压缩 (0)" })).toBeEnabled();
    expect(screen.queryByText(/压缩进度/)).not.toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "已完成 (2)" })).toBeInTheDocument();
  });
});

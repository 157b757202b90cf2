import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge, type Handler } from "@/test/bridge";
import { eventually } from "@/test/wait";
import { resetPageState } from "@/test/app";
import { fileStore } from "@/stores";
import { activityLog } from "@/lib/activityLog";
import CompressSettingsPage from "./CompressSettingsPage";
import WatermarkSettingsPage from "./WatermarkSettingsPage";
import BenchmarkPage from "./benchmark/BenchmarkPage";

const compress = () => fileStore.getState().compressSettings;
const watermark = () => fileStore.getState().watermarkSettings;

beforeEach(async () => {
  await resetPageState();
  activityLog.clear();
});
afterEach(() => vi.restoreAllMocks());

describe("compression settings page", () => {
  it.each([
    ["1500", 1500],
    ["1e3", 1000],
    ["-5", -5],
    ["1.5", 1.5],
    ["0", undefined],
    ["", undefined],
  ])("stores the width typed as %j as %s", (text, width) => {
    fileStore.getState().updateCompressSettings({ width: 640 });
    render(<CompressSettingsPage />);
    fireEvent.change(screen.getByRole("spinbutton", { name: "宽度" }), { target: { value: text } });
    expect(compress().width).toBe(width);
    expect("width" in compress()).toBe(width !== undefined);
  });

  it("stores every control's edit at once", async () => {
    const user = userEvent.setup();
    installFakeBridge();
    render(<CompressSettingsPage />);
    screen.getByRole("slider", { name: "压缩质量" }).focus();
    await user.keyboard("{End}");
    expect(compress().quality).toBe(100);
    expect(screen.getByText("100%")).toBeInTheDocument();
    await user.keyboard("{Home}");
    expect(screen.getByText("0%")).toBeInTheDocument();

    expect(screen.getByText("速度更快，文件较小")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "最佳质量" }));
    expect(compress().resizeAlgorithm).toBe("lanczos3");
    expect(screen.getByText("最佳图像质量，文件较大")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "WebP" }));
    await user.click(screen.getByRole("switch", { name: "保持原始比例" }));
    await user.click(screen.getByRole("switch", { name: "覆盖原文件" }));
    await user.type(screen.getByRole("textbox", { name: "文件名后缀" }), "_x");
    expect(compress()).toMatchObject({ format: "webp", keepRatio: false, overwrite: true, suffix: "_compressed_x" });
  });

  it.each<[string, Handler, string]>([
    ["a chosen folder", () => "/home/u/out", "/home/u/out"],
    ["a cancel", () => null, "~/kept"],
    [
      "a failure",
      () => {
        throw "dialog failed";
      },
      "~/kept",
    ],
  ])("handles %s in the folder dialog", async (_, handler, expected) => {
    const user = userEvent.setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({ "plugin:dialog|open": handler });
    fileStore.getState().updateCompressSettings({ outputPath: "~/kept" });
    render(<CompressSettingsPage />);
    await user.click(screen.getByRole("button", { name: "输出路径" }));
    await eventually(() => expect(bridge.calls).toHaveLength(1));
    await bridge.answered();
    expect(bridge.calls[0].args).toEqual({ options: { directory: true, multiple: false } });
    expect(compress().outputPath).toBe(expected);
    if (_ === "a failure") expect(error).toHaveBeenCalledWith("选择文件夹失败:", "dialog failed");
    expect(activityLog.getLogs()).toEqual([]);
  });
});

describe("watermark settings page", () => {
  it("switches the card by type and keeps the hidden group's values", async () => {
    const user = userEvent.setup();
    render(<WatermarkSettingsPage />);
    await user.type(screen.getByRole("textbox", { name: "文字内容" }), "hi");
    await user.click(screen.getByRole("button", { name: "图片水印" }));
    expect(screen.queryByRole("textbox", { name: "文字内容" })).not.toBeInTheDocument();
    expect(screen.getByText("上传图片")).toBeInTheDocument();
    await user.click(screen.getByText("上传图片"));
    expect(watermark().image.path).toBe("");
    await user.click(screen.getByRole("button", { name: "文字水印" }));
    expect(screen.getByRole("textbox", { name: "文字内容" })).toHaveValue("hi");
    expect(screen.queryByText("上传图片")).not.toBeInTheDocument();
  });

  it("stores number fields as typed, an empty one as 0, and any colour text", async () => {
    render(<WatermarkSettingsPage />);
    const margin = screen.getByRole("spinbutton", { name: "边距" });
    fireEvent.change(margin, { target: { value: "" } });
    expect(watermark().margin).toBe(0);
    expect(margin).toHaveValue(0);
    fireEvent.change(screen.getByRole("spinbutton", { name: "旋转角度" }), { target: { value: "-3" } });
    fireEvent.change(screen.getByRole("spinbutton", { name: "字号" }), { target: { value: "2.5" } });
    expect(watermark()).toMatchObject({ rotation: -3, text: { size: 2.5, font: "Arial" } });

    const picker = document.querySelector("input[type=color]") as HTMLInputElement;
    fireEvent.change(screen.getByRole("textbox", { name: "颜色" }), { target: { value: "red" } });
    expect(watermark().text.color).toBe("red");
    expect(picker.value).toBe("#000000");
    fireEvent.change(screen.getByRole("textbox", { name: "颜色" }), { target: { value: "#FF8800" } });
    expect(picker.value).toBe("#ff8800");
    fireEvent.input(picker, { target: { value: "#123abc" } });
    expect(watermark().text.color).toBe("#123abc");

    fireEvent.click(screen.getByRole("button", { name: "左上" }));
    expect(watermark().position).toBe("topLeft");
    expect(screen.getByRole("button", { name: "左上" })).toHaveAttribute("aria-pressed", "true");
  });
});

describe("performance-test page", () => {
  it("runs over a chosen folder, shows results and statistics, and resets", async () => {
    const user = userEvent.setup();
    installFakeBridge({
      "plugin:dialog|open": () => "/pics",
      "plugin:fs|read_dir": () => [{ name: "a.png" }, { name: "b.jpg" }],
      compress_image: () => ({ success: true, message: "", original_size: 2048, compressed_size: 1024, output_path: "" }),
    });
    render(<BenchmarkPage />);
    expect(screen.getByRole("button", { name: "开始测试" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "选择测试文件夹" }));
    await screen.findByText("/pics");
    await user.click(screen.getByRole("button", { name: "开始测试" }));
    await screen.findByText("详细结果");
    expect(screen.getByText("性能统计")).toBeInTheDocument();
    expect(screen.getByText("a.png")).toHaveAttribute("title", "a.png");
    expect(screen.getAllByText("50.0%")).toHaveLength(3);
    expect(screen.getByText("4.0KB")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "重置" }));
    expect(screen.queryByText("详细结果")).not.toBeInTheDocument();
    expect(screen.queryByText("性能统计")).not.toBeInTheDocument();
    expect(screen.getByText("/pics")).toBeInTheDocument();
    expect(activityLog.getLogs().map((e) => e.message)).toContain("选择测试文件夹: /pics");
    expect(activityLog.getLogs().at(-1)?.message).toBe("重置测试结果");
  });
});

import { installFakeBridge } from "@/test/bridge";
import {
  addWatermark,
  batchCompressImages,
  compressImage,
  compressWithWatermark,
  getImageInfo,
  getOutputPath,
  type CompressOptions,
  type WatermarkOptions,
} from "./commands";

const options: CompressOptions = {
  quality: 80,
  width: undefined,
  height: null,
  keep_ratio: true,
  format: "original",
  suffix: "_c",
  overwrite: false,
  resize_algorithm: "bilinear",
};
const optionsJson =
  '{"quality":80,"height":null,"keep_ratio":true,"format":"original","suffix":"_c","overwrite":false,"resize_algorithm":"bilinear"}';

const watermark: WatermarkOptions = {
  watermark_type: "text",
  text_content: "©",
  text_font: "Arial",
  text_size: 24,
  text_color: "#000000",
  text_opacity: 50,
  image_path: "",
  image_scale: 50,
  image_opacity: 50,
  position: "bottomRight",
  rotation: 0,
  margin: 20,
};
const watermarkJson =
  '{"watermark_type":"text","text_content":"©","text_font":"Arial","text_size":24,"text_color":"#000000",' +
  '"text_opacity":50,"image_path":"","image_scale":50,"image_opacity":50,"position":"bottomRight","rotation":0,"margin":20}';

describe("native commands", () => {
  it.each([
    ["compress_image", () => compressImage("/p/a.jpg", "", options), `{"inputPath":"/p/a.jpg","outputPath":"","options":${optionsJson}}`],
    [
      "batch_compress_images",
      () => batchCompressImages([{ inputPath: "/p/a.jpg", outputPath: "~/out" }], options),
      `{"items":[{"inputPath":"/p/a.jpg","outputPath":"~/out"}],"options":${optionsJson}}`,
    ],
    ["add_watermark", () => addWatermark("/p/a.jpg", "/o", watermark), `{"inputPath":"/p/a.jpg","outputPath":"/o","options":${watermarkJson}}`],
    [
      "compress_with_watermark",
      () => compressWithWatermark("/p/a.jpg", "/o", options, watermark),
      `{"inputPath":"/p/a.jpg","outputPath":"/o","compressOptions":${optionsJson},"watermarkOptions":${watermarkJson}}`,
    ],
    ["get_output_path", () => getOutputPath(""), '{"outputPath":""}'],
    ["get_image_info", () => getImageInfo("/p/a.jpg"), '{"path":"/p/a.jpg"}'],
  ])("%s sends its arguments in order and resolves with the reply", async (cmd, call, argsJson) => {
    const reply = { success: true };
    const bridge = installFakeBridge({ [cmd]: () => reply });
    await expect(call()).resolves.toEqual(reply);
    expect(bridge.calls.map((c) => [c.cmd, c.argsJson])).toEqual([[cmd, argsJson]]);
  });

  it("rejects with the command's error text", async () => {
    installFakeBridge({
      get_image_info: () => {
        throw "No such file or directory (os error 2)";
      },
    });
    await expect(getImageInfo("/gone.png")).rejects.toBe("No such file or directory (os error 2)");
  });
});

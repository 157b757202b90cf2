import { FolderOpen } from "lucide-react";
import { useTranslation } from "react-i18next";
import { fileStore, useFileStore } from "@/stores";
import { openDialog } from "@/lib/ipc";
import { parseDecimal } from "@/lib/parseNumber";
import { ChoiceRow } from "@/components/ChoiceButtons";
import { PageLayout, SettingsCard } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { LabeledSwitch } from "@/components/LabeledSwitch";
import { Slider } from "@/components/ui/slider";

const FORMATS = ["original", "jpg", "png", "webp"] as const;

const fieldBox = "flex h-10 min-w-0 items-center rounded-md bg-muted px-3";
const bareInput =
  "w-full min-w-0 flex-1 border-0 bg-transparent text-sm text-text-primary outline-none placeholder:text-muted-foreground";

/** A typed width or height; 0 or a text that is no number leaves the size unset. */
function sizeValue(text: string): number | undefined {
  const value = parseDecimal(text);
  return value === 0 || Number.isNaN(value) ? undefined : value;
}

/** A width or height box: an absent or zero value shows as an empty field. */
function SizeField({
  label,
  unit,
  value,
  onChange,
}: {
  label: string;
  unit: string;
  value: number | undefined;
  onChange: (value: number | undefined) => void;
}) {
  return (
    <div className={`${fieldBox} flex-1`}>
      <input
        type="number"
        className={bareInput}
        placeholder={label}
        aria-label={label}
        value={value || ""}
        onChange={(e) => onChange(sizeValue(e.target.value))}
      />
      <span className="ml-2 text-xs text-text-secondary">{unit}</span>
    </div>
  );
}

async function chooseOutputFolder(): Promise<void> {
  try {
    const folder = await openDialog({ directory: true, multiple: false });
    if (typeof folder === "string" && folder !== "") {
      fileStore.getState().updateCompressSettings({ outputPath: folder });
    }
  } catch (error) {
    console.error("选择文件夹失败:", error);
  }
}

/** Compression settings of the next batch; every edit is stored at once. */
export default function CompressSettingsPage() {
  const { t } = useTranslation();
  const settings = useFileStore((s) => s.compressSettings);
  const update = useFileStore((s) => s.updateCompressSettings);

  return (
    <PageLayout title={t("compress.title")}>
      <SettingsCard title={t("compress.quality.title")}>
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-4">
            <Slider
              aria-label={t("compress.quality.title")}
              min={0}
              max={100}
              step={1}
              value={[settings.quality]}
              onValueChange={([quality]) => update({ quality })}
            />
            <span className="w-12 text-right text-sm font-medium text-primary">
              {settings.quality}%
            </span>
          </div>
          <p className="text-xs text-text-secondary">{t("compress.quality.hint")}</p>
        </div>
      </SettingsCard>

      <SettingsCard title={t("compress.size.title")}>
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-3">
            <SizeField
              label={t("compress.size.width")}
              unit={t("compress.size.unit")}
              value={settings.width}
              onChange={(width) => update({ width })}
            />
            <span className="text-text-secondary">×</span>
            <SizeField
              label={t("compress.size.height")}
              unit={t("compress.size.unit")}
              value={settings.height}
              onChange={(height) => update({ height })}
            />
          </div>
          <LabeledSwitch
            layout="inline"
            label={t("compress.size.keepRatio")}
            checked={settings.keepRatio}
            onChange={(keepRatio) => update({ keepRatio })}
          />
          <div className="border-t border-border pt-2">
            <div className="flex items-center justify-between">
              <Label className="text-text-primary">{t("compress.size.resizeAlgorithm")}</Label>
              <span className="text-xs text-text-secondary">
                {settings.resizeAlgorithm === "bilinear"
                  ? t("compress.size.bilinearHint")
                  : t("compress.size.lanczos3Hint")}
              </span>
            </div>
            <div className="mt-2">
              <ChoiceRow
                value={settings.resizeAlgorithm}
                onChange={(resizeAlgorithm) => update({ resizeAlgorithm })}
                choices={[
                  { value: "bilinear", label: t("compress.size.speedFirst") },
                  { value: "lanczos3", label: t("compress.size.bestQuality") },
                ]}
              />
            </div>
          </div>
        </div>
      </SettingsCard>

      <SettingsCard title={t("compress.format.title")}>
        <ChoiceRow
          value={settings.format}
          onChange={(format) => update({ format })}
          choices={FORMATS.map((value) => ({
            value,
            label: t(`compress.format.${value}`),
          }))}
        />
      </SettingsCard>

      <SettingsCard title={t("compress.output.title")}>
        <div className="flex flex-col gap-4">
          <div className="flex flex-col gap-2">
            <Label className="text-text-secondary">{t("compress.output.path")}</Label>
            <div className="flex items-center gap-2">
              <div className={`${fieldBox} flex-1`}>
                <input
                  type="text"
                  className={bareInput}
                  placeholder="~/Compressed"
                  aria-label={t("compress.output.path")}
                  value={settings.outputPath}
                  onChange={(e) => update({ outputPath: e.target.value })}
                />
              </div>
              <Button
                variant="outline"
                size="icon"
                className="h-10 w-10"
                aria-label={t("compress.output.path")}
                onClick={() => void chooseOutputFolder()}
              >
                <FolderOpen />
              </Button>
            </div>
          </div>
          <div className="flex flex-col gap-2">
            <Label className="text-text-secondary">{t("compress.output.suffix")}</Label>
            <div className={fieldBox}>
              <input
                type="text"
                className={bareInput}
                aria-label={t("compress.output.suffix")}
                value={settings.suffix}
                onChange={(e) => update({ suffix: e.target.value })}
              />
            </div>
          </div>
          <LabeledSwitch
            layout="inline"
            label={t("compress.output.overwrite")}
            checked={settings.overwrite}
            onChange={(overwrite) => update({ overwrite })}
          />
        </div>
      </SettingsCard>
    </PageLayout>
  );
}

import type React from "react";
import { Upload } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useFileStore } from "@/stores";
import { parseDecimal } from "@/lib/parseNumber";
import { ChoiceButton, ChoiceRow } from "@/components/ChoiceButtons";
import { PageLayout, SettingsCard } from "@/components/PageLayout";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";

const POSITIONS = [
  "topLeft",
  "topCenter",
  "topRight",
  "centerLeft",
  "center",
  "centerRight",
  "bottomLeft",
  "bottomCenter",
  "bottomRight",
] as const;

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

function FieldLabel({ children }: { children: string }) {
  return <Label className="text-sm font-normal text-text-secondary">{children}</Label>;
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <FieldLabel>{label}</FieldLabel>
      {children}
    </div>
  );
}

/** A number field: the empty text stores 0, which the field then shows. */
function NumberField({
  label,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  placeholder?: string;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <Field label={label}>
      <Input
        className="h-10"
        type="number"
        placeholder={placeholder}
        aria-label={label}
        value={value}
        onChange={(e) => onChange(parseDecimal(e.target.value))}
      />
    </Field>
  );
}

function PercentSlider({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <FieldLabel>{label}</FieldLabel>
        <span className="text-sm text-primary">{value}%</span>
      </div>
      <Slider
        aria-label={label}
        min={0}
        max={100}
        step={1}
        value={[value]}
        onValueChange={([v]) => onChange(v)}
      />
    </div>
  );
}

/** Watermark settings, kept in page memory only. */
export default function WatermarkSettingsPage() {
  const { t } = useTranslation();
  const settings = useFileStore((s) => s.watermarkSettings);
  const update = useFileStore((s) => s.updateWatermarkSettings);
  const setText = (change: Partial<typeof settings.text>) =>
    update({ text: { ...settings.text, ...change } });
  const setImage = (change: Partial<typeof settings.image>) =>
    update({ image: { ...settings.image, ...change } });

  return (
    <PageLayout title={t("watermark.title")}>
      <SettingsCard title={t("watermark.type.title")}>
        <ChoiceRow
          value={settings.type}
          onChange={(type) => update({ type })}
          choices={[
            { value: "text", label: t("watermark.type.text") },
            { value: "image", label: t("watermark.type.image") },
          ]}
        />
      </SettingsCard>

      {settings.type === "text" && (
        <SettingsCard title={t("watermark.text.title")}>
          <div className="flex flex-col gap-4">
            <Field label={t("watermark.text.content")}>
              <Input
                className="h-10"
                aria-label={t("watermark.text.content")}
                placeholder="© 2025 Kestrova Studio. All rights reserved."
                value={settings.text.content}
                onChange={(e) => setText({ content: e.target.value })}
              />
            </Field>
            <div className="grid grid-cols-2 gap-4">
              <Field label={t("watermark.text.font")}>
                <Input
                  className="h-10"
                  aria-label={t("watermark.text.font")}
                  value={settings.text.font}
                  onChange={(e) => setText({ font: e.target.value })}
                />
              </Field>
              <NumberField
                label={t("watermark.text.size")}
                value={settings.text.size}
                onChange={(size) => setText({ size })}
              />
            </div>
            <Field label={t("watermark.text.color")}>
              <div className="flex items-center gap-2">
                <input
                  type="color"
                  className="h-10 w-10 shrink-0 cursor-pointer rounded"
                  value={
                    HEX_COLOR.test(settings.text.color)
                      ? settings.text.color.toLowerCase()
                      : "#000000"
                  }
                  onChange={(e) => setText({ color: e.target.value })}
                />
                <Input
                  className="h-10 flex-1"
                  aria-label={t("watermark.text.color")}
                  value={settings.text.color}
                  onChange={(e) => setText({ color: e.target.value })}
                />
              </div>
            </Field>
            <PercentSlider
              label={t("watermark.text.opacity")}
              value={settings.text.opacity}
              onChange={(opacity) => setText({ opacity })}
            />
          </div>
        </SettingsCard>
      )}

      {settings.type === "image" && (
        <SettingsCard title={t("watermark.image.title")}>
          <div className="flex flex-col gap-4">
            <div className="flex h-32 cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-border transition-colors hover:border-primary">
              <Upload className="h-8 w-8 text-primary" />
              <span className="text-sm text-text-secondary">{t("watermark.image.upload")}</span>
            </div>
            <PercentSlider
              label={t("watermark.image.scale")}
              value={settings.image.scale}
              onChange={(scale) => setImage({ scale })}
            />
            <PercentSlider
              label={t("watermark.image.opacity")}
              value={settings.image.opacity}
              onChange={(opacity) => setImage({ opacity })}
            />
          </div>
        </SettingsCard>
      )}

      <SettingsCard title={t("watermark.position.title")}>
        <div className="grid grid-cols-3 gap-2">
          {POSITIONS.map((position) => (
            <ChoiceButton
              key={position}
              selected={settings.position === position}
              label={t(`watermark.position.${position}`)}
              onClick={() => update({ position })}
              className="w-full text-xs"
            />
          ))}
        </div>
      </SettingsCard>

      <SettingsCard title={t("watermark.style.title")}>
        <div className="grid grid-cols-2 gap-4">
          <NumberField
            label={t("watermark.style.rotation")}
            placeholder="0"
            value={settings.rotation}
            onChange={(rotation) => update({ rotation })}
          />
          <NumberField
            label={t("watermark.style.margin")}
            placeholder="20"
            value={settings.margin}
            onChange={(margin) => update({ margin })}
          />
        </div>
      </SettingsCard>
    </PageLayout>
  );
}

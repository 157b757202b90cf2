import { useTranslation } from "react-i18next";
import { useSettingsStore } from "@/stores";
import { changeLanguage } from "@/i18n";
import { ChoiceRow } from "@/components/ChoiceButtons";
import { PageLayout, SettingsCard } from "@/components/PageLayout";
import { LabeledSwitch } from "@/components/LabeledSwitch";

/** General settings: language, theme and two stored switches. */
export default function SettingsPage() {
  const { t } = useTranslation();
  const language = useSettingsStore((s) => s.language);
  const theme = useSettingsStore((s) => s.theme);
  const autoUpdate = useSettingsStore((s) => s.autoUpdate);
  const crashReport = useSettingsStore((s) => s.crashReport);
  const setLanguage = useSettingsStore((s) => s.setLanguage);
  const setTheme = useSettingsStore((s) => s.setTheme);
  const setAutoUpdate = useSettingsStore((s) => s.setAutoUpdate);
  const setCrashReport = useSettingsStore((s) => s.setCrashReport);

  return (
    <PageLayout title={t("settings.title")}>
      <SettingsCard title={t("settings.language.title")}>
        <ChoiceRow
          value={language}
          onChange={(value) => {
            setLanguage(value);
            changeLanguage(value);
          }}
          choices={[
            { value: "zh-CN", label: t("settings.language.zhCN") },
            { value: "en-US", label: t("settings.language.enUS") },
          ]}
        />
      </SettingsCard>

      <SettingsCard title={t("settings.theme.title")}>
        <ChoiceRow
          value={theme}
          onChange={setTheme}
          choices={[
            { value: "system", label: t("settings.theme.system") },
            { value: "light", label: t("settings.theme.light") },
            { value: "dark", label: t("settings.theme.dark") },
          ]}
        />
      </SettingsCard>

      <SettingsCard title={t("settings.other.title")}>
        <div className="flex flex-col gap-4">
          <LabeledSwitch
            layout="row"
            label={t("settings.other.autoUpdate")}
            checked={autoUpdate}
            onChange={setAutoUpdate}
          />
          <LabeledSwitch
            layout="row"
            label={t("settings.other.crashReport")}
            checked={crashReport}
            onChange={setCrashReport}
          />
        </div>
      </SettingsCard>
    </PageLayout>
  );
}

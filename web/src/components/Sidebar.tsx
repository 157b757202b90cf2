import { Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useSettingsStore, useStatsStore, type PageId } from "@/stores";
import { formatSavedBytes } from "@/lib/format";
import { cn } from "@/lib/utils";

function NavItem({ id, label }: { id: PageId; label: string }) {
  const currentPage = useSettingsStore((s) => s.currentPage);
  const setCurrentPage = useSettingsStore((s) => s.setCurrentPage);
  const active = currentPage === id;
  return (
    <div
      role="button"
      tabIndex={0}
      onClick={() => setCurrentPage(id)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          setCurrentPage(id);
        }
      }}
      className={cn(
        "flex h-11 cursor-pointer items-center gap-3 rounded-lg px-4 transition-colors duration-200",
        active ? "bg-primary text-primary-foreground" : "text-text-secondary hover:bg-accent",
      )}
    >
      <Settings className={active ? "text-primary-foreground" : "text-text-tertiary"} />
      <span className="text-sm font-normal">{label}</span>
    </div>
  );
}

function SectionHeader({ children, className }: { children: string; className?: string }) {
  return (
    <div
      className={cn(
        "mb-1 text-xs font-semibold uppercase tracking-[0.1em] text-white/40",
        className,
      )}
    >
      {children}
    </div>
  );
}

export function Sidebar() {
  const { t } = useTranslation();
  const currentPage = useSettingsStore((s) => s.currentPage);
  const setCurrentPage = useSettingsStore((s) => s.setCurrentPage);
  const processedCount = useStatsStore((s) => s.processedCount);
  const savedBytes = useStatsStore((s) => s.savedBytes);

  return (
    <aside className="flex h-full w-60 shrink-0 flex-col gap-2 bg-sidebar p-6">
      <div
        role="button"
        tabIndex={0}
        onClick={() => setCurrentPage("main")}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            setCurrentPage("main");
          }
        }}
        className="mb-2 flex cursor-pointer items-center gap-3"
      >
        <div className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary text-xs font-bold text-primary-foreground">
          VTL
        </div>
        <span className="text-base font-semibold text-white">VANTOREL</span>
      </div>

      <div className="my-2 h-px w-full bg-divider" />

      <SectionHeader>{t("sidebar.functions")}</SectionHeader>
      <nav className="flex flex-col gap-2">
        <NavItem id="compress" label={t("sidebar.compress")} />
      </nav>

      {currentPage === "main" && (
        <>
          <SectionHeader className="mt-4">{t("sidebar.stats")}</SectionHeader>
          <div className="flex flex-col gap-3 rounded-xl bg-white/5 p-4">
            <div className="flex items-center justify-between">
              <span className="text-xs text-white/60">{t("sidebar.processed")}</span>
              <span className="text-sm font-medium text-white">
                {Number(processedCount).toLocaleString()}
              </span>
            </div>
            <div className="flex items-center justify-between">
              <span className="text-xs text-white/60">{t("sidebar.saved")}</span>
              <span className="text-sm font-medium text-saved">{formatSavedBytes(Number(savedBytes))}</span>
            </div>
          </div>
        </>
      )}

      <div className="flex-1" />

      <NavItem id="settings" label={t("sidebar.settings")} />
    </aside>
  );
}

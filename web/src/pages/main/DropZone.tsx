import type React from "react";
import { Upload } from "lucide-react";
import { useTranslation } from "react-i18next";
import { log } from "@/lib/activityLog";
import { cn } from "@/lib/utils";

interface DropZoneProps {
  dragging: boolean;
  setDragging: (dragging: boolean) => void;
  onClick: () => void;
}

/**
 * The click target for the file dialog. Files dropped onto the window arrive
 * through the window's own drag-and-drop events; the zone's web drag events only
 * drive the highlight.
 */
export function DropZone({ dragging, setDragging, onClick }: DropZoneProps) {
  const { t } = useTranslation();

  const stop = (e: React.DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="drop-zone"
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onClick();
        }
      }}
      onDragOver={(e) => {
        stop(e);
        setDragging(true);
      }}
      onDragLeave={(e) => {
        stop(e);
        setDragging(false);
      }}
      onDrop={(e) => {
        stop(e);
        setDragging(false);
        if (e.dataTransfer && e.dataTransfer.items.length > 0) {
          log("info", "请使用窗口的原生拖放：将文件拖放到窗口任意位置即可添加");
        }
      }}
      className={cn(
        "flex h-32 w-full cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed transition-colors duration-150",
        dragging ? "border-primary bg-primary/5" : "border-border bg-card hover:border-primary",
      )}
    >
      <Upload className="h-8 w-8 text-primary" />
      <div className="flex flex-col items-center gap-1">
        <p className="text-base font-medium text-text-primary">{t("main.dropTitle")}</p>
        <p className="text-sm text-text-secondary">{t("main.dropSubtitle")}</p>
      </div>
    </div>
  );
}

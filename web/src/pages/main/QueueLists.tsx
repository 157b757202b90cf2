import { ArrowDown, ArrowUp, Calendar, Circle, CircleAlert, CircleCheckBig, ExternalLink, HardDrive, X } from "lucide-react";
import { memo, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { fileStore, type FileStatus, type QueuedImage } from "@/stores";
import { errorText, log } from "@/lib/activityLog";
import { revealItemInDir } from "@/lib/ipc";
import { formatSize } from "@/lib/format";
import { cn } from "@/lib/utils";
import {
  formatCompletedTime,
  groupByDay,
  sortCompleted,
  type SortBy,
  type SortOrder,
} from "./completed";

function statusIcon(status: FileStatus) {
  switch (status) {
    case "completed":
      return <CircleCheckBig className="h-5 w-5 text-success" />;
    case "error":
      return <CircleAlert className="h-5 w-5 text-destructive" />;
    case "pending":
      return <Circle className="h-5 w-5 text-muted-foreground" />;
    default:
      return null;
  }
}

async function revealOutputFile(outputPath: string): Promise<void> {
  try {
    await revealItemInDir(outputPath);
    log("info", `已打开文件位置: ${outputPath}`);
  } catch (error) {
    log("error", `打开文件位置失败: ${errorText(error)}`);
  }
}

/**
 * The file's picture, scaled to cover the box. Bytes the web view cannot draw
 * (a TIFF, a damaged file) leave the box plain, as for a file that could not
 * be read, instead of showing the web view's broken-image sign.
 */
function Thumbnail({ file }: { file: QueuedImage }) {
  const [undrawable, setUndrawable] = useState("");
  const shown = file.thumbnail !== "" && file.thumbnail !== undrawable;
  return (
    <div className="h-12 w-12 shrink-0 overflow-hidden rounded-md bg-border">
      {shown && (
        <img
          src={file.thumbnail}
          alt={file.name}
          loading="lazy"
          decoding="async"
          onError={() => setUndrawable(file.thumbnail)}
          className="h-full w-full object-cover"
        />
      )}
    </div>
  );
}

function RemoveButton({ id, title }: { id: string; title?: string }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      title={title}
      aria-label={title ?? t("completed.remove")}
      onClick={() => fileStore.getState().removeFile(id)}
      className="text-text-secondary hover:text-text-primary"
    >
      <X className="h-4 w-4" />
    </button>
  );
}

const listBox = "overflow-hidden rounded-xl border border-border bg-card";
const emptyBox = "rounded-xl border border-border bg-card p-8 text-center text-sm text-text-secondary";

/**
 * One row of the pending and failed lists. Rows are drawn again only when
 * their own entry or place changes, so that appending rows to a long list
 * renders the new rows, not the whole list again.
 */
const FileRow = memo(function FileRow({ file, shaded, last }: { file: QueuedImage; shaded: boolean; last: boolean }) {
  return (
    <div
      data-testid="file-row"
      className={cn("flex items-center gap-4 p-4", !last && "border-b border-border", shaded && "bg-muted")}
    >
      <Thumbnail file={file} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <p className="truncate text-sm text-text-primary">{file.name}</p>
        <p className="text-xs text-text-secondary">{formatSize(file.size)}</p>
      </div>
      <div className="flex items-center gap-2">
        {statusIcon(file.status)}
        <RemoveButton id={file.id} />
      </div>
    </div>
  );
});

/** The pending and failed lists. */
export function FileList({ files, emptyText }: { files: QueuedImage[]; emptyText: string }) {
  if (files.length === 0) {
    return (
      <div className={listBox}>
        <p className="p-8 text-center text-sm text-text-secondary">{emptyText}</p>
      </div>
    );
  }
  return (
    <div className={listBox}>
      {files.map((file, i) => (
        <FileRow key={file.id} file={file} shaded={i % 2 === 1} last={i === files.length - 1} />
      ))}
    </div>
  );
}

interface SortButtonProps {
  active: boolean;
  order: SortOrder;
  icon: ReactNode;
  label: string;
  onClick: () => void;
}

function SortButton({ active, order, icon, label, onClick }: SortButtonProps) {
  return (
    <button
      type="button"
      title={label}
      onClick={onClick}
      className={cn(
        "flex items-center gap-1 rounded-md px-3 py-1.5 text-sm font-medium transition-colors duration-150 [&>svg]:h-4 [&>svg]:w-4",
        active
          ? "bg-primary text-primary-foreground"
          : "bg-muted text-text-primary hover:bg-accent",
      )}
    >
      {icon}
      <span>{label}</span>
      {active &&
        (order === "asc" ? (
          <ArrowUp data-testid="sort-asc" className="!h-3 !w-3" />
        ) : (
          <ArrowDown data-testid="sort-desc" className="!h-3 !w-3" />
        ))}
    </button>
  );
}

interface CompletedListProps {
  files: QueuedImage[];
  sortBy: SortBy;
  sortOrder: SortOrder;
  onSort: (by: SortBy) => void;
}

/** The compressed files, sorted by date or size and grouped by day. */
export function CompletedList({ files, sortBy, sortOrder, onSort }: CompletedListProps) {
  const { t } = useTranslation();
  const unknownDate = t("completed.unknownDate");
  const groups = useMemo(
    () => groupByDay(sortCompleted(files, sortBy, sortOrder), unknownDate),
    [files, sortBy, sortOrder, unknownDate],
  );

  if (files.length === 0) return <div className={emptyBox}>{t("completed.noFiles")}</div>;

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-2 px-2">
        <SortButton
          active={sortBy === "date"}
          order={sortOrder}
          icon={<Calendar />}
          label={t("completed.sortByDate")}
          onClick={() => onSort("date")}
        />
        <SortButton
          active={sortBy === "size"}
          order={sortOrder}
          icon={<HardDrive />}
          label={t("completed.sortBySize")}
          onClick={() => onSort("size")}
        />
      </div>
      {groups.map((group) => (
        <div key={group.label} data-testid="day-group" className={listBox}>
          <div className="flex items-center border-b border-border bg-muted px-4 py-2">
            <span className="text-sm font-medium text-text-primary">{group.label}</span>
            <span className="ml-2 text-xs text-text-secondary">
              ({group.files.length} {t("completed.files")})
            </span>
          </div>
          {group.files.map((file, i) => (
            <div
              key={file.id}
              data-testid="file-row"
              className={cn(
                "flex items-center gap-4 p-4",
                i < group.files.length - 1 && "border-b border-border",
                i % 2 === 1 && "bg-muted/50",
              )}
            >
              <Thumbnail file={file} />
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <p className="truncate text-sm text-text-primary">{file.name}</p>
                <p className="text-xs text-text-secondary">
                  {formatSize(file.size)}
                  {file.compressedSize ? ` → ${formatSize(file.compressedSize)}` : ""}
                  {file.completedAt && (
                    <span className="ml-2 text-text-tertiary">
                      {formatCompletedTime(file.completedAt)}
                    </span>
                  )}
                </p>
              </div>
              <div className="flex items-center gap-2">
                {statusIcon(file.status)}
                {file.outputPath && (
                  <button
                    type="button"
                    title={t("completed.openLocation")}
                    aria-label={t("completed.openLocation")}
                    onClick={() => void revealOutputFile(file.outputPath!)}
                    className="text-text-secondary hover:text-primary"
                  >
                    <ExternalLink className="h-4 w-4" />
                  </button>
                )}
                <RemoveButton id={file.id} title={t("completed.remove")} />
              </div>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

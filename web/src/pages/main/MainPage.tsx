import { useCallback, useEffect, useMemo, useState } from "react";
import { ExternalLink, Folder } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { TextKey } from "@/i18n";
import { fileStore, useFileStore } from "@/stores";
import { errorText, log } from "@/lib/activityLog";
import { revealItemInDir } from "@/lib/ipc";
import { getOutputPath } from "@/lib/commands";
import { Button } from "@/components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "@/components/ui/alert-dialog";
import { DropZone } from "./DropZone";
import { CompletedList, FileList } from "./QueueLists";
import { addFromDialog } from "./queue";
import { attachQueueView, installDropListener } from "./dropListener";
import { startBatch, useBatchStore, type BatchProgress } from "./batch";
import type { SortBy, SortOrder } from "./completed";

type QueueTab = "pending" | "completed" | "error";

const TAB_NAME_KEYS: Record<QueueTab, TextKey> = {
  pending: "main.tab.pending",
  completed: "main.tab.completed",
  error: "main.tab.failed",
};

async function openOutputFolder(outputPath: string): Promise<void> {
  try {
    const folder = await getOutputPath(outputPath || "");
    await revealItemInDir(folder);
    log("info", `已打开目录: ${folder}`);
  } catch (error) {
    log("error", `打开目录失败: ${errorText(error)}`);
  }
}

function ProgressPanel({ current, total }: BatchProgress) {
  const percent = (current / total) * 100;
  return (
    <div className="sticky top-0 z-10 rounded-xl border border-border bg-card p-4 shadow-[0_10px_15px_-3px_rgb(0_0_0/0.1),0_4px_6px_-4px_rgb(0_0_0/0.1)]">
      <div className="mb-2 flex items-center justify-between">
        <span className="text-sm font-medium text-text-primary">
          压缩进度: {current}/{total}
        </span>
        <span className="text-sm text-text-secondary">{Math.round(percent)}%</span>
      </div>
      <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
        <div
          data-testid="batch-progress-fill"
          className="h-full rounded-full bg-primary transition-[width] duration-300"
          style={{ width: `${percent}%` }}
        />
      </div>
    </div>
  );
}

/** The queue page: adding files, the three lists and the batch. */
export default function MainPage() {
  const { t } = useTranslation();
  const files = useFileStore((s) => s.files);
  const outputPath = useFileStore((s) => s.compressSettings.outputPath);

  const [dragging, setDragging] = useState(false);
  const [activeTab, setActiveTab] = useState<QueueTab>("pending");
  const [sortBy, setSortBy] = useState<SortBy>("date");
  const [sortOrder, setSortOrder] = useState<SortOrder>("desc");
  const compressing = useBatchStore((s) => s.compressing);
  const progress = useBatchStore((s) => s.progress);

  const showPendingTab = useCallback(() => setActiveTab("pending"), []);

  useEffect(() => {
    const detach = attachQueueView({ setDragging, showPendingTab });
    installDropListener();
    return detach;
  }, [showPendingTab]);

  const lists = useMemo(
    () => ({
      pending: files.filter((f) => f.status === "pending"),
      completed: files.filter((f) => f.status === "completed"),
      error: files.filter((f) => f.status === "error"),
    }),
    [files],
  );

  const onSort = (by: SortBy) => {
    if (by === sortBy) {
      setSortOrder(sortOrder === "asc" ? "desc" : "asc");
    } else {
      setSortBy(by);
      setSortOrder("desc");
    }
  };

  const clearActiveTab = () => {
    const removed = fileStore.getState().files.filter((f) => f.status === activeTab);
    for (const f of removed) fileStore.getState().removeFile(f.id);
    log("info", t("main.clearedFiles", { count: removed.length }));
  };

  return (
    <div className="flex h-full flex-col">
      <div className="flex shrink-0 flex-col gap-6 px-8 pb-4 pt-8">
        <div className="flex flex-col gap-2">
          <h1 className="text-xl font-semibold text-text-primary">{t("app.title")}</h1>
          <p className="text-sm text-text-secondary">{t("app.supportedFormats")}</p>
        </div>
        <DropZone
          dragging={dragging}
          setDragging={setDragging}
          onClick={() => void addFromDialog(showPendingTab)}
        />
      </div>

      {files.length > 0 && (
        <>
          <div className="min-h-0 flex-1 overflow-y-auto px-8">
            <div className="flex flex-col gap-4 pb-4">
              {compressing && progress.total > 0 && <ProgressPanel {...progress} />}
              <Tabs value={activeTab} onValueChange={(v) => setActiveTab(v as QueueTab)}>
                <div className="flex items-center justify-between">
                  <TabsList>
                    <TabsTrigger value="pending">
                      {t("main.pending")} ({lists.pending.length})
                    </TabsTrigger>
                    <TabsTrigger value="completed">
                      {t("main.completed")} ({lists.completed.length})
                    </TabsTrigger>
                    <TabsTrigger value="error">
                      {t("main.failed")} ({lists.error.length})
                    </TabsTrigger>
                  </TabsList>
                  <AlertDialog>
                    <AlertDialogTrigger asChild>
                      <button type="button" className="text-sm text-primary hover:underline">
                        {t("main.clear")}
                      </button>
                    </AlertDialogTrigger>
                    <AlertDialogContent>
                      <AlertDialogHeader>
                        <AlertDialogTitle>{t("main.clearConfirmTitle")}</AlertDialogTitle>
                        <AlertDialogDescription>
                          {t("main.clearConfirmDescription", { tab: t(TAB_NAME_KEYS[activeTab]) })}
                        </AlertDialogDescription>
                      </AlertDialogHeader>
                      <AlertDialogFooter>
                        <AlertDialogCancel>{t("common.cancel")}</AlertDialogCancel>
                        <AlertDialogAction onClick={clearActiveTab}>
                          {t("main.clearConfirmButton")}
                        </AlertDialogAction>
                      </AlertDialogFooter>
                    </AlertDialogContent>
                  </AlertDialog>
                </div>
                <TabsContent value="pending" className="mt-4">
                  <FileList files={lists.pending} emptyText="没有待处理的文件" />
                </TabsContent>
                <TabsContent value="completed" className="mt-4">
                  <CompletedList
                    files={lists.completed}
                    sortBy={sortBy}
                    sortOrder={sortOrder}
                    onSort={onSort}
                  />
                </TabsContent>
                <TabsContent value="error" className="mt-4">
                  <FileList files={lists.error} emptyText={t("completed.noFailedFiles")} />
                </TabsContent>
              </Tabs>
            </div>
          </div>

          <div className="flex shrink-0 items-center justify-between border-t border-border bg-background px-8 pb-8 pt-4">
            <button
              type="button"
              onClick={() => void openOutputFolder(outputPath)}
              className="flex cursor-pointer items-center gap-2 rounded-md bg-muted px-3 py-2 transition-colors duration-150 hover:bg-muted/80"
            >
              <Folder className="h-4 w-4 text-text-secondary" />
              <span className="text-sm text-text-secondary">{outputPath || "~/Compressed"}</span>
              <ExternalLink className="-ml-1 h-3 w-3 text-text-secondary" />
            </button>
            <Button
              onClick={() => void startBatch()}
              disabled={compressing}
              className="h-10 rounded-lg bg-primary px-6 text-primary-foreground hover:bg-primary/90 disabled:opacity-50"
            >
              {compressing ? "压缩中..." : `${t("main.startCompress")} (${lists.pending.length})`}
            </Button>
          </div>
        </>
      )}
    </div>
  );
}

import { fileStore } from "@/stores";
import { errorText, log } from "@/lib/activityLog";
import { onDragDropEvent, type BridgeEvent, type DragDropPayload } from "@/lib/ipc";
import { isImagePath, processPaths } from "./queue";

/** A repeat drop within this many milliseconds of an accepted one is ignored. */
const DROP_GUARD_MS = 1000;

// State of one page load: the window listener outlives every showing of the queue page.
let dropListenerInstalled = false;
let lastDropTime = 0;

/** What the listener may change on the queue page shown at the moment. */
export interface QueueView {
  setDragging(dragging: boolean): void;
  showPendingTab(): void;
}

let currentView: QueueView | null = null;

/** Registers the shown queue page; the returned function unregisters it. */
export function attachQueueView(view: QueueView): () => void {
  currentView = view;
  return () => {
    if (currentView === view) currentView = null;
  };
}

const setDragging = (dragging: boolean) => currentView?.setDragging(dragging);

/** Subscribes to the window's drag-and-drop events, once per page load. */
export function installDropListener(): void {
  if (dropListenerInstalled) {
    log("info", "监听器已设置，跳过");
    return;
  }
  dropListenerInstalled = true;
  onDragDropEvent(handleWindowDrop).then(
    () => log("info", "拖放监听器已设置"),
    (error) => {
      log("error", `设置拖放监听失败: ${errorText(error)}`);
      dropListenerInstalled = false;
    },
  );
}

export async function handleWindowDrop(event: BridgeEvent<DragDropPayload>): Promise<void> {
  const payload = event.payload;
  switch (payload.type) {
    case "enter":
      return;
    case "over":
      setDragging(true);
      return;
    case "leave":
      setDragging(false);
      return;
    case "drop":
      break;
  }

  const now = Date.now();
  if (now - lastDropTime < DROP_GUARD_MS) {
    log("info", `防抖：忽略重复的 drop 事件，间隔 ${now - lastDropTime}ms`);
    setDragging(false);
    return;
  }
  lastDropTime = now;
  log("info", `拖放事件: ${payload.paths.length} 个文件`);

  const images = payload.paths.filter(isImagePath);
  if (images.length === 0) {
    setDragging(false);
    return;
  }
  log("info", `图片文件: ${images.length} 个`);

  const files = fileStore.getState().files;
  const pending = new Set(files.filter((f) => f.status === "pending").map((f) => f.path));
  log("info", `当前文件列表: ${files.length} 个, 待处理: ${pending.size} 个`);

  const fresh: string[] = [];
  for (const path of images) {
    if (pending.has(path)) {
      log("info", `路径已在待处理列表中，跳过: ${path}`);
    } else {
      fresh.push(path);
      log("info", `添加新路径: ${path}`);
    }
  }
  log("info", `新文件数量: ${fresh.length}, 已存在: ${images.length - fresh.length}`);

  if (fresh.length === 0) {
    log("info", "所有文件已处理过，跳过");
    setDragging(false);
    return;
  }
  currentView?.showPendingTab();
  await processPaths(fresh);
  setDragging(false);
}

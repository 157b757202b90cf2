import { useRef, useState, type ReactNode } from "react";
import { ChartColumn, Clock, FileImage, Folder, Play, RotateCcw, Zap } from "lucide-react";
import { errorText, log } from "@/lib/activityLog";
import { openDialog } from "@/lib/ipc";
import { formatDuration, formatOneDecimal, formatSize } from "@/lib/format";
import { cn } from "@/lib/utils";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Progress } from "@/components/ui/progress";
import {
  runBenchmark,
  type BenchmarkProgress,
  type BenchmarkResult,
  type BenchmarkStats,
} from "./runBenchmark";

const tile = "rounded-lg border border-primary/20 bg-primary/10 p-4";

function StatTile({
  icon,
  label,
  value,
  unit,
}: {
  icon: ReactNode;
  label: string;
  value: string;
  unit: string;
}) {
  return (
    <div className={tile}>
      <div className="mb-1 flex items-center gap-2 text-xs text-muted-foreground [&>svg]:h-4 [&>svg]:w-4 [&>svg]:shrink-0">
        {icon}
        <span>{label}</span>
      </div>
      <div className="text-2xl font-semibold text-foreground">{value}</div>
      <div className="text-xs text-muted-foreground">{unit}</div>
    </div>
  );
}

function SizeTile({ label, value }: { label: string; value: string }) {
  return (
    <div className={tile}>
      <div className="mb-1 text-xs text-muted-foreground">{label}</div>
      <div className="text-lg font-semibold text-foreground">{value}</div>
    </div>
  );
}

function StatsCard({ stats }: { stats: BenchmarkStats }) {
  return (
    <Card className="border-2 border-primary">
      <CardHeader>
        <CardTitle className="flex items-center gap-2 text-base">
          <Zap className="h-5 w-5 text-warning" />
          性能统计
        </CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        <div className="grid grid-cols-2 gap-4 md:grid-cols-4">
          <StatTile icon={<FileImage />} label="测试文件" value={String(stats.totalFiles)} unit="个" />
          <StatTile
            icon={<Clock />}
            label="平均压缩时间"
            value={formatDuration(stats.avgCompressTime)}
            unit="每文件"
          />
          <StatTile
            icon={<Clock />}
            label="平均 Resize 时间"
            value={formatDuration(stats.avgResizeTime)}
            unit="每文件"
          />
          <StatTile
            icon={<Zap />}
            label="平均压缩率"
            value={`${formatOneDecimal(stats.avgCompressionRatio)}%`}
            unit="体积减少"
          />
        </div>
        <div className="grid grid-cols-2 gap-4">
          <SizeTile label="总原始大小" value={formatSize(stats.totalOriginalSize)} />
          <SizeTile label="总压缩后大小" value={formatSize(stats.totalCompressedSize)} />
        </div>
        <div className={tile}>
          <div className="mb-1 text-xs text-muted-foreground">总耗时</div>
          <div className="text-lg font-semibold text-foreground">
            {formatDuration(stats.totalTime)}
          </div>
          <div className="text-xs text-muted-foreground">
            处理速度: {formatOneDecimal(stats.totalFiles / (stats.totalTime / 1000))} 文件/秒
          </div>
        </div>
      </CardContent>
    </Card>
  );
}

function ResultsCard({ results }: { results: BenchmarkResult[] }) {
  // Header texts stay on one line; columns that do not fit scroll sideways in the box.
  const head = "sticky top-0 whitespace-nowrap bg-muted p-2 font-medium";
  return (
    // Takes the rest of the page's height, but never less than its own
    // content: a squeezed card would leave the table hanging outside it.
    <Card className="flex flex-1 flex-col">
      <CardHeader>
        <CardTitle className="text-base">详细结果</CardTitle>
      </CardHeader>
      <CardContent className="min-h-0 flex-1">
        <div className="max-h-[400px] overflow-auto">
          <table className="w-full text-sm">
            <thead>
              <tr>
                <th className={cn(head, "text-left")}>文件名</th>
                <th className={cn(head, "text-right")}>原始大小</th>
                <th className={cn(head, "text-right")}>压缩后</th>
                <th className={cn(head, "text-right")}>压缩率</th>
                <th className={cn(head, "text-right")}>压缩时间</th>
                <th className={cn(head, "text-right")}>Resize时间</th>
              </tr>
            </thead>
            <tbody>
              {results.map((r, i) => (
                <tr key={i} className={cn(i % 2 === 1 && "bg-muted/50")}>
                  <td className="max-w-[200px] truncate p-2" title={r.fileName}>
                    {r.fileName}
                  </td>
                  <td className="p-2 text-right">{formatSize(r.originalSize)}</td>
                  <td className="p-2 text-right">{formatSize(r.compressedSize)}</td>
                  <td className="p-2 text-right">{formatOneDecimal(r.compressionRatio)}%</td>
                  <td className="p-2 text-right">{formatDuration(r.compressTime)}</td>
                  <td className="p-2 text-right">{formatDuration(r.resizeTime)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </CardContent>
    </Card>
  );
}

/** Times compress_image with and without a resize over the images of one folder. */
export default function BenchmarkPage() {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BenchmarkProgress>({ current: 0, total: 0 });
  const [results, setResults] = useState<BenchmarkResult[]>([]);
  const [stats, setStats] = useState<BenchmarkStats | null>(null);
  const [folder, setFolder] = useState("");
  const stopRequest = useRef(false);

  const chooseFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      if (typeof chosen === "string" && chosen !== "") {
        setFolder(chosen);
        log("info", `选择测试文件夹: ${chosen}`);
      }
    } catch (error) {
      log("error", `选择文件夹失败: ${errorText(error)}`);
    }
  };

  const start = async () => {
    setRunning(true);
    setResults([]);
    setStats(null);
    stopRequest.current = false;
    try {
      const outcome = await runBenchmark({
        folder,
        stopRequested: () => stopRequest.current,
        onProgress: setProgress,
        cores: navigator.hardwareConcurrency,
      });
      if (outcome) {
        setStats(outcome.stats);
        setResults(outcome.results);
      }
    } finally {
      setRunning(false);
    }
  };

  const stop = () => {
    stopRequest.current = true;
    log("info", "正在停止测试...");
  };

  const reset = () => {
    setResults([]);
    setStats(null);
    setProgress({ current: 0, total: 0 });
    log("info", "重置测试结果");
  };

  return (
    <div className="flex h-full flex-col gap-6 overflow-y-auto p-8">
      <div className="flex flex-col gap-2">
        <h1 className="flex items-center gap-2 text-xl font-semibold text-text-primary">
          <ChartColumn className="h-6 w-6" />
          性能测试
        </h1>
        <p className="text-sm text-text-secondary">测试图片压缩和 resize 的性能表现</p>
      </div>

      <Card>
        <CardHeader>
          <CardTitle className="text-base">测试配置</CardTitle>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <div className="flex items-center gap-4">
            <Button variant="outline" disabled={running} onClick={() => void chooseFolder()}>
              <Folder />
              选择测试文件夹
            </Button>
            <span className="text-sm text-text-secondary">{folder || "未选择文件夹"}</span>
          </div>
          <div className="flex items-center gap-4">
            {running ? (
              <Button variant="destructive" onClick={stop}>
                <RotateCcw />
                停止测试
              </Button>
            ) : (
              <Button disabled={!folder} onClick={() => void start()}>
                <Play />
                开始测试
              </Button>
            )}
            {results.length > 0 && (
              <Button variant="outline" disabled={running} onClick={reset}>
                <RotateCcw />
                重置
              </Button>
            )}
          </div>
          {running && progress.total > 0 && (
            <div className="flex flex-col gap-2">
              <div className="flex items-center justify-between text-sm">
                <span>测试进度</span>
                <span>
                  {progress.current} / {progress.total}
                </span>
              </div>
              <Progress value={(progress.current / progress.total) * 100} />
            </div>
          )}
        </CardContent>
      </Card>

      {stats && <StatsCard stats={stats} />}
      {results.length > 0 && <ResultsCard results={results} />}
    </div>
  );
}

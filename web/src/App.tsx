import { useEffect } from "react";
import { Sidebar } from "@/components/Sidebar";
import { LogCollector } from "@/components/LogCollector";
import { useSettingsStore, type PageId } from "@/stores";
import { applyTheme } from "@/lib/theme";
import MainPage from "@/pages/main/MainPage";
import CompressSettingsPage from "@/pages/CompressSettingsPage";
import SettingsPage from "@/pages/SettingsPage";
import WatermarkSettingsPage from "@/pages/WatermarkSettingsPage";
import BenchmarkPage from "@/pages/benchmark/BenchmarkPage";

function CurrentPage({ page }: { page: PageId }) {
  switch (page) {
    case "compress":
      return <CompressSettingsPage />;
    case "settings":
      return <SettingsPage />;
    case "watermark":
      return <WatermarkSettingsPage />;
    case "benchmark":
      return <BenchmarkPage />;
    default:
      return <MainPage />;
  }
}

export default function App() {
  const currentPage = useSettingsStore((s) => s.currentPage);
  const theme = useSettingsStore((s) => s.theme);

  useEffect(() => applyTheme(theme), [theme]);

  return (
    <div className="flex h-screen w-screen overflow-hidden bg-background">
      <Sidebar />
      <main className="flex-1 overflow-hidden border-l border-divider">
        <CurrentPage key={currentPage} page={currentPage} />
      </main>
      <LogCollector />
    </div>
  );
}

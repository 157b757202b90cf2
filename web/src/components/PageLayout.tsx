import type { ReactNode } from "react";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";

/** A page filling the main area: 32 px padding, 24 px between sections, scrolling. */
export function PageLayout({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-full flex-col gap-6 overflow-y-auto p-8">
      <h1 className="text-xl font-semibold text-text-primary">{title}</h1>
      {children}
    </div>
  );
}

/** A settings card: 14 px medium title with 16 px below the header. */
export function SettingsCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card>
      <CardHeader className="pb-4">
        <CardTitle className="text-sm font-medium text-text-primary">{title}</CardTitle>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

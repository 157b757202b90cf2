import { Label } from "@/components/ui/label";
import { Switch } from "@/components/ui/switch";

interface LabeledSwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** "row": label left, switch right; "inline": switch, then the label 8 px after it. */
  layout: "row" | "inline";
}

/** A switch with a text label beside it; the label does not toggle the switch. */
export function LabeledSwitch({ label, checked, onChange, layout }: LabeledSwitchProps) {
  const control = <Switch aria-label={label} checked={checked} onCheckedChange={onChange} />;
  if (layout === "row") {
    return (
      <div className="flex items-center justify-between">
        <Label className="text-text-primary">{label}</Label>
        {control}
      </div>
    );
  }
  return (
    <div className="flex items-center gap-2">
      {control}
      <Label className="text-sm font-normal text-text-primary">{label}</Label>
    </div>
  );
}

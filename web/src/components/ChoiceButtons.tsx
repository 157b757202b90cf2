import { cn } from "@/lib/utils";

export interface Choice<T extends string> {
  value: T;
  label: string;
}

interface ChoiceButtonProps {
  selected: boolean;
  label: string;
  onClick: () => void;
  className?: string;
}

/** A plain button drawn selected when its value is the current one. */
export function ChoiceButton({ selected, label, onClick, className }: ChoiceButtonProps) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={cn(
        "h-9 rounded-md text-sm font-medium transition-colors",
        selected ? "bg-primary text-primary-foreground" : "bg-muted text-text-primary hover:bg-accent",
        className,
      )}
    >
      {label}
    </button>
  );
}

interface ChoiceRowProps<T extends string> {
  choices: Choice<T>[];
  value: T;
  onChange: (value: T) => void;
}

/** One row of equal-width choice buttons, 8 px apart. */
export function ChoiceRow<T extends string>({ choices, value, onChange }: ChoiceRowProps<T>) {
  return (
    <div className="flex gap-2">
      {choices.map((choice) => (
        <ChoiceButton
          key={choice.value}
          selected={choice.value === value}
          label={choice.label}
          onClick={() => onChange(choice.value)}
          className="flex-1"
        />
      ))}
    </div>
  );
}

import * as Select from "@radix-ui/react-select";
import type { ReactNode } from "react";

export type SelectOption = { value: string; label: string; triggerLabel?: string; disabled?: boolean };

export type SelectFieldProps = {
  options: readonly SelectOption[];
  value: string;
  onChange: (value: string) => void;
  label: string;
  ariaLabel?: string;
  hideLabel?: boolean;
  hideChevron?: boolean;
  variant?: "chip";
  chevron?: "single" | "updown";
  glyph?: ReactNode;
};

// A labelled single choice: a trigger showing the chosen option, and a list below it.
export function SelectField({ options, value, onChange, label, ariaLabel, hideLabel, hideChevron, variant, chevron = "single", glyph }: SelectFieldProps) {
  const chosen = options.find((o) => o.value === value);
  const control = (
    <Select.Root value={value} onValueChange={onChange}>
      <Select.Trigger className={variant === "chip" ? "rx-trigger chip" : "rx-trigger"} aria-label={ariaLabel ?? label} data-value={value}>
        {glyph}
        <Select.Value>{chosen ? (chosen.triggerLabel ?? chosen.label) : ""}</Select.Value>
        {!hideChevron &&
          (chevron === "updown" ? (
            <span className="rx-chevron rx-chevron-updown" aria-hidden="true">
              <span>⌃</span>
              <span>⌄</span>
            </span>
          ) : (
            <span className="rx-chevron" aria-hidden="true">
              ▾
            </span>
          ))}
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="rx-content" position="popper" side="bottom" align="start" sideOffset={6}>
          <Select.Viewport className="rx-viewport">
            {options.map((option) => (
              <Select.Item key={option.value} className="rx-item" value={option.value} disabled={option.disabled}>
                <Select.ItemText>{option.label}</Select.ItemText>
                <Select.ItemIndicator className="rx-item-indicator">✓</Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
  if (hideLabel) return control;
  return (
    <label className="field-select">
      <span>{label}</span>
      {control}
    </label>
  );
}

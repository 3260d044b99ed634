// The row kinds every settings section is made of, and the small line icons they carry.

import type { ReactNode } from "react";
import { SelectField, type SelectOption } from "../SelectField";

const ICON_PATHS: Record<string, string> = {
  General: "M8 2.5v2M8 11.5v2M2.5 8h2M11.5 8h2M8 5.5a2.5 2.5 0 1 1 0 5a2.5 2.5 0 0 1 0-5z",
  Account: "M8 8a2.5 2.5 0 1 0 0-5a2.5 2.5 0 0 0 0 5zM3 13.5c.8-2.3 2.7-3.5 5-3.5s4.2 1.2 5 3.5",
  Models: "M3 4h10v8H3zM6 4v8M10 4v8",
  Harnesses: "M3 5l3 3-3 3M8 11h5",
  Environment: "M3 3h10v10H3zM5.5 6h5M5.5 8h5M5.5 10h3",
  Git: "M5 3v10M5 8c4 0 6-1 6-5M11 3v0",
  Appearance: "M8 2.5a5.5 5.5 0 1 0 0 11V2.5z",
  Experimental: "M6 2.5h4M7 2.5v4L3.5 13h9L9 6.5v-4",
  Advanced: "M3 5h10M3 11h10M6 3v4M10 9v4",
  Skills: "M8 2.5l1.6 3.3 3.6.5-2.6 2.5.6 3.6L8 10.7l-3.2 1.7.6-3.6-2.6-2.5 3.6-.5z",
  Connectors: "M6 10l4-4M4.5 8.5l-1 1a2 2 0 0 0 3 3l1-1M11.5 7.5l1-1a2 2 0 0 0-3-3l-1 1",
  Plugins: "M6 3v3M10 3v3M4.5 6h7v2.5a3.5 3.5 0 0 1-7 0zM8 12v1.5",
  DeveloperMode: "M5.5 5L2.5 8l3 3M10.5 5l3 3-3 3",
  Privacy: "M8 2.5l4.5 1.8v3.2c0 3-2 5-4.5 6-2.5-1-4.5-3-4.5-6V4.3z",
  LocalNetwork: "M8 13a1 1 0 1 0 0-.1M5 10a4.2 4.2 0 0 1 6 0M3 7.5a7 7 0 0 1 10 0",
  Policies: "M4 2.5h8v11H4zM6 5.5h4M6 8h4M6 10.5h2",
};

export function Icon({ name }: { name?: string }) {
  const key = name ?? "General";
  const path = Object.hasOwn(ICON_PATHS, key) ? ICON_PATHS[key] : null;
  return (
    <svg className="settings-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" data-icon={key}>
      {path ? <path d={path} fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinecap="round" strokeLinejoin="round" /> : <circle cx="8" cy="8" r="2.5" fill="none" stroke="currentColor" />}
    </svg>
  );
}

export type ChipTone = "done" | "pending" | "blocked" | "failed";

export function StatusChip({ tone, children }: { tone: ChipTone; children: ReactNode }) {
  return <span className={`status-chip ${tone}`}>{children}</span>;
}

export function InfoRow({ icon, title, detail, badge, control, className }: {
  icon?: string;
  title: string;
  detail?: ReactNode;
  badge?: ReactNode;
  control?: ReactNode;
  className?: string;
}) {
  return (
    <div className={className ?? "settings-row"}>
      <span className="settings-row-icon">
        <Icon name={icon} />
      </span>
      <div className="settings-row-text">
        <strong>{title}</strong>
        {detail !== undefined && <span>{detail}</span>}
      </div>
      <div className="settings-row-end">
        {badge !== undefined && <span className="settings-row-badge">{badge}</span>}
        {control !== undefined && <span className="settings-row-control">{control}</span>}
      </div>
    </div>
  );
}

export function SwitchRow({ icon, title, detail, checked, onChange }: { icon?: string; title: string; detail: ReactNode; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <InfoRow
      icon={icon}
      title={title}
      detail={detail}
      control={<input type="checkbox" role="switch" className="settings-switch" aria-label={title} checked={checked} onChange={(e) => onChange(e.target.checked)} />}
    />
  );
}

export function ReadOnlySwitch({ on, name }: { on: boolean; name: string }) {
  return <span className="settings-switch readonly" role="switch" aria-checked={on} aria-readonly="true" aria-label={name} data-on={on} />;
}

export function SelectRow({ icon, title, detail, options, value, onChange }: {
  icon?: string;
  title: string;
  detail: ReactNode;
  options: readonly SelectOption[];
  value: string;
  onChange: (value: string) => void;
}) {
  return <InfoRow icon={icon} title={title} detail={detail} control={<SelectField label={title} hideLabel chevron="updown" options={options} value={value} onChange={onChange} />} />;
}

export function PanelTitle({ title, text, actions }: { title: string; text?: string; actions?: ReactNode }) {
  return (
    <div className={actions ? "settings-panel-title settings-panel-title-action" : "settings-panel-title"}>
      <div>
        <h1>{title}</h1>
        {text && <p>{text}</p>}
      </div>
      {actions && <div className="settings-panel-actions">{actions}</div>}
    </div>
  );
}

export function EmptyCard({ title, text }: { title: string; text: string }) {
  return (
    <div className="settings-empty-card">
      <strong>{title}</strong>
      <span>{text}</span>
    </div>
  );
}

export function ActionButton({ children, disabled = true, onClick }: { children: ReactNode; disabled?: boolean; onClick?: () => void }) {
  return (
    <button type="button" className="settings-action" disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export function InlineValue({ children }: { children: ReactNode }) {
  return <span className="settings-inline-value">{children}</span>;
}
